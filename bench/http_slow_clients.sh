#!/usr/bin/env bash
# `orvane-runner serve-local` on loopback with 200 slow connections held
# open against it (each sends its request a byte every 0.1 s and reconnects
# when cut off): the latency of GET /health and of an MCP ping on a fresh
# connection each, first alone and then among the slow ones. Prints the
# median, the 90th percentile and the slowest of each. Bounded: 200 requests
# of each kind per phase, the slow clients stop after 60 s at the latest.
#   bench/http_slow_clients.sh [build/bin]
set -euo pipefail
bin=${1:-build/bin}
runner=$(realpath "$bin/orvane-runner")
slow=$(dirname "$(realpath "$0")")/../runner/tests/slow_clients.py
work=$(mktemp -d)
trap 'kill -9 $(cat "$work/pid" "$work/slow.pid" 2> /dev/null) 2> /dev/null || true; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" ORVANE_DATA_DIR="$work/data"
mkdir -p "$HOME"
unset ORVANE_TEST_REQUEST_DEADLINE_MS

key=$("$runner" mcp-keys add bench --grant get_item 2> /dev/null | head -1)
# A free port taken before the node binds it is picked again (start_on).
# shellcheck source=../runner/tests/node_ports.sh
source "$(dirname "$(realpath "$0")")/../runner/tests/node_ports.sh"
PIDS=()
start_on "$work/node.err" "listener http://" "$runner" serve-local --local "127.0.0.1:@PORT" ||
  { echo "the node did not start: $(cat "$work/node.err")" >&2; exit 1; }
port=${PORTS[0]}
echo "$LAST" > "$work/pid"

measure() {  # LABEL
  python3 - "$port" "$key" "$1" <<'PY'
import http.client, json, statistics, sys, time
port, key, label = int(sys.argv[1]), sys.argv[2], sys.argv[3]
h = {"Authorization": "Bearer " + key, "Content-Type": "application/json", "Accept": "application/json"}
def post(body, extra={}):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("POST", "/mcp", json.dumps(body), dict(h, **extra))
    r = c.getresponse()
    r.read()
    c.close()
    assert r.status == 200, r.status
    return r
r = post({"jsonrpc": "2.0", "id": 0, "method": "initialize",
          "params": {"protocolVersion": "2025-06-18", "clientInfo": {"name": "bench", "version": "1"}}})
session = {"Mcp-Session-Id": r.getheader("Mcp-Session-Id")}
def health():
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("GET", "/health")
    r = c.getresponse()
    r.read()
    c.close()
    assert r.status == 200, r.status
for name, call in (("/health", health), ("/mcp ping", lambda: post({"jsonrpc": "2.0", "id": 1, "method": "ping"}, session))):
    took = []
    for _ in range(200):
        t = time.perf_counter()
        call()
        took.append((time.perf_counter() - t) * 1000)
    took.sort()
    print(f"{label}: {name}: median {statistics.median(took):.2f} ms, 90th percentile {took[180]:.2f} ms, "
          f"slowest {took[-1]:.2f} ms")
PY
}

measure "alone"
python3 "$slow" "$port" 200 --ready "$work/ready" --stop "$work/stop" --seconds 60 > "$work/slow.out" &
echo $! > "$work/slow.pid"
for _ in $(seq 600); do [ -e "$work/ready" ] && break; sleep 0.05; done
[ -e "$work/ready" ] || { echo "the slow clients did not connect" >&2; exit 1; }
measure "among 200 slow connections"
touch "$work/stop"
wait "$(cat "$work/slow.pid")"
echo "slow connections cut off meanwhile: $(cut -d' ' -f2 "$work/slow.out")"
