#!/usr/bin/env bash
# Search, suggestions and learning through orvane-probe tool on a real data
# folder; the participants come from a second device's journal, as a sync
# would bring them.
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
call() { "$probe" tool "$dir" --now 1767225600000 "$@"; }
check() {  # expected-line args...
  local want="$1" got
  shift
  got=$(call "$@")
  [ "$got" = "$want" ] || fail "tool $*" "$want" "$got"
}
has() {  # label text pattern
  case "$2" in *"$3"*) ;; *) fail "$1" "…$3…" "$2" ;; esac
}
field() {  # json key: the first text value of the key
  printf '%s' "$1" | sed -n "s/^[^\"]*\"$2\":\"\([^\"]*\)\".*/\1/p;s/.*[{,]\"$2\":\"\([^\"]*\)\".*/\1/p" | head -1
}
facts() { cat "$dir"/facts/*.jsonl 2>/dev/null | wc -l; }

seq=0
fact() {  # entity attribute json-value
  seq=$((seq + 1))
  printf '{"seq":%d,"dev":"dev-b","ts":1767225000000,"e":"%s","a":"%s","v":%s,"by":"participant-orvane"}\n' \
    "$seq" "$1" "$2" "$3"
}
{
  fact participant-robo kind '"participant"'
  fact participant-robo type '"agent"'
  fact participant-robo name '"Robo"'
  fact participant-ana kind '"participant"'
  fact participant-ana type '"human"'
  fact participant-ana name '"Ana Lima"'
  fact list-cafe kind '"list"'
  fact list-cafe name '"Café corner"'
} | "$probe" journal append "$dir" || fail "journal append" 0 "$?"

# --- refusals write nothing
before=$(facts)
check '{"code":"bad_args","message":"“since” is Unix ms"}' list_suggestions '{"since":1.5}'
check '{"code":"bad_args","message":"“since” is Unix ms"}' list_suggestions '{"since":-1}'
check '{"code":"bad_args","message":"“since” is Unix ms"}' list_learning_feedback '{"since":-1}'
check '{"code":"invalid_value","message":"invalid value for field “state”: “open”: pending, accepted, refused, withdrawn or replaced"}' \
  list_suggestions '{"state":"open"}'
check '{"code":"invalid_value","message":"invalid value for field “status”: “maybe”: approved, inferred or refused"}' \
  list_learning_rules '{"status":"maybe"}'
check '{"code":"bad_args","message":"“motive” is text"}' refuse_suggestion '{"suggestion":"s","motive":3}'
check '{"code":"bad_args","message":"“score” is an integer from 0 to 100"}' set_smart_score '{"id":"x","score":50.0}'
check '{"code":"bad_args","message":"missing argument “value”"}' suggest_change '{"field":"title"}'
check '{"code":"bad_args","message":"app, mark_read and hide_mine are the apps'"'"' Home feed, not the MCP'"'"'s"}' \
  activity_feed '{"app":null}'
check '{"code":"bad_args","message":"pass “text” or “status”"}' update_learning_rule '{"rule":"r","status":""}'
[ "$(facts)" = "$before" ] || fail "refusals write nothing" "$before facts" "$(facts) facts"

# --- search
made=$(call --as participant-ana create_item '{"title":"Café crème","assignee":"participant-ana"}')
cafe=$(field "$made" id)
call --as participant-ana create_item '{"title":"Notes","description":"the cafe terrace"}' >/dev/null
got=$(call search '{"query":"cafe"}')
has "search folds accents" "$got" "\"id\":\"$cafe\""
has "search finds the list" "$got" '"lists":[{"id":"list-cafe","name":"Café corner"}]'
first=$(printf '%s' "$got" | sed -n 's/.*"results":\[{[^]]*"id":"\([^"]*\)","list".*/\1/p')
titles=$(printf '%s' "$got" | grep -o '"title":"[^"]*"' | tr '\n' ' ')
[ "$titles" = '"title":"Café crème" "title":"Notes" ' ] || fail "a title hit ranks above a description hit" \
  '"Café crème" then "Notes"' "$titles"
got=$(call search '{"query":"@ana"}')
has "@ana keeps Ana Lima's items" "$got" "\"id\":\"$cafe\""
case "$got" in *'"title":"Notes"'*) fail "@ana drops the others" "no Notes" "$got" ;; esac
has "a filter returns no list" "$got" '"lists":[]'
check '{"lists":[],"results":[]}' search '{"query":"@nobody"}'
stamps=$(field "$(call --as participant-ana create_item '{"title":"Buy stamps","tags":["errand"]}')" id)
got=$(call search '{"query":"#errand"}')
has "#tag keeps the tagged items" "$got" "\"id\":\"$stamps\""
check '{"lists":[],"results":[]}' search '{"query":"#errand cafe"}'
check '{"lists":[],"results":[]}' search '{"query":"#nosuchtag"}'
for i in $(seq 1 120); do printf '{"tool":"create_item","args":{"title":"bulk cafe %d"}}\n' "$i"; done \
  | "$probe" tool "$dir" --as participant-ana - >/dev/null
