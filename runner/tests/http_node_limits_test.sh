#!/usr/bin/env bash
# The HTTP node's listeners against other processes and clients, as real
# processes on loopback ports: an address in use is never shared, the local
# listener's own address is a Host it serves, a body that did not arrive
# whole is not acted on, and slow clients are cut off at their request's
# deadline without keeping others from being served, on every listener.
set -euo pipefail

RUNNER="${1:?the orvane-runner program}"
PROBE="${2:?the orvane-probe program}"
HERE="$(cd "$(dirname "$0")" && pwd)"
SLOW=(python3 "$HERE/slow_clients.py")
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-http-limits.XXXXXX")"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2> /dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
# A failure shows what each node wrote, to tell its cause.
fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/*.err; do
    [ -s "$f" ] && { echo "--- ${f##*/}" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}
same() { [ "$2" = "$3" ] || fail "$1: [$2] wanted [$3]"; }
export HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$HOME"
unset ORVANE_MCP_PUBLIC_URL ORVANE_MCP_OAUTH_REDIRECT_ALLOWLIST WATCHDOG_USEC NOTIFY_SOCKET ORVANE_TEST_REQUEST_DEADLINE_MS
# shellcheck source=node_ports.sh
source "$(dirname "$0")/node_ports.sh"

# start NAME DATA ARGS...: a node on its own data folder, stderr to
# $WORK/NAME.err, until its start line is written; "@PORT"s in ARGS as
# start_on's.
start() {
  local name="$1" data="$2"
  shift 2
  start_on "$WORK/$name.err" "listener http://" env ORVANE_DATA_DIR="$data" "$RUNNER" "$@" ||
    fail "$name ended or did not start: $(cat "$WORK/$name.err")"
}
# expect_error NAME DATA WANT ARGS...: exits 1 with "error: WANT".
expect_error() {
  local name="$1" data="$2" want="$3"
  shift 3
  set +e
  ORVANE_DATA_DIR="$data" timeout 20 "$RUNNER" "$@" > /dev/null 2> "$WORK/$name.err"
  local rc=$?
  set -e
  same "$name exit" "$rc" 1
  same "$name" "$(cat "$WORK/$name.err")" "error: $want"
}
req() {  # NAME CURL-ARGS...: status in $WORK/NAME.status, body in .b
  local name="$1"
  shift
  curl -sS --max-time 20 -o "$WORK/$name.b" -w '%{http_code}' "$@" > "$WORK/$name.status"
}
status() { cat "$WORK/$1.status"; }
body() { cat "$WORK/$1.b"; }

# ------------------------------------------------------------- one address, one node

A="$WORK/a"
start a "$A" serve-local --local "127.0.0.1:@PORT"
P="${PORTS[0]}"
ID_A="$(cat "$A/local-mcp.id")"
expect_error second_local "$WORK/b" "127.0.0.1:$P: Address already in use" serve-local --local "127.0.0.1:$P"
ORVANE_MCP_PUBLIC_URL=https://node.example/ expect_error serve_public "$WORK/c" "127.0.0.1:$P: Address already in use" \
  serve --public "127.0.0.1:$P" --local "127.0.0.1:$(free_port)"
ORVANE_MCP_PUBLIC_URL=https://node.example/ expect_error serve_local "$WORK/d" "127.0.0.1:$P: Address already in use" \
  serve --local "127.0.0.1:$P" --public "127.0.0.1:$(free_port)"
for i in 1 2 3 4 5 6; do
  req "first$i" "http://127.0.0.1:$P/health"
  same "still the first node's ($i)" "$(body "first$i" | jq -r .device)" "$ID_A"
done

# ------------------------------------------------------------- Host

start own "$WORK/e" serve-local --local "127.0.0.5:@PORT"
P5="${PORTS[0]}"
req own "http://127.0.0.5:$P5/health"
same "own address" "$(status own)" 200
req own_origin -H "Origin: http://127.0.0.5:$P5" "http://127.0.0.5:$P5/health"
same "own address as origin" "$(status own_origin)" 200
for host in "[::ffff:127.0.0.1]:$P5" "127.0.0.6:$P5"; do
  req mapped -H "Host: $host" "http://127.0.0.5:$P5/health"
  same "Host $host" "$(status mapped) $(body mapped)" '403 {"error":"forbidden","reason":"host"}'
done
expect_error mapped_bind "$WORK/f" "the local MCP node must bind to loopback" \
  serve-local --local "[::ffff:127.0.0.1]:$(free_port)"

# ------------------------------------------------------------- bodies and deadlines

