#!/usr/bin/env bash
# `serve-local` and `serve` as real processes on loopback ports, driven with
# curl: routes, statuses, headers and bodies of /mcp and /health, sessions
# that outlive a kill -9, credentials bound to their sessions, the tool-list
# notice as an event stream, the start-up errors, the parent watch, the
# keep-alives sent to the service manager, and the public listener's source
# checks behind the proxy.
set -euo pipefail

RUNNER="${1:?the orvane-runner program}"
PROBE="${2:?the orvane-probe program}"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-http-node.XXXXXX")"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2> /dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
same() { [ "$2" = "$3" ] || fail "$1: [$2] wanted [$3]"; }
has() { case "$2" in *"$3"*) ;; *) fail "$1: [$2] lacks [$3]" ;; esac; }
export HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$HOME"
unset ORVANE_MCP_PUBLIC_URL ORVANE_MCP_OAUTH_REDIRECT_ALLOWLIST WATCHDOG_USEC NOTIFY_SOCKET
# shellcheck source=node_ports.sh
source "$(dirname "$0")/node_ports.sh"

D="$WORK/data"
export ORVANE_DATA_DIR="$D"
participant() {  # ID NAME TYPE
  "$PROBE" store "$D" write "$1" kind '"participant"' > /dev/null
  "$PROBE" store "$D" write "$1" name "\"$2\"" > /dev/null
  "$PROBE" store "$D" write "$1" type "\"$3\"" > /dev/null
}
participant p-bot Robo agent
KEY_A="$("$RUNNER" mcp-keys add alpha 2> /dev/null | head -1)"
KEY_B="$("$RUNNER" mcp-keys add beta --grant get_item,list_items 2> /dev/null | head -1)"
ID_A="$(jq -r '.[] | select(.name == "alpha") | .id' "$D/mcp-agent-keys.json")"
# Alpha is a shared key of the agent Robo: it writes only once declared.
jq '(.[] | select(.name == "alpha")) += {"participant":"p-bot","kind":"shared"}' "$D/mcp-agent-keys.json" > "$WORK/k" &&
  mv "$WORK/k" "$D/mcp-agent-keys.json"

# start NAME ARGS...: serve in the background, stderr to $WORK/NAME.err,
# until its start line is written; "@PORT"s in ARGS as start_on's.
start() {
  local name="$1"
  shift
  start_on "$WORK/$name.err" "listener http://" "$RUNNER" "$@" ||
    fail "$name ended or did not start: $(cat "$WORK/$name.err")"
}

start local serve-local --local "127.0.0.1:@PORT"
P="${PORTS[0]}"
U="http://127.0.0.1:$P"
LOCAL=$LAST
same "start line" "$(head -1 "$WORK/local.err")" "orvane-runner: local MCP listener http://127.0.0.1:$P"
NODE_ID="$(cat "$D/local-mcp.id")"
same "node id length" "$(wc -c < "$D/local-mcp.id" | tr -d ' ')" 36
[[ "$NODE_ID" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]] || fail "node id [$NODE_ID]"
# The HTTP library and the TLS one under it come with the node's listener
# module, loaded by the node alone: a command that serves nothing maps neither.
grep -q "libcpp-httplib" "/proc/$LOCAL/maps" || fail "the node has no HTTP library mapped"
LD_DEBUG=libs "$RUNNER" --version > /dev/null 2> "$WORK/libs"
grep -q "libc.so" "$WORK/libs" || fail "no loader trace: $(head -3 "$WORK/libs")"
! grep -E "libcpp-httplib|libssl" "$WORK/libs" > /dev/null || fail "--version loads: $(grep -E "libcpp-httplib|libssl" "$WORK/libs" | head -3)"

# ------------------------------------------------------------- routes

# req NAME CURL-ARGS...: status in $WORK/NAME.status, headers in .h, body in .b
req() {
  local name="$1"
  shift
  curl -sS -o "$WORK/$name.b" -D "$WORK/$name.h" -w '%{http_code}' "$@" > "$WORK/$name.status"
}
status() { cat "$WORK/$1.status"; }
body() { cat "$WORK/$1.b"; }
header() { grep -i "^$2:" "$WORK/$1.h" | head -1 | cut -d' ' -f2- | tr -d '\r'; }

