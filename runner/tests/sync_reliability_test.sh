#!/usr/bin/env bash
# Four data folders over a faulty fake Dropbox: three run `daemon 1` while
# `add` writes into each, the fourth's `sync` is killed with SIGKILL in the
# middle of a pass and run again. Once the faults stop, every folder holds
# every item, each once.
#   sync_reliability_test.sh <orvane-runner> <orvane-fake-cloud>
set -euo pipefail
source "$(dirname "$0")/fake_dropbox.sh"
runner=$1
fake=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME"

start_fake_dropbox "$fake"
pids+=("$FAKE_PID")
control() { curl -sf -X POST "$base/control" -d "$1" >/dev/null; }
in_folder() { ORVANE_DATA_DIR="$work/$1" "${@:2}"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

connect_dropbox "$work/a" "$work/b" "$work/c" "$work/d"

control '{"verb":"fault","match":"/2/files","every":5,"do":"status","status":503}'
control '{"verb":"fault","match":"/2/files/upload","every":7,"do":"lose_answer"}'
control '{"verb":"fault","match":"/2/files/download","every":6,"do":"slow","ms":40}'

for f in a b c; do
  ORVANE_DATA_DIR="$work/$f" "$runner" daemon 1 >"$work/$f.out" 2>"$work/$f.err" &
  pids+=("$!")
done
for i in $(seq 1 8); do
  for f in a b c; do in_folder "$f" "$runner" add "item $f $i" >/dev/null; done
  sleep 0.2
done

# The fourth folder: enough to push that a pass is still under way when
# it is killed.
for i in $(seq 1 40); do in_folder d "$runner" add "item d $i" >/dev/null; done
# Slow answers only, so the pass is still waiting when it is killed rather
# than ended by a fault.
control '{"verb":"clear"}'
control '{"verb":"fault","match":"/2/files","every":1,"do":"slow","ms":400}'
ORVANE_DATA_DIR="$work/d" "$runner" sync >"$work/d.out" 2>&1 &
killed=$!
# Killed once it saved its first state, with requests still to go.
for _ in $(seq 1 6000); do
  compgen -G "$work/d/cloud-sync/*-dropbox.json" >/dev/null && break
  sleep 0.01
done
kill -9 "$killed" 2>/dev/null || fail "the pass ended before it was killed: $(cat "$work/d.out")"
wait "$killed" 2>/dev/null || true

control '{"verb":"clear"}'
# Short polls, so that a daemon stopping mid-poll ends soon.
control '{"verb":"longpoll","answer":"wait","max_ms":500}'
sleep 3
for p in "${pids[@]:1}"; do kill -TERM "$p"; done
for p in "${pids[@]:1}"; do
  rc=0
  wait "$p" || rc=$?
  ((rc == 0)) || fail "a daemon ended with $rc: $(tail -n 5 "$work"/[abc].err)"
done
pids=("$FAKE_PID")

for round in 1 2; do
  for f in a b c d; do
    in_folder "$f" "$runner" sync >"$work/sync.out" 2>&1 || fail "sync in $f: $(cat "$work/sync.out")"
  done
done

want=$( (for i in $(seq 1 8); do for f in a b c; do echo "item $f $i"; done; done
  for i in $(seq 1 40); do echo "item d $i"; done) | sort)
for f in a b c d; do
  got=$(in_folder "$f" "$runner" list | sed -E 's/^[^ ]+  \[[^]]*\]  (.*)  \([^)]*\)$/\1/' | sort)
  [[ "$got" == "$want" ]] || fail "folder $f holds: $(diff <(echo "$want") <(echo "$got") | head -5)"
done
grep -q 'sync' "$work/a.out" "$work/a.err" || fail "the daemon never synced"
echo "ok: four folders converged"