# A node whose requests have a second to arrive.
L="$WORK/l"
for fact in 'kind "participant"' 'name "Robo"' 'type "agent"'; do
  # shellcheck disable=SC2086
  "$PROBE" store "$L" write p-bot $fact > /dev/null
done
KEY="$(ORVANE_DATA_DIR="$L" "$RUNNER" mcp-keys add writer 2> /dev/null | head -1)"
# A shared key of the agent: it writes once the session declares it.
jq '.[0] += {"participant":"p-bot","kind":"shared"}' "$L/mcp-agent-keys.json" > "$WORK/k" && mv "$WORK/k" "$L/mcp-agent-keys.json"
ORVANE_TEST_REQUEST_DEADLINE_MS=1000 start limited "$L" serve-local --local "127.0.0.1:@PORT"
PL="${PORTS[0]}"
JSON=(-H 'Content-Type: application/json' -H 'Accept: application/json')
req init -D "$WORK/init.h" -H "Authorization: Bearer $KEY" "${JSON[@]}" \
  -d '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}' \
  "http://127.0.0.1:$PL/mcp"
SID="$(grep -i '^mcp-session-id:' "$WORK/init.h" | cut -d' ' -f2 | tr -d '\r')"
AUTH=("Authorization: Bearer $KEY" "Mcp-Session-Id: $SID")
req declare -H "${AUTH[0]}" -H "${AUTH[1]}" "${JSON[@]}" \
  -d '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"declare_identity","arguments":{"agent":"self"}}}' \
  "http://127.0.0.1:$PL/mcp"
same "declared" "$(body declare | jq -r .result.isError)" false
create() { printf '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"create_item","arguments":{"title":"%s"}}}' "$1"; }
titles() {
  req list -H "${AUTH[0]}" -H "${AUTH[1]}" "${JSON[@]}" \
    -d '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_items","arguments":{}}}' \
    "http://127.0.0.1:$PL/mcp"
  body list | jq -r '.result.content[0].text'
}

# cut_short HOW TITLE: a whole create_item body under a Content-Length 100
# bytes longer; then the client hangs up, closes its side, or waits. Prints
# the reply's status line, if any.
cut_short() {
  python3 - "$PL" "$1" "$(create "$2")" "${AUTH[@]}" <<'PY'
import socket, sys
port, how, body, headers = int(sys.argv[1]), sys.argv[2], sys.argv[3].encode(), sys.argv[4:]
s = socket.create_connection(("127.0.0.1", port), timeout=10)
head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
head += "".join(h + "\r\n" for h in headers) + "Content-Length: %d\r\n\r\n" % (len(body) + 100)
s.sendall(head.encode() + body)
if how == "hang-up":
    s.close()
    print("-")
    raise SystemExit
if how == "half-close":
    s.shutdown(socket.SHUT_WR)
reply = b""
while True:
    data = s.recv(65536)
    if not data:
        break
    reply += data
print(reply.split(b"\r\n")[0].decode() if reply else "-", reply.split(b"\r\n\r\n", 1)[-1].decode())
PY
}
# replies_lost: the node's lines for replies whose client was gone.
replies_lost() { grep -c '^orvane-runner: HTTP reply: ' "$WORK/limited.err" || true; }
GONE='orvane-runner: HTTP reply: the client left before its reply was sent'
same "no reply lost yet" "$(replies_lost)" 0
same "hung up" "$(cut_short hang-up 'hung up item')" "-"
for _ in $(seq 1200); do [ "$(replies_lost)" = 1 ] && break; sleep 0.05; done
same "half closed" "$(cut_short half-close 'half closed item')" 'HTTP/1.1 400 Bad Request {"error":"incomplete_body"}'
same "stalled" "$(cut_short stall 'stalled item')" 'HTTP/1.1 400 Bad Request {"error":"incomplete_body"}'
same "replies lost: the hung-up body, none for the clients that read theirs" "$(replies_lost)" 1
# A whole request whose client closes at once: when the node answers before
# the close reaches it, the kernel takes the reply and nothing is lost to
# the node, so this one may or may not be a line (never more than one).
python3 - "$PL" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
s.close()
PY
for _ in $(seq 40); do [ "$(replies_lost)" = 2 ] && break; sleep 0.05; done
case "$(replies_lost)" in 1|2) ;; *) fail "replies lost after the gone reader: $(replies_lost), wanted 1 or 2" ;; esac
same "the line" "$(grep '^orvane-runner: HTTP reply: ' "$WORK/limited.err" | sort -u)" "$GONE"
req whole -H "${AUTH[0]}" -H "${AUTH[1]}" "${JSON[@]}" -d "$(create 'whole item')" "http://127.0.0.1:$PL/mcp"
same "whole body" "$(status whole) $(body whole | jq -r .result.isError)" "200 false"
LISTED="$(titles)"
case "$LISTED" in *"whole item"*) ;; *) fail "the whole item is not listed: $LISTED" ;; esac
for t in "hung up item" "half closed item" "stalled item"; do
  case "$LISTED" in *"$t"*) fail "a cut-short body was acted on: $t" ;; esac
