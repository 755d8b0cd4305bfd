#!/usr/bin/env bash
# `serve` behind Debian's nginx, as deployed: who is served by the client
# address the proxy forwards, the OAuth connection of a remote assistant,
# the range lists fetched from their (loopback) sources into the data
# folder, and the self-probe finding its own refusal through the proxy.
set -euo pipefail

RUNNER="${1:?the orvane-runner program}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-proxy.XXXXXX")"
PIDS=()
cleanup() {
  nginx_proxy_stop
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/*.log; do [ -f "$f" ] && { echo "== $f" >&2; cat "$f" >&2; }; done
  exit 1
}
# shellcheck source=nginx_proxy.sh
source "$HERE/nginx_proxy.sh"
# shellcheck source=node_ports.sh
source "$HERE/node_ports.sh"
export HOME="$WORK/home"
mkdir -p "$HOME"

# The published range lists and the public DNS resolver, served from files.
FAKE="$WORK/fake"
mkdir -p "$FAKE/ipranges"
echo '{"prefixes":[{"ipv4Prefix":"23.102.140.112/28"}]}' > "$FAKE/chatgpt-connectors.json"
echo '{"prefixes":[{"ipv4Prefix":"8.8.4.0/24"},{"ipv4Prefix":"34.0.0.0/15"}]}' > "$FAKE/ipranges/goog.json"
echo '{"prefixes":[{"ipv4Prefix":"34.0.0.0/15"}]}' > "$FAKE/ipranges/cloud.json"
echo '{"Status":0,"Answer":[{"name":"probe.test.","type":1,"TTL":60,"data":"127.0.0.1"}]}' > "$FAKE/dns-query"
FAKE_PORT="$(free_port)"
python3 -m http.server --bind 127.0.0.1 --directory "$FAKE" "$FAKE_PORT" > "$WORK/fake.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 600); do curl -sf -o /dev/null "http://127.0.0.1:$FAKE_PORT/dns-query" && break; sleep 0.1; done
export ORVANE_OPENAI_RANGES_URL="http://127.0.0.1:$FAKE_PORT/chatgpt-connectors.json"
export ORVANE_GOOGLE_RANGES_URL="http://127.0.0.1:$FAKE_PORT/ipranges/goog.json"
export ORVANE_GOOGLE_CLOUD_RANGES_URL="http://127.0.0.1:$FAKE_PORT/ipranges/cloud.json"
export ORVANE_DOH_URL="http://127.0.0.1:$FAKE_PORT/dns-query"
export ORVANE_MCP_OAUTH_REDIRECT_ALLOWLIST='http://127.0.0.1:*/cb'

# start_serve NAME PUBLIC_URL [PUBLIC_PORT]: serve (on fresh ports unless
# given), its log in NAME.log.
start_serve() {
  local name="$1" url="$2"
  start_on "$WORK/$name.log" "Google service ranges" env ORVANE_MCP_PUBLIC_URL="$url" \
    "$RUNNER" serve --public "127.0.0.1:${3:-@PORT}" --local "127.0.0.1:@PORT" > "$WORK/$name.out" ||
    fail "$name ended early or did not start"
  SERVE_PID=$LAST
  if [ -n "${3:-}" ]; then PUB="$3" LOC="${PORTS[0]}"; else PUB="${PORTS[0]}" LOC="${PORTS[1]}"; fi
}

# --- serve for https://node.example/ behind the proxy -----------------------
export ORVANE_DATA_DIR="$WORK/data"
start_serve node "https://node.example/"
grep -q "^orvane-runner: MCP over HTTP: public listener http://127.0.0.1:$PUB, local listener http://127.0.0.1:$LOC, public address https://node.example/mcp, device " "$WORK/node.log" ||
  fail "start line"
grep -qx "orvane-runner: OpenAI connector ranges: 1 prefixes" "$WORK/node.log" || fail "OpenAI refresh line"
grep -qx "orvane-runner: Google service ranges: 2 prefixes" "$WORK/node.log" || fail "Google refresh line"
cmp -s "$FAKE/chatgpt-connectors.json" "$ORVANE_DATA_DIR/openai-connectors.json" || fail "OpenAI cache"
cmp -s "$FAKE/ipranges/goog.json" "$ORVANE_DATA_DIR/google-goog.json" || fail "Google cache"
cmp -s "$FAKE/ipranges/cloud.json" "$ORVANE_DATA_DIR/google-cloud.json" || fail "Google Cloud cache"
nginx_proxy_start "$WORK/nginx" "$PUB" || fail "nginx"

# ask PORT PATH [curl args...]: status line, the X-Orvane header and the body
# of a request through the proxy, one text.
ask() {
  local port="$1" path="$2"
  shift 2
  curl -s --cacert "$NGINX_CERT" --resolve "node.example:$port:127.0.0.1" -D "$WORK/headers" -o "$WORK/body" \
    "$@" "https://node.example:$port$path" || fail "curl $path"
  local status orvane
  status="$(head -n 1 "$WORK/headers" | awk '{print $2}')"
  orvane="$(tr -d '\r' < "$WORK/headers" | awk -F': ' 'tolower($1)=="x-orvane" {print $2}')"
  printf '%s|%s|%s' "$status" "$orvane" "$(cat "$WORK/body")"
}
REFUSED_IP='403|refused|{"error":"forbidden","reason":"source_ip"}'
REFUSED_NONE='403|refused|{"error":"forbidden","reason":"missing_forwarded_for"}'

# proxy | client address | X-Forwarded-For sent | path | expected
while IFS='|' read -r port client xff path want; do
  args=()
  [ -n "$client" ] && args+=(-H "X-Test-Client: $client")
  [ -n "$xff" ] && args+=(-H "X-Forwarded-For: $xff")
  case "$port" in append) p="$NGINX_PORT" ;; pass) p="$NGINX_PASS_PORT" ;; esac
  got="$(ask "$p" "$path" "${args[@]}")"
  case "$want" in
    served) [[ "$got" == 200\|\|* ]] || fail "$client [$xff] $path: [$got], wanted served" ;;
    unauthorized) [[ "$got" == 401\|\|* ]] || fail "$client [$xff] $path: [$got], wanted 401" ;;
    source_ip) [ "$got" = "$REFUSED_IP" ] || fail "$client [$xff] $path: [$got]" ;;
    missing) [ "$got" = "$REFUSED_NONE" ] || fail "$client [$xff] $path: [$got]" ;;
    # past the source check: the authorization page's own answer
    oauth) [[ "$got" =~ ^[0-9]+\|\| ]] || fail "$client [$xff] $path: [$got], wanted the page's answer" ;;
  esac
