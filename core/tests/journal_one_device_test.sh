#!/usr/bin/env bash
# Several processes on one device file, some killed with kill -9 while they
# write: no acknowledged fact goes missing, no cut line swallows the next
# one, an operation of several facts is found whole or not at all, no line
# is blank, and writers under one device id that got in each
# other's way say so instead of writing.
set -euo pipefail

PROBE="${ORVANE_BIN:?ORVANE_BIN must name the bin folder of the build}/orvane-probe"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-one-device.XXXXXX")"
trap 'kill $(jobs -p) 2>/dev/null || true; [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

facts() {
  awk -v d="$1" -v s="$2" -v n="$3" 'BEGIN {
    for (i = s; i < s + n; i++)
      printf "{\"seq\":%d,\"dev\":\"%s\",\"ts\":%d,\"e\":\"item-%d\",\"a\":\"title\",\"v\":\"caf\303\251 %d\",\"by\":\"p\"}\n", i, d, 1000 + i, i % 97, i
  }'
}

no_blank_line() { ! grep -q '^$' "$1" || fail "$1 holds a blank line"; }

# Each (device, seq) once among the lines that read as facts.
seqs_unique() {
  local dup
  dup="$("$PROBE" journal load "$1" | sed -E 's/^\{"seq":([0-9]+),"dev":("[^"]*").*/\2 \1/' | sort | uniq -d | head -3)"
  [ -z "$dup" ] || fail "sequence numbers used twice: $dup"
}

# span_of COMMAND...: how many milliseconds the command takes, at least 40.
# Kills land within that span, so they hit writes in a slow build too.
span_of() {
  local t0
  t0=$(date +%s%N)
  "$@" > /dev/null || return 1
  local ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  echo $(( ms > 40 ? ms : 40 ))
}

# run_maybe_killed KILL IN OUT SPAN COMMAND...: runs the command as a child
# on IN, kills it with kill -9 at a random moment of the first SPAN
# milliseconds when KILL is 1, and succeeds when the child did. The child is
# not waited for before the kill, so its id cannot have gone to another
# process.
run_maybe_killed() {
  local kill_it="$1" in="$2" out="$3" span="$4"
  shift 4
  # A process killed while its leak check runs at exit leaves the check's
  # tracer to report on stderr; a run meant to be killed is not checked.
  local asan="${ASAN_OPTIONS:-}"
  [ "$kill_it" = 1 ] && asan="${asan:+$asan:}detect_leaks=0"
  ASAN_OPTIONS="$asan" "$@" < "$in" > "$out" 2>> "$out.err" &
  local pid=$!
  if [ "$kill_it" = 1 ]; then
    local ms=$(( RANDOM % span ))
    sleep "$(( ms / 1000 )).$(printf %03d $(( ms % 1000 )))"
    kill -9 "$pid" 2>/dev/null || true
  fi
  wait "$pid"
}

# --- two appender loops on one device file, killed at random --------------
# "one dev" and "one/dev" share one_dev.jsonl; each loop numbers its batches
# above its previous ones, as a store does.
D="$WORK/race"
facts trial 1 3000 > "$WORK/in.trial"
span=$(span_of "$PROBE" journal append "$WORK/trial-appends" < "$WORK/in.trial") || fail "the trial append failed"
appender_loop() {
  local dev="$1" tag="$2" round
  : > "$WORK/acked.$tag"
  : > "$WORK/sent.$tag"
  for round in $(seq 1 40); do
    facts "$dev" $(( round * 100000 )) 3000 > "$WORK/in.$tag"
    cat "$WORK/in.$tag" >> "$WORK/sent.$tag"
    if run_maybe_killed $(( RANDOM % 2 )) "$WORK/in.$tag" "$WORK/out.$tag" "$span" "$PROBE" journal append "$D"; then
      cat "$WORK/in.$tag" >> "$WORK/acked.$tag"
    fi
  done
}
appender_loop "one dev" a &
la=$!
appender_loop one/dev b &
lb=$!
wait $la
wait $lb
# A killed appender says nothing; one that was not killed succeeds.
said="$(cat "$WORK/out.a.err" "$WORK/out.b.err" | head -3)"
[ -z "$said" ] || fail "an appender failed: $said"
file="$D/facts/one_dev.jsonl"
"$PROBE" journal load "$D" > "$WORK/race.load" || fail "load failed after the kills"
[ -s "$WORK/acked.a" ] && [ -s "$WORK/acked.b" ] || fail "no append of a loop got through"
missing="$(sort -u "$WORK/acked.a" "$WORK/acked.b" | comm -23 - <(sort -u "$WORK/race.load") | head -3)"
[ -z "$missing" ] || fail "acknowledged facts are missing: $missing"
no_blank_line "$file"
seqs_unique "$D"
# A line that does not read is the start of one fact cut short, never a cut
# line with the next fact glued to it.
cat "$WORK/sent.a" "$WORK/sent.b" > "$WORK/sent"
cut=0
while IFS= read -r line; do
  cut=$((cut + 1))
  P="$line" awk 'index($0, ENVIRON["P"]) == 1 { found = 1; exit } END { exit !found }' "$WORK/sent" ||
    fail "a line is no start of one appended fact: ${line:0:120}"
