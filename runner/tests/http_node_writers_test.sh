#!/usr/bin/env bash
# serve-local under concurrent MCP writers and readers, as real processes:
# while the node flushes the journal for a group of writes, every answer
# waits for the flush of what was written before it. Each writer's
# acknowledged item is read at once through another session (a read after
# an acknowledged write sees it), and after a kill -9 a fresh `list` shows
# every acknowledged write.
set -euo pipefail

RUNNER="$(realpath "${1:?the orvane-runner program}")"
PROBE="$(realpath "${2:?the orvane-probe program}")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-http-writers.XXXXXX")"
trap 'kill -9 $(cat "$WORK/pid" 2> /dev/null) 2> /dev/null || true; rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$HOME"
unset ORVANE_MCP_PUBLIC_URL ORVANE_MCP_OAUTH_REDIRECT_ALLOWLIST WATCHDOG_USEC NOTIFY_SOCKET ORVANE_TEST_REQUEST_DEADLINE_MS

python3 - "$WORK" "$RUNNER" "$PROBE" <<'PY'
import http.client, json, multiprocessing, os, socket, subprocess, sys, time
work, runner, probe = sys.argv[1:4]
data = os.path.join(work, "data")
os.makedirs(data)
env = dict(os.environ, ORVANE_DATA_DIR=data)
for a, v in (("kind", '"participant"'), ("name", '"Test agent"'), ("type", '"agent"')):
    subprocess.run([probe, "store", data, "write", "p-test", a, v], env=env, capture_output=True, check=True)
key = subprocess.run([runner, "mcp-keys", "add", "test", "--grant", "get_item,create_item"], env=env,
                     capture_output=True, text=True, check=True).stdout.split("\n")[0]
keys_file = os.path.join(data, "mcp-agent-keys.json")
keys = json.load(open(keys_file))
for k in keys:
    if k["name"] == "test":
        k["participant"] = "p-test"
json.dump(keys, open(keys_file, "w"))
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
log_path = os.path.join(work, "node.err")
node = subprocess.Popen([runner, "serve-local", "--local", "127.0.0.1:%d" % port], env=env, stderr=open(log_path, "w"))
open(os.path.join(work, "pid"), "w").write(str(node.pid))
for _ in range(200):
    if "listener http://" in open(log_path).read():
        break
    assert node.poll() is None, open(log_path).read()
    time.sleep(0.05)

headers = {"Authorization": "Bearer " + key, "Content-Type": "application/json", "Accept": "application/json"}
def post(conn, message, session=None):
    h = dict(headers)
    if session:
        h["Mcp-Session-Id"] = session
    conn.request("POST", "/mcp", json.dumps(message), h)
    r = conn.getresponse()
    return r, r.read()

def session(conn):
    r, body = post(conn, {"jsonrpc": "2.0", "id": 0, "method": "initialize",
                          "params": {"protocolVersion": "2025-06-18", "clientInfo": {"name": "t", "version": "1"}}})
    assert r.status == 200, (r.status, body[:200])
    return r.getheader("Mcp-Session-Id")

def call(conn, sid, n, name, args):
    r, body = post(conn, {"jsonrpc": "2.0", "id": n, "method": "tools/call",
                          "params": {"name": name, "arguments": args}}, sid)
    result = json.loads(body).get("result", {}) if r.status == 200 else {}
    return result if result and not result.get("isError", True) else None

CLIENTS, WRITES = 4, 25
barrier = multiprocessing.Barrier(CLIENTS)
def client(k, out):
    try:
        out.put(written(k))
    except Exception as e:  # told, so the test ends at once
        out.put(([], ["client %d: %r" % (k, e)]))

def written(k):
    writer, reader = http.client.HTTPConnection("127.0.0.1", port), http.client.HTTPConnection("127.0.0.1", port)
    ws, rs = session(writer), session(reader)
    acked, unseen = [], []
    barrier.wait()
    for i in range(WRITES):
        title = "written %d-%d." % (k, i)
        made = call(writer, ws, i + 1, "create_item", {"title": title})
        if made is None:
            continue
        acked.append(title)
        made_id = made["structuredContent"]["id"]
        got = call(reader, rs, i + 1, "get_item", {"id": made_id})
        if got is None or title not in got["content"][0]["text"]:
            unseen.append(title)
    return acked, unseen

out = multiprocessing.Queue()
procs = [multiprocessing.Process(target=client, args=(k, out)) for k in range(CLIENTS)]
for p in procs:
    p.start()
results = [out.get(timeout=60) for _ in procs]
for p in procs:
    p.join()
acked = [t for a, _ in results for t in a]
unseen = [t for _, u in results for t in u]
node.kill()
node.wait()
listed = subprocess.run([runner, "list"], env=env, capture_output=True, text=True, check=True).stdout
missing = [t for t in acked if t not in listed]
print(f"acknowledged {len(acked)} of {CLIENTS * WRITES}, not read back {len(unseen)}, not listed after kill -9 {len(missing)}")
ok = len(acked) == CLIENTS * WRITES and not unseen and not missing
if not ok:
    print(open(log_path).read()[-2000:], file=sys.stderr)
sys.exit(0 if ok else 1)
PY
echo "ok: http node writers"
