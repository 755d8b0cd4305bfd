#!/usr/bin/env bash
# `mcp` as a local agent host runs it: JSON-RPC lines on standard input,
# answers on standard output, one log line per tool call on standard error;
# the identity of the connection; the hand-over to a new process and its
# check command.
set -euo pipefail

RUNNER="${1:?the orvane-runner program}"
PROBE="${2:?the orvane-probe program}"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-mcp-stdio.XXXXXX")"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$WORK/home"
mkdir -p "$HOME"
unset ORVANE_MCP_PARTICIPANT ORVANE_MCP_KEY_KIND ORVANE_MCP_HANDOVER

# session NAME DIR: stdin of the call is the session's input; stdout and
# stderr to $WORK/NAME.out and NAME.err.
session() {
  local name="$1" dir="$2"
  set +e
  ORVANE_DATA_DIR="$dir" "$RUNNER" mcp > "$WORK/$name.out" 2> "$WORK/$name.err"
  rc=$?
  set -e
  [ "$rc" = 0 ] || fail "$name: exit $rc ($(cat "$WORK/$name.err"))"
}
line() { sed -n "${2}p" "$WORK/$1.out"; }
lines() { wc -l < "$WORK/$1.out" | tr -d ' '; }
same() { [ "$2" = "$3" ] || fail "$1: [$2] wanted [$3]"; }
call() { printf '{"jsonrpc":"2.0","id":%s,"method":"tools/call","params":{"name":"%s","arguments":%s}}\n' "$1" "$2" "$3"; }
participant() {  # DIR ID NAME TYPE
  "$PROBE" store "$1" write "$2" kind '"participant"' > /dev/null
  "$PROBE" store "$1" write "$2" name "\"$3\"" > /dev/null
  "$PROBE" store "$1" write "$2" type "\"$4\"" > /dev/null
}

INSTRUCTIONS="$(cat <<'TEXT'
Local Orvane tasks. Call name_session once with the name of your session (e.g. the title of your Claude Code session). If you act as one of the user's agents (you embody it), call declare_identity with that agent before your first write: its id or exact name as list_participants gives them, or "self" when you write as the person or agent this connection belongs to; free text is refused. A shared connection (such as the Claude app's) cannot write before it declares; an agent's or a person's own connection signs as its owner without it. Call declare_identity again to switch (later writes take the new one); it lapses after 3 hours without a write. If you do not know who you embody, ask the user (for instance when a routine is set up) rather than guess. Read activity_feed at the start of a management committee, project meeting or similar event, and before major work to avoid duplicating others. Never read it on every heartbeat. Then whats_next to get (and lock) your next task (an agent's heartbeat calls heartbeat instead: the view a human set as its heartbeat view, « What's next » by default, with that view's protocol), mark_done when it is done, comment to record your progress in the task. When you need a decision, an answer, an approval or an action from a human, call request_decision on the item (one per question, self-contained: context, options, recommendation), never only a comment or a checklist. To score the items for the « Smart next » sort, read smart_next_procedure first; to triage the user's sources (new tasks, suggested changes to existing items), read triage_procedure; both start each pass with learning_context (the rules Orvane learned with the user, the monthly consolidation, and how far the last pass read) and end it with finish_pass; to keep a long plan across sessions, read plan_procedure. A view (list_views) selects items with the apps' filters and may carry a protocol, how to work its items: a view with a protocol is what was called a queue before (What's next, Decisions, Refinement or one the user wrote; list_queues, queue_protocol, queue_next), so to work a queue, work that view by its protocol.
TEXT
)"
same "instructions length" "$(printf %s "$INSTRUCTIONS" | python3 -c 'import sys; print(len(sys.stdin.read()))')" 2151

# ------------------------------------------------------------- protocol core

D1="$WORK/d1"
printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' \
  '{"jsonrpc":"2.0","id":3,"method":"tools/list"}' | session init "$D1"
