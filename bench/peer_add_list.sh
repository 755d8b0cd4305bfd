#!/usr/bin/env bash
# `orvane-runner add` and `list` against Taskwarrior's `task add` and
# `task list` on the same tasks: folders of 10,000 and 100,000 items, one
# hyperfine run per size, the medians and their ratios, then the peak
# memory of each command.
#   bench/peer_add_list.sh [build/bin] [sizes...]
#   BEFORE=other/build/bin bench/peer_add_list.sh ...   adds that runner
#   (an earlier build) to the same runs, to compare before and after.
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
before=
if [[ -n "${BEFORE:-}" ]]; then
  [[ -x "$BEFORE/orvane-runner" ]] || { echo "no orvane-runner in $BEFORE" >&2; exit 2; }
  before=$(realpath "$BEFORE/orvane-runner")
fi

source "$here/peer_lib.sh"
peer_need hyperfine /usr/bin/time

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
  BENCH_DIR=$here python3 - "$dir" "$n" <<'PY'
import datetime, json, os, sys, time
sys.path.insert(0, os.environ["BENCH_DIR"])
from ordering_keys import after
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
  peer_folder "$dir" "$dir/tasks.json"
}

# The folder as `add` really leaves it: K real runs of `add "task <i>"`
# against a folder of K made by make_folder, line by line, with the device,
# the ids and the times replaced by their order of first appearance. K is
# past 62 so that the ordering keys grow a second digit.
check_shape() {
  local k=70 i
  mkdir -p "$work/shape/real"
  for ((i = 0; i < k; i++)); do ORVANE_DATA_DIR="$work/shape/real" "$runner" add "task $i" >/dev/null; done
  make_folder "$work/shape/made" "$k"
  python3 - "$work/shape/real" "$work/shape/made/orvane" <<'PY'
import json, os, sys
def shape(root):
    files = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
    (name,) = [f for f in os.listdir(os.path.join(root, "facts")) if f.endswith(".jsonl")]
    names, rows = {}, []
    def first(kind, x):
        return names.setdefault((kind, x), "%s%d" % (kind, sum(1 for n in names if n[0] == kind)))
    for text in open(os.path.join(root, "facts", name), encoding="utf-8"):
        # A tab marks a line more lines of the same append follow.
        text = text.removeprefix("\t")
        f = json.loads(text)
        assert text == json.dumps(f, separators=(",", ":"), ensure_ascii=False) + "\n", text
        if not f["e"].startswith("access_point:"):
            assert int(f["e"].replace("-", "")[:12], 16) == f["ts"], text
        rows.append([f["seq"], first("D", f["dev"]), first("T", f["ts"]), first("E", f["e"]), f["a"], f["v"],
                     first("B", f["by"]), list(f)])
    return [p.replace(name[:-6], "DEV") for p in files], rows
real, made = shape(sys.argv[1]), shape(sys.argv[2])
if real != made:
    for a, b in zip(real[1], made[1]):
        if a != b:
            print("first difference:", a, b)
            break
    sys.exit("the folder made here is not what %d real adds write (files %s / %s)" % (len(real[1]) // 6, real[0], made[0]))
print("folder: written line for line as %d real `add` runs write it (%d lines, checked)" % ((len(real[1]) - 4) // 6, len(real[1])))
PY
}

median() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$@"; }
peak_kb() { /usr/bin/time -o "$work/peak" -f %M "$@" >/dev/null 2>&1; tail -1 "$work/peak"; }

check_shape

for n in "${sizes[@]}"; do
  dir="$work/d$n"
  mkdir -p "$dir"
  make_folder "$dir" "$n"
  listed=$(ORVANE_DATA_DIR="$dir/orvane" "$runner" list | wc -l)
  peer_listed=$(TASKRC="$dir/taskrc" task list 2>/dev/null | grep -ci pending || true)
  echo "== $n items ($listed listed by the runner, $peer_listed by the peer;" \
    "journal $(du -sm "$dir/orvane/facts" | cut -f1) MB, peer data $(du -sm "$dir/task" | cut -f1) MB)"
  # `add` runs on a fresh copy each time, so every run adds to n items.
  # The copy is written out first: an add's flush would otherwise wait for
  # the whole copied journal, and most for the command hyperfine runs first.
  reset_orvane="rm -rf $dir/orvane-run && cp -a $dir/orvane $dir/orvane-run && sync"
  reset_task="rm -rf $dir/task-run && cp -a $dir/task $dir/task-run && sync"
  cmds=(--prepare "$reset_orvane" --prepare true --prepare "$reset_task" --prepare true
    -n "orvane add" "ORVANE_DATA_DIR=$dir/orvane-run $runner add bench item"
    -n "orvane list" "ORVANE_DATA_DIR=$dir/orvane $runner list > $dir/orvane.out"
    -n "task add" "TASKRC=$dir/taskrc task rc.data.location=$dir/task-run add bench item"
    -n "task list" "TASKRC=$dir/taskrc task list > $dir/task.out")
  # The earlier build keeps its checkpoints in a cache of its own: two
  # checkpoint formats in one file would push each other out on every run.
  before_env="XDG_CACHE_HOME=$work/cache-before"
  [[ -z "$before" ]] || cmds+=(--prepare "$reset_orvane" --prepare true
    -n "before add" "$before_env ORVANE_DATA_DIR=$dir/orvane-run $before add bench item"
    -n "before list" "$before_env ORVANE_DATA_DIR=$dir/orvane $before list > $dir/before.out")
  # Each runner's checkpoints of both folders are made first and the
  # writer waited for: a first open writes the checkpoint in a child after
  # the command ends, which would otherwise still be reading the folder
  # while the next runs reset it and compete with them for the cores.
  eval "$reset_orvane"
  ORVANE_DATA_DIR="$dir/orvane-run" "$runner" list >/dev/null
  ORVANE_DATA_DIR="$dir/orvane" "$runner" list >/dev/null
  if [[ -n "$before" ]]; then
    env "$before_env" ORVANE_DATA_DIR="$dir/orvane-run" "$before" list >/dev/null
    env "$before_env" ORVANE_DATA_DIR="$dir/orvane" "$before" list >/dev/null
  fi
  while pgrep -f -- "$runner" >/dev/null || { [[ -n "$before" ]] && pgrep -f -- "$before" >/dev/null; }; do sleep 0.2; done
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/r$n.json" "${cmds[@]}"
  echo "first rows: runner | peer"
  paste -d'|' <(head -3 "$dir/orvane.out") <(grep -m3 -i pending "$dir/task.out")
  if [[ -n "$before" ]]; then
    cmp -s "$dir/orvane.out" "$dir/before.out" || { echo "the runner before and after list different rows" >&2; exit 1; }
    echo "before and after list the same $listed rows, byte for byte"
  fi
  figures=() ncmd=4
  [[ -z "$before" ]] || ncmd=6
  for ((i = 0; i < ncmd; i++)); do figures+=("$(median "$work/r$n.json" "$i")"); done
  eval "$reset_orvane"
  eval "$reset_task"
  figures+=("$(peak_kb env ORVANE_DATA_DIR="$dir/orvane-run" "$runner" add bench item)")
  figures+=("$(peak_kb env ORVANE_DATA_DIR="$dir/orvane" "$runner" list)")
  figures+=("$(TASKRC="$dir/taskrc" peak_kb task rc.data.location="$dir/task-run" add bench item)")
  figures+=("$(TASKRC="$dir/taskrc" peak_kb task list)")
  if [[ -n "$before" ]]; then
    eval "$reset_orvane"
    figures+=("$(peak_kb env "$before_env" ORVANE_DATA_DIR="$dir/orvane-run" "$before" add bench item)")
    figures+=("$(peak_kb env "$before_env" ORVANE_DATA_DIR="$dir/orvane" "$before" list)")
  fi
  python3 - "$n" "${figures[@]}" <<'PY'
import sys
n, figures = sys.argv[1], sys.argv[2:]
k = len(figures) // 2
times, peaks = [float(x) for x in figures[:k]], [int(x) / 1024 for x in figures[k:]]
print(f"-- {n} items: medians, peer / runner, peak memory")
for i, word in enumerate(("add ", "list")):
    line = (f"{word}  runner {times[i]*1000:9.1f} ms  peer {times[2+i]*1000:9.1f} ms"
            f"  ratio {times[2+i]/times[i]:6.2f}x   peak runner {peaks[i]:7.1f} MB  peer {peaks[2+i]:7.1f} MB")
    if k == 6:
        line += (f"   | before {times[4+i]*1000:9.1f} ms  ratio {times[2+i]/times[4+i]:6.2f}x"
                 f"  peak {peaks[4+i]:7.1f} MB")
    print(line)
PY
done
