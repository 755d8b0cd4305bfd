#!/usr/bin/env bash
# orvane-probe tool: agent tool calls on a real data folder, one process per
# call and a line-by-line run in one process.
set -u
probe="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails=0
fail() {
  echo "FAIL: $1"
  echo "  expected: $2"
  echo "  got:      $3"
  fails=$((fails + 1))
}
check() {  # expected-exit expected-line args...
  local want_rc="$1" want="$2" got rc
  shift 2
  got=$("$probe" tool "$dir" "$@")
  rc=$?
  [ "$got" = "$want" ] && [ "$rc" = "$want_rc" ] || fail "tool $* (exit $rc)" "$want (exit $want_rc)" "$got"
}

check 1 '{"code":"unknown_verb","message":"unknown tool: Get_item"}' Get_item '{}'
check 1 '{"code":"host_verb","message":"tool release_state needs the host and is not available here"}' release_state
check 1 '{"code":"bad_args","message":"“flag” is for a feature"}' create_item '{"title":"t","flag":"x"}'
check 1 '{"code":"bad_args","message":"“run”: an object {model, tokens, cost_usd, duration_ms}"}' \
  mark_done '{"id":"x","run":5}'
written=$(cat "$dir"/facts/* 2>/dev/null | wc -l)
[ "$written" = 0 ] || fail "refusals write nothing" 0 "$written facts"

# --as is the host's word: it signs every fact, whatever the arguments say.
made=$("$probe" tool "$dir" --now 1767225600000 --as participant-agent create_item \
  '{"title":"probe","participant":"participant-evil","author":"participant-evil"}')
id=$(printf '%s' "$made" | sed -n 's/^{"id":"\([^"]*\)"}$/\1/p')
[ -n "$id" ] || fail "create_item" '{"id":…}' "$made"
signers=$(sed -n 's/.*"by":"\([^"]*\)".*/\1/p' "$dir"/facts/*.jsonl | sort -u)
[ "$signers" = "participant-agent" ] || fail "signed by the host's participant" participant-agent "$signers"

short=$("$probe" store "$dir" get "$id" | sed -n 's/.*"short_id":"\([^"]*\)".*/\1/p')
got=$("$probe" tool "$dir" get_item "{\"id\":\"$short\"}")
case "$got" in
  *"\"id\":\"$id\""*'"stavel":null}') ;;
  *) fail "get_item by short id" "the item and \"stavel\":null" "$got" ;;
esac

# One process, several calls: answers and refusals each on their line.
lines=$(printf '%s\n' "{\"tool\":\"get_item\",\"args\":{\"id\":\"$id\"}}" '{"tool":"Get_item"}' 'junk' \
  | "$probe" tool "$dir" --session ses-1 -)
rc=$?
want="$got
"'{"code":"unknown_verb","message":"unknown tool: Get_item"}
{"code":"bad_args","message":"expected value at line 1 column 1"}'
[ "$lines" = "$want" ] && [ "$rc" = 1 ] || fail "tool - (exit $rc)" "$want (exit 1)" "$lines"

# ------------------------------------------------------------- item edits and life
item() {  # title [type] -> the new id
  "$probe" tool "$dir" --now 1767225600000 create_item "{\"title\":\"$1\",\"type\":\"${2:-task}\"}" \
    | sed -n 's/^{"id":"\([^"]*\)".*/\1/p'
}
facts() { cat "$dir"/facts/*.jsonl | wc -l; }
p1=$(item P1 project); p2=$(item P2 project); p3=$(item P3 project)
t=$(item "in two projects")
"$probe" tool "$dir" --now 1767225700000 update_item "{\"id\":\"$t\",\"projects\":[\"$p1\",\"$p2\"]}" >/dev/null
before=$(facts)
"$probe" tool "$dir" --now 1767225800000 update_item "{\"id\":\"$t\",\"projects\":[\"$p2\",\"$p3\"]}" >/dev/null
new=$(tail -n +$((before + 1)) -q "$dir"/facts/*.jsonl)
got=$(printf '%s\n' "$new" | sed -n 's/.*"a":"\(project\/[^"]*\)","v":\([a-z]*\).*/\1=\2/p' | tr '\n' ' ')
[ "$got" = "project/$p1=false project/$p3=true " ] || fail "update_item projects" "project/P1=false project/P3=true" "$got"
bats=$(printf '%s\n' "$new" | sed -n 's/.*"bat":"\([^"]*\)".*/\1/p' | sort -u | wc -l)
[ "$bats" = 1 ] || fail "one batch" 1 "$bats"
before=$(facts)
"$probe" tool "$dir" --now 1767225900000 update_item "{\"id\":\"$t\",\"projects\":[\"$p2\",\"$p3\"]}" >/dev/null
[ "$(facts)" = "$before" ] || fail "the same update again writes nothing" "$before" "$(facts)"
check 1 '{"code":"bad_args","message":"update_item never changes “status”: use set_status / mark_done, or accept the candidate in the app"}' \
  update_item "{\"id\":\"$t\",\"status\":null}"
# A refused step of the update leaves nothing of it: the title stays.
check 1 '{"code":"invalid_value","message":"invalid value for field “flag”: reserved for the feature type"}' \
  update_item "{\"id\":\"$t\",\"title\":\"renamed\",\"flag\":\"beta\"}"
[ "$(facts)" = "$before" ] || fail "a refused flag writes nothing" "$before" "$(facts)"

check 1 '{"code":"invalid_value","message":"no item becomes a release: QOR-STAVEL opens a release at the cut"}' \
  set_type "{\"id\":\"$t\",\"type\":\"release\"}"
check 1 '{"code":"unknown_type","message":"unknown item type: Task"}' set_type "{\"id\":\"$t\",\"type\":\"Task\"}"
got=$("$probe" tool "$dir" --as participant-agent comment "{\"id\":\"$t\",\"text\":\"hello\"}")
case "$got" in '{"comment":"'*'"}') ;; *) fail "comment" '{"comment":…}' "$got" ;; esac
# Without the host's word there is no author: the arguments never give one.
check 1 '{"code":"bad_args","message":"missing argument “author”"}' comment "{\"id\":\"$t\",\"author\":\"me\",\"text\":\"x\"}"