done <<'CASES'
append|160.79.104.10||/health|served
append|160.79.104.10|192.0.2.7|/health|served
append|192.0.2.7|160.79.104.10|/health|source_ip
append|23.102.140.113||/oauth/authorize?x=1|oauth
append|8.8.4.4||/mcp|unauthorized
append|8.8.4.4||/oauth/authorize?x=1|source_ip
append|34.0.0.5||/mcp|source_ip
pass||160.79.104.10:443|/health|source_ip
pass||192.0.2.7, 160.79.104.10|/health|served
pass|||/health|missing
pass|||/health|missing
CASES
# Two headers, as a proxy may send them: the last element of the two decides.
for order in "192.0.2.7 160.79.104.10 200" "160.79.104.10 192.0.2.7 403"; do
  read -r first second want <<<"$order"
  got="$(curl -s -o /dev/null -w '%{http_code}' -H "X-Forwarded-For: $first" -H "X-Forwarded-For: $second" \
    "http://127.0.0.1:$PUB/health")"
  [ "$got" = "$want" ] || fail "headers $first then $second: $got, wanted $want"
done
n="$(grep -c "^orvane-runner: refused missing_forwarded_for on the public listener from 127.0.0.1 $" "$WORK/node.log" || true)"
[ "$n" = 1 ] || fail "refusals of one source logged $n times"

# --- a remote assistant connects with OAuth ----------------------------------
"$RUNNER" mcp-enroll 5 > /dev/null || fail "mcp-enroll"
FWD=(-H "X-Test-Client: 160.79.104.10")
got="$(ask "$NGINX_PORT" /oauth/register "${FWD[@]}" -H 'Content-Type: application/json' \
  --data '{"client_name":"proxy test","redirect_uris":["http://127.0.0.1:9/cb"],"token_endpoint_auth_method":"none"}')"
