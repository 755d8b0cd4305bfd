#!/usr/bin/env bash
# `orvane-runner mcp` in one session on a data folder of 100,000 items:
# 10,000 get_item calls (each with the journal refresh a call starts with),
# and tools/list. The session's start-up (slot, open, initialize) is
# measured alone and taken off, so the figures are per message.
#   bench/mcp_stdio.sh [build/bin]
set -euo pipefail
bin=${1:-build/bin}
runner=$(realpath "$bin/orvane-runner")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"

python3 - "$work" "$runner" "$(dirname "$(realpath "$0")")" <<'PY'
import json, os, random, subprocess, sys, time
work, runner = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from items_folder import write_items
items = 100_000
data = os.path.join(work, "data")
write_items(data, items)
def line(i, method, params):
    return json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n"

init = line(0, "initialize", {"protocolVersion": "2025-06-18", "clientInfo": {"name": "bench", "version": "1"}})
rng = random.Random(7)
calls = 10_000
gets = init + "".join(line(i + 1, "tools/call", {"name": "get_item", "arguments": {"id": "item-%08d" % rng.randrange(items)}})
                      for i in range(calls))
# Refused before dispatch: what is left is the journal refresh, the log
# line and the framing of each call.
bare = init + "".join(line(i + 1, "tools/call", {"name": "get_item", "arguments": []}) for i in range(calls))
lists_n = 1_000
lists = init + "".join(line(i + 1, "tools/list", {}) for i in range(lists_n))

env = dict(os.environ, ORVANE_DATA_DIR=data)
def run(text, expect):
    best = None
    for _ in range(3):
        t = time.perf_counter()
        p = subprocess.run([runner, "mcp"], input=text.encode(), capture_output=True, env=env)
        took = time.perf_counter() - t
        answers = p.stdout.count(b"\n")
        assert p.returncode == 0 and answers == expect, (p.returncode, answers, p.stderr[-300:])
        best = took if best is None else min(best, took)
    return best

# The first open writes the checkpoint of the fold; later opens use it, as
# an agent host's sessions do.
run(init, 1)
base = run(init, 1)
got = run(gets, calls + 1)
listed = run(lists, lists_n + 1)
refused = run(bare, calls + 1)
errors = subprocess.run([runner, "mcp"], input=gets.encode(), capture_output=True, env=env).stdout.count(b'"isError":true')
print(f"start-up (open 100,000 items, initialize): {base * 1000:.0f} ms")
print(f"get_item: {calls} calls in {(got - base):.2f} s, {(got - base) / calls * 1000:.3f} ms a call ({errors} failed)")
print(f"a refused call (journal refresh, log line, framing): {(refused - base) / calls * 1000:.3f} ms")
print(f"tools/list: {lists_n} in {(listed - base):.2f} s, {(listed - base) / lists_n * 1000:.3f} ms each")
PY
