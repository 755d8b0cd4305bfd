#!/usr/bin/env bash
# serve-local answering what's next with an answer of megabytes, which goes
# out in the pieces it was written in: asked again as it stands, after a
# title changed, a row added and a row locked, each answer byte for byte
# what a fresh process answers over stdio at that point.
set -euo pipefail

RUNNER="$(realpath "${1:?the orvane-runner program}")"
PROBE="$(realpath "${2:?the orvane-probe program}")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-http-big-answer.XXXXXX")"
trap 'kill -9 $(cat "$WORK/pid" 2> /dev/null) 2> /dev/null || true; rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$HOME"
unset ORVANE_MCP_PUBLIC_URL ORVANE_MCP_OAUTH_REDIRECT_ALLOWLIST WATCHDOG_USEC NOTIFY_SOCKET ORVANE_TEST_REQUEST_DEADLINE_MS

python3 - "$WORK" "$RUNNER" "$PROBE" "$(dirname "$0")" <<'PY'
import json, os, subprocess, sys, time
work, runner, probe = sys.argv[1:4]
sys.path.insert(0, sys.argv[4])
from http_node_clients import Node

# 1,200 tasks assigned to the agent (the node serves an agent only its
# own), a quarter due, titles with quotes and line breaks.
now = int(time.time() * 1000)
facts, seq = [], 0
def put(e, a, v):
    global seq
    seq += 1
    facts.append(json.dumps({"seq": seq, "dev": "dev-fill", "ts": now - 86_400_000 + seq, "e": e, "a": a, "v": v,
                             "by": "access_point:dev-fill"}, separators=(",", ":")) + "\n")
for i in range(1200):
    e = "item-%06d" % i
    for a, v in [("kind", "item"), ("type", "task"), ("title", 'task "%d"\nsecond line' % i), ("status", "ready"),
                 ("executor", {"type": "agent"}), ("assignee", "p-test")]:
        put(e, a, v)
    if i % 4 == 0:
        due = now + (i % 48 - 24) * 3_600_000
        put(e, "due", {"type": "fixed", "start": due, "end": due})
node = Node(work, runner, probe, "whats_next,update_item,create_item", facts)
conn = node.connect()
sid = node.session(conn)

def served(message_id, args):
    r, body = node.post(conn, {"jsonrpc": "2.0", "id": message_id, "method": "tools/call",
                               "params": {"name": "whats_next", "arguments": args}}, sid)
    assert r.status == 200, (r.status, body[:200])
    return body

def fresh(message_id):
    # A process of its own, on the folder as it stands, as the same agent.
    init = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
            "params": {"protocolVersion": "2025-06-18", "clientInfo": {"name": "t", "version": "1"}}}
    ask = {"jsonrpc": "2.0", "id": message_id, "method": "tools/call",
           "params": {"name": "whats_next", "arguments": {"no_lock": True}}}
    env = dict(node.env, ORVANE_MCP_PARTICIPANT="p-test", ORVANE_MCP_KEY_KIND="agent")
    p = subprocess.run([runner, "mcp"], input=(json.dumps(init) + "\n" + json.dumps(ask) + "\n").encode(),
                       capture_output=True, env=env, check=True)
    return p.stdout.split(b"\n")[1]

def same(what, body, expected):
    assert body == expected, (what, len(body), len(expected),
                              next((i for i, (a, b) in enumerate(zip(body, expected)) if a != b), None))
    print("ok", what, len(body))

ask = {"no_lock": True}
first = served(1, ask)
assert len(first) > (1 << 20), len(first)
rows = json.loads(first)["result"]["structuredContent"]["suggestions"]
assert len(rows) == 1200, len(rows)
same("asked again", served(1, ask), first)
# The node's stdio sibling answers in the local node's own terms: both
# serve the agent only what is assigned to it.
same("a fresh process", served(1, ask), fresh(1))
assert node.call(conn, sid, 2, "update_item", {"id": "item-000600", "title": "renamed \"x\""})
same("after a title changed", served(3, ask), fresh(3))
made = node.call(conn, sid, 4, "create_item", {"title": "new one", "assignee": "p-test", "executor": "agent"})
assert made
same("after a row added", served(5, ask), fresh(5))
locked = served(6, {})
assert b"locked for you" in locked, locked[:300]
same("after a row locked", served(7, ask), fresh(7))
assert node.process.poll() is None, node.log()
PY
