# serve-local on a data folder of its own, as the checkpoint's shell test
# and the node's bench drive it: one create_item call per title through
# HTTP, then a kill -9, so nothing is written on the node's way out. The
# first run gives the folder an agent participant and its key (printed
# with --new-key); with --between FILE, another writer's line goes into
# FILE after the first call; with --kill-mid, the calls go at once on
# connections of their own and the node is killed once the first is
# answered, the others in flight.
#   node_writes.py WORK RUNNER PROBE DATA (--new-key | --key KEY) [--between FILE | --kill-mid] TITLE...
import json, os, sys, threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_node_clients import Node

work, runner, probe, data = sys.argv[1:5]
args = sys.argv[5:]
key = between = None
if args[0] == "--key":
    key = args[1]
args = args[1 if args[0] == "--new-key" else 2:]
kill_mid = bool(args) and args[0] == "--kill-mid"
if kill_mid:
    args = args[1:]
if args and args[0] == "--between":
    between = args[1]
    args = args[2:]
node = Node(work, runner, probe, "create_item", data=data, key=key)
try:
    conn = node.connect()
    sid = node.session(conn)
    if kill_mid:
        answered = threading.Event()

        def one(n, title):
            try:
                c = node.connect()
                if node.call(c, sid, n + 1, "create_item", {"title": title}) is not None:
                    answered.set()
            except Exception:
                pass  # cut off by the kill

        calls = [threading.Thread(target=one, args=(n, t), daemon=True) for n, t in enumerate(args)]
        for t in calls:
            t.start()
        if not answered.wait(20):
            sys.exit("no call answered: " + node.log()[-2000:])
        node.kill()
        sys.exit(0)
    for n, title in enumerate(args):
        if node.call(conn, sid, n + 1, "create_item", {"title": title}) is None:
            sys.exit("create_item failed: " + node.log()[-2000:])
        if between and n == 0:
            last = json.loads(open(between).read().splitlines()[-1].lstrip("\t"))
            last.update(seq=1, dev="beside-the-node", a="title", v="written beside the node")
            open(between, "a").write(json.dumps(last, separators=(",", ":")) + "\n")
    if key is None:
        print(node.key)
finally:
    node.kill()
