#!/usr/bin/env bash
# The file journal's rules across real processes: orvane-probe's journal
# verbs on one data folder, with flock(1) and kill -9 as the other parties.
set -euo pipefail

PROBE="${ORVANE_BIN:?ORVANE_BIN must name the bin folder of the build}/orvane-probe"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-journal-procs.XXXXXX")"
trap 'kill $(jobs -p) 2>/dev/null || true; [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# facts DEV FIRST COUNT: fact lines with a non-ASCII value, as the journal writes them.
facts() {
  awk -v d="$1" -v s="$2" -v n="$3" 'BEGIN {
    for (i = s; i < s + n; i++)
      printf "{\"seq\":%d,\"dev\":\"%s\",\"ts\":%d,\"e\":\"item-%d\",\"a\":\"title\",\"v\":\"caf\303\251 %d\",\"by\":\"p\"}\n", i, d, 1000 + i, i % 97, i
  }'
}

# Every line of the file reads as a fact written back byte for byte (but
# for the tab that begins a line more of its batch follow), and none
# is blank.
lines_whole() {
  local file="$1"
  ! grep -q '^$' "$file" || fail "$file holds a blank line"
  diff <("$PROBE" fact < "$file") <(sed 's/^\t//' "$file") > /dev/null || fail "$file holds a line that is not a whole fact"
}

