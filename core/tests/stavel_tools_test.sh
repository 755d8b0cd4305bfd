#!/usr/bin/env bash
# The delivery-settings tools through orvane-probe on a real data folder:
# who may change a project's settings by key kind, the one batch they
# write, batches of chosen authors appended as fact lines, and the view
# get_item and request_stavel_check answer.
set -euo pipefail

PROBE="${1:?the orvane-probe program}"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-stavel.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
same() { [ "$2" = "$3" ] || fail "$1: [$2] wanted [$3]"; }

D="$WORK/data"
NOW=1700000000000
SEQ=0
# fact BY E A V [BAT]: one fact line; each append writes as a device of its
# own (a device is written by one process).
DEV=1
flush() { "$PROBE" journal append "$D" < "$WORK/lines"; rm "$WORK/lines"; DEV=$((DEV + 1)); }
fact() {
  SEQ=$((SEQ + 1))
  local bat=""
  [ -n "${5:-}" ] && bat=",\"bat\":\"$5\""
  printf '{"seq":%s,"dev":"dev-%s","ts":%s,"e":"%s","a":"%s","v":%s,"by":"%s"%s}\n' \
    "$SEQ" "$DEV" "$((NOW + SEQ))" "$2" "$3" "$4" "$1" "$bat" >> "$WORK/lines"
}
for p in "ana Ana human" "bob Bob human" "ada Ada agent"; do
  set -- $p
  fact ana "$1" kind '"participant"'
  fact ana "$1" name "\"$2\""
  fact ana "$1" type "\"$3\""
done
for pr in owned shop; do
  fact ana "$pr" kind '"item"'
  fact ana "$pr" type '"project"'
  fact ana "$pr" github_repo '"acme/shop"'
done
# Ana seals "owned" as its owner, through a person's key.
fact ana owned stavel_owner '"ana"' b-1
fact ana owned stavel_product '"owned"' b-1
fact ana owned stavel_authorization '"person"' b-1
flush

tool() { "$PROBE" tool "$D" "$@" || true; }
facts() { "$PROBE" journal load "$D" | wc -l; }
product() { tool --as ana get_item '{"id":"owned"}' | jq -r '.stavel.settings.product'; }

SETTINGS='{"enabled":true,"product":"shop","test_command":"make test"}'
REFUSED='invalid value for field “stavel”: only a person who owns the project, through a person'"'"'s key, may change its settings'

# An agent's key, even as the owner; a shared key; a session without a key.
same "agent key" "$(tool --as ana --key-kind agent set_stavel "{\"id\":\"owned\",\"settings\":$SETTINGS}" | jq -r .message)" "$REFUSED"
same "shared key" "$(tool --as ana --key-kind shared set_stavel "{\"id\":\"owned\",\"settings\":$SETTINGS}" | jq -r .message)" "$REFUSED"
same "session, no key" "$(tool --as ana --session s1 set_stavel "{\"id\":\"owned\",\"settings\":$SETTINGS}" | jq -r .message)" "$REFUSED"
same "person who owns nothing" "$(tool --as bob --key-kind person set_stavel "{\"id\":\"owned\",\"settings\":$SETTINGS}" | jq -r .message)" "$REFUSED"
same "settings before id" "$(tool --as ana set_stavel '{}' | jq -r .message)" "missing argument “settings”"
same "unknown key" "$(tool --as ana set_stavel '{"id":"shop","settings":{"enabled":true,"colour":1}}' | jq -r .code)" "bad_args"

# A person's key on an unowned project: 20 facts in one batch.
BEFORE=$(facts)
OUT="$(tool --as bob --key-kind person set_stavel "{\"id\":\"shop\",\"settings\":$SETTINGS}")"
same "answer" "$(jq -c '[.stavel.settings.enabled, .stavel.product, .stavel.checking, .stavel.green, .stavel.pr]' <<< "$OUT")" '[true,"shop",true,false,null]'
same "written" "$(($(facts) - BEFORE))" 20
same "one batch" "$("$PROBE" journal load "$D" | tail -20 | jq -r .bat | sort -u | wc -l)" 1
same "seal" "$("$PROBE" journal load "$D" | tail -1 | jq -c '[.a, .v]')" '["stavel_authorization","person"]'
BEFORE=$(facts)
tool --as bob --key-kind person set_stavel "{\"id\":\"shop\",\"settings\":$SETTINGS}" > /dev/null
same "again" "$(($(facts) - BEFORE))" 0
tool --as bob --key-kind person set_stavel '{"id":"shop","settings":{"enabled":true,"product":"shop2","test_command":"make test"}}' > /dev/null
same "product only" "$(($(facts) - BEFORE))" 2

# Sealed: batches of an agent, of a person who owns nothing, without a seal,
# or sealed by a shared key change nothing; the owner's person-sealed one does.
fact ada owned stavel_product '"by-agent"' b-2
fact ada owned stavel_authorization '"person"' b-2
fact bob owned stavel_product '"by-bob"' b-3
fact bob owned stavel_authorization '"person"' b-3
fact ana owned stavel_product '"unsealed"'
fact ana owned stavel_product '"shared"' b-4
fact ana owned stavel_authorization '"shared"' b-4
flush
same "sealed" "$(product)" "owned"
fact ana owned stavel_product '"by-owner"' b-5
fact ana owned stavel_authorization '"app"' b-5
flush
same "owner" "$(product)" "by-owner"

# get_item of a task answers no view; request_stavel_check the view.
fact ana t-1 kind '"item"'
fact ana t-1 type '"task"'
flush
same "task" "$(tool --as ana get_item '{"id":"t-1"}' | jq -c .stavel)" "null"
same "check" "$(tool --as ana request_stavel_check '{"id":"shop"}' | jq -c '[.stavel.checking, [.stavel.steps[].state]]')" \
  '[true,["unknown","unchecked","unknown","unknown","unknown"]]'
same "check of a task" "$(tool --as ana request_stavel_check '{"id":"t-1"}' | jq -r .message)" \
  "invalid value for field “stavel”: reserved for the project type"
same "bad key kind" "$("$PROBE" tool "$D" --key-kind robot get_item '{"id":"t-1"}' 2>&1 || true)" \
  "error: --key-kind is agent, person or shared"
echo ok
