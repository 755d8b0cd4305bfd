#!/usr/bin/env bash
# `mcp` on a pipe answering what's next with answers of tens of megabytes,
# which the pipe takes from where they lie: the host reads slowly and
# sends its calls all at once, so the session takes the next call (a title
# changed, the answer built again in the room of the one before) as soon as
# it may. Each answer must still read as written: the first and the last
# byte for byte what a fresh process writes to a file at that point, every
# one whole, its structured rows the same as its text's. Then a host that
# holds what it read (as a relay does) while the session writes on.
set -euo pipefail

RUNNER="$(realpath "${1:?the orvane-runner program}")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-mcp-big.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home"
mkdir -p "$HOME"
unset ORVANE_MCP_HANDOVER

python3 - "$WORK" "$RUNNER" <<'PY'
import json, os, shutil, subprocess, sys, time
work, runner = sys.argv[1:3]
data = os.path.join(work, "data")
os.makedirs(os.path.join(data, "facts"))
agent = "participant-agent"
start = int(time.time() * 1000) - 86_400_000
seq = 0
with open(os.path.join(data, "facts", "dev-fill.jsonl"), "w") as out:
    def put(e, a, v):
        global seq
        seq += 1
        out.write(json.dumps({"seq": seq, "dev": "dev-fill", "ts": start + seq, "e": e, "a": a, "v": v,
                              "by": "access_point:dev-fill"}, separators=(",", ":")) + "\n")
    for a, v in [("kind", "participant"), ("type", "agent"), ("name", "Agent")]:
        put(agent, a, v)
    for i in range(9000):
        e = "item-%06d" % i
        for a, v in [("kind", "item"), ("type", "task"), ("title", 'task "%d"\nsecond line' % i),
                     ("status", "ready"), ("executor", {"type": "agent"}), ("assignee", agent)]:
            put(e, a, v)
env = dict(os.environ, ORVANE_DATA_DIR=data, ORVANE_MCP_PARTICIPANT=agent, ORVANE_MCP_KEY_KIND="agent")

def message(i, name, args):
    return json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                       "params": {"name": name, "arguments": args}}) + "\n"
init = json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                   "params": {"protocolVersion": "2025-06-18", "clientInfo": {"name": "t", "version": "1"}}}) + "\n"
ask = {"no_lock": True}

def to_file(text):
    with open(os.path.join(work, "answers"), "wb") as sink:
        subprocess.run([runner, "mcp"], input=text.encode(), stdout=sink, stderr=subprocess.DEVNULL, env=env, check=True)
    with open(os.path.join(work, "answers"), "rb") as f:
        return f.read().split(b"\n")

first_expected = to_file(init + message(1, "whats_next", ask))[1]
assert len(first_expected) > (24 << 20), len(first_expected)

calls = init + message(1, "whats_next", ask)
for n in range(4):
    calls += message(10 + n, "update_item", {"id": "item-%06d" % (8998 - 2 * n), "title": "renamed %d" % n})
    calls += message(20 + n, "whats_next", ask)