done < <(awk 'NR == FNR { canon[FNR] = $0; next } canon[FNR] != $0' <("$PROBE" fact < "$file") <(sed 's/^\t//' "$file"))
echo "ok: killed appenders of one file ($(wc -l < "$WORK/race.load") facts, $cut cut lines)"

# --- operations of several facts, killed inside their writes ---------------
# Each append of N facts is one operation: whether its writer is killed
# inside the write or a reader looks while it is written, the operation's
# facts are all there or none is.
D="$WORK/whole"
N=100
wide="$(head -c 8000 /dev/zero | tr '\0' 'w')"
# ops ROUND COUNT: COUNT operations of N facts each, entity op-ROUND-K for the K-th.
ops() {
  awk -v r="$1" -v k="$2" -v n="$N" -v w="$wide" 'BEGIN {
    for (i = 0; i < k * n; i++)
      printf "{\"seq\":%d,\"dev\":\"whole\",\"ts\":%d,\"e\":\"op-%d-%d\",\"a\":\"f%d\",\"v\":\"%s\",\"by\":\"p\"}\n", r * 100000 + i, 1000 + r, r, int(i / n), i % n, w
  }'
}
# Fact lines in, "ROUND-K COUNT" out: how many facts of each operation.
op_counts() { sed -E 's/.*"e":"op-([0-9]+-[0-9]+)".*/\1/' | sort | uniq -c | awk '{ print $2, $1 }'; }
whole_or_absent() {
  awk -v n="$N" '$2 != n { print "operation " $1 " holds " $2 " of its " n " facts"; bad = 1 } END { exit bad }' "$1" ||
    fail "an operation is neither whole nor absent"
}
file="$D/facts/whole.jsonl"

# Stopped half way through its write: a reader takes none of it; killed
# there, it stays unread and the next append cuts it off.
ops 1 2 | "$PROBE" journal append "$D" --batch "$N" || fail "the first operations failed"
ops 2 1 > "$WORK/whole.in"
"$PROBE" journal append "$D" --stop-inside-write "$WORK/whole.ready" < "$WORK/whole.in" > /dev/null 2>&1 &
stopped=$!
for _ in $(seq 1 6000); do [ -e "$WORK/whole.ready" ] && break; sleep 0.01; done
[ -e "$WORK/whole.ready" ] || fail "the append never reached its write"
written=$(grep -c '"e":"op-2-0"' "$file" || true)
[ "$written" -gt 0 ] && [ "$written" -lt "$N" ] || fail "the stopped write holds $written of its $N lines"
"$PROBE" journal load "$D" | op_counts > "$WORK/whole.during"
! grep -q '^2-' "$WORK/whole.during" || fail "a reader took in part of an operation being written"
kill -9 "$stopped"
wait "$stopped" 2>/dev/null || true
"$PROBE" journal load "$D" | op_counts > "$WORK/whole.killed"
[ "$(cat "$WORK/whole.killed")" = "$(printf '1-0 %d\n1-1 %d' "$N" "$N")" ] || fail "after the kill: $(cat "$WORK/whole.killed")"
ops 3 1 | "$PROBE" journal append "$D" || fail "the append after the kill failed"
"$PROBE" journal load "$D" | op_counts > "$WORK/whole.after"
[ "$(cat "$WORK/whole.after")" = "$(printf '1-0 %d\n1-1 %d\n3-0 %d' "$N" "$N" "$N")" ] || fail "after the next append: $(cat "$WORK/whole.after")"
! grep -q '"e":"op-2-' "$file" || fail "the operation cut short is still in the file"
echo "ok: an operation stopped inside its write ($written of $N lines written, none read, all cut off by the next append)"

