# A data folder of about `facts` facts in one of two shapes, around the
# runner's own device and access point (made by a real `add` in `data`):
#   ordered  one device's file, as runs of `add "task <i>"` one a second
#            leave it: ids in time order, each ordering key after the last
#            (the folder bench/peer_add_list.sh writes);
#   merged   four other devices' files sorted before and after the
#            runner's own, as a folder merged from several devices or
#            filled by `import` gets: each file's ids out of time order,
#            ordering keys shared by many tasks, archived and done tasks,
#            children; the runner's own file holds a few hundred lines;
#   longkeys the ordered shape with the ordering keys runners wrote before
#            keys past a list's end grew with the logarithm of their count
#            (one character more every 61 adds: 1,640 at the 100,000th).
#   python3 shaped_folder.py DATA FACTS SHAPE [SEED]
# With PEER_TASKS=FILE, the ordered shapes' tasks are also written there as
# the peer's import file (same ids, titles and entry times).
import datetime, json, os, random, sys

from ordering_keys import after, after_as_once

data, target, shape = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
facts_dir = os.path.join(data, "facts")
(name,) = [f for f in os.listdir(facts_dir) if f.endswith(".jsonl")]
path = os.path.join(facts_dir, name)
lines = [json.loads(l) for l in open(path, encoding="utf-8")]
own = [f for f in lines if f["e"].startswith("access_point:")]
seed = next(f for f in lines if f["a"] == "kind" and f["v"] == "item")
dev, by, bits = seed["dev"], seed["by"], seed["e"].replace("-", "")[16:]
assert len(own) == 4, "the runner's first add no longer has the expected shape"

def item_id(ts, counter, device_bits):
    h = "%012x" % ts + "%04x" % (0x8000 | counter) + device_bits
    return "-".join((h[0:8], h[8:12], h[12:16], h[16:20], h[20:32]))


def line(f):
    return json.dumps(f, separators=(",", ":"), ensure_ascii=False) + "\n"


class Device:
    def __init__(self, dev_id, author):
        self.dev, self.by, self.seq, self.out = dev_id, author, 0, []
        self.bits = dev_id.replace("-", "")[16:32]

    def fact(self, ts, e, a, v):
        self.seq += 1
        self.out.append(line({"seq": self.seq, "dev": self.dev, "ts": ts, "e": e, "a": a, "v": v, "by": self.by}))


base = seed["ts"] - 400 * 86400 * 1000
mine = Device(dev, by)
for f in own:
    mine.fact(base, f["e"], f["a"], f["v"])
written = {}

if shape in ("ordered", "longkeys"):
    next_key = after if shape == "ordered" else after_as_once
    key = ""
    peer = []
    for i in range((target - 4) // 6):
        ts = base + 1000 * (i + 1)
        e = item_id(ts, 1, bits)
        key = next_key(key)
        for a, v in (("kind", "item"), ("type", "task"), ("title", "task %d" % i), ("status", "ready"),
                     ("order/inbox", key), ("deleted", False)):
            mine.fact(ts, e, a, v)
        if os.environ.get("PEER_TASKS"):
            entry = datetime.datetime.fromtimestamp(ts // 1000, datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
            peer.append({"uuid": e, "description": "task %d" % i, "status": "pending", "entry": entry,
                         "modified": entry})
    if os.environ.get("PEER_TASKS"):
        with open(os.environ["PEER_TASKS"], "w", encoding="utf-8") as out:
            json.dump(peer, out)
elif shape == "merged":
    # Two devices' files sort before the runner's, two after.
    others = [Device(p + dev[8:], "access_point:" + p + dev[8:]) for p in ("00000000", "0000ffff", "ffff0000", "ffffffff")]
    for d in others:
        for a, v in (("kind", "access_point"), ("role", "runner"), ("host", "other"), ("slot", 0)):
            d.fact(base, "access_point:" + d.dev, a, v)
    keys = []
    k = ""
    for _ in range(997):
        k = after(k)
        keys.append(k)
    per_task = 6.25  # six facts, a quarter of the tasks one more
    n = int((target - 20) / per_task)
    own_tasks = 60
    writers = [mine] * own_tasks + [others[i % 4] for i in range(n - own_tasks)]
    made = {id(d): [] for d in others + [mine]}
    for i, d in enumerate(writers):
        made[id(d)].append(i)
    for d in others + [mine]:
        tasks = made[id(d)]
        rng.shuffle(tasks)  # the file's ids out of time order
        parents = []
        for i in tasks:
            ts = base + 1000 * (i + 1) + rng.randrange(1000)
            e = item_id(ts, 1 + i % 7, d.bits)
            rows = [("kind", "item"), ("type", "task"), ("title", "task %d" % i),
                    ("status", "done" if i % 11 == 0 else "ready"), ("order/inbox", keys[rng.randrange(len(keys))]),
                    ("deleted", False)]
            if i % 8 == 0:
                rows.append(("archived", True))
            elif i % 8 == 1 and parents:
                rows.append(("parent", parents[rng.randrange(len(parents))]))
            if i % 50 == 0:
                parents.append(e)
            for a, v in rows:
                d.fact(ts, e, a, v)
    for d in others:
        with open(os.path.join(facts_dir, d.dev + ".jsonl"), "w", encoding="utf-8") as out:
            out.writelines(d.out)
else:
    sys.exit("shape: ordered, merged or longkeys")

with open(path + ".new", "w", encoding="utf-8") as out:
    out.writelines(mine.out)
os.replace(path + ".new", path)
total = sum(sum(1 for _ in open(os.path.join(facts_dir, f), encoding="utf-8"))
            for f in os.listdir(facts_dir) if f.endswith(".jsonl"))
print(total)
