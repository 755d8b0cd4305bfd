#!/usr/bin/env bash
# `serve`'s jobs thread syncs: a folder connected to a fake Dropbox pushes
# its items without any `sync` command, and a second folder's `sync` then
# pulls them.
#   serve_sync_test.sh <orvane-runner> <orvane-fake-cloud>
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
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
source "$(dirname "$0")/node_ports.sh"

start_fake_dropbox "$fake"
pids+=("$FAKE_PID")

connect_dropbox "$work/a" "$work/b"
ORVANE_DATA_DIR="$work/a" "$runner" add "served then synced" >/dev/null

# The range lists are not this test's: their downloads fail at once.
ORVANE_OPENAI_RANGES_URL=$base/none ORVANE_GOOGLE_RANGES_URL=$base/none ORVANE_GOOGLE_CLOUD_RANGES_URL=$base/none \
  ORVANE_DATA_DIR="$work/a" ORVANE_MCP_PUBLIC_URL=https://node.example/ \
  start_on "$work/serve.err" "Dropbox sync: " \
  "$runner" serve --public "127.0.0.1:@PORT" --local "127.0.0.1:@PORT" --tick 300 >"$work/serve.out" || true
pids+=("$LAST")
grep -q "Dropbox sync: .* facts [1-9][0-9]* pushed" "$work/serve.err" ||
  fail "serve ran no sync pass: $(cat "$work/serve.err")"
compgen -G "$work/a/cloud-sync/*-dropbox.json" >/dev/null || fail "no sync state saved"
curl -sf "$base/dump" | grep -q '"facts/' || fail "nothing pushed: $(curl -s "$base/dump")"

ORVANE_DATA_DIR="$work/b" "$runner" sync >"$work/b.out" 2>&1 || fail "sync of b: $(cat "$work/b.out")"
ORVANE_DATA_DIR="$work/b" "$runner" list | grep -q "served then synced" ||
  fail "b did not pull a's item: $(ORVANE_DATA_DIR="$work/b" "$runner" list)"
echo ok
