#!/usr/bin/env bash
# Whole-process timings of `orvane-runner add` and `list` on data folders of
# 10,000 and 100,000 items, with hyperfine.
#   bench/runner_add_list.sh [build/bin]
set -euo pipefail
bin=${1:-build/bin}
runner=$(realpath "$bin/orvane-runner")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A folder of N tasks as another device wrote them: six facts an item.
make_folder() {  # dir count
  mkdir -p "$1/facts"
  python3 - "$1/facts/bench-device.jsonl" "$2" <<'PY'
import json, sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as out:
    seq = 0
    for i in range(n):
        e = "item-%08d" % i
        ts = 1700000000000 + i
        rows = [("kind", "item"), ("type", "task"), ("title", "task %d" % i),
                ("status", "ready"), ("order/inbox", "a%07d" % i), ("deleted", False)]
        for a, v in rows:
            seq += 1
            out.write(json.dumps({"seq": seq, "dev": "bench-device", "ts": ts, "e": e, "a": a,
                                  "v": v, "by": "access_point:bench-device"},
                                 separators=(",", ":"), ensure_ascii=False) + "\n")
PY
}

for n in 10000 100000; do
  dir="$work/d$n"
  make_folder "$dir" "$n"
  echo "== $n items"
  ORVANE_DATA_DIR="$dir" hyperfine --warmup 1 --runs 5 \
    "$runner add bench item" "$runner list > /dev/null"
done
