#!/usr/bin/env bash
# `serve-local --parent-stdin` as a desktop starts it: the parent closes the
# pipe while an agent writes batches of items in a loop. The node ends with
# 0 and leaves nothing half done: every batch it answered is all there, and
# no batch is there in part. The node's fixed address is why the test runs
# in a network namespace of its own when it can.
#   parent_watch_test.sh <orvane-runner> <orvane-probe>
set -euo pipefail
runner="${1:?the orvane-runner program}"
probe="${2:?the orvane-probe program}"
work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-parent-watch.XXXXXX")"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" ORVANE_DATA_DIR="$work/data"
mkdir -p "$HOME"
unset WATCHDOG_USEC NOTIFY_SOCKET

# The key of an agent, so that it writes without declaring itself.
"$probe" store "$ORVANE_DATA_DIR" write p-bot kind '"participant"' > /dev/null
"$probe" store "$ORVANE_DATA_DIR" write p-bot name '"Robo"' > /dev/null
"$probe" store "$ORVANE_DATA_DIR" write p-bot type '"agent"' > /dev/null
key="$("$runner" mcp-keys add writer 2> /dev/null | head -1)"
jq '.[0] += {"participant":"p-bot","kind":"agent"}' "$ORVANE_DATA_DIR/mcp-agent-keys.json" > "$work/keys"
mv "$work/keys" "$ORVANE_DATA_DIR/mcp-agent-keys.json"

cat > "$work/parent.py" <<'PY'
import atexit, http.client, json, os, subprocess, sys, threading

runner, key, work = sys.argv[1:4]
BATCH = 400

err = open(os.path.join(work, "node.err"), "w+")
node = subprocess.Popen([runner, "serve-local", "--parent-stdin"], stdin=subprocess.PIPE, stderr=err)
atexit.register(lambda: node.poll() is None and node.kill())

def started():
    err.seek(0)
    return "listener http://" in err.read()

for _ in range(200):
    if started() or node.poll() is not None:
        break
    threading.Event().wait(0.05)
if not started():
    sys.exit("the node did not start: " + open(os.path.join(work, "node.err")).read())

headers = {"Authorization": "Bearer " + key, "Content-Type": "application/json",
           "Accept": "application/json, text/event-stream"}
conn = http.client.HTTPConnection("127.0.0.1", 8091, timeout=60)
conn.request("POST", "/mcp", json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {
    "protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "parent", "version": "1"}}}), headers)
answer = conn.getresponse()
answer.read()
headers["Mcp-Session-Id"] = answer.getheader("Mcp-Session-Id")

acked = []
problem = []
sizes = []
enough = threading.Event()
node_id = open(os.path.join(os.environ["ORVANE_DATA_DIR"], "local-mcp.id")).read().strip()
journal = os.path.join(os.environ["ORVANE_DATA_DIR"], "facts", node_id + ".jsonl")

def writer():
    k = 0
    while True:
        batch = [{"jsonrpc": "2.0", "id": i, "method": "tools/call",
                  "params": {"name": "create_item", "arguments": {"title": "op-%d-%d" % (k, i)}}}
                 for i in range(BATCH)]
        try:
            conn.request("POST", "/mcp", json.dumps(batch), headers)
            reply = conn.getresponse()
            body = reply.read()
        except (OSError, http.client.HTTPException):
            return
        results = json.loads(body) if reply.status == 200 else None
        if not isinstance(results, list) or len(results) != BATCH or \
                any(r.get("result", {}).get("isError") is not False for r in results):
            problem.append("batch %d not written: %d %s" % (k, reply.status, body[:300]))
            enough.set()
            return
        acked.append(k)
        if len(acked) == 3:
            sizes.append(os.path.getsize(journal))
            enough.set()
        k += 1

t = threading.Thread(target=writer, daemon=True)
t.start()
enough.wait(60)
# The parent goes away once the next batch has begun to reach the journal.
while not problem and node.poll() is None and sizes and os.path.getsize(journal) == sizes[0]:
    threading.Event().wait(0.001)
node.stdin.close()
rc = node.wait(60)
t.join(60)
if problem:
    sys.exit(problem[0])
if rc != 0:
    sys.exit("node ended with %d: %s" % (rc, open(os.path.join(work, "node.err")).read()))
print(" ".join(map(str, acked)))
PY

if unshare -rn true 2> /dev/null; then
  acked="$(unshare -rn sh -c 'ip link set lo up && exec python3 "$@"' - "$work/parent.py" "$runner" "$key" "$work")"
else
  acked="$(python3 "$work/parent.py" "$runner" "$key" "$work")"
fi
[ -n "$acked" ] || { echo "FAIL: no batch answered" >&2; exit 1; }

# Each batch's items, counted by title: all of them or none.
"$runner" list > "$work/list" || { echo "FAIL: list: $(cat "$work/list")" >&2; exit 1; }
counts="$(grep -o ' op-[0-9]*-' "$work/list" | sort | uniq -c | awk '{print $2 "=" $1}')"
for k in $acked; do
  grep -qx "op-$k-=400" <<< "$counts" || { echo "FAIL: answered batch $k not whole: $counts" >&2; exit 1; }
done
if grep -v '=400$' <<< "$counts"; then
  echo "FAIL: a batch in part (above) after the parent left" >&2
  exit 1
fi
echo "parent watch: ok ($(wc -l <<< "$counts") batches whole)"
