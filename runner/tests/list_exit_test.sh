#!/usr/bin/env bash
# `list` ends without freeing its memory itself (a child that shares it
# frees it once the process is gone): read through a pipe, the listing is
# whole and ends with the process, the exit status is the listing's, the
# device slot's lock is free at once for the next command, and no process
# of the listing stays behind.
set -euo pipefail

RUNNER="$(readlink -f "${1:?the orvane-runner program}")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-list-exit.XXXXXX")"
trap 'rm -rf "$WORK" 2>/dev/null || { sleep 2; rm -rf "$WORK"; }' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache" ORVANE_DATA_DIR="$WORK/data"
mkdir -p "$HOME"

for i in 1 2 3; do "$RUNNER" add "task $i" > /dev/null; done
"$RUNNER" list > "$WORK/first"
[ "$(wc -l < "$WORK/first")" = 3 ] || fail "three rows wanted: $(cat "$WORK/first")"

# In a session of its own, so whatever it leaves behind can be found.
for round in 1 2 3 4 5; do
  "$RUNNER" list > "$WORK/first"
  setsid --wait sh -c 'echo $$ > "$1/sid"; exec "$2" list' sh "$WORK" "$RUNNER" | cat > "$WORK/piped" ||
    fail "the listing failed"
  cmp -s "$WORK/first" "$WORK/piped" || fail "a piped listing differs: $(cat "$WORK/piped")"
  # The slot is free: an add right after does not wait for another one.
  "$RUNNER" add "after $round" > /dev/null
  "$RUNNER" list > /dev/null
  # Ended ones count for nothing: their parent reaps them when it will.
  sid="$(cat "$WORK/sid")"
  running() { ps -o stat=,pid=,args= -s "$sid" | grep -v '^Z' || true; }
  for _ in $(seq 600); do
    [ -z "$(running)" ] && break
    sleep 0.1
  done
  [ -z "$(running)" ] || fail "a process of the listing stayed: $(running)"
done
[ "$("$RUNNER" list | wc -l)" = 8 ] || fail "eight rows wanted"
echo "list exit: ok"
