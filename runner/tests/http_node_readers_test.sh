#!/usr/bin/env bash
# serve-local with readers and writers at once, as real processes, the reads
# sharing the store: a reader never sees an update half made (one item's
# title and description change together, and every read finds them of the
# same update, never older than the last update acknowledged before it), a
# read after an acknowledged write sees it, no read is refused for writing,
# and after a kill -9 a fresh `list` shows every acknowledged write.
set -euo pipefail

RUNNER="$(realpath "${1:?the orvane-runner program}")"
PROBE="$(realpath "${2:?the orvane-probe program}")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-http-readers.XXXXXX")"
trap 'kill -9 $(cat "$WORK/pid" 2> /dev/null) 2> /dev/null || true; rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$HOME"
unset ORVANE_MCP_PUBLIC_URL ORVANE_MCP_OAUTH_REDIRECT_ALLOWLIST WATCHDOG_USEC NOTIFY_SOCKET ORVANE_TEST_REQUEST_DEADLINE_MS

python3 - "$WORK" "$RUNNER" "$PROBE" "$(dirname "$0")" <<'PY'
import json, multiprocessing, re, sys
work, runner, probe = sys.argv[1:4]
sys.path.insert(0, sys.argv[4])
from http_node_clients import Node
node = Node(work, runner, probe, "get_item,create_item,update_item,list_items")
session = node.session
def call(conn, sid, name, args):
    return node.call(conn, sid, 1, name, args)

def item_of(answer):
    return json.loads(answer["content"][0]["text"])["item"]

def state_of(answer):
    # The update a read shows: the numbers its title and description carry.
    s = item_of(answer)
    t = re.fullmatch(r"Shared state (\d+)\.", s.get("title", ""))
    d = re.fullmatch(r"Body of state (\d+)\.", s.get("description", "") or "")
    return (int(t.group(1)) if t else None, int(d.group(1)) if d else None)

conn = node.connect()
sid = session(conn)
made = call(conn, sid, "create_item", {"title": "Shared state 0.", "description": "Body of state 0."})
assert made, "the shared item was not made"
shared = made["structuredContent"]["id"]

READERS, WRITERS, UPDATES, READS, CREATES = 4, 2, 60, 150, 30
# The last update acknowledged, as the updater saw it: a read that starts
# after it may show no older one.
acked_state = multiprocessing.Value("i", 0)
barrier = multiprocessing.Barrier(READERS + WRITERS)

def updater(out):
    c = node.connect()
    sid = session(c)
    barrier.wait()
    failed = 0
    for n in range(1, UPDATES + 1):
        if call(c, sid, "update_item", {"id": shared, "title": "Shared state %d." % n,
                                        "description": "Body of state %d." % n}) is None:
            failed += 1
        else:
            acked_state.value = n
    out.put(("updater", failed))

def creator(k, out):
    writer, reader = node.connect(), node.connect()
    ws, rs = session(writer), session(reader)
    barrier.wait()
    acked, unseen = [], []
    for i in range(CREATES):
        title = "created %d-%d." % (k, i)
        made = call(writer, ws, "create_item", {"title": title})
        if made is None:
            continue
        acked.append(title)
        got = call(reader, rs, "get_item", {"id": made["structuredContent"]["id"]})
        if got is None or item_of(got).get("title") != title:
            unseen.append(title)
    out.put(("creator", acked, unseen))

def reader(k, out):
    c = node.connect()
    sid = session(c)
    barrier.wait()
    torn, stale, failed = [], [], 0
    for i in range(READS):
        floor = acked_state.value
        if i % 10 == 9:
            ok = call(c, sid, "list_items", {}) is not None
            failed += not ok
            continue
        got = call(c, sid, "get_item", {"id": shared})
        if got is None:
            failed += 1
            continue
        t, d = state_of(got)
        if t is None or t != d:
            torn.append((t, d))
        elif t < floor:
            stale.append((t, floor))
    out.put(("reader", torn, stale, failed))

def told(f, *args):
    try:
        f(*args)
    except Exception as e:  # told, so the test ends at once
        args[-1].put(("failed", "%s: %r" % (f.__name__, e)))

out = multiprocessing.Queue()
procs = [multiprocessing.Process(target=told, args=(updater, out))]
procs += [multiprocessing.Process(target=told, args=(creator, k, out)) for k in range(WRITERS - 1)]
procs += [multiprocessing.Process(target=told, args=(reader, k, out)) for k in range(READERS)]
for p in procs:
    p.start()
results = [out.get(timeout=60) for _ in range(READERS + WRITERS)]
for p in procs:
    p.join()
problems = []
acked = []
for r in results:
    if r[0] == "failed":
        problems.append(r[1])
    if r[0] == "updater" and r[1]:
        problems.append("updates refused: %d" % r[1])
    if r[0] == "creator":
        acked += r[1]
        if r[2] or len(r[1]) != CREATES:
            problems.append("created %d of %d, not read back %s" % (len(r[1]), CREATES, r[2][:3]))
    if r[0] == "reader":
        if r[1]:
            problems.append("torn reads %s" % r[1][:3])
        if r[2]:
            problems.append("reads older than an acknowledged update %s" % r[2][:3])
        if r[3]:
            problems.append("reads failed: %d" % r[3])
log = node.log()
if "may not write" in log or " error\n" in log:
    problems.append("a call failed in the node's log")
node.kill()
listed = node.listed()
missing = [t for t in acked if t not in listed]
if missing:
    problems.append("not listed after kill -9: %s" % missing[:3])
if "Shared state %d." % UPDATES not in listed:
    problems.append("the last update is not listed after kill -9")
for p in problems:
    print(p, file=sys.stderr)
if problems:
    print(log[-2000:], file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "ok: http node readers beside writers"