got=$(call search '{"query":"bulk"}')
n=$(printf '%s' "$got" | grep -o '"matched":' | wc -l)
[ "$n" = 50 ] || fail "120 hits answer 50 results" 50 "$n"

# --- suggestions
check '{"code":"invalid_value","message":"invalid value for field “participant”: only an agent suggests a change: a human changes the field"}' \
  --as participant-ana suggest_change "{\"id\":\"$cafe\",\"field\":\"title\",\"value\":\"x\",\"reason\":\"r\"}"
s1=$(call --as participant-robo suggest_change \
  "{\"id\":\"$cafe\",\"field\":\"estimated_minutes\",\"value\":\"30\",\"reason\":\"the mail says half an hour\"}")
has "JSON text of minutes passes a number" "$s1" '"value":30'
has "a pending suggestion shows the current value" "$s1" '"current":null'
s2=$(call --as participant-robo suggest_change \
  "{\"id\":\"$cafe\",\"field\":\"estimated_minutes\",\"value\":45,\"reason\":\"the second mail says 45\"}")
id1=$(field "$s1" id)
id2=$(field "$s2" id)
has "the new one names the one it replaces" "$s2" "\"replaces\":\"$id1\""
got=$(call list_suggestions "{\"state\":\"replaced\"}")
has "the first is replaced" "$got" "\"replaced_by\":\"$id2\""
s3=$(call --as participant-robo suggest_change \
  "{\"id\":\"$cafe\",\"field\":\"title\",\"value\":\"30\",\"reason\":\"the menu calls it 30\"}")
has "a title that looks like a number stays text" "$s3" '"value":"30"'
check '{"fields":[{"acceptance_rate":null,"accepted":0,"field":"title","motives":{},"pending":1,"refused":0,"replaced":0,"total":1,"withdrawn":0},{"acceptance_rate":null,"accepted":0,"field":"estimated_minutes","motives":{},"pending":1,"refused":0,"replaced":1,"total":2,"withdrawn":0}]}' \
  suggestion_stats

# A merge accepted and a change refused: a rate of one half each way.
dup=$(field "$(call --as participant-ana create_item '{"title":"Cafe creme twice"}')" id)
m=$(call --as participant-robo suggest_merge "{\"keep\":\"$cafe\",\"merged\":\"$dup\",\"reason\":\"same drink\"}")
mid=$(field "$m" id)
has "a merge suggestion" "$m" '"field":"merge"'
check '{"code":"invalid_value","message":"invalid value for field “participant”: only a person accepts a suggestion: an agent suggests it"}' \
  --as participant-robo accept_suggestion "{\"suggestion\":\"$mid\"}"