check 1 '{"code":"bad_args","message":"“until” is a Unix ms instant"}' snooze "{\"id\":\"$t\",\"until\":\"1767225600000\"}"
check 1 '{"code":"invalid_value","message":"invalid value for field “until”: a snooze ends in the future"}' \
  snooze "{\"id\":\"$t\",\"until\":1}"
check 1 '{"code":"bad_args","message":"“ids” is a list of ids"}' archive_items '{"ids":[]}'
check 1 "{\"code\":\"item_not_found\",\"message\":\"item not found: nope\"}" archive_items "{\"ids\":[\"$t\",\"nope\"]}"
got=$("$probe" tool "$dir" set_status "{\"id\":\"$t\",\"status\":\"In Progress\"}" | grep -o '"status":"in_progress"')
[ "$got" = '"status":"in_progress"' ] || fail "set_status by label" in_progress "$got"
got=$("$probe" tool "$dir" mark_done "{\"id\":\"$t\",\"run\":{\"model\":\"m\"}}" | grep -o '"status":"done"')
[ "$got" = '"status":"done"' ] || fail "mark_done" done "$got"
check 0 "{\"deleted\":true,\"id\":\"$t\"}" delete_item "{\"id\":\"$t\"}"

# ------------------------------------------------------------- reading
check 0 '{"items":[],"unresolved":["x"]}' show_items '{"ids":["x","x"]}'
check 1 '{"code":"bad_args","message":"“ids” is an array of item ids"}' show_items '{"ids":"A-1"}'
check 1 '{"code":"bad_args","message":"“ids” names at least one item"}' show_items '{"ids":[]}'
got=$("$probe" tool "$dir" show_items "{\"ids\":[\"$p1\",\"$p1\",\"gone\"]}" | grep -o "\"id\":\"$p1\"" | wc -l)
[ "$got" = 1 ] || fail "show_items lists an item once" 1 "$got"

# Attachments: the recorded size is checked before any read, the digest after.
big=$((20971520))
head -c $big /dev/zero > "$dir/big"
hash=$(sha256sum "$dir/big" | cut -c1-64)
cp "$dir/big" "$dir/blobs/$hash"
head -c 3 /dev/zero > "$dir/blobs/$(printf 'x%.0s' {1..64} | tr x f)"
w=$(item "with files")
attach() {  # id name size hash
  printf '{"seq":%s,"dev":"att","ts":1767225600000,"e":"%s","a":"attachment/%s","v":{"id":"%s","name":"%s","size":%s,"mime_type":"application/octet-stream","hash":"%s"},"by":"me"}\n' \
    "$5" "$w" "$1" "$1" "$2" "$3" "$4" >> "$dir/facts/att.jsonl"
}
ff=$(printf 'f%.0s' {1..64})
attach a1 big.bin $big "$hash" 1
attach a2 huge.bin $((big + 1)) "$(printf '0%.0s' {1..64})" 2
attach a3 bent.bin 3 "$(printf 'e%.0s' {1..64})" 3
cp "$dir/blobs/$ff" "$dir/blobs/$(printf 'e%.0s' {1..64})"
attach a4 twin 1 "$ff" 4
attach a5 twin 1 "$ff" 5
len=$("$probe" tool "$dir" read_attachment "{\"id\":\"$w\",\"attachment\":\"big.bin\"}" | sed -n 's/.*"content":"\([^"]*\)".*/\1/p' | base64 -d | wc -c)
[ "$len" = "$big" ] || fail "read_attachment of 20 MiB" "$big" "$len"
check 1 "{\"code\":\"too_large\",\"message\":\"attachment “huge.bin” is $((big + 1)) bytes, past the $big bytes read_attachment returns\"}" \
  read_attachment "{\"id\":\"$w\",\"attachment\":\"a2\"}"
check 1 "{\"code\":\"blob_mismatch\",\"message\":\"the content of “bent.bin” does not match its hash $(printf 'e%.0s' {1..64}): not returned\"}" \
  read_attachment "{\"id\":\"$w\",\"attachment\":\"bent.bin\"}"
check 1 "{\"code\":\"bad_args\",\"message\":\"2 attachments of $w are named “twin”: name one by its id\"}" \
  read_attachment "{\"id\":\"$w\",\"attachment\":\" twin \"}"
check 1 "{\"code\":\"attachment_not_found\",\"message\":\"no attachment “nope” on $w: get_item lists its attachments\"}" \
  read_attachment "{\"id\":\"$w\",\"attachment\":\"nope\"}"

[ "$fails" = 0 ] || exit 1
echo "tool calls through orvane-probe: ok"
