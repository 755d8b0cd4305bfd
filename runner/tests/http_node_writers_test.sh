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

python3 - "$WORK" "$RUNNER" "$PROBE" "$(dirname "$0")" <<'PY'
import multiprocessing, sys
work, runner, probe = sys.argv[1:4]
sys.path.insert(0, sys.argv[4])
from http_node_clients import Node
node = Node(work, runner, probe, "get_item,create_item")
session, call = node.session, node.call

CLIENTS, WRITES = 4, 25
barrier = multiprocessing.Barrier(CLIENTS)
def client(k, out):
    try:
        out.put(written(k))
    except Exception as e:  # told, so the test ends at once
        out.put(([], ["client %d: %r" % (k, e)]))

def written(k):
    writer, reader = node.connect(), node.connect()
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
listed = node.listed()
missing = [t for t in acked if t not in listed]
print(f"acknowledged {len(acked)} of {CLIENTS * WRITES}, not read back {len(unseen)}, not listed after kill -9 {len(missing)}")
ok = len(acked) == CLIENTS * WRITES and not unseen and not missing
if not ok:
    print(node.log()[-2000:], file=sys.stderr)
sys.exit(0 if ok else 1)
PY
echo "ok: http node writers"
