#!/usr/bin/env bash
# `orvane-runner serve-local` on a data folder of 100,000 items under 8
# MCP clients at once (processes), each in its own session on its own kept-alive
# connection: four reads (get_item) to one write (create_item), 300 calls a
# client. Prints each kind's latency percentiles, then kills the node with
# SIGKILL, counts the acknowledged writes a fresh `list` shows, starts the
# node again and checks every client's session goes on.
#   bench/mcp_http_clients.sh [build/bin]   (CLIENTS=8 CALLS=300)
set -euo pipefail
bin=${1:-build/bin}
runner=$(realpath "$bin/orvane-runner")
work=$(mktemp -d)
trap 'kill -9 $(cat "$work/pid" 2> /dev/null) 2> /dev/null || true; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"

python3 - "$work" "$runner" "$(dirname "$(realpath "$0")")" <<'PY'
import http.client, json, multiprocessing, os, random, subprocess, sys, time
work, runner = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from items_folder import write_items
from mcp_node import agent_key, headers_of, initialize, post as mcp_post, start_node
items = 100_000
clients, calls = int(os.environ.get("CLIENTS", "8")), int(os.environ.get("CALLS", "300"))
data = os.path.join(work, "data")
write_items(data, items)
env = dict(os.environ, ORVANE_DATA_DIR=data)
# The key belongs to an agent participant, so its sessions may write.
probe = os.path.join(os.path.dirname(runner), "orvane-probe")
for a, v in (("kind", '"participant"'), ("name", '"Bench agent"'), ("type", '"agent"')):
    subprocess.run([probe, "store", data, "write", "p-bench", a, v], env=env, capture_output=True, check=True)
key = agent_key(runner, env, data, "bench", "get_item,create_item", "p-bench")
headers = headers_of(key)
post = lambda conn, message, session=None: mcp_post(conn, headers, message, session)

node, port = start_node(runner, env, work)
# Each client is a process of its own: threads of one interpreter would
# queue on its lock and the figures would be the client's.
barrier = multiprocessing.Barrier(clients)

def client(k, out):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    session = initialize(conn, headers)
    rng = random.Random(k)
    took, acknowledged, failures = {"read": [], "write": []}, [], []
    barrier.wait()
    for i in range(calls):
        write = i % 5 == 4
        if write:
            title = "bench write %d-%d." % (k, i)
            args, name = {"title": title}, "create_item"
        else:
            args, name = {"id": "item-%08d" % rng.randrange(items)}, "get_item"
        message = {"jsonrpc": "2.0", "id": i + 1, "method": "tools/call", "params": {"name": name, "arguments": args}}
        t = time.perf_counter()
        r, body = post(conn, message, session)
        ms = (time.perf_counter() - t) * 1000
        ok = r.status == 200 and not json.loads(body).get("result", {}).get("isError", True)
        took["write" if write else "read"].append(ms)
        if not ok:
            failures.append((name, r.status, body[:200]))
        elif write:
            acknowledged.append(title)
    out.put((k, session, took, acknowledged, failures))

out = multiprocessing.Queue()
t0 = time.perf_counter()
procs = [multiprocessing.Process(target=client, args=(k, out)) for k in range(clients)]
for p in procs:
    p.start()
results = [out.get() for _ in procs]
for p in procs:
    p.join()
wall = time.perf_counter() - t0
took = {"read": [], "write": []}
acknowledged, failures = [], []
sessions = [None] * clients
for k, session, t, a, f in results:
    sessions[k] = session
    for kind in took:
        took[kind] += t[kind]
    acknowledged += a
    failures += f

def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(len(v) * p / 100))]
print(f"{clients} clients, {calls} calls each ({wall:.1f} s, {clients * calls / wall:.0f} calls/s), {len(failures)} failed")
for kind, v in took.items():
    print(f"  {kind:5}  {len(v):5} calls   p50 {pct(v, 50):6.2f} ms   p90 {pct(v, 90):6.2f} ms   "
          f"p99 {pct(v, 99):6.2f} ms   max {max(v):6.2f} ms")
for f in failures[:3]:
    print("  failed:", f)

node.kill()  # SIGKILL: nothing is written on the way out
node.wait()
listed = subprocess.run([runner, "list"], env=env, capture_output=True, text=True, check=True).stdout
shown = sum(1 for title in acknowledged if title in listed)
print(f"writes acknowledged {len(acknowledged)}, listed after kill -9 {shown}")
node, port = start_node(runner, env, work)
resumed = 0
for k in range(clients):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    r, body = post(conn, {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                          "params": {"name": "get_item", "arguments": {"id": "item-00000001"}}}, sessions[k])
    resumed += r.status == 200
print(f"sessions that went on after kill -9: {resumed} of {clients}")
node.kill()
sys.exit(0 if shown == len(acknowledged) and resumed == clients and not failures else 1)
PY