same "init lines" "$(lines init)" 3
WANT_INIT="{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"resources\":{\"listChanged\":false},\"tools\":{\"listChanged\":true}},\"instructions\":$(printf %s "$INSTRUCTIONS" | jq -Rs .),\"protocolVersion\":\"2025-06-18\",\"serverInfo\":{\"name\":\"orvane-runner\",\"version\":\"1\"}}}"
same "initialize answer" "$(line init 1)" "$WANT_INIT"
same "tool count" "$(line init 2 | jq '.result.tools | length')" 110
same "catalogue order" "$(line init 2 | jq -c '[.result.tools[].name]')" "$("$PROBE" catalogue names 2>/dev/null | jq -Rsc 'split("\n") | map(select(. != ""))' || true)"
same "no identity arguments" "$(line init 2 | jq '[.result.tools[].inputSchema | (.properties // {} | has("participant") or has("author")) or ((.required // []) | index("participant") or index("author"))] | any')" false
same "whats_next required" "$(line init 2 | jq -c '.result.tools[] | select(.name == "whats_next") | .inputSchema.required')" "[]"
SUFFIX=" Identity comes from the connection; never pass participant or author."
same "suffix once" "$(line init 2 | jq --arg s "$SUFFIX" '[.result.tools[].description | select(endswith($s)) | select((. | split($s) | length) == 2)] | length')" \
  "$(line init 3 | jq --arg s "$SUFFIX" '[.result.tools[].description | select(endswith($s))] | length')"
[ "$(line init 2 | jq --arg s "$SUFFIX" '[.result.tools[].description | select(endswith($s))] | length')" -gt 0 ] || fail "no suffix"
same "second list equal" "$(line init 2 | jq -c .result)" "$(line init 3 | jq -c .result)"
same "view tools" "$(line init 2 | jq -c '[.result.tools[] | select(has("_meta")) | [.name, ._meta.ui.resourceUri]]')" \
  '[["get_item","ui://orvane/item-line"],["show_item","ui://orvane/item-card"],["show_items","ui://orvane/item-list"]]'

# Framing: CRLF, blanks, two messages in one write, the last without its line feed.
{
  printf '  {"jsonrpc":"2.0","id":null,"method":"ping"}  \r\n'
  printf '\r\n   \n'
  printf '{"jsonrpc":"2.0","id":"a","method":"logging/setLevel","params":{"level":"info"}}\n{"id":"b","method":""}\n'
  printf '{\n'
  printf '[{"jsonrpc":"2.0","id":9,"method":"ping"}]\n"ping"\n{"jsonrpc":"2.0","method":"ping"}\n'
  printf '{"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"1999-01-01"}}\n'
  printf '{"jsonrpc":"1.0","id":5,"method":"initialize","params":{"protocolVersion":7}}\n'
  printf '%s\n' "$(python3 -c 'print("["*129 + "]"*129)')"
  call 6 no_such_tool '{}'
  call 7 get_item '[1]'
  printf '{"jsonrpc":"2.0","id":8,"method":"resources/read","params":{"uri":"ui://orvane/item-card"}}\n'
  printf '{"jsonrpc":"2.0","id":9,"method":"resources/read","params":{"uri":"ui://orvane/Item-Card"}}\n'
  printf '{"jsonrpc":"2.0","id":10,"method":"resources/templates/list"}\n'
  printf '{"jsonrpc":"2.0","id":11,"method":"ping"}'
} | session frame "$D1"
same "ping, id null" "$(line frame 1)" '{"id":null,"jsonrpc":"2.0","result":{}}'
same "no logging capability" "$(line frame 2)" '{"error":{"code":-32601,"message":"unknown method: logging/setLevel"},"id":"a","jsonrpc":"2.0"}'
same "empty method" "$(line frame 3)" '{"error":{"code":-32601,"message":"unknown method: "},"id":"b","jsonrpc":"2.0"}'
same "parse error" "$(line frame 4 | jq -c '[.id, .error.code, (.error.message | startswith("invalid JSON: "))]')" '[null,-32700,true]'
same "version echoed" "$(line frame 5 | jq -r .result.protocolVersion)" "1999-01-01"
same "version default" "$(line frame 6 | jq -r '[.jsonrpc, .result.protocolVersion] | join(" ")')" "2.0 2025-06-18"
same "nesting over 128" "$(line frame 7 | jq -c '[.id, .error.code, (.error.message | startswith("invalid JSON: "))]')" '[null,-32700,true]'
# Without a participant every write is refused, a tool failure is a result.
same "no profile" "$(line frame 8 | jq -c .result)" '{"content":[{"text":"This connection has no valid profile. Bind it in Settings before writing.","type":"text"}],"isError":true}'
same "arguments not an object" "$(line frame 9 | jq -r '.result.content[0].text')" "tool arguments must be an object"
same "card page" "$(line frame 10 | jq -r '.result.contents[0].text' | grep -c '<html data-view="card">')" 1
same "card meta" "$(line frame 10 | jq -c '.result.contents[0] | [.uri, .mimeType, ._meta]')" \
  '["ui://orvane/item-card","text/html;profile=mcp-app",{"ui":{"csp":{"connectDomains":[],"resourceDomains":[]},"prefersBorder":false}}]'
