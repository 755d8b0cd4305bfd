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
import http.client, json, os, random, socket, statistics, subprocess, sys, time
work, runner = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from items_folder import write_items
items = 100_000
data = os.path.join(work, "data")
write_items(data, items)
env = dict(os.environ, ORVANE_DATA_DIR=data)
key = subprocess.run([runner, "mcp-keys", "add", "bench", "--grant", "get_item"], env=env, capture_output=True,
                     text=True, check=True).stdout.split("\n")[0]
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
t = time.perf_counter()
log_path = os.path.join(work, "node.err")
node = subprocess.Popen([runner, "serve-local", "--local", "127.0.0.1:%d" % port], env=env,
                        stderr=open(log_path, "w"))
open(os.path.join(work, "pid"), "w").write(str(node.pid))
while "listener http://" not in open(log_path).read():  # the store is open
    assert node.poll() is None, open(log_path).read()
    time.sleep(0.01)

conn = http.client.HTTPConnection("127.0.0.1", port)
headers = {"Authorization": "Bearer " + key, "Content-Type": "application/json", "Accept": "application/json"}
def post(message, session=None):
    h = dict(headers)
    if session:
        h["Mcp-Session-Id"] = session
    conn.request("POST", "/mcp", json.dumps(message), h)
    r = conn.getresponse()
    body = r.read()
    assert r.status == 200, (r.status, body[:300])
    return r, json.loads(body)
r, _ = post({"jsonrpc": "2.0", "id": 0, "method": "initialize",
             "params": {"protocolVersion": "2025-06-18", "clientInfo": {"name": "bench", "version": "1"}}})
session = r.getheader("Mcp-Session-Id")
print(f"start-up (open 100,000 items, initialize): {(time.perf_counter() - t) * 1000:.0f} ms")

rng = random.Random(7)
calls = int(os.environ.get("CALLS", "1000"))
took, failed = [], 0
for i in range(calls):
    message = {"jsonrpc": "2.0", "id": i + 1, "method": "tools/call",
               "params": {"name": "get_item", "arguments": {"id": "item-%08d" % rng.randrange(items)}}}
    t = time.perf_counter()
    _, answer = post(message, session)
    took.append((time.perf_counter() - t) * 1000)
    failed += answer["result"].get("isError", False)
took.sort()
print(f"get_item over HTTP: {calls} calls, median {statistics.median(took):.3f} ms, "
      f"90th percentile {took[int(calls * 0.9)]:.3f} ms ({failed} failed)")
node.kill()
PY