[[ "$got" == 201\|\|* ]] || fail "register: [$got]"
CLIENT="$(jq -r .client_id "$WORK/body")"
VERIFIER="$(openssl rand -hex 32)"
CHALLENGE="$(printf %s "$VERIFIER" | openssl dgst -sha256 -binary | openssl base64 -A | tr '+/' '-_' | tr -d '=')"
got="$(ask "$NGINX_PORT" "/oauth/authorize?response_type=code&client_id=$CLIENT&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb&code_challenge=$CHALLENGE&code_challenge_method=S256&state=st1" "${FWD[@]}")"
[[ "$got" == 302\|\|* ]] || fail "authorize: [$got]"
LOCATION="$(tr -d '\r' < "$WORK/headers" | awk -F': ' 'tolower($1)=="location" {print $2}')"
[[ "$LOCATION" =~ ^http://127\.0\.0\.1:9/cb\?code=([0-9a-f]+)\&state=st1$ ]] || fail "redirect [$LOCATION]"
CODE="${BASH_REMATCH[1]}"
got="$(ask "$NGINX_PORT" /oauth/token "${FWD[@]}" --data-urlencode grant_type=authorization_code \
  --data-urlencode "code=$CODE" --data-urlencode "client_id=$CLIENT" \
  --data-urlencode "redirect_uri=http://127.0.0.1:9/cb" --data-urlencode "code_verifier=$VERIFIER")"
[[ "$got" == 200\|\|* ]] || fail "token: [$got]"
tr -d '\r' < "$WORK/headers" | grep -qix "cache-control: no-store" || fail "token answer without Cache-Control: no-store"
TOKEN="$(jq -r .access_token "$WORK/body")"
INIT='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"proxy-test","version":"1"}}}'
MCP_HEADERS=(-H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream')
got="$(ask "$NGINX_PORT" /mcp "${FWD[@]}" "${MCP_HEADERS[@]}" -H "Authorization: Bearer $TOKEN" --data "$INIT")"
[[ "$got" == 200\|\|* ]] || fail "/mcp with the token: [$got]"
tr -d '\r' < "$WORK/headers" | grep -qi "^mcp-session-id: " || fail "no session id"
grep -q '"protocolVersion"' "$WORK/body" || fail "initialize answer: $(cat "$WORK/body")"
# An agent key is for the local listener only.
KEY="$("$RUNNER" mcp-keys add proxy 2>/dev/null)"
got="$(ask "$NGINX_PORT" /mcp "${FWD[@]}" "${MCP_HEADERS[@]}" -H "Authorization: Bearer $KEY" --data "$INIT")"
[[ "$got" == 401\|\|* ]] || fail "key on the public listener: [$got]"
tr -d '\r' < "$WORK/headers" | grep -qF 'resource_metadata="https://node.example/.well-known/oauth-protected-resource"' ||
  fail "challenge without the metadata address"
for secret in "$TOKEN" "$CODE" "$KEY" "$VERIFIER"; do
  if grep -qF "$secret" "$WORK/node.log"; then fail "a secret reached the log"; fi
done
grep -q "self-probe" "$WORK/node.log" && fail "a documentation name was probed"

kill "$SERVE_PID"
wait "$SERVE_PID" 2>/dev/null || true
nginx_proxy_stop

# --- the self-probe through the proxy ----------------------------------------
# The machine reaching its own public address arrives from outside (the
# proxy's third server says 192.0.2.1), so this node refuses it: alive.
export ORVANE_DATA_DIR="$WORK/probe-data"
PUB="$(free_port)"
nginx_proxy_start "$WORK/nginx2" "$PUB" || fail "nginx"
export CURL_CA_BUNDLE="$NGINX_CERT"
start_serve probe "https://probe.test:$NGINX_PROBE_PORT/" "$PUB"
for _ in $(seq 600); do
  # the line comes first, then the file
  [ -f "$ORVANE_DATA_DIR/self-probe.json" ] && break
  sleep 0.1
done
grep -qx "orvane-runner: self-probe https://probe.test:$NGINX_PROBE_PORT/health alive" "$WORK/probe.log" ||
  fail "self-probe not alive"
grep -q "refused source_ip on the public listener from 127.0.0.1 192.0.2.1" "$WORK/probe.log" ||
  fail "the probe did not come through the proxy"
[ "$(jq -c 'keys_unsorted' "$ORVANE_DATA_DIR/self-probe.json")" = '["at_ms","url","status","reason","down_since_ms"]' ] ||
  fail "self-probe.json keys: $(cat "$ORVANE_DATA_DIR/self-probe.json")"
[ "$(jq -c '[.url, .status, .reason, .down_since_ms]' "$ORVANE_DATA_DIR/self-probe.json")" = \
  "[\"https://probe.test:$NGINX_PROBE_PORT/health\",\"alive\",null,null]" ] || fail "self-probe.json"
# The shared record is replaced just after the file is written.
for _ in $(seq 600); do
  HEALTH="$(curl -s "http://127.0.0.1:$LOC/health")"
  [ "$(jq -c .self_probe <<<"$HEALTH")" != null ] && break
  sleep 0.1
done
[ "$(jq -c '.self_probe | [.status, .url, .reason]' <<<"$HEALTH")" = \
  "[\"alive\",\"https://probe.test:$NGINX_PROBE_PORT/health\",null]" ] || fail "/health: $HEALTH"
echo "ok"
