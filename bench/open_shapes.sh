#!/usr/bin/env bash
# `orvane-runner add` and `list` in fresh processes on folders of the
# shapes bench/shaped_folder.py writes (one device's file with ids in time
# order; several devices' files with ids out of time order, tied ordering
# keys, archived tasks and the runner's own file in the middle; the first
# again with the long keys older runners wrote; SHAPES picks some), at 600,000
# (100,000 tasks) and 1,000,000 facts: hyperfine medians, peaks
# (/usr/bin/time) and the way each open went (ORVANE_OPEN_REPORT), with the
# checkpoint warm, after eight adds since it was written, and with none.
# Every listing is checked byte for byte against one folded from the
# journal alone. Beside them, the peer's `task add` and `task list` on the
# ordered shape's tasks (PEER=0 leaves the peer out; it is installed when
# missing, as bench/peer_add_list.sh does).
#   bench/open_shapes.sh [build/bin] [facts...]
set -euo pipefail
bin=${1:-build/bin}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(600000 1000000)
runs=${RUNS:-10}
here=$(cd "$(dirname "$0")" && pwd)
runner=$(realpath "$bin/orvane-runner")
peer=${PEER:-1}
if ((peer)); then
  source "$here/peer_lib.sh"
  peer_need hyperfine /usr/bin/time
fi
for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
cold="$work/cold"  # a cache with no checkpoint in it

# The checkpoint writer runs in a child after a command ends: waited for,
# so no run competes with it for the cores.
wait_writer="while pgrep -f -- \"^$runner\" >/dev/null; do sleep 0.1; done"
settle() { sh -c "$wait_writer"; }
median() { python3 -c 'import json,sys; print("%.1f" % (1000 * json.load(open(sys.argv[1]))["results"][0]["median"]))' "$1"; }
peak() { /usr/bin/time -o "$work/peak" -f %M "$@" >/dev/null 2>&1; echo "$(($(tail -1 "$work/peak") / 1024))"; }
how() { ORVANE_OPEN_REPORT=1 "$@" 2>&1 >/dev/null | grep '^open:' | sed 's/^open: //'; }
timed() {  # name prepare command
  hyperfine -N --style none --warmup 1 --runs "$runs" --prepare "$2" --export-json "$work/t.json" "$3" >/dev/null 2>&1 ||
    hyperfine --style none --warmup 1 --runs "$runs" --prepare "$2" --export-json "$work/t.json" "$3" >/dev/null
  median "$work/t.json"
}
same_listing() {  # dir what
  XDG_CACHE_HOME="$cold" ORVANE_DATA_DIR="$1" "$runner" list >"$work/journal.out"
  settle  # its checkpoint is written after the listing, into $cold
  rm -rf "$cold"
  ORVANE_DATA_DIR="$1" "$runner" list >"$work/ckpt.out"
  cmp -s "$work/journal.out" "$work/ckpt.out" || { echo "$2: the listing differs from the journal's fold" >&2; exit 1; }
  settle
}

