#!/usr/bin/env bash
# `orvane-runner mcp` in one session on a data folder of 100,000 tasks in
# 40 lists (a fifth of each status, half of them assigned to an agent, a third with
# a priority, a quarter due from four days ago to twelve days on): what's
# next without a lock for the agent, asked again and again as it stands,
# asked with a title changed between calls, or a task with subtasks moved
# under another and out again, and asked as an agent that
# takes the first row's lock on each call. The session's start-up
# (open, initialize) is measured alone and taken off, so the figures are
# per call, the answer (some 60 MB of text) written out to a file; then the
# memory one session holds right after its answers and once idle, asked
# again, after a move and with a lock over a pipe read as a host reads it,
# a locking call at a time as a host asks, and the same calls through the
# HTTP node (serve-local).
#   bench/mcp_whats_next.sh [build/bin] [calls]
set -euo pipefail
bin=${1:-build/bin}
calls=${2:-20}
runner=$(realpath "$bin/orvane-runner")
work=$(mktemp -d)
trap 'kill -9 $(cat "$work/pid" 2> /dev/null) 2> /dev/null || true; rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"

python3 - "$work" "$runner" "$calls" "$(dirname "$(realpath "$0")")" <<'PY'
import json, os, subprocess, sys, time
work, runner, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, sys.argv[4])
data = os.path.join(work, "data")
os.makedirs(os.path.join(data, "facts"))
now = int(time.time() * 1000)
hour = 3_600_000
agent = "participant-bench-agent"
with open(os.path.join(data, "facts", "bench-device.jsonl"), "w") as out:
    seq = 0
    def put(ts, e, a, v):
        global seq
        seq += 1
        out.write(json.dumps({"seq": seq, "dev": "bench-device", "ts": ts, "e": e, "a": a, "v": v,
                              "by": "access_point:bench-device"}, separators=(",", ":")) + "\n")
    start = now - 2 * 86_400_000
    for a, v in [("kind", "participant"), ("type", "agent"), ("name", "Bench agent")]:
        put(start, agent, a, v)
    for l in range(40):
        for a, v in [("kind", "list"), ("name", "List %d" % l)]:
            put(start, "list-%d" % l, a, v)
    statuses = ["ready", "in_progress", "in_review", "done", "cancel"]
    priorities = ["low", "medium", "high", "urgent"]
    for i in range(100_000):
        e, ts = "item-%08d" % i, start + i
        rows = [("kind", "item"), ("type", "task"), ("title", "Item number %d" % i), ("status", statuses[i % 5]),
                ("list", "list-%d" % (i % 40)), ("deleted", False)]
        # The agent's work assigned to it: the HTTP node serves an agent only
        # what is assigned to it.
        if i % 2 == 0: rows += [("executor", {"type": "agent"}), ("assignee", agent)]
        if i % 3 == 0: rows.append(("priority", priorities[i % 4]))
        if i % 4 == 0:
            due = now + (i % 400 - 100) * hour
            rows.append(("due", {"type": "fixed", "start": due, "end": due}))
        for a, v in rows:
            put(ts, e, a, v)
    # A task of the agent's with eight subtasks, and another task to move
    # it under and out again.
    def task(e, extra=()):
        for a, v in [("kind", "item"), ("type", "task"), ("title", e), ("status", "ready"), ("deleted", False),
                     ("executor", {"type": "agent"}), ("assignee", agent)] + list(extra):
            put(start, e, a, v)
    task("item-tree-parent")
    task("item-tree-other")
    for c in range(8):
        task("item-tree-child-%d" % c, [("parent", "item-tree-parent")])

def line(i, name, args):
    return json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                       "params": {"name": name, "arguments": args}}) + "\n"
init = json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                   "params": {"protocolVersion": "2025-06-18", "clientInfo": {"name": "bench", "version": "1"}}}) + "\n"
ask = {"no_lock": True}
again = init + "".join(line(i + 1, "whats_next", ask) for i in range(calls))
# Each call after a write: a title changed, then what's next.
written = init + "".join(line(2 * i + 1, "update_item", {"id": "item-%08d" % (2 * i + 7), "title": "renamed %d" % i}) +
                         line(2 * i + 2, "whats_next", ask) for i in range(calls))