req health "$U/health"
same "health" "$(status health) $(body health)" \
  "200 {\"device\":\"$NODE_ID\",\"ok\":true,\"self_probe\":null,\"version\":\"0.37.0\"}"
req head -I "$U/health"
same "HEAD health" "$(status head)" 404
req mcphealth "$U/mcp/health"
same "mcp/health" "$(status mcphealth) $(body mcphealth)" '404 {"error":"not_found"}'
req known "$U/.well-known/oauth-authorization-server"
same "metadata on the local listener" "$(status known)" 404

AUTH_A=(-H "Authorization: Bearer $KEY_A")
AUTH_B=(-H "Authorization: Bearer $KEY_B")
JSON=(-H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream')
INIT='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"curl","version":"1"}}}'
call() { printf '{"jsonrpc":"2.0","id":%s,"method":"tools/call","params":{"name":"%s","arguments":%s}}' "$1" "$2" "$3"; }

for auth in "" "bearer $KEY_A" "Bearer x"; do
  req noauth "${JSON[@]}" ${auth:+-H "Authorization: $auth"} -d "$INIT" "$U/mcp"
  same "refused [$auth]" "$(status noauth) $(body noauth)" '401 {"error":"invalid_token"}'
  same "challenge [$auth]" "$(header noauth WWW-Authenticate)" 'Bearer realm="Orvane"'
done
req get "${AUTH_A[@]}" "$U/mcp"
same "GET mcp" "$(status get) $(header get Allow)" "405 POST, DELETE"

req init "${AUTH_A[@]}" "${JSON[@]}" -d "$INIT" "$U/mcp"
same "initialize" "$(status init) $(body init | jq -r .result.serverInfo.name)" "200 orvane-runner"
SID_A="$(header init Mcp-Session-Id)"
[[ "$SID_A" =~ ^[0-9a-f-]{36}$ ]] || fail "session id [$SID_A]"
SA=(-H "Mcp-Session-Id: $SID_A")
req note "${AUTH_A[@]}" "${SA[@]}" "${JSON[@]}" -d '{"jsonrpc":"2.0","method":"notifications/initialized"}' "$U/mcp"
same "notification" "$(status note) [$(body note)]" "202 []"
req batch "${AUTH_A[@]}" "${SA[@]}" "${JSON[@]}" -d '[{"jsonrpc":"2.0","id":2,"method":"ping"}]' "$U/mcp"
same "batch of one" "$(status batch) $(body batch)" '200 [{"id":2,"jsonrpc":"2.0","result":{}}]'
python3 -c 'import sys; sys.stdout.write("[" + ",".join(["1"] * 1048576) + "]")' > "$WORK/big.json"
req big "${AUTH_A[@]}" "${SA[@]}" -H 'Content-Type: application/json' --data-binary @"$WORK/big.json" "$U/mcp"
same "2 MiB" "$(status big) $(body big | jq -c '[.error.code, .id]')" "400 [-32700,null]"
printf '\xff\xfe' > "$WORK/bad.bin"
req notutf8 "${AUTH_A[@]}" "${SA[@]}" --data-binary @"$WORK/bad.bin" "$U/mcp"
same "not UTF-8" "$(status notutf8) $(body notutf8 | jq -r .error.message)" \
  "400 invalid JSON: stream did not contain valid UTF-8"
req unknown "${AUTH_A[@]}" -H "Mcp-Session-Id: 00000000-0000-4000-8000-000000000000" "${JSON[@]}" \
  -d '{"jsonrpc":"2.0","id":3,"method":"ping"}' "$U/mcp"
same "unknown session" "$(status unknown) $(body unknown)" \
  '404 {"error":{"code":-32001,"message":"unknown session: initialize again"},"id":null,"jsonrpc":"2.0"}'

req host -H 'Host: evil.example.com' "$U/health"
same "host" "$(status host) $(body host)" '403 {"error":"forbidden","reason":"host"}'
req origin -H 'Origin: http://evil.example.com' "$U/health"
same "origin" "$(status origin) $(body origin)" '403 {"error":"forbidden","reason":"origin"}'
req origin_ok -H "Origin: http://localhost:$P" "$U/health"
same "loopback origin" "$(status origin_ok)" 200

# ------------------------------------------------------------- sessions

# Alpha declares itself and locks the item; both are in the session file.
req declare "${AUTH_A[@]}" "${SA[@]}" "${JSON[@]}" -d "$(call 4 declare_identity '{"agent":"self"}')" "$U/mcp"
same "declared" "$(body declare | jq -r .result.isError)" false
req create "${AUTH_A[@]}" "${SA[@]}" "${JSON[@]}" -d "$(call 5 create_item '{"title":"to lock","assignee":"p-bot"}')" "$U/mcp"
same "created" "$(body create | jq -r .result.isError)" false
req next "${AUTH_A[@]}" "${SA[@]}" "${JSON[@]}" -d "$(call 5 whats_next '{}')" "$U/mcp"
same "whats_next" "$(body next | jq -r .result.isError)" false
KEY="key:$ID_A:$SID_A"
same "declaration kept" "$(jq -r --arg k "$KEY" '.[$k].state.declared.participant' "$D/mcp-sessions.json")" p-bot
LOCKS="$(jq -c --arg k "$KEY" '.[$k].state.held_locks' "$D/mcp-sessions.json")"
[ "$LOCKS" != "[]" ] || fail "no lock held after whats_next"

# Beta names Alpha's session: unknown to it, and its DELETE leaves it.
req steal "${AUTH_B[@]}" "${SA[@]}" "${JSON[@]}" -d '{"jsonrpc":"2.0","id":6,"method":"ping"}' "$U/mcp"
same "other key" "$(status steal) $(body steal | jq -r .error.code)" "404 -32001"
req del "${AUTH_B[@]}" "${SA[@]}" -X DELETE "$U/mcp"
same "other key's delete" "$(status del)" 200
same "session left" "$(jq -r --arg k "$KEY" 'has($k)' "$D/mcp-sessions.json")" true

kill -9 "$LOCAL"
wait "$LOCAL" 2> /dev/null || true
start local2 serve-local --local "127.0.0.1:$P"
LOCAL=$LAST
req after "${AUTH_A[@]}" "${SA[@]}" "${JSON[@]}" -d "$(call 7 create_item '{"title":"after restart"}')" "$U/mcp"
same "write after restart" "$(status after) $(body after | jq -r .result.isError)" "200 false"
same "locks after restart" "$(jq -c --arg k "$KEY" '.[$k].state.held_locks' "$D/mcp-sessions.json")" "$LOCKS"
same "same node id" "$(cat "$D/local-mcp.id")" "$NODE_ID"

# A changed grant: the next request that takes a stream gets the notice first.
"$RUNNER" mcp-keys tools "$ID_A" --grant get_item > /dev/null 2>&1
req plain "${AUTH_A[@]}" "${SA[@]}" -H 'Content-Type: application/json' -H 'Accept: application/json' \
  -d '{"jsonrpc":"2.0","id":8,"method":"ping"}' "$U/mcp"
same "no stream asked" "$(body plain)" '{"id":8,"jsonrpc":"2.0","result":{}}'
req stream "${AUTH_A[@]}" "${SA[@]}" "${JSON[@]}" -d '{"jsonrpc":"2.0","id":9,"method":"ping"}' "$U/mcp"
same "stream type" "$(header stream Content-Type)" "text/event-stream"
same "stream" "$(body stream)" "$(printf 'event: message\ndata: {"jsonrpc":"2.0","method":"notifications/tools/list_changed"}\n\nevent: message\ndata: {"id":9,"jsonrpc":"2.0","result":{}}')"
req stream2 "${AUTH_A[@]}" "${SA[@]}" "${JSON[@]}" -d '{"jsonrpc":"2.0","id":10,"method":"ping"}' "$U/mcp"
same "notice once" "$(body stream2)" '{"id":10,"jsonrpc":"2.0","result":{}}'
has "notice logged" "$(cat "$WORK/local2.err")" "orvane-runner: tools/list_changed sent to key:$ID_A (alpha) session $SID_A"

req own_del "${AUTH_A[@]}" "${SA[@]}" -X DELETE "$U/mcp"
same "own delete" "$(status own_del) $(jq -r --arg k "$KEY" 'has($k)' "$D/mcp-sessions.json")" "200 false"

# A person asks this node for a key from another device: the node's journal
# refresh carries it out within a few seconds, and the key works.
NEW_KEY="ovk_$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
NEW_SHA="$(printf %s "$NEW_KEY" | sha256sum | cut -d' ' -f1)"
NOW_MS="$(($(date +%s) * 1000))"
fact() { printf '{"seq":%s,"dev":"person-device","ts":%s,"e":"%s","a":"%s","v":%s,"by":"p-ann"}\n' "$1" "$NOW_MS" "$2" "$3" "$4"; }
{
  fact 1 p-ann kind '"participant"'
  fact 2 p-ann name '"Ann"'
  fact 3 p-ann type '"human"'
  fact 4 req-1 kind '"node_request"'
  fact 5 req-1 node "\"$NODE_ID\""
  fact 6 req-1 action '"add_key"'
  fact 7 req-1 name '"from-ann"'
  fact 8 req-1 key_sha256 "\"$NEW_SHA\""
  fact 9 req-1 granted_tools '["get_item"]'
} | "$PROBE" journal append "$D"
for _ in $(seq 600); do
  req asked -H "Authorization: Bearer $NEW_KEY" "${JSON[@]}" -d '{"jsonrpc":"2.0","id":1,"method":"ping"}' "$U/mcp"
  [ "$(status asked)" = 200 ] && break
  sleep 0.1
done
same "requested key" "$(status asked)" 200
has "request done" "$(cat "$WORK/local2.err")" "orvane-runner: device request req-1 done: key "

# Secrets never reach the log.
for s in "$KEY_A" "$KEY_B" "$NEW_KEY"; do
  if grep -qF "$s" "$WORK/local.err" "$WORK/local2.err"; then fail "a key in the log"; fi
done

# A keys file that does not read: every request waits for it.
cp "$D/mcp-agent-keys.json" "$WORK/keys.good"
printf '{oops' > "$D/mcp-agent-keys.json"
req corrupt "$U/health"
same "corrupt keys" "$(status corrupt) $(body corrupt)" '503 {"error":"temporarily_unavailable"}'
cp "$WORK/keys.good" "$D/mcp-agent-keys.json"
touch -d '+5 seconds' "$D/mcp-agent-keys.json"
req fixed "$U/health"
same "keys readable again" "$(status fixed)" 200

# ------------------------------------------------------------- start-up

expect_error() {  # NAME WANT ARGS...
  local name="$1" want="$2"
  shift 2
  set +e
  "$RUNNER" "$@" > /dev/null 2> "$WORK/$name.err"
  local rc=$?
  set -e
  same "$name exit" "$rc" 1
  same "$name" "$(cat "$WORK/$name.err")" "error: $want"
}
expect_error second "an HTTP MCP node is already running or cannot lock its data: Resource temporarily unavailable" \
  serve-local --local "127.0.0.1:$(free_port)"
ORVANE_MCP_PUBLIC_URL=https://node.example/ expect_error serve_beside \
  "an HTTP MCP node is already running or cannot lock its data: Resource temporarily unavailable" \
  serve --local "127.0.0.1:$(free_port)" --public "127.0.0.1:$(free_port)"
expect_error numeric "expected a numeric loopback address" serve-local --local localhost:9000
expect_error loopback "the local MCP node must bind to loopback" serve-local --local 10.0.0.1:9000
expect_error usage "usage: serve-local [--local <loopback-address> | --parent-stdin]" serve-local --local
expect_error usage2 "usage: serve-local [--local <loopback-address> | --parent-stdin]" serve-local --local a b
expect_error public "ORVANE_MCP_PUBLIC_URL is required (the https address at which the assistant's web client reaches this server)" serve
kill -9 "$LOCAL"
wait "$LOCAL" 2> /dev/null || true

D2="$WORK/data2"
mkdir -p "$D2"
printf 'not-a-uuid\n' > "$D2/local-mcp.id"
ORVANE_DATA_DIR="$D2" expect_error bad_id "invalid local MCP node ID: invalid length: expected 32 or 36 characters, found 10" serve-local
same "bad id kept" "$(cat "$D2/local-mcp.id")" not-a-uuid

# The parent watch: the node ends with 0 when its standard input ends.
D3="$WORK/data3"
mkfifo "$WORK/parent"
ORVANE_DATA_DIR="$D3" "$RUNNER" serve-local --parent-stdin < "$WORK/parent" 2> "$WORK/parent.err" &
CHILD=$!
PIDS+=($CHILD)
exec 7> "$WORK/parent"
for _ in $(seq 1200); do grep -q "listener" "$WORK/parent.err" 2> /dev/null && break; sleep 0.05; done
has "parent node" "$(cat "$WORK/parent.err")" "orvane-runner: local MCP listener http://127.0.0.1:8091"
exec 7>&-
set +e
wait "$CHILD"
rc=$?
set -e
same "parent gone" "$rc" 0

# Keep-alives: half of WATCHDOG_USEC, as WATCHDOG=1 datagrams. A busy
# machine only delays a datagram, so each gap is half the watchdog's time
# or a little more (less only by the receiver's own delay on the first),
# and always short of the whole 8 s that would have the node restarted.
python3 - "$WORK/notify" > "$WORK/notify.out" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(120)
start, seen = None, []
while len(seen) < 3:
    m = s.recv(256).decode()
    if m == "WATCHDOG=1":
        seen.append(time.monotonic())
gaps = [b - a for a, b in zip(seen, seen[1:])]
print(" ".join("half" if 3 <= g < 8 else "%.2f" % g for g in gaps))
PY
LISTEN=$!
for _ in $(seq 1200); do [ -S "$WORK/notify" ] && break; sleep 0.05; done
NOTIFY_SOCKET="$WORK/notify" WATCHDOG_USEC=8000000 ORVANE_DATA_DIR="$WORK/data4" \
  start watchdog serve-local --local "127.0.0.1:@PORT"
WD=$LAST
wait "$LISTEN"
same "keep-alive gaps" "$(cat "$WORK/notify.out")" "half half"
kill -9 "$WD"

# ------------------------------------------------------------- serve

D5="$WORK/data5"
ORVANE_DATA_DIR="$D5" ORVANE_MCP_PUBLIC_URL=https://node.example/ ORVANE_MCP_OAUTH_REDIRECT_ALLOWLIST='http://127.0.0.1:*/cb' \
  start serve serve --public "127.0.0.1:@PORT" --local "127.0.0.1:@PORT" --tick 300
PP="${PORTS[0]}"
PL="${PORTS[1]}"
SERVE=$LAST
DEVICE="$(cat "$D5/devices/0.id")"
same "serve start line" "$(grep 'MCP over HTTP' "$WORK/serve.err")" \
  "orvane-runner: MCP over HTTP: public listener http://127.0.0.1:$PP, local listener http://127.0.0.1:$PL, public address https://node.example/mcp, device $DEVICE"
if grep -q self-probe "$WORK/serve.err"; then fail "a self-probe for an .example host"; fi
V="http://127.0.0.1:$PP"
for i in 1 2 3; do req nofwd "$V/health"; done
same "no forwarded-for" "$(status nofwd) $(body nofwd) $(header nofwd X-Orvane)" \
  '403 {"error":"forbidden","reason":"missing_forwarded_for"} refused'
same "logged once" "$(grep -c 'refused missing_forwarded_for on the public listener from 127.0.0.1 $' "$WORK/serve.err")" 1
for fwd in "160.79.104.10:443" "proxy" "192.0.2.7, nonsense"; do
  req badfwd -H "X-Forwarded-For: $fwd" "$V/health"
  same "forwarded [$fwd]" "$(status badfwd) $(body badfwd)" '403 {"error":"forbidden","reason":"source_ip"}'
done
req localside "http://127.0.0.1:$PL/health"
same "serve's local listener" "$(status localside) $(body localside | jq -r .device)" "200 $DEVICE"

# The delivery tick wrote its file at once (no tick file before).
for _ in $(seq 1200); do [ -f "$D5/qor-stavel-last-tick.json" ] && break; sleep 0.05; done
jq -e '.at_ms | type == "number"' "$D5/qor-stavel-last-tick.json" > /dev/null || fail "tick file"
kill -9 "$SERVE"

echo "http node: ok"