printf '%-8s %9s | %-22s %8s %8s | %-34s\n' shape facts case add_ms list_ms "peak add/list MB, open path (add)"
for n in "${sizes[@]}"; do
  for shape in ${SHAPES:-ordered merged longkeys}; do
    dir="$work/$shape$n"
    ORVANE_DATA_DIR="$dir/base" "$runner" add seed >/dev/null
    tasks_json=
    ((peer)) && [[ $shape == ordered ]] && tasks_json="$dir/tasks.json"
    facts=$(PEER_TASKS="$tasks_json" python3 "$here/shaped_folder.py" "$dir/base" "$n" "$shape")
    rm -rf "$XDG_CACHE_HOME"
    run="$dir/run"
    reset="rm -rf $run && cp -a $dir/base $run && sync"
    sh -c "$reset"
    # Checkpoints of both folders, then the listing against the journal's.
    ORVANE_DATA_DIR="$dir/base" "$runner" list >/dev/null
    ORVANE_DATA_DIR="$run" "$runner" list >/dev/null
    settle
    same_listing "$dir/base" "$shape $n"
    rows=$(ORVANE_DATA_DIR="$dir/base" "$runner" list | wc -l)
    # An open that digests copied files writes its checkpoint again, so each
    # warm run gets back the checkpoints made here along with the folder.
    rm -rf "$work/warm_cache" && cp -a "$XDG_CACHE_HOME" "$work/warm_cache"
    warm="$wait_writer; $reset && rm -rf $XDG_CACHE_HOME && cp -a $work/warm_cache $XDG_CACHE_HOME"

    # Warm: every add on a fresh copy of the folder its checkpoint covers
    # (a copy: every file is digested, none taken by its stat).
    add=$(timed add "$warm" "env ORVANE_DATA_DIR=$run $runner add bench item")
    list=$(timed list "true" "env ORVANE_DATA_DIR=$dir/base $runner list")
    sh -c "$warm"
    pa=$(peak env ORVANE_DATA_DIR="$run" "$runner" add bench item)
    pl=$(peak env ORVANE_DATA_DIR="$dir/base" "$runner" list)
    sh -c "$warm"
    path=$(how env ORVANE_DATA_DIR="$run" "$runner" add bench item)
    printf '%-8s %9s | %-22s %8s %8s | %s / %s, %s\n' "$shape" "$facts" "checkpoint warm" "$add" "$list" "$pa" "$pl" "$path"

    # After adds: the checkpoint written, then eight adds into the
    # runner's own file, which other devices' files follow when merged.
    sh -c "$warm"
    for i in 1 2 3 4 5 6 7 8; do ORVANE_DATA_DIR="$run" "$runner" add "added $i" >/dev/null; done
    settle
    add=$(timed add "true" "env ORVANE_DATA_DIR=$run $runner add bench item")
    list=$(timed list "true" "env ORVANE_DATA_DIR=$run $runner list")
    same_listing "$run" "$shape $n after adds"
    pa=$(peak env ORVANE_DATA_DIR="$run" "$runner" add bench item)
    pl=$(peak env ORVANE_DATA_DIR="$run" "$runner" list)
    path=$(how env ORVANE_DATA_DIR="$run" "$runner" add bench item)
    settle
    printf '%-8s %9s | %-22s %8s %8s | %s / %s, %s\n' "$shape" "$facts" "after adds" "$add" "$list" "$pa" "$pl" "$path"

    # No checkpoint: the first open after a sync brought new facts.
    nockpt="$wait_writer; rm -rf $cold"
    add=$(XDG_CACHE_HOME="$cold" timed add "$nockpt && $reset" "env ORVANE_DATA_DIR=$run $runner add bench item")
    settle
    list=$(XDG_CACHE_HOME="$cold" timed list "$nockpt" "env ORVANE_DATA_DIR=$dir/base $runner list")
    settle
    sh -c "$nockpt && $reset"
    pa=$(XDG_CACHE_HOME="$cold" peak env ORVANE_DATA_DIR="$run" "$runner" add bench item)
    settle
    rm -rf "$cold"
    pl=$(XDG_CACHE_HOME="$cold" peak env ORVANE_DATA_DIR="$dir/base" "$runner" list)
    settle
    rm -rf "$cold"
    path=$(XDG_CACHE_HOME="$cold" how env ORVANE_DATA_DIR="$run" "$runner" add bench item)
    settle
    rm -rf "$cold"
    printf '%-8s %9s | %-22s %8s %8s | %s / %s, %s\n' "$shape" "$facts" "no checkpoint" "$add" "$list" "$pa" "$pl" "$path"
    echo "         ($rows rows listed, byte for byte the journal's fold)"
    if [[ -n $tasks_json ]]; then
      # The peer on the same tasks: each add on a fresh copy of its data.
      peer_folder "$dir/peer" "$tasks_json"
      rc="$dir/peer/taskrc" data="$dir/peer/task-run"
      preset="rm -rf $data && cp -a $dir/peer/task $data && sync"
      add=$(timed add "$preset" "env TASKRC=$rc task rc.data.location=$data add bench item")
      list=$(timed list "true" "env TASKRC=$rc task list")
      sh -c "$preset"
      pa=$(peak env TASKRC="$rc" task rc.data.location="$data" add bench item)
      pl=$(peak env TASKRC="$rc" task list)
      listed=$(TASKRC="$rc" task list 2>/dev/null | grep -ci pending || true)
      printf '%-8s %9s | %-22s %8s %8s | %s / %s\n' peer "$facts" "the same tasks" "$add" "$list" "$pa" "$pl"
      echo "         ($listed tasks listed by the peer)"
    fi
    rm -rf "$dir"
  done
done
