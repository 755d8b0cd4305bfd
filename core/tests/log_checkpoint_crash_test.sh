#!/usr/bin/env bash
# A checkpoint writer killed with kill -9 leaves the old checkpoint or none
# (never a half-written one that is trusted), and the next open folds
# exactly what a plain journal load folds.
set -euo pipefail

PROBE="${ORVANE_BIN:?ORVANE_BIN must name the bin folder of the build}/orvane-probe"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-ckpt-crash.XXXXXX")"
trap 'kill $(jobs -p) 2>/dev/null || true; [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# facts DEV FIRST COUNT: fact lines as the journal writes them.
facts() {
  awk -v d="$1" -v s="$2" -v n="$3" 'BEGIN {
    for (i = s; i < s + n; i++)
      printf "{\"seq\":%d,\"dev\":\"%s\",\"ts\":%d,\"e\":\"item-%d\",\"a\":\"title\",\"v\":\"caf\303\251 %d\",\"by\":\"p\"}\n", i, d, 1000 + i % 50, i % 97, i
  }'
}

D="$WORK/data"
C="$WORK/cache/orvane/folder.ckpt"
facts dev-a 1 3000 | "$PROBE" journal append "$D"
facts dev-b 1 3000 | "$PROBE" journal append "$D"
"$PROBE" checkpoint write "$D" "$C" > /dev/null
cp "$C" "$WORK/old.ckpt"
facts dev-a 3001 500 | "$PROBE" journal append "$D"
facts dev-0 1 500 | "$PROBE" journal append "$D"

# What the folder holds, folded from the journal alone.
"$PROBE" checkpoint open "$D" "$WORK/none" > "$WORK/want"
[ "$(head -1 "$WORK/want")" = "journal " ] || fail "a missing checkpoint was not a plain load"

# open_is_right: the next open gives the journal's fold, and the
# checkpoint on disk is the old one, none, or a whole new one.
open_is_right() {
  local got="$WORK/got"
  "$PROBE" checkpoint open "$D" "$C" > "$got"
  diff <(tail -n +2 "$got") <(tail -n +2 "$WORK/want") > /dev/null || fail "$1: the open differs from the journal's fold"
  if [ -e "$C" ]; then
    if ! cmp -s "$C" "$WORK/old.ckpt"; then
      [ "$(head -1 "$got")" = "checkpoint" ] || fail "$1: a checkpoint that is neither the old one nor whole: $(head -1 "$got")"
    fi
  fi
}

# --- killed while writing slowly, at several points -----------------------
for pause in 0.05 0.2 0.4 0.7 1.0; do
  cp "$WORK/old.ckpt" "$C"
  "$PROBE" checkpoint write "$D" "$C" --slow 150 > /dev/null &
  pw=$!
  sleep "$pause"
  kill -9 $pw 2>/dev/null || true
  wait $pw 2>/dev/null || true
  open_is_right "killed after ${pause}s"
done
echo "ok: a killed writer leaves the old checkpoint or a whole new one"

# --- no checkpoint before: killed, none or a whole one ---------------------
rm -f "$C"
"$PROBE" checkpoint write "$D" "$C" --slow 150 > /dev/null &
pw=$!
sleep 0.3
kill -9 $pw
wait $pw 2>/dev/null || true
[ ! -e "$C" ] || fail "a writer killed mid-way left a checkpoint behind"
open_is_right "first write killed"
# The next writer is not kept out by what the killed one left.
"$PROBE" checkpoint write "$D" "$C" > /dev/null
[ "$(head -1 < <("$PROBE" checkpoint open "$D" "$C"))" = "checkpoint" ] || fail "the checkpoint written after a crash is not used"
open_is_right "written after the crash"
echo "ok: a killed first writer leaves none"

# --- a writer looping as fast as it can, killed at random ------------------
cp "$WORK/old.ckpt" "$C"
for i in 1 2 3 4 5 6; do
  "$PROBE" checkpoint loop "$D" "$C" &
  pw=$!
  sleep "0.$((RANDOM % 9 + 1))"
  kill -9 $pw
  wait $pw 2>/dev/null || true
  open_is_right "loop killed, round $i"
done
echo "ok: a looping writer killed at random"