# Each call takes a lock: the next one finds it written.
locking = init + "".join(line(i + 1, "whats_next", {}) for i in range(calls))
writes = init + "".join(line(i + 1, "update_item", {"id": "item-%08d" % (2 * i + 7), "title": "again %d" % i})
                        for i in range(calls))
# Each call after the task with subtasks moved under the other one, or out
# again: the tree above the subtasks changed.
def move(i):
    return line(i, "add_relation" if i % 2 else "remove_relation",
                {"id": "item-tree-parent", "relation": "parent", "target": "item-tree-other"})
moved = init + "".join(move(2 * i + 1) + line(2 * i + 2, "whats_next", ask) for i in range(calls))
moves = init + "".join(move(i + 1) for i in range(calls))

# The session is the agent's own key connection, as the host names it.
env = dict(os.environ, ORVANE_DATA_DIR=data, ORVANE_MCP_PARTICIPANT=agent, ORVANE_MCP_KEY_KIND="agent")
answers = os.path.join(work, "answers")
def run(text, expect):
    best = None
    for _ in range(3):
        with open(answers, "wb") as sink:
            t = time.perf_counter()
            p = subprocess.run([runner, "mcp"], input=text.encode(), stdout=sink, stderr=subprocess.PIPE, env=env)
            took = time.perf_counter() - t
        with open(answers, "rb") as f:
            got = f.read()
        n = got.count(b"\n")
        assert p.returncode == 0 and n == expect, (p.returncode, n, p.stderr[-300:])
        calls_answered = got.split(b"\n", 1)[1]
        assert b'"isError":true' not in calls_answered, calls_answered[:300]
        best = took if best is None else min(best, took)
    return best, got

run(init, 1)  # the first open writes the checkpoint
base, _ = run(init, 1)
one, got = run(init + line(1, "whats_next", ask), 2)
rows = json.loads(json.loads(got.split(b"\n")[1])["result"]["content"][0]["text"])["suggestions"]
same, _ = run(again, calls + 1)
alone, _ = run(writes, calls + 1)
after, _ = run(written, 2 * calls + 1)
moves_alone, _ = run(moves, calls + 1)
after_move, _ = run(moved, 2 * calls + 1)
locked, _ = run(locking, calls + 1)
print(f"start-up (open 100,000 tasks, initialize): {base * 1000:.0f} ms; {len(rows)} rows served")
print(f"whats_next, the first call: {(one - base) * 1000:.1f} ms")
print(f"whats_next asked again: {(same - one) / (calls - 1) * 1000:.1f} ms a call ({calls} calls, the first one "
      f"taken off)")
print(f"whats_next after a title changed: {(after - alone) / calls * 1000:.1f} ms a call "
      f"(the update_item calls alone taken off)")
print(f"whats_next after a task with subtasks moved: {(after_move - moves_alone) / calls * 1000:.1f} ms a call "
      f"(the add_relation and remove_relation calls alone taken off)")
print(f"whats_next taking a lock on each call: {(locked - base) / calls * 1000:.1f} ms a call")

# The memory a serving session holds once it stops being asked: right after
# its last answer, then once the rooms of its big answers were kept idle
# for a while (10 s) and given back.
def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for l in f:
            if l.startswith("VmRSS:"):
                return int(l.split()[1]) / 1024