# An operation of several megabytes goes out in several writes: stopped in
# the last of them, a reader still takes none of it, and the next append
# cuts all of it off.
B="$WORK/big"
bigfile="$B/facts/whole.jsonl"
big_n=300
N="$big_n" ops 5 1 | "$PROBE" journal append "$B" || fail "the first large operation failed"
N="$big_n" ops 6 1 > "$WORK/big.in"
"$PROBE" journal append "$B" --stop-inside-write "$WORK/big.ready" < "$WORK/big.in" > /dev/null 2>&1 &
stopped=$!
for _ in $(seq 1 6000); do [ -e "$WORK/big.ready" ] && break; sleep 0.01; done
[ -e "$WORK/big.ready" ] || fail "the large append never reached its write"
written=$(grep -c '"e":"op-6-0"' "$bigfile" || true)
[ "$written" -gt 0 ] && [ "$written" -lt "$big_n" ] || fail "the stopped large write holds $written of its $big_n lines"
"$PROBE" journal load "$B" | op_counts > "$WORK/big.during"
[ "$(cat "$WORK/big.during")" = "5-0 $big_n" ] || fail "a reader took in part of a large operation: $(cat "$WORK/big.during")"
kill -9 "$stopped"
wait "$stopped" 2>/dev/null || true
N="$big_n" ops 7 1 | "$PROBE" journal append "$B" || fail "the append after the large kill failed"
"$PROBE" journal load "$B" | op_counts > "$WORK/big.after"
[ "$(cat "$WORK/big.after")" = "$(printf '5-0 %d\n7-0 %d' "$big_n" "$big_n")" ] || fail "after the large kill: $(cat "$WORK/big.after")"
! grep -q '"e":"op-6-' "$bigfile" || fail "the large operation cut short is still in the file"
echo "ok: an operation of $big_n facts stopped inside its write ($written lines written, none read, all cut off by the next append)"

# Killed at random moments, with a reader looking all along: every read
# takes in only whole operations, and each is found whole or absent.
K=4
ops 9 "$K" > "$WORK/whole.trial"
span=$(span_of "$PROBE" journal append "$WORK/whole-trial" --batch "$N" < "$WORK/whole.trial") || fail "the trial append failed"
: > "$WORK/whole.reads"
( while [ ! -e "$WORK/whole.done" ]; do echo; sleep 0.003; done ) | "$PROBE" journal load-new "$D" > "$WORK/whole.reads" &
reader=$!
runs=0 killed=0 cut=0
: > "$WORK/whole.acked"
for round in $(seq 10 49); do
  ops "$round" "$K" > "$WORK/whole.in"
  runs=$((runs + 1))
  if run_maybe_killed 1 "$WORK/whole.in" "$WORK/whole.out" "$span" "$PROBE" journal append "$D" --batch "$N"; then
    echo "$round" >> "$WORK/whole.acked"
  else
    killed=$((killed + 1))
    # The kill left an operation cut inside its write: a last line cut, or
    # one that says more follow.
    if [ -n "$(tail -c 1 "$file")" ] || tail -n 1 "$file" | grep -q $'^\t'; then cut=$((cut + 1)); fi
  fi