# --- two processes append 5,000 facts each to one file at once -----------
# "shared a" and "shared/a" share the file shared_a.jsonl.
D="$WORK/concurrent"
facts "shared a" 1 5000 > "$WORK/a.in"
facts shared/a 1 5000 > "$WORK/b.in"
facts only-b 1 5000 > "$WORK/c.in"
"$PROBE" journal append "$D" --batch 10 < "$WORK/a.in" &
pa=$!
cat "$WORK/b.in" "$WORK/c.in" | "$PROBE" journal append "$D" --batch 10 &
pb=$!
wait $pa || fail "first appender failed"
wait $pb || fail "second appender failed"
"$PROBE" journal load "$D" > "$WORK/loaded"
[ "$(wc -l < "$WORK/loaded")" -eq 15000 ] || fail "load gave $(wc -l < "$WORK/loaded") facts, not 15000"
[ "$(sort -u "$WORK/loaded" | wc -l)" -eq 15000 ] || fail "load gave a fact twice"
diff <(sort "$WORK/loaded") <(sort "$WORK/a.in" "$WORK/b.in" "$WORK/c.in") > /dev/null || fail "load differs from what was appended"
for f in "$D"/facts/*.jsonl; do lines_whole "$f"; done
echo "ok: concurrent appends"

# --- an append waits for another process's exclusive lock ----------------
D="$WORK/locked"
mkdir -p "$D/facts"
# Held until the checks are done, however slowly either process starts.
flock -x "$D/facts/journal.lock" sh -c 'touch "$1"; while [ -e "$1" ]; do sleep 0.05; done' _ "$WORK/lock.held" &
plock=$!
for _ in $(seq 1 1200); do [ -e "$WORK/lock.held" ] && break; sleep 0.05; done
[ -e "$WORK/lock.held" ] || fail "flock did not take the lock"
facts waiter 1 1 | "$PROBE" journal append "$D" &
pw=$!
sleep 1
[ ! -s "$D/facts/waiter.jsonl" ] || fail "append did not wait for the exclusive lock"
kill -0 $pw 2>/dev/null || fail "append ended while the lock was held"
rm "$WORK/lock.held"
wait $plock
wait $pw || fail "append failed after the lock was let go"
[ "$("$PROBE" journal load "$D" | wc -l)" -eq 1 ] || fail "the waiting append was lost"
echo "ok: append waits for the lock"

# --- a line cut inside a multi-byte character -----------------------------
D="$WORK/cut"
facts d 1 2 | "$PROBE" journal append "$D"
line3="$(facts d 3 1)"
cut_at=$(( $(printf '%s' "$line3" | grep -bo $'\303\251' | head -1 | cut -d: -f1) + 1 ))
printf '%s' "$line3" | head -c "$cut_at" >> "$D/facts/d.jsonl"   # ends inside "é"
"$PROBE" journal load "$D" > "$WORK/cut.load" || fail "load failed on a line cut inside a character"
[ "$(wc -l < "$WORK/cut.load")" -eq 2 ] || fail "load did not skip the cut line"
echo x | "$PROBE" journal load-new "$D" | grep -q '^end given=2 ' || fail "load-new did not skip the cut line"
facts d 4 1 | "$PROBE" journal append "$D"
tail -n 1 "$D/facts/d.jsonl" | cmp -s - <(facts d 4 1) || fail "the append did not start on a line of its own"
diff <("$PROBE" journal load "$D") <(facts d 1 2; facts d 4 1) > /dev/null || fail "loads after the mended line differ"
echo x | "$PROBE" journal load-new "$D" | grep -q '^end given=3 ' || fail "load-new after the mended line"
echo "ok: cut lines"

# --- after another process's remove, load-new gives the rest again -------
D="$WORK/removed"
facts r 1 10 | "$PROBE" journal append "$D"
facts s 1 3 | "$PROBE" journal append "$D"
coproc READER { "$PROBE" journal load-new "$D"; }
# bash unsets READER_PID as soon as the reader ends, so keep it now.
reader_pid=$READER_PID
read_batch() {  # one load_new: its facts into $1, its end line echoed
  : > "$1"
  local line
  echo go >&"${READER[1]}"
  while IFS= read -r line <&"${READER[0]}"; do
    case "$line" in end\ *) echo "$line"; return;; *) printf '%s\n' "$line" >> "$1";; esac
  done
  fail "the reader ended early"
}
[ "$(read_batch "$WORK/first")" = "end given=13 new=13" ] || fail "first load-new"
[ "$(read_batch "$WORK/none")" = "end given=0 new=0" ] || fail "unchanged journal gave facts"
facts r 4 3 | "$PROBE" journal remove "$D" | grep -qx "removed 3" || fail "remove"
[ "$(read_batch "$WORK/again")" = "end given=7 new=0" ] || fail "load-new after the remove"
diff "$WORK/again" <(facts r 1 3; facts r 7 4) > /dev/null || fail "load-new did not give the remaining facts once each"
facts r 11 1 | "$PROBE" journal append "$D"
[ "$(read_batch "$WORK/more")" = "end given=1 new=1" ] || fail "load-new after an append"
exec {READER[1]}>&-
wait "$reader_pid" || fail "the reader failed at the end of its input"
echo "ok: remove and load-new"

# --- kill -9 of an appender never leaves a journal that fails to load -----
D="$WORK/killed"
: > "$WORK/k.sorted"
for round in $(seq 1 16); do
  # Each round numbers its facts above the last round's.
  facts k $(( round * 10000 )) 1500 > "$WORK/k.in"
  sort -m "$WORK/k.sorted" <(sort "$WORK/k.in") > "$WORK/k.all" && mv "$WORK/k.all" "$WORK/k.sorted"
  # Small writes and big ones (a big write can be cut by the kill).
  batch=$(( round % 2 ? 1 : 200 ))
  size0=$(stat -c %s "$D/facts/k.jsonl" 2>/dev/null || echo 0)
  "$PROBE" journal append "$D" --batch $batch < "$WORK/k.in" &
  pk=$!
  # Kill it once it is writing, at a random moment.
  for _ in $(seq 1 6000); do
    [ "$(stat -c %s "$D/facts/k.jsonl" 2>/dev/null || echo 0)" -gt "$size0" ] && break
    sleep 0.01
  done
  sleep "0.0$(( RANDOM % 5 ))"
  kill -9 $pk 2>/dev/null || true
  # Killed (137), or done before the kill and then it succeeded.
  rc=0
  wait $pk 2>/dev/null || rc=$?
  [ $rc = 0 ] || [ $rc = 137 ] || fail "the appender failed with status $rc (round $round)"
  "$PROBE" journal load "$D" > "$WORK/k.load" || fail "load failed after kill -9 (round $round)"
  # Whatever loads is a fact that was appended, never a mangled one.
  [ -z "$(sort -u "$WORK/k.load" | comm -23 - "$WORK/k.sorted")" ] || fail "a loaded fact was never appended (round $round)"
  echo x | "$PROBE" journal load-new "$D" > /dev/null || fail "load-new failed after kill -9 (round $round)"
done
[ "$("$PROBE" journal load "$D" | wc -l)" -gt 16 ] || fail "the appenders were killed before they wrote"
facts k 999999 1 | "$PROBE" journal append "$D"
"$PROBE" journal load "$D" | grep -q '"seq":999999,' || fail "the journal took no more facts after the kills"
tail -n 1 "$D/facts/k.jsonl" | cmp -s - <(facts k 999999 1) || fail "the last append is not a line of its own"
echo "ok: kill -9"