p = subprocess.Popen([runner, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
p.stdin.write(again.encode())
p.stdin.flush()
for _ in range(calls + 1):
    p.stdout.readline()
busy = rss_mb(p.pid)
time.sleep(12)
idle = rss_mb(p.pid)
p.stdin.close()
p.wait()
print(f"resident after the last answer: {busy:.0f} MB; idle 12 s later: {idle:.0f} MB")

# Over a pipe, as an agent host reads the session, into memory kept from
# call to call, beside a bare writer of as many bytes a call: what the pipe
# costs alone.
def piped(command, text=None):
    best = None
    for _ in range(3):
        t = time.perf_counter()
        p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        p.stdin.write(text or b"")
        p.stdin.close()
        room = bytearray(1 << 24)
        while p.stdout.readinto(room):
            pass
        assert p.wait() == 0
        took = time.perf_counter() - t
        best = took if best is None else min(best, took)
    return best
answer_size = len(got.split(b"\n")[1])
bare_writer = r"""
import fcntl, os, sys
try:
    fcntl.fcntl(1, 1031, 1 << 20)  # F_SETPIPE_SZ, as the runner asks
except OSError:
    pass
text = b"x" * int(sys.argv[1])
for _ in range(int(sys.argv[2])):
    v = memoryview(text)
    while v:
        v = v[os.write(1, v):]
"""
session_piped = (piped([runner, "mcp"], again.encode()) -
                 piped([runner, "mcp"], (init + line(1, "whats_next", ask)).encode())) / (calls - 1)
bare_piped = (piped([sys.executable, "-c", bare_writer, str(answer_size), str(calls + 1)]) -
              piped([sys.executable, "-c", bare_writer, str(answer_size), "1"])) / calls
print(f"whats_next asked again over a pipe read into kept memory: {session_piped * 1000:.1f} ms a call; "
      f"a bare writer of as many bytes: {bare_piped * 1000:.1f} ms a call")
moved_piped = (piped([runner, "mcp"], moved.encode()) - piped([runner, "mcp"], moves.encode())) / calls
locked_piped = (piped([runner, "mcp"], locking.encode()) - piped([runner, "mcp"], init.encode())) / calls
print(f"over the pipe, after a task with subtasks moved: {moved_piped * 1000:.1f} ms a call; "
      f"taking a lock on each call: {locked_piped * 1000:.1f} ms a call")

# As a host asks: one call at a time, each sent once the last answer was
# read and the host's own work on it took a while (20 ms here; parsing
# 60 MB takes a host far longer), timed from the call sent to its answer's
# last byte read into kept memory.
import statistics
def one_at_a_time(lines, pause=0.02):
    p = subprocess.Popen([runner, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         env=env, bufsize=0)
    room = bytearray(answer_size + (1 << 24))
    view = memoryview(room)
    def answer():
        got = 0
        while got == 0 or room[got - 1] != 10:
            n = p.stdout.readinto(view[got:])
            assert n, "the session ended"
            got += n
        return got
    p.stdin.write(init.encode())
    answer()
    times = []
    for l in lines:
        time.sleep(pause)
        t = time.perf_counter()
        p.stdin.write(l.encode())
        answer()
        times.append(time.perf_counter() - t)
    p.stdin.close()
    assert p.wait() == 0
    return times[1:]
for what, args in [("asked again", ask), ("taking a lock on each call", {})]:
    each = one_at_a_time([line(i + 1, "whats_next", args) for i in range(calls)])
    print(f"one call at a time over the pipe, {what}: median {statistics.median(each) * 1000:.1f} ms, "
          f"best {min(each) * 1000:.1f} ms")

# The same through the HTTP node (serve-local) on one kept-alive
# connection, as the agent's own key: each call timed from its request to
# the last byte of its answer read, asked again and after a title changed.
import http.client, socket, statistics
from mcp_node import agent_key, headers_of, initialize, post, start_node
key = agent_key(runner, env, data, "bench", "whats_next,update_item", agent)
node, port = start_node(runner, env, work)
try:
    conn = http.client.HTTPConnection("127.0.0.1", port)
    headers = headers_of(key)
    def timed_post(message, session=None):
        t = time.perf_counter()
        r, body = post(conn, headers, message, session)
        took = time.perf_counter() - t
        assert r.status == 200 and b'"isError":true' not in body[-300:], (r.status, body[:300])
        return r, body, took
    session = initialize(conn, headers)
    def call(i, name, args):
        return timed_post({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                           "params": {"name": name, "arguments": args}}, session)
    # The node's time on the cores (all its threads, in nanoseconds), and
    # each call's share as the median of the calls: the node's own passes
    # (a sync every 30 s) run now and then beside them.
    def node_cpu():
        total = 0
        for task in os.listdir(f"/proc/{node.pid}/task"):
            try:
                total += int(open(f"/proc/{node.pid}/task/{task}/schedstat").read().split()[0])
            except (OSError, IndexError, ValueError):
                pass
        return total / 1e9
    def with_cpu(f, i):
        c = node_cpu()
        took = f(i)
        return took, node_cpu() - c
    _, body, _ = call(1, "whats_next", ask)
    served = len(json.loads(json.loads(body)["result"]["content"][0]["text"])["suggestions"])
    assert served > 0, body[:300]
    timed = [with_cpu(lambda i: call(i + 2, "whats_next", ask)[2], i) for i in range(calls)]
    same, same_cpu = [t for t, _ in timed], statistics.median(c for _, c in timed)
    after = []
    for i in range(calls):
        call(1000 + 2 * i, "update_item", {"id": "item-%08d" % (2 * i + 7), "title": "over HTTP %d" % i})
        after.append(call(1001 + 2 * i, "whats_next", ask)[2])
    ms = lambda v: f"median {statistics.median(v) * 1000:.1f} ms, best {min(v) * 1000:.1f} ms"
    print(f"over HTTP ({served} rows, {len(body) / 1e6:.1f} MB), whats_next asked again: {ms(same)}, the node's CPU "
          f"{same_cpu * 1000:.1f} ms a call (median); after a title changed: {ms(after)}")

    # The calls read on a raw connection into memory kept from call to
    # call: http.client reads each answer into fresh memory, whose page
    # faults cost the client as much as the node's whole answer.
    room = bytearray(len(body) + (1 << 22))
    view = memoryview(room)
    def raw_call(i):
        message = json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                              "params": {"name": "whats_next", "arguments": ask}}).encode()
        head = ("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\n"
                "Accept: application/json\r\nMcp-Session-Id: %s\r\nContent-Length: %d\r\n\r\n" %
                (key, session, len(message))).encode()
        # A connection each call: the node lets one serve a few requests.
        t = time.perf_counter()
        raw = socket.create_connection(("127.0.0.1", port))
        raw.sendall(head + message)
        got, end = 0, None
        while end is None or got < end:
            n = raw.recv_into(view[got:], 1 << 20)
            assert n > 0, "the node closed the connection"
            got += n
            # The head comes first, and whole in the first read or two.
            if end is None and (h := room.find(b"\r\n\r\n", 0, min(got, 65536))) >= 0:
                length = next(int(l.split(b":")[1]) for l in bytes(room[:h]).split(b"\r\n")
                              if l.lower().startswith(b"content-length:"))
                end = h + 4 + length
        took = time.perf_counter() - t
        raw.close()
        return took
    raw_call(1)
    timed = [with_cpu(raw_call, i + 2) for i in range(calls)]
    kept, cpu = [t for t, _ in timed], statistics.median(c for _, c in timed)
    print(f"over HTTP read into kept memory, asked again: {ms(kept)}; the node's CPU {cpu * 1000:.1f} ms a call (median)")
finally:
    node.kill()
    node.wait()

# What moving that many bytes costs alone: a bare sender in a process of
# its own answers each request with a ready text of the same size, read
# the same two ways.
import multiprocessing
size = len(body)
def bare(listener):
    c, _ = listener.accept()
    text = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % size + b"x" * size
    f = c.makefile("rb")
    while True:
        line, n = f.readline(), 0
        if not line:
            return
        while line not in (b"\r\n", b""):
            if line.lower().startswith(b"content-length"):
                n = int(line.split(b":")[1])
            line = f.readline()
        f.read(n)
        c.sendall(text)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
sender = multiprocessing.Process(target=bare, args=(listener,), daemon=True)
sender.start()
conn = http.client.HTTPConnection("127.0.0.1", listener.getsockname()[1])
bare_times = []
for _ in range(calls):
    t = time.perf_counter()
    conn.request("POST", "/mcp", "{}", {"Content-Type": "application/json"})
    conn.getresponse().read()
    bare_times.append(time.perf_counter() - t)
conn.close()
sender.terminate()
print(f"a bare sender of {size / 1e6:.1f} MB, read as above through http.client: {ms(bare_times)}")
PY
