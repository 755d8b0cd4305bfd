#!/usr/bin/env bash
# The first `orvane-runner add` after a serving node's writes, of two
# builds in turns, in fresh processes, on folders of the shapes
# bench/shaped_folder.py writes (at 600,000 and 1,000,000 facts unless
# told). The node (serve-local) writes as the runner's own device, so its
# group-committed writes go to a file the checkpoint covers (the one big
# file of the ordered shape; a few hundred lines among others' files in
# the merged one): each run makes a fresh copy of the folder, lets the
# build write its checkpoint of it, starts the node, makes WRITES
# create_item calls through HTTP, kills the node and times the `add` after
# it. Each line gives the median of the rounds' medians (wall) and the
# mean CPU (user and system, all threads), and the way each build's open
# went (ORVANE_OPEN_REPORT); the listing after is checked against one
# folded from the journal alone.
#   bench/node_writes_before_after.sh BEFORE_BIN AFTER_BIN [facts...]
# shellcheck source=bench/before_after_lib.sh
source "$(dirname "$0")/before_after_lib.sh"
writes=${WRITES:-5}
probe=$(dirname "$after")/orvane-probe

# runner/tests/node_writes.py: serve-local on a folder, create_item calls
# through HTTP by the folder's agent key, then a kill -9.
node_writes="python3 $here/../runner/tests/node_writes.py $work"
printf '%-8s %8s | %-18s | %-18s | %s\n' shape facts "before: ms, CPU ms" "after: ms, CPU ms" "open path (before; after)"
for n in "${sizes[@]}"; do
  for shape in ${SHAPES:-ordered merged}; do
    shaped_folder "$n" "$shape"
    # prep.sh BUILD: a fresh copy of the folder, the build's checkpoint of it
    # (written by the child a listing leaves, then settled), then the node's writes.
    cat >"$work/prep.sh" <<EOS
set -euo pipefail
$wait_writers
$reset
rm -rf "\$XDG_CACHE_HOME"
ORVANE_DATA_DIR=$run "\$1" list >/dev/null
$wait_writers
sleep 0.2
$node_writes "\$1" "$probe" $run --key "\$(cat $dir/bench.key)" \$(seq -f 'written-by-the-node-%g' $writes)
EOS
    base="$dir/base"
    # The node writes as the runner's own device: the one whose access
    # point its first add declared. Its first run gives the folder an agent
    # participant and its key.
    python3 - "$base" <<'PY'
import json, os, sys
data = sys.argv[1]
facts = os.path.join(data, "facts")
for f in sorted(os.listdir(facts)):
    if f.endswith(".jsonl"):
        for l in open(os.path.join(facts, f), encoding="utf-8"):
            fact = json.loads(l.lstrip("\t"))
            if fact["e"].startswith("access_point:") and fact["a"] == "kind":
                open(os.path.join(data, "local-mcp.id"), "w").write(fact["dev"])
                sys.exit(0)
sys.exit("no access point of the runner's own")
PY
    $node_writes "$after" "$probe" "$base" --new-key first >"$dir/bench.key"
    : >"$work/r.before"
    : >"$work/r.after"
    for ((r = 0; r < rounds; r++)); do
      for name in before after; do
        b=${bin[$name]}
        round "bash $work/prep.sh $b" "env ORVANE_DATA_DIR=$run $b add bench item" >>"$work/r.$name"
      done
    done
    declare -A line=() path=()
    for name in before after; do
      read -r ms cpu < <(summary <"$work/r.$name")
      line[$name]="$ms, $cpu"
      b=${bin[$name]}
      bash "$work/prep.sh" "$b"
      path[$name]=$(how env ORVANE_DATA_DIR="$run" "$b" add bench item | sed 's/^checkpoint tables[^,]*, //')
    done
    settle
    listed_as_folded "$run" "$shape $n"
    grep -q "written-by-the-node" "$work/ckpt.out" || { echo "$shape $n: the node's writes are not listed" >&2; exit 1; }
    printf '%-8s %8s | %-18s | %-18s | %s; %s\n' "$shape" "$facts" "${line[before]}" "${line[after]}" "${path[before]}" "${path[after]}"
    unset line path
    rm -rf "$dir"
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
