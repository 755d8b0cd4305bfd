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

[ "$fails" = 0 ] || exit 1
echo "tool calls through orvane-probe: ok"