got=$(call --as participant-ana accept_suggestion "{\"suggestion\":\"$mid\"}")
has "accepting a merge merges" "$got" '"state":"accepted"'
got=$(call --as participant-ana refuse_suggestion "{\"suggestion\":\"$(field "$s3" id)\",\"motive\":\" partial \"}")
has "refused with the trimmed motive" "$got" '"motive":"partial"'
got=$(call suggestion_stats)
has "rate after one accepted merge" "$got" '{"acceptance_rate":1.0,"accepted":1,"field":"merge"'
has "rate after one refused title" "$got" '{"acceptance_rate":0.0,"accepted":0,"field":"title","motives":{"partial":1}'
got=$(call pending_suggestions)
has "pending suggestions by item" "$got" "\"suggestions\":[{"
check '{"code":"invalid_value","message":"invalid value for field “reason”: a withdrawal says why"}' \
  --as participant-robo withdraw_suggestion "{\"suggestion\":\"$id2\"}"
got=$(call --as participant-robo withdraw_suggestion "{\"suggestion\":\"$id2\",\"reason\":\"it was already estimated\"}")
has "withdrawn" "$got" '"state":"withdrawn"'

# Accepting goes through the person's own tools: the closing rule, then
# the suggestions that a person's edit makes moot.
par=$(field "$(call --as participant-ana create_item '{"title":"Parent job"}')" id)
call --as participant-ana create_item "{\"title\":\"child step\",\"parent\":\"$par\"}" >/dev/null
sd=$(field "$(call --as participant-robo suggest_change \
  "{\"id\":\"$par\",\"field\":\"status\",\"value\":\"done\",\"reason\":\"the work is finished\"}")" id)
got=$(call --as participant-ana accept_suggestion "{\"suggestion\":\"$sd\"}")
has "open children refuse the close" "$got" '"code":"open_work"'
has "and the suggestion stays pending" "$(call list_suggestions "{\"id\":\"$par\"}")" '"state":"pending"'
got=$(call --as participant-ana accept_suggestion "{\"suggestion\":\"$sd\",\"close\":\"complete_all\"}")
has "accepted with complete_all" "$got" '"state":"accepted"'
has "the item is closed" "$got" '"status":"done"'
call --as participant-robo suggest_change \
  "{\"id\":\"$cafe\",\"field\":\"description\",\"value\":\"with milk\",\"reason\":\"the recipe\"}" >/dev/null
call --as participant-ana update_item "{\"id\":\"$cafe\",\"description\":\"black\"}" >/dev/null
has "update_item withdraws" "$(call list_suggestions '{"field":"description"}')" '"auto":"field_changed"'
has "suggestions in the item's activity" "$(call list_activity "{\"id\":\"$cafe\"}")" '"kind":"suggested"'

# --- learning
long=$(printf 'a%.0s' $(seq 1 501))
check '{"code":"invalid_value","message":"invalid value for field “text”: a rule has at most 500 characters"}' \
  --as participant-ana add_learning_rule "{\"domain\":\"smart_next\",\"text\":\"$long\"}"
r=$(call --as participant-robo add_learning_rule '{"domain":"smart_next","text":"Bills come first."}')
rid=$(field "$r" id)
has "an agent's rule is inferred" "$r" '"status":"inferred"'
got=$(call --as participant-ana update_learning_rule "{\"rule\":\"$rid\",\"text\":\"Bills first\",\"status\":\"nope\"}")
has "an invalid status is refused" "$got" '"code":"invalid_value"'
got=$(call list_learning_rules "{}")
has "a refused status leaves the text" "$got" '"text":"Bills come first."'
call --as participant-ana update_learning_rule "{\"rule\":\"$rid\",\"status\":\"refused\"}" >/dev/null
check '{"code":"invalid_value","message":"invalid value for field “text”: the user refused this rule: it is not written again"}' \
  --as participant-robo add_learning_rule '{"domain":"smart_next","text":"bills  COME first"}'

before=$(facts)
got=$(call learning_context '{"domain":"smart_next","participant":"participant-nobody"}')
has "unknown participant: no me" "$got" '"me":null'
has "unknown participant: no last pass" "$got" '"last_pass":null'
has "smart_next answers feedback" "$got" '"feedback":[]'
[ "$(facts)" = "$before" ] || fail "learning_context without a participant writes nothing" "$before" "$(facts)"
got=$(call --as participant-robo learning_context '{"domain":"smart_next"}')
has "me" "$got" '"me":{"id":"participant-robo","name":"Robo"}'
has "the refused rule" "$got" '"refused":[{'
has "the consolidation task" "$got" '"task":"orvane-ai-consolidation-smart_next"'
got=$(call get_item '{"id":"orvane-ai-consolidation-smart_next"}')
has "the consolidation task is made" "$got" '"title":"Consolidate the Smart next rules"'
signer=$(grep '"e":"orvane-ai-consolidation-smart_next"' "$dir"/facts/*.jsonl | grep -o '"by":"[^"]*"' | sort -u)
[ "$signer" = '"by":"participant-orvane"' ] || fail "written as participant-orvane" participant-orvane "$signer"
got=$(call --as participant-robo learning_context '{"domain":"suggestions"}')
has "suggestions answers suggestions" "$got" '"suggestions":['
has "suggestions answers triage decisions" "$got" '"triage_decisions":['
case "$got" in *'"feedback"'*) fail "no feedback for suggestions" "no feedback key" "$got" ;; esac
got=$(call --as participant-robo finish_consolidation '{"domain":"smart_next"}')
has "finished: not due" "$got" '"due":false'

has "plan procedure" "$(call plan_procedure)" '{"procedure":"# Plans: keeping the thread of a long plan in Orvane'
has "smart next procedure" "$(call smart_next_procedure)" '{"procedure":"# Smart next: scoring the open items'

# --- activity
check '{"activity":[],"note":"A daemon job'"'"'s passes are not synced: they stay on the runner that runs the job (the box), in its local state and its journal (`orvane-runner jobs status` there, or this tool through that runner'"'"'s MCP). `activity` only holds the passes synced before that change; what a pass did to items is on those items."}' \
  list_activity '{"id":"job:never"}'
check '{"code":"item_not_found","message":"item not found: JOB:never"}' list_activity '{"id":"JOB:never"}'

# --- the feed, on a folder of its own (the first folder goes now: the
# trap only knows the last one)
rm -rf "$dir"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
{
  fact participant-robo kind '"participant"'
  fact participant-robo type '"agent"'
  fact participant-robo name '"Robo"'
  fact participant-bot kind '"participant"'
  fact participant-bot type '"service"'
  fact participant-bot name '"Watcher"'
} | "$probe" journal append "$dir"
made=$(call --as participant-robo create_item '{"title":"Feed one"}')
one=$(field "$made" id)
feed() { "$probe" tool "$dir" --now 1767225700000 --as participant-robo activity_feed "$@"; }
got=$(feed '{}')
has "a first read lists the changes" "$got" '"kind":"created"'
has "unread at first" "$got" '"unread":true'
has "nothing more" "$got" '"has_more":false'
check_feed_empty() {
  local got
  got=$(feed "$@")
  case "$got" in '{"activity":[],'*) ;; *) fail "$1 lists nothing" '{"activity":[],…' "$got" ;; esac
}
check_feed_empty '{}'
# A read from a start time lists again and leaves the marker where it was.
got=$(feed '{"since":0}')
has "since reads history" "$got" '"title":"Feed one"'
got=$(feed '{"since":"2026-01-01T00:00:00Z"}')
has "since as RFC 3339" "$got" '"title":"Feed one"'
check_feed_empty '{}'
# Device B's change, written before the last read but synced after it.
{
  printf '{"seq":50,"dev":"dev-b","ts":1767225000001,"e":"%s","a":"description","v":"from the phone","by":"participant-robo"}\n' "$one"
  printf '{"seq":51,"dev":"dev-b","ts":1767225000002,"e":"%s","a":"priority","v":"high","by":"participant-bot"}\n' "$one"
  printf '{"seq":52,"dev":"dev-b","ts":1767225000003,"e":"%s","a":"status","v":"in_progress","by":"participant-bot"}\n' "$one"
} | "$probe" journal append "$dir"
got=$(feed '{}')
has "a late-synced change shows" "$got" '"new_value":"from the phone"'
has "a service's status change shows" "$got" '"new_value":"in_progress"'
case "$got" in *'"new_value":"high"'*) fail "a service's field change is hidden" "no priority" "$got" ;; esac
got=$(feed '{"since":1767225000000,"include_services":true}')
has "include_services shows the service's field change" "$got" '"new_value":"high"'
got=$(feed '{"since":1767225000000,"change_author":"participant-bot"}')
case "$got" in *'"from the phone"'*) fail "change_author keeps that author's changes" "no robo change" "$got" ;; esac
# A filtered read from the marker passes the changes it leaves out too.
call --as participant-robo create_item '{"title":"left out"}' >/dev/null
check_feed_empty '{"change_author":"participant-nobody"}'
check_feed_empty '{}'
# Pages: limit 2 of 5 changes, then the cursor goes on.
for t in a b; do call --as participant-robo create_item "{\"title\":\"page $t\"}" >/dev/null; done
page=$(feed '{"limit":2}')
has "a short page has more" "$page" '"has_more":true'
cursor=$(printf '%s' "$page" | jq '.cursor')
rest=$(feed "{\"cursor\":$cursor,\"limit\":500}")
has "the cursor goes on" "$rest" '"title":"page b"'
has "and ends" "$rest" '"has_more":false'
# A service's runs: only the third failure in a row shows, its stop.
{
  for n in 1 2 3; do
    printf '{"seq":%d,"dev":"dev-b","ts":%d,"e":"%s","a":"last_run","v":{"ok":false,"message":"boom %d"},"by":"participant-bot"}\n' \
      $((52 + n)) $((1767225000010 + n)) "$one" "$n"
  done
} | "$probe" journal append "$dir"
got=$(feed '{}')
has "the third failure in a row shows" "$got" '"boom 3"'
case "$got" in *'"boom 1"'* | *'"boom 2"'*) fail "a service's earlier failures are hidden" "boom 3 only" "$got" ;; esac
got=$(feed '{"since":1767225000000,"include_services":true}')
has "include_services shows every run" "$got" '"boom 1"'
# A page's marker, given back, judges what is unread; it moves nothing.
before_marked=$(feed '{}' | jq '.marker')
call --as participant-robo create_item '{"title":"Marked"}' >/dev/null
unread_of() { printf '%s' "$1" | jq -c '[.activity[] | select(.title == "Marked") | .unread]'; }
got=$(feed '{}')
[ "$(unread_of "$got")" = '[true]' ] || fail "a new item is unread" '[true]' "$got"
got=$(feed '{"since":0}')
[ "$(unread_of "$got")" = '[false]' ] || fail "read once the marker moved" '[false]' "$got"
got=$(feed "{\"since\":0,\"marker\":$before_marked}")
[ "$(unread_of "$got")" = '[true]' ] || fail "unread from the given marker" '[true]' "$got"
[ "$(printf '%s' "$got" | jq '[.activity[] | select(.title == "Feed one") | .unread] | .[0]')" = false ] ||
  fail "what the given marker had read stays read" false "$got"
check_feed_empty '{}'
check '{"code":"invalid_value","message":"invalid value for field “marker”: invalid activity feed marker"}' \
  --as participant-robo activity_feed '{"marker":"x"}'
check '{"code":"invalid_value","message":"invalid value for field “marker”: invalid activity feed marker"}' \
  --as participant-robo activity_feed '{"marker":3}'
check '{"code":"invalid_value","message":"invalid value for field “cursor”: invalid activity feed cursor"}' \
  --as participant-robo activity_feed '{"cursor":"x"}'
check '{"code":"invalid_value","message":"invalid value for field “cursor”: unsupported activity feed cursor version"}' \
  --as participant-robo activity_feed '{"cursor":"{\"version\":9,\"seen\":{}}"}'
check '{"code":"invalid_value","message":"invalid value for field “cursor”: pass cursor or since, not both"}' \
  --as participant-robo activity_feed '{"cursor":"x","since":1}'
check '{"code":"invalid_value","message":"invalid value for field “limit”: limit must be between 1 and 500"}' \
  --as participant-robo activity_feed '{"limit":501}'

[ "$fails" = 0 ] || exit 1
echo "search, suggestions, learning and the feed through orvane-probe: ok"
