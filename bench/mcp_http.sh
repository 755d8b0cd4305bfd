#!/usr/bin/env bash
# `orvane-runner serve-local` on a data folder of 100,000 items: 1,000
# get_item calls in one MCP session over one kept-alive connection, each a
# POST /mcp of its own (with the session saved after each batch). Prints the
# median and the slowest tenth of a call.
#   bench/mcp_http.sh [build/bin]
set -euo pipefail
bin=${1:-build/bin}
runner=$(realpath "$bin/orvane-runner")
work=$(mktemp -d)
trap 'kill -9 $(cat "$work/pid" 2> /dev/null) 2> /dev/null || true; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"

python3 - "$work" "$runner" "$(dirname "$(realpath "$0")")" <<'PY'
import http.client, json, os, random, statistics, sys, time
work, runner = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from items_folder import write_items
from mcp_node import agent_key, headers_of, initialize, post, start_node
items = 100_000
data = os.path.join(work, "data")
write_items(data, items)
env = dict(os.environ, ORVANE_DATA_DIR=data)
key = agent_key(runner, env, data, "bench", "get_item")
t = time.perf_counter()
node, port = start_node(runner, env, work)

conn = http.client.HTTPConnection("127.0.0.1", port)
headers = headers_of(key)
def call(message, session):
    r, body = post(conn, headers, message, session)
    assert r.status == 200, (r.status, body[:300])
    return json.loads(body)
session = initialize(conn, headers)
print(f"start-up (open 100,000 items, initialize): {(time.perf_counter() - t) * 1000:.0f} ms")

rng = random.Random(7)
calls = int(os.environ.get("CALLS", "1000"))
took, failed = [], 0
for i in range(calls):
    message = {"jsonrpc": "2.0", "id": i + 1, "method": "tools/call",
               "params": {"name": "get_item", "arguments": {"id": "item-%08d" % rng.randrange(items)}}}
    t = time.perf_counter()
    answer = call(message, session)
    took.append((time.perf_counter() - t) * 1000)
    failed += answer["result"].get("isError", False)
took.sort()
print(f"get_item over HTTP: {calls} calls, median {statistics.median(took):.3f} ms, "
      f"90th percentile {took[int(calls * 0.9)]:.3f} ms ({failed} failed)")
node.kill()
PY