same "uri case" "$(line frame 11)" '{"error":{"code":-32002,"message":"resource not found: ui://orvane/Item-Card"},"id":9,"jsonrpc":"2.0"}'
same "templates" "$(line frame 12 | jq -r .error.message)" "unknown method: resources/templates/list"
same "last line without line feed" "$(line frame 13)" '{"id":11,"jsonrpc":"2.0","result":{}}'
same "frame lines" "$(lines frame)" 13
same "tool log" "$(cat "$WORK/frame.err")" "orvane-runner: tool no_such_tool by stdio session stdio error
orvane-runner: tool get_item by stdio session stdio error"

# ------------------------------------------------------------- identity

D2="$WORK/d2"
participant "$D2" p-bot Robo agent
participant "$D2" p-ann Ann human
ITEM="$("$PROBE" store "$D2" create task '{"title":"seen"}')"
facts() { cat "$D2"/facts/*.jsonl; }
item_facts() { facts | grep -c "\"e\":\"$ITEM\"" || true; }
ITEM_FACTS="$(item_facts)"

# Unbound: reads work as the access point, writes are refused; identity
# arguments and a bad "run" are refused before anything is written.
{
  call 1 get_item "{\"id\":\"$ITEM\"}"
  call 2 create_item '{"title":"no"}'
  call 3 declare_identity '{"agent":"self"}'
} | session unbound "$D2"
same "unbound read" "$(line unbound 1 | jq -r '.result.structuredContent.item.title')" "seen"
same "unbound write" "$(line unbound 2 | jq -r '.result.content[0].text')" "$(line unbound 3 | jq -r '.result.content[0].text')"
same "unbound text" "$(line unbound 2 | jq -r '.result.content[0].text')" "This connection has no valid profile. Bind it in Settings before writing."

export ORVANE_MCP_PARTICIPANT=p-bot ORVANE_MCP_KEY_KIND=shared
{
  call 1 create_item '{"title":"too soon"}'
  call 2 get_item "{\"id\":\"$ITEM\"}"
  call 3 create_item '{"title":"x","participant":null}'
  call 4 declare_identity '{"agent":"Ann"}'
  call 5 declare_identity '{"agent":"self"}'
  call 6 mark_done "{\"id\":\"$ITEM\",\"run\":{\"tokens\":-1}}"
  call 7 create_item '{"title":"signed"}'
  call 8 no_such_tool '{}'
} | session shared "$D2"
same "shared undeclared" "$(line shared 1 | jq -r '.result.content[0].text')" \
  'this connection uses a shared key: before writing, call declare_identity with the agent you embody (its id or exact name in list_participants) or "self"; if you do not know who you embody, ask the user'
same "shared read" "$(line shared 2 | jq -r '.result.isError')" false
same "identity argument" "$(line shared 3 | jq -r '.result.content[0].text')" "author and participant are determined by the connection, not tool arguments"
same "bad run" "$(line shared 6 | jq -r '.result.content[0].text')" "“run”: “tokens” is a whole number, 0 or more"
same "a person is no agent" "$(line shared 4 | jq -r '.result.content[0].text')" \
  '« Ann » is not an agent: a shared key declares an agent of the roster, or "self" for « Robo »'
same "declared" "$(line shared 5 | jq -c '.result.structuredContent')" \
  '{"key_kind":"shared","lapses_after_hours":3,"note":"Your next writes are signed as this participant; call declare_identity again to switch.","signing_as":{"id":"p-bot","name":"Robo","type":"agent"}}'
NEW="$(line shared 7 | jq -r '.result.structuredContent.id')"
same "signed facts" "$(facts | jq -r --arg e "$NEW" 'select(.e == $e) | [.by, (.ses | test("^[0-9a-f]{32}$"))] | @text' | sort -u)" '["p-bot",true]'
same "unknown tool" "$(line shared 8 | jq -r '.result.content[0].text')" "unknown tool: no_such_tool"
same "refusals write nothing" "$(item_facts)" "$ITEM_FACTS"
same "one item made" "$(facts | jq -r 'select(.a == "title") | .v' | sort | tr '\n' ' ')" "seen signed "
same "one log line a call" "$(grep -c '^orvane-runner: tool ' "$WORK/shared.err")" 8
same "log outcome" "$(sed -n '1p;2p' "$WORK/shared.err")" "orvane-runner: tool create_item by stdio session stdio error
orvane-runner: tool get_item by stdio session stdio ok"
unset ORVANE_MCP_PARTICIPANT ORVANE_MCP_KEY_KIND

# ------------------------------------------------------------- hand-over

check() {
  set +e
  "$RUNNER" mcp-handover-check "$@" > "$WORK/check.out" 2> "$WORK/check.err"
  rc=$?
  set -e
}
record() {  # VERSION EXTRA: a hand-over record text
  printf '{"version":%s,"session":{"id":"%s","name":"handed","held_locks":[],"declared":{"participant":"p-bot","key":"stdio","since":%s}},"device":"dev-old","slot":3,"lock_fd":null,"tools_fingerprint":"%s","pending":%s%s}' \
    "$1" "0123456789abcdef0123456789abcdef" "$(date +%s%3N)" "${FP:-0000}" "${PENDING:-[]}" "${2:-}"
}
record 1 > "$WORK/good.json"
check "$WORK/good.json"
[ "$rc" = 0 ] && [ "$(cat "$WORK/check.out")" = "orvane-mcp-handover-ok" ] || fail "check of a good record: $rc $(cat "$WORK/check.err")"
record 2 > "$WORK/v2.json"
check "$WORK/v2.json"
[ "$rc" = 1 ] && [ "$(cat "$WORK/check.err")" = "error: handover version 2 (this binary reads 1)" ] || fail "version 2: $rc $(cat "$WORK/check.err")"
record 1 ',"note":1' > "$WORK/extra.json"
check "$WORK/extra.json"
[ "$rc" = 1 ] && grep -q '^error: unreadable handover: ' "$WORK/check.err" || fail "extra key: $rc $(cat "$WORK/check.err")"
check
[ "$rc" = 2 ] && [ "$(cat "$WORK/check.err")" = "usage: orvane-runner mcp-handover-check <file>" ] || fail "no argument: $rc"

# One message and a half pending, another fingerprint, a declaration.
PENDING="$(printf '{"jsonrpc":"2.0","id":1,"method":"ping"}\n{"jsonrpc":"2.0","id":2,"me' | jq -Rsc 'explode')"
record 1 > "$WORK/handover.json"
export ORVANE_MCP_PARTICIPANT=p-bot ORVANE_MCP_KEY_KIND=shared ORVANE_MCP_HANDOVER="$WORK/handover.json"
{ printf 'thod":"ping"}\n'; call 3 create_item '{"title":"handed on"}'; } | session handed "$D2"
unset ORVANE_MCP_HANDOVER
same "handed stderr" "$(head -n 1 "$WORK/handed.err")" "orvane-runner: the session goes on with this binary ($("$RUNNER" --version | cut -d' ' -f2))"
same "handed answers" "$(sed -n '1,3p' "$WORK/handed.out")" '{"jsonrpc":"2.0","method":"notifications/tools/list_changed"}
{"id":1,"jsonrpc":"2.0","result":{}}
{"id":2,"jsonrpc":"2.0","result":{}}'
HANDED="$(line handed 4 | jq -r '.result.structuredContent.id')"
same "handed facts" "$(facts | jq -r --arg e "$HANDED" 'select(.e == $e) | [.by, .ses] | @text' | sort -u)" '["p-bot","0123456789abcdef0123456789abcdef"]'
[ ! -e "$WORK/handover.json" ] || fail "the hand-over file stayed"

# The same fingerprint sends no list_changed; a bad file starts afresh.
FP="$(printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"tools/list"}' | ORVANE_DATA_DIR="$D2" "$RUNNER" mcp 2>/dev/null | jq -cj '.result.tools' | sha256sum | cut -c1-64)"
PENDING='[]' record 1 > "$WORK/same.json"
export ORVANE_MCP_HANDOVER="$WORK/same.json"
printf '{"jsonrpc":"2.0","id":1,"method":"ping"}\n' | session samefp "$D2"
same "same fingerprint" "$(cat "$WORK/samefp.out")" '{"id":1,"jsonrpc":"2.0","result":{}}'
record 1 ',"note":1' > "$WORK/bad.json"
export ORVANE_MCP_HANDOVER="$WORK/bad.json"
call 1 create_item '{"title":"fresh"}' | session fresh "$D2"
unset ORVANE_MCP_HANDOVER
grep -q '^orvane-runner: no session handed over, starting a new one: unreadable handover: ' "$WORK/fresh.err" || fail "bad file: $(cat "$WORK/fresh.err")"
same "fresh session must declare" "$(line fresh 1 | jq -r '.result.content[0].text' | cut -c1-40)" "this connection uses a shared key: befor"
[ ! -e "$WORK/bad.json" ] || fail "the bad hand-over file stayed"
export ORVANE_MCP_HANDOVER="$WORK/missing.json"
printf '' | session missing "$D2"
same "missing file" "$(cat "$WORK/missing.err")" "orvane-runner: no session handed over, starting a new one: No such file or directory"
unset ORVANE_MCP_HANDOVER

# A project's delivery settings are not changed over stdio, even by its
# person claiming a person's key; reading its view is.
PROJECT="$("$PROBE" store "$D2" create project '{"title":"shop"}')"
export ORVANE_MCP_PARTICIPANT=p-ann ORVANE_MCP_KEY_KIND=person
{
  call 1 set_stavel "{\"id\":\"$PROJECT\",\"settings\":{\"enabled\":false,\"product\":\"shop\"}}"
  call 2 get_item "{\"id\":\"$PROJECT\"}"
} | session stavel "$D2"
same "set_stavel over stdio" "$(line stavel 1 | jq -r '.result.content[0].text')" \
  "invalid value for field “stavel”: only a person who owns the project, through a person's key, may change its settings"
same "view over stdio" "$(line stavel 2 | jq -c '.result.structuredContent.stavel.settings.product')" null
echo "mcp stdio: all checks passed"
