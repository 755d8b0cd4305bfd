#!/usr/bin/env bash
# Archiving tickets through orvane-probe's store verbs, on real data
# folders, one process per step as the programs run them; sha256sum names
# the kept copy.
set -u
probe="$1"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
expect() {  # what got expected
  [ "$2" = "$3" ] || { fail "$1"; echo "  expected: $3"; echo "  got:      $2"; }
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
t0=1700000000000
day=86400000
archived() { $probe store "$1" --now "$2" get "$3" | python3 -c 'import json,sys; print(json.load(sys.stdin)["archived"])'; }
last_ts() { cat "$1"/facts/* | python3 -c 'import json,sys; print(max(json.loads(l)["ts"] for l in sys.stdin if l.strip()))'; }

# --- By hand: a task in the list fails the whole call and writes nothing.
d="$tmp/hand"
ticket=$($probe store "$d" --now $t0 create ticket '{"title":"T"}')
task=$($probe store "$d" --now $t0 create task '{"title":"K"}')
before=$(cat "$d"/facts/* | wc -l)
got=$($probe store "$d" --now $t0 archive "$ticket" "$task" 2>&1)
expect "archiving a task" "$got" "error: invalid_value: invalid value for field “id”: $task is not a ticket: only a ticket is archived"
expect "nothing written" "$(cat "$d"/facts/* | wc -l)" "$before"
$probe store "$d" --now $t0 archive "$ticket" || fail "archiving a ticket"
expect "archived by hand" "$(archived "$d" $t0 "$ticket")" "True"

# --- Automatically: 29 days after the last row no, 30 days and 1 ms yes.
d="$tmp/auto"
ticket=$($probe store "$d" --now $t0 create ticket '{"title":"Old"}')
$probe store "$d" --now $t0 write "$ticket" status '"done"'
closed=$(last_ts "$d")
$probe store "$d" --now $((closed + 29 * day)) auto-archive
expect "29 days" "$(archived "$d" $((closed + 29 * day)) "$ticket")" "False"
now=$((closed + 30 * day + 1))
$probe store "$d" --now $now auto-archive
expect "30 days and 1 ms" "$(archived "$d" $now "$ticket")" "True"

# Sealing its job keeps a copy named after its content and writes the
# catalog fact; settled, the rows outside the summary leave the log.
job=$($probe store "$d" --now $now archive-job --seal)
read -r path hash held < <(printf '%s' "$job" | python3 -c 'import json,sys; j=json.load(sys.stdin); print(j["path"], j["hash"], j["held"])')
expect "job path" "$path" "archive/$ticket/$hash.jsonl"
[ -f "$d/$path" ] || fail "no copy at $d/$path"
expect "copy named after its content" "$(sha256sum "$d/$path" | cut -c1-32)" "$hash"
grep -q "\"e\":\"archive:$ticket\",\"a\":\"file/$hash\"" "$d"/facts/* || fail "no catalog fact archive:$ticket file/$hash"
all=$(grep -c . "$d/$path")
[ "$held" -lt $((all - 1)) ] || fail "settling evicted nothing: $held rows held of $((all - 1))"
expect "sealed and still archived" "$(archived "$d" $now "$ticket")" "True"
expect "no second job" "$($probe store "$d" --now $now archive-job)" "none"
got=$($probe store "$d" --now $now open-archived "$ticket")
expect "opened" "$got" "{\"held\":$((all - 1)),\"loaded\":true}"

# --- A comment after an automatic archive makes the ticket live; the next
# run writes the "back" marker.
comment=c-after-archive
$probe store "$d" --now $((now + 1)) write $comment kind '"comment"'
$probe store "$d" --now $((now + 1)) write $comment item "\"$ticket\""
expect "live again" "$(archived "$d" $((now + 2)) "$ticket")" "False"
grep -q '"back":true' "$d"/facts/* && fail "back marker before the run"
$probe store "$d" --now $((now + 2)) auto-archive
grep -q "\"e\":\"$ticket\",\"a\":\"archived\",\"v\":{\"back\":true,\"saw\":" "$d"/facts/* || fail "no back marker"
expect "still live" "$(archived "$d" $((now + 3)) "$ticket")" "False"

[ $fails -eq 0 ] || { echo "$fails failure(s)"; exit 1; }
echo "all passed"
