#!/usr/bin/env bash
# `orvane-runner add` of two builds side by side, in fresh processes, on
# folders of both shapes bench/shaped_folder.py writes, at 600,000 (100,000
# tasks) and 1,000,000 facts: with the checkpoint warm, after eight adds
# since it was written, and with none. On a machine other work shares, one
# build timed after the other measures the load as much as the change: the
# two take turns, ROUNDS rounds of RUNS runs each, and every line gives
# the median of the rounds' medians (wall), the mean CPU time (user and
# system, all threads), the peak (/usr/bin/time) and the way the open went
# (ORVANE_OPEN_REPORT). Each build's listing of each folder is checked
# byte for byte against the other's and against one folded from the
# journal alone.
#   bench/add_before_after.sh BEFORE_BIN AFTER_BIN [facts...]
# shellcheck source=bench/before_after_lib.sh
source "$(dirname "$0")/before_after_lib.sh"

printf '%-8s %8s %-16s | %-26s | %-26s | %s\n' shape facts case "before: ms, CPU ms, MB" "after: ms, CPU ms, MB" "open path (after)"
for n in "${sizes[@]}"; do
  for shape in ${SHAPES:-ordered merged}; do
    shaped_folder "$n" "$shape"
    sh -c "$reset"
    # Both builds list the folder as its journal folds.
    XDG_CACHE_HOME="$cold" ORVANE_DATA_DIR="$dir/base" "$after" list >"$work/journal.out"
    settle
    rm -rf "$cold"
    for b in before after; do
      ORVANE_DATA_DIR="$dir/base" "${bin[$b]}" list >/dev/null  # its checkpoint
      settle
      ORVANE_DATA_DIR="$dir/base" "${bin[$b]}" list >"$work/ckpt.out"
      cmp -s "$work/journal.out" "$work/ckpt.out" || { echo "$shape $n: $b lists otherwise than the journal folds" >&2; exit 1; }
    done
    ORVANE_DATA_DIR="$run" "$after" list >/dev/null
    settle
    # An open that digests copied files writes its checkpoint again, so each
    # warm run gets back the checkpoints made here along with the folder.
    rm -rf "$work/warm_cache" && cp -a "$XDG_CACHE_HOME" "$work/warm_cache"
    warm="$wait_writers; $reset && rm -rf $XDG_CACHE_HOME && cp -a $work/warm_cache $XDG_CACHE_HOME"

    for case in warm after-adds none; do
      declare -A line=()
      : >"$work/r.before"
      : >"$work/r.after"
      for ((r = 0; r < rounds; r++)); do
        for name in before after; do
          b=${bin[$name]}
          case $case in
            warm) round "$warm" "env ORVANE_DATA_DIR=$run $b add bench item" >>"$work/r.$name" ;;
            after-adds)
              sh -c "$warm"
              for i in 1 2 3 4 5 6 7 8; do ORVANE_DATA_DIR="$run" "$b" add "added $i" >/dev/null; done
              settle
              round "true" "env ORVANE_DATA_DIR=$run $b add bench item" >>"$work/r.$name" ;;
            none)
              XDG_CACHE_HOME="$cold" round "while pgrep -f -- '^$b ' >/dev/null; do sleep 0.1; done; rm -rf $cold && $reset" \
                "env ORVANE_DATA_DIR=$run $b add bench item" >>"$work/r.$name"
              settle ;;
          esac
        done
      done
      for name in before after; do
        b=${bin[$name]}
        sh -c "$warm"
        if [[ $case == after-adds ]]; then
          for i in 1 2 3 4 5 6 7 8; do ORVANE_DATA_DIR="$run" "$b" add "added $i" >/dev/null; done
          settle
        fi
        if [[ $case == none ]]; then
          mb=$(no_checkpoint peak env ORVANE_DATA_DIR="$run" "$b" add bench item)
        else
          mb=$(peak env ORVANE_DATA_DIR="$run" "$b" add bench item)
        fi
        read -r ms cpu < <(summary <"$work/r.$name")
        line[$name]="$ms, $cpu, $mb"
      done
      sh -c "$warm"
      if [[ $case == none ]]; then
        path=$(no_checkpoint how env ORVANE_DATA_DIR="$run" "$after" add bench item)
      else
        [[ $case == after-adds ]] && for i in 1 2 3 4 5 6 7 8; do ORVANE_DATA_DIR="$run" "$after" add "added $i" >/dev/null; done
        settle
        path=$(how env ORVANE_DATA_DIR="$run" "$after" add bench item)
      fi
      settle
      printf '%-8s %8s %-16s | %-26s | %-26s | %s\n' "$shape" "$facts" "$case" "${line[before]}" "${line[after]}" "$path"
      unset line
    done
    rm -rf "$dir"
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