done

# A slow header and a slow body (a byte each 0.1 s, well inside the wait for
# one read) are cut off at the request's deadline while another client is
# served; the slow body is not acted on.
"${SLOW[@]}" "$PL" 1 --ready "$WORK/hready" > "$WORK/header.out" &
HSLOW=$!
"${SLOW[@]}" "$PL" 1 --every 0.05 --body "$(create 'slow body item')" --header "${AUTH[0]}" --header "${AUTH[1]}" \
  --ready "$WORK/bready" > "$WORK/body.out" &
BSLOW=$!
for _ in $(seq 1200); do [ -e "$WORK/hready" ] && [ -e "$WORK/bready" ] && break; sleep 0.05; done
req beside "http://127.0.0.1:$PL/health"
same "served beside slow clients" "$(status beside)" 200
wait "$HSLOW"
wait "$BSLOW"
# The deadline runs from the first byte the node reads: on a busy machine
# the request line may already wait whole in the socket by then, and the
# cut comes among the headers, answered 400; either way nothing is served.
slow_header_cut() {
  case "$2" in "cut 1 of 1: -"|"cut 1 of 1: 400") ;; *) fail "$1: [$2] wanted [cut 1 of 1: -] or [cut 1 of 1: 400]" ;; esac
}
slow_header_cut "slow header" "$(cat "$WORK/header.out")"
same "slow body" "$(cat "$WORK/body.out")" "cut 1 of 1: 400"
case "$(titles)" in *"slow body item"*) fail "a slow body was acted on" ;; esac

# Many more slow connections than the listener serves at once, on a node
# with the usual ten seconds per request: others are served long before
# any of them is cut off.
"${SLOW[@]}" "$P" 100 --ready "$WORK/manyready" --stop "$WORK/manystop" --seconds 30 > "$WORK/many.out" &
MANY=$!
for _ in $(seq 1200); do [ -e "$WORK/manyready" ] && break; sleep 0.05; done
[ -e "$WORK/manyready" ] || fail "the slow clients did not connect"
for i in 1 2 3; do
  set +e
  curl -sS --max-time 8 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$P/health" > "$WORK/many$i.status"
  set -e
  same "served among a hundred slow clients ($i)" "$(cat "$WORK/many$i.status")" 200
done
touch "$WORK/manystop"
wait "$MANY"

# ------------------------------------------------------------- serve: both listeners

S="$WORK/s"
ORVANE_MCP_PUBLIC_URL=https://node.example/ ORVANE_TEST_REQUEST_DEADLINE_MS=1000 \
  start serve "$S" serve --public "127.0.0.1:@PORT" --local "127.0.0.1:@PORT"
PP="${PORTS[0]}"
PS="${PORTS[1]}"
"${SLOW[@]}" "$PP" 1 > "$WORK/public.out" &
PUB=$!
"${SLOW[@]}" "$PS" 1 > "$WORK/local.out" &
LOC=$!
wait "$PUB"
wait "$LOC"
slow_header_cut "slow header on the public listener" "$(cat "$WORK/public.out")"
slow_header_cut "slow header on serve's local listener" "$(cat "$WORK/local.out")"

# ------------------------------------------------------------- the store socket

# With the delivery-process app id the node serves the qor-stavel program's
# socket: the owner's alone, and no call without the token.
Q="$WORK/q"
QOR_STAVEL_APP_ID=7 ORVANE_MCP_PUBLIC_URL=https://node.example/ \
  start qor "$Q" serve --public "127.0.0.1:@PORT" --local "127.0.0.1:@PORT"
SOCK="$Q/qor-stavel/orvane.sock"
[ -S "$SOCK" ] || fail "no store socket: $(cat "$WORK/qor.err")"
same "socket mode" "$(stat -c %a "$SOCK") $(stat -c %a "$Q/qor-stavel")" "600 700"
ANSWER="$(python3 - "$SOCK" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(b'{"call":"release_in_flight","project":"p"}\nnot json\n')
f = s.makefile()
print(f.readline().strip(), f.readline().strip())
PY
)"
same "socket without the token" "$ANSWER" '{"error":"the store token is missing or wrong","ok":false} {"error":"the line is not a JSON object","ok":false}'
kill "$LAST"
wait "$LAST" 2> /dev/null || true

echo "http node limits: ok"
