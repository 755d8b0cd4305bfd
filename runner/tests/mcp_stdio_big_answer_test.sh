#!/usr/bin/env bash
# `mcp` on a pipe answering what's next with answers of tens of megabytes,
# which the pipe takes from where they lie: the host reads slowly and
# sends its calls all at once, so the session takes the next call (a title
# changed, the answer built again in the room of the one before) as soon as
# it may. Each answer must still read as written: the first and the last
# byte for byte what a fresh process writes to a file at that point, every
# one whole, its structured rows the same as its text's.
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
PY