p = subprocess.Popen([runner, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
p.stdin.write(calls.encode())
p.stdin.close()
# Slowly: a pause every few pipe-fulls, so the session waits on the pipe
# in the middle and at the end of every answer.
got, read = bytearray(), 0
while True:
    chunk = os.read(p.stdout.fileno(), 1 << 16)
    if not chunk:
        break
    got += chunk
    read += len(chunk)
    if read >= (3 << 20):
        time.sleep(0.01)
        read = 0
assert p.wait() == 0, p.returncode
lines = bytes(got).split(b"\n")
assert lines[-1] == b"" and len(lines) == 11, len(lines)
answers = [lines[1]] + [lines[3 + 2 * n] for n in range(4)]
assert lines[1] == first_expected, next(i for i, (a, b) in enumerate(zip(lines[1], first_expected)) if a != b)
for n, answer in enumerate(answers):
    result = json.loads(answer)["result"]
    assert not result.get("isError"), answer[:300]
    assert json.loads(result["content"][0]["text"]) == result["structuredContent"], n
    titles = {row["item"]["id"]: row["item"]["title"] for row in result["structuredContent"]["suggestions"]}
    assert len(titles) == 9000, len(titles)
    for k in range(4):
        wanted = "renamed %d" % k if k < n else 'task "%d"\nsecond line' % (8998 - 2 * k)
        assert titles["item-%06d" % (8998 - 2 * k)] == wanted, (n, k)
for n in range(4):
    assert json.loads(lines[2 + 2 * n])["result"].get("isError") is not True, lines[2 + 2 * n][:300]
last_expected = to_file(init + message(23, "whats_next", ask))[1]
assert answers[-1] == last_expected, next(i for i, (a, b) in enumerate(zip(answers[-1], last_expected)) if a != b)
print("ok: five answers of", len(first_expected), "bytes read whole through a slow pipe")

# A host that passes the answers on (a relay splicing them into a socket
# or a pipe) holds their pages past its read. Here it asks what's next
# twice (the second must read as the first, its runs kept), keeps the last
# part of the second answer unread in a pipe of its own, and then asks as
# an agent locking at every call, which writes every run anew: two calls
# sent at once, or one at a time a while after each answer (the session
# readying rooms while it waits). The part held must still read as written.
import fcntl
p = subprocess.Popen([runner, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                     env=env, bufsize=0)
out = p.stdout.fileno()
pending = bytearray()  # read past the last answer's line feed
def read_exactly(n):
    assert not pending
    got = bytearray()
    while len(got) < n:
        chunk = os.read(out, min(1 << 20, n - len(got)))
        assert chunk, "the session ended"
        got += chunk
    return bytes(got)
def answer():
    global pending
    while b"\n" not in pending:
        chunk = os.read(out, 1 << 20)
        assert chunk, "the session ended"
        pending += chunk
    k = pending.index(b"\n") + 1
    line = bytes(pending[:k])
    del pending[:k]
    return line
def send(*lines):
    p.stdin.write("".join(lines).encode())
def check(text):
    result = json.loads(text)["result"]
    assert not result.get("isError"), text[:300]
    assert json.loads(result["content"][0]["text"]) == result["structuredContent"]
    return result["structuredContent"]["suggestions"]
held = 640 << 10
def hold_tail(i):
    send(message(i, "whats_next", ask))
    once = answer()
    check(once)
    send(message(i + 1, "whats_next", ask))
    expected = once.replace(b'"id":%d,' % i, b'"id":%d,' % (i + 1), 1)
    assert read_exactly(len(once) - held) == expected[:-held]
    r, w = os.pipe()
    fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 1 << 20)
    moved = 0
    while moved < held:
        n = os.splice(out, w, held - moved)
        assert n > 0
        moved += n
    os.close(w)
    return r, expected[-held:]
def read_held(r, expected):
    got = bytearray()
    while len(got) < held:
        chunk = os.read(r, held - len(got))
        assert chunk, "the part held ended early"
        got += chunk
    os.close(r)
    return bytes(got) == expected
send(init)
answer()
locked = set()
def locking(text):
    rows = check(text)
    assert rows[0]["item"]["lock"] is not None and rows[0]["item"]["id"] not in locked, rows[0]["item"]["id"]
    locked.add(rows[0]["item"]["id"])
    assert len(rows) == 9000 - len(locked) + 1, len(rows)
r, tail = hold_tail(40)
send(message(50, "whats_next", {}), message(51, "whats_next", {}))
locking(answer())
locking(answer())
assert read_held(r, tail), "the part held changed under calls sent at once"
r, tail = hold_tail(60)
for n in range(3):
    time.sleep(0.3)
    send(message(70 + n, "whats_next", {}))
    locking(answer())
assert read_held(r, tail), "the part held changed under calls one at a time"
p.stdin.close()
assert p.wait() == 0, p.returncode
print("ok: the part of an answer held past its read reads as written")
PY