done
touch "$WORK/whole.done"
wait "$reader" || fail "the reader failed"
reads=$(awk -v n="$N" '
  /^end / {
    reads++
    for (o in c) if (c[o] != n) { printf "read %d took in %d of the %d facts of operation %s\n", reads, c[o], n, o; bad = 1; exit 1 }
    next
  }
  {
    s = $0; sub(/^\{"seq":/, "", s); sub(/,.*/, "", s)
    if (s in seen) next
    seen[s] = 1
    o = $0; sub(/.*"e":"op-/, "", o); sub(/".*/, "", o)
    c[o]++
  }
  END { if (!bad) print reads + 0 }' "$WORK/whole.reads") || fail "$reads"
"$PROBE" journal load "$D" | op_counts > "$WORK/whole.counts"
whole_or_absent "$WORK/whole.counts"
while read -r round; do
  for k in $(seq 0 $((K - 1))); do
    grep -q "^$round-$k " "$WORK/whole.counts" || fail "operation $round-$k of a run that succeeded is missing"
  done
done < "$WORK/whole.acked"
found=$(grep -vc '^[123]-' "$WORK/whole.counts" || true)
echo "ok: operations of $N facts killed at random ($((runs * K)) operations in $runs runs, $killed killed, $cut of them inside a write; $found whole, $((runs * K - found)) absent; $reads reads took in none by halves)"

# --- stores writing as one device id, killed at random ---------------------
D="$WORK/killed-stores"
body="$(head -c 12000 /dev/zero | tr '\0' 'x')"
span=$(span_of "$PROBE" store "$WORK/trial-store" --device trial create task "{\"title\":\"trial\",\"description\":\"$body\"}") ||
  fail "the trial store failed"
store_loop() {
  local tag="$1" round
  : > "$WORK/ids.$tag"
  for round in $(seq 1 40); do
    if run_maybe_killed $(( RANDOM % 2 )) /dev/null "$WORK/id.$tag" "$span" "$PROBE" store "$D" --device same create task \
      "{\"title\":\"$tag-$round\",\"description\":\"$body\"}"; then
      echo "$(cat "$WORK/id.$tag") $tag-$round" >> "$WORK/ids.$tag"
    fi
  done
}
store_loop a &
la=$!
store_loop b &
lb=$!
wait $la
wait $lb
# Refusals are fine; every other failure is not.
others="$(cat "$WORK"/id.?.err | grep -v '^error: .*journal: another process writes as device same$' | head -3 || true)"
[ -z "$others" ] || fail "a store failed otherwise: $others"
cat "$WORK/ids.a" "$WORK/ids.b" | sort > "$WORK/acked"
[ -s "$WORK/acked" ] || fail "no store write got through"
"$PROBE" store "$D" --device reader list > "$WORK/listed.json" || fail "the folder does not list after the kills"
sed -E 's/.*"id":"([^"]*)".*"title":"([^"]*)".*/\1 \2/' "$WORK/listed.json" | sort > "$WORK/listed"
[ -z "$(comm -23 "$WORK/acked" "$WORK/listed")" ] || fail "acknowledged items are missing: $(comm -23 "$WORK/acked" "$WORK/listed" | head -3)"
grep -q "\"description\":\"$body\"" "$WORK/listed.json" || fail "descriptions were not kept whole"
no_blank_line "$D/facts/same.jsonl"
seqs_unique "$D"
id="$("$PROBE" store "$D" --device same create task '{"title":"after"}')" || fail "no write after the kills"
"$PROBE" store "$D" --device reader get "$id" | grep -q '"title":"after"' || fail "the write after the kills does not read"
echo "ok: killed stores of one device id ($(wc -l < "$WORK/acked") acknowledged)"

# --- four stores writing as one device id at once ---------------------------
D="$WORK/four"
four_loop() {
  local tag="$1" n
  : > "$WORK/four.$tag"
  : > "$WORK/four.$tag.err"
  for n in $(seq 1 50); do
    if id="$("$PROBE" store "$D" --device same create task "{\"title\":\"$tag-$n\"}" 2>> "$WORK/four.$tag.err")"; then
      echo "$id $tag-$n" >> "$WORK/four.$tag"
    fi
  done
}
for t in p q r s; do four_loop $t & done
wait
others="$(cat "$WORK"/four.?.err | grep -v '^error: .*journal: another process writes as device same$' | head -3 || true)"
[ -z "$others" ] || fail "a store failed otherwise: $others"
cat "$WORK"/four.? | sort > "$WORK/four.acked"
refused="$(cat "$WORK"/four.?.err | wc -l)"
[ $(( $(wc -l < "$WORK/four.acked") + refused )) -eq 200 ] || fail "not every create succeeded or was refused"
# Exactly the items that were reported, each whole; nothing of a refusal.
"$PROBE" store "$D" --device reader list |
  sed -E 's/.*"id":"([^"]*)".*"title":"([^"]*)".*/\1 \2/' | sort > "$WORK/four.listed"
diff "$WORK/four.acked" "$WORK/four.listed" > /dev/null ||
  fail "the listing is not what was reported: $(diff "$WORK/four.acked" "$WORK/four.listed" | head -4)"
no_blank_line "$D/facts/same.jsonl"
diff <("$PROBE" fact < "$D/facts/same.jsonl") <(sed 's/^\t//' "$D/facts/same.jsonl") > /dev/null ||
  fail "a line is not a whole fact"
seqs_unique "$D"
echo "ok: four stores of one device id ($(wc -l < "$WORK/four.acked") created, $refused refused)"
