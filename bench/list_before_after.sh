#!/usr/bin/env bash
# `orvane-runner list` of two builds side by side, in fresh processes, on
# folders of both shapes bench/shaped_folder.py writes, at 600,000 (100,000
# tasks) and 1,000,000 facts: with the checkpoint warm, after eight adds
# since it was written, and with none. As in bench/add_before_after.sh the
# two take turns, ROUNDS rounds of RUNS runs each, and every line gives the
# median of the rounds' medians (wall), the mean CPU time (user and
# system, all threads), the peak (/usr/bin/time) and the way the open went
# (ORVANE_OPEN_REPORT); the peak is also given per fact. Each build's
# listing of each folder in each case is checked byte for byte against
# one folded from the journal alone. Each build keeps its checkpoints in a
# cache of its own: one refuses another format's.
#   bench/list_before_after.sh BEFORE_BIN AFTER_BIN [facts...]
# shellcheck source=bench/before_after_lib.sh
source "$(dirname "$0")/before_after_lib.sh"
# journal dir: the listing of the folder folded from its journal alone.
journal_listing() {
  no_checkpoint env ORVANE_DATA_DIR="$1" "$after" list >"$work/journal.out"
}
same_listing() {  # dir name what
  XDG_CACHE_HOME="$(cache_of "$2")" ORVANE_DATA_DIR="$1" "${bin[$2]}" list >"$work/ckpt.out"
  settle
  cmp -s "$work/journal.out" "$work/ckpt.out" || { echo "$3: the listing differs from the journal's fold" >&2; exit 1; }
}

printf '%-8s %8s %-11s | %-30s | %-30s | %s\n' shape facts case "before: ms, CPU ms, MB (B/fact)" \
  "after: ms, CPU ms, MB (B/fact)" "open path (after)"
for n in "${sizes[@]}"; do
  for shape in ${SHAPES:-ordered merged}; do
    shaped_folder "$n" "$shape"
    for case in warm after-adds none; do
      sh -c "$reset"
      if [[ $case == after-adds ]]; then
        for b in before after; do  # each its checkpoint
          XDG_CACHE_HOME="$(cache_of $b)" ORVANE_DATA_DIR="$run" "${bin[$b]}" list >/dev/null
          settle
        done
        for i in 1 2 3 4 5 6 7 8; do
          XDG_CACHE_HOME="$(cache_of after)" ORVANE_DATA_DIR="$run" "$after" add "added $i" >/dev/null
        done
        settle
      fi
      journal_listing "$run"
      for b in before after; do
        # A checkpoint of its own when it writes one.
        XDG_CACHE_HOME="$(cache_of $b)" ORVANE_DATA_DIR="$run" "${bin[$b]}" list >/dev/null
        settle
        [[ $case == none ]] || same_listing "$run" "$b" "$shape $n $case $b"
      done
      declare -A line=()
      : >"$work/r.before"
      : >"$work/r.after"
      for ((r = 0; r < rounds; r++)); do
        for name in before after; do
          b=${bin[$name]}
          if [[ $case == none ]]; then
            XDG_CACHE_HOME="$cold" round "while pgrep -f -- '^$b ' >/dev/null; do sleep 0.1; done; rm -rf $cold" \
              "env ORVANE_DATA_DIR=$run $b list" >>"$work/r.$name"
            settle
          else
            round "true" "env XDG_CACHE_HOME=$(cache_of $name) ORVANE_DATA_DIR=$run $b list" >>"$work/r.$name"
          fi
        done
      done
      for name in before after; do
        b=${bin[$name]}
        if [[ $case == none ]]; then
          mb=$(no_checkpoint peak env ORVANE_DATA_DIR="$run" "$b" list)
        else
          mb=$(peak env XDG_CACHE_HOME="$(cache_of $name)" ORVANE_DATA_DIR="$run" "$b" list)
        fi
        read -r ms cpu < <(summary <"$work/r.$name")
        line[$name]="$ms, $cpu, $mb ($((mb * 1048576 / facts)))"
      done
      if [[ $case == none ]]; then
        path=$(no_checkpoint how env ORVANE_DATA_DIR="$run" "$after" list)
      else
        path=$(how env XDG_CACHE_HOME="$(cache_of after)" ORVANE_DATA_DIR="$run" "$after" list)
      fi
      settle
      printf '%-8s %8s %-11s | %-30s | %-30s | %s\n' "$shape" "$facts" "$case" "${line[before]}" "${line[after]}" "$path"
      unset line
    done
    rm -rf "$dir"
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
