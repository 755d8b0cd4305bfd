#!/usr/bin/env bash
# `orvane-runner add` and `list` against Taskwarrior's `task add` and
# `task list` on the same tasks: folders of 10,000 and 100,000 items, one
# hyperfine run per size, the medians and their ratios, then the peak
# memory of each command.
#   bench/peer_add_list.sh [build/bin] [sizes...]
# Taskwarrior and hyperfine are installed when missing (bench only).
set -euo pipefail
bin=${1:-build/bin}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(10000 100000)
runs=${RUNS:-5}

here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -x "$bin/orvane-runner" ]]; then
  root=$(dirname "$here")
  (test -f "$root/build/build.ninja" || cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  ninja -C "$root/build" orvane-runner
  bin="$root/build/bin"
fi
runner=$(realpath "$bin/orvane-runner")

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v task >/dev/null || need+=(taskwarrior)
[[ -x /usr/bin/time ]] || need+=(time)
if ((${#need[@]})); then
  as_root=()
  ((EUID == 0)) || as_root=(sudo)
  "${as_root[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${need[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A folder of N tasks as N runs of `orvane-runner add "task <i>"` leave
# it, one a second: the runner's own device and access point (made by a
# real `add`), then for each task the six facts `add` writes, with the id
# from the add's time, counter 1 and the device's bits, and the inbox
# ordering key that follows the previous one. Beside it the same tasks as
# Taskwarrior's import file (same ids, titles and entry times).
make_folder() {  # dir count
  local dir=$1 n=$2
  ORVANE_DATA_DIR="$dir/orvane" "$runner" add seed >/dev/null
  python3 - "$dir" "$n" <<'PY'
import datetime, json, os, sys, time
root, n = sys.argv[1], int(sys.argv[2])
facts = os.path.join(root, "orvane", "facts")
(name,) = [f for f in os.listdir(facts) if f.endswith(".jsonl")]
path = os.path.join(facts, name)
lines = [json.loads(l) for l in open(path, encoding="utf-8")]
own = [f for f in lines if f["e"].startswith("access_point:")]
seed = next(f for f in lines if f["a"] == "kind" and f["v"] == "item")
dev, by, bits = seed["dev"], seed["by"], seed["e"].replace("-", "")[16:]
assert len(own) == 4 and seed["seq"] == 5, "the runner's first add no longer has the expected shape"
base = int(time.time() * 1000) - (n + 60) * 1000

DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
def after(key):  # the key after the last one, with no upper bound
    z = len(key) - len(key.lstrip("z"))
    return key + "1" if z == len(key) else "z" * z + DIGITS[DIGITS.index(key[z]) + 1]

def item_id(ts):
    h = "%012x" % ts + "8001" + bits
    return "-".join((h[0:8], h[8:12], h[12:16], h[16:20], h[20:32]))

def line(f):
    return json.dumps(f, separators=(",", ":"), ensure_ascii=False) + "\n"

def iso(ms):
    return datetime.datetime.fromtimestamp(ms // 1000, datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")

seq, key = 0, ""
tasks = []
with open(path + ".new", "w", encoding="utf-8") as out:
    for f in own:
        seq += 1
        f["seq"], f["ts"] = seq, base
        out.write(line(f))
    for i in range(n):
        ts = base + 1000 * (i + 1)
        e, title = item_id(ts), "task %d" % i
        key = after(key)
        for a, v in (("kind", "item"), ("type", "task"), ("title", title), ("status", "ready"),
                     ("order/inbox", key), ("deleted", False)):
            seq += 1
            out.write(line({"seq": seq, "dev": dev, "ts": ts, "e": e, "a": a, "v": v, "by": by}))
        tasks.append({"uuid": e, "description": title, "status": "pending", "entry": iso(ts), "modified": iso(ts)})
os.replace(path + ".new", path)
with open(os.path.join(root, "tasks.json"), "w", encoding="utf-8") as out:
    json.dump(tasks, out)
PY
  # The peer: no prompts, no news, unbounded width when writing to a file,
  # and `list` showing what the runner's list shows, in creation order.
  mkdir -p "$dir/task"
  cat >"$dir/taskrc" <<EOF
data.location=$dir/task
confirmation=off
verbose=new-id
news.version=2.6.0
defaultwidth=0
color=off
hooks=off
report.list.columns=uuid,status,description,priority
report.list.labels=ID,Status,Description,Priority
report.list.sort=entry+
report.list.filter=status:pending
EOF
  TASKRC="$dir/taskrc" task import "$dir/tasks.json" >/dev/null 2>&1
}

median() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$@"; }
peak_kb() { /usr/bin/time -o "$work/peak" -f %M "$@" >/dev/null 2>&1; tail -1 "$work/peak"; }

for n in "${sizes[@]}"; do
  dir="$work/d$n"
  mkdir -p "$dir"
  make_folder "$dir" "$n"
  listed=$(ORVANE_DATA_DIR="$dir/orvane" "$runner" list | wc -l)
  peer_listed=$(TASKRC="$dir/taskrc" task list 2>/dev/null | grep -ci pending || true)
  echo "== $n items ($listed listed by the runner, $peer_listed by the peer;" \
    "journal $(du -sm "$dir/orvane/facts" | cut -f1) MB, peer data $(du -sm "$dir/task" | cut -f1) MB)"
  # `add` runs on a fresh copy each time, so every run adds to n items.
  reset_orvane="rm -rf $dir/orvane-run && cp -a $dir/orvane $dir/orvane-run"
  reset_task="rm -rf $dir/task-run && cp -a $dir/task $dir/task-run"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/r$n.json" \
    --prepare "$reset_orvane" --prepare true --prepare "$reset_task" --prepare true \
    -n "orvane add" "ORVANE_DATA_DIR=$dir/orvane-run $runner add bench item" \
    -n "orvane list" "ORVANE_DATA_DIR=$dir/orvane $runner list > $dir/orvane.out" \
    -n "task add" "TASKRC=$dir/taskrc task rc.data.location=$dir/task-run add bench item" \
    -n "task list" "TASKRC=$dir/taskrc task list > $dir/task.out"
  echo "first rows: runner | peer"
  paste -d'|' <(head -3 "$dir/orvane.out") <(grep -m3 -i pending "$dir/task.out")
  oa=$(median "$work/r$n.json" 0) ol=$(median "$work/r$n.json" 1)
  ta=$(median "$work/r$n.json" 2) tl=$(median "$work/r$n.json" 3)
  eval "$reset_orvane"
  eval "$reset_task"
  moa=$(peak_kb env ORVANE_DATA_DIR="$dir/orvane-run" "$runner" add bench item)
  mol=$(peak_kb env ORVANE_DATA_DIR="$dir/orvane" "$runner" list)
  mta=$(TASKRC="$dir/taskrc" peak_kb task rc.data.location="$dir/task-run" add bench item)
  mtl=$(TASKRC="$dir/taskrc" peak_kb task list)
  python3 - "$n" "$oa" "$ol" "$ta" "$tl" "$moa" "$mol" "$mta" "$mtl" <<'PY'
import sys
n = sys.argv[1]
oa, ol, ta, tl = (float(x) for x in sys.argv[2:6])
moa, mol, mta, mtl = (int(x) / 1024 for x in sys.argv[6:10])
print(f"-- {n} items: medians, peer / runner, peak memory")
print(f"add   runner {oa*1000:9.1f} ms  peer {ta*1000:9.1f} ms  ratio {ta/oa:6.2f}x"
      f"   peak runner {moa:7.1f} MB  peer {mta:7.1f} MB")
print(f"list  runner {ol*1000:9.1f} ms  peer {tl*1000:9.1f} ms  ratio {tl/ol:6.2f}x"
      f"   peak runner {mol:7.1f} MB  peer {mtl:7.1f} MB")
PY
done
