#!/usr/bin/env bash
# `orvane-runner add` of two builds side by side, in fresh processes, on a
# fresh copy (cp -a: every journal file a new inode, so none is taken by
# its stat and every covered byte is digested) of folders of the three
# shapes bench/shaped_folder.py writes, with the checkpoint warm; then the
# add after it on the same copy. The two take turns, ROUNDS rounds of RUNS
# runs each; every line gives the median of the rounds' medians (wall), the
# mean CPU time (user and system, all threads) and the way the newer
# build's open went (ORVANE_OPEN_REPORT). Each folder's listing is checked
# byte for byte against one folded from the journal alone, on the copy
# after the adds too.
#   bench/fresh_copy_before_after.sh BEFORE_BIN AFTER_BIN [facts...]
# shellcheck source=bench/before_after_lib.sh
source "$(dirname "$0")/before_after_lib.sh"

printf '%-8s %8s %-12s | %-18s | %-18s | %s\n' shape facts case "before: ms, CPU ms" "after: ms, CPU ms" "open path (after)"
for n in "${sizes[@]}"; do
  for shape in ${SHAPES:-ordered merged longkeys}; do
    shaped_folder "$n" "$shape"
    sh -c "$reset"
    # Each build's checkpoint of the copy's path, in a cache of its own.
    for b in before after; do
      XDG_CACHE_HOME=$(cache_of $b) ORVANE_DATA_DIR="$run" "${bin[$b]}" list >/dev/null
      settle
      rm -rf "$work/warm.$b" && cp -a "$(cache_of $b)" "$work/warm.$b"
    done
    XDG_CACHE_HOME=$(cache_of after) listed_as_folded "$run" "$shape $n"
    settle
    # fresh b: the copy made again and the build's cache as it was; its
    # change times past the stat's granularity, as a copy made a while ago.
    fresh() { echo "$wait_writers; $reset && rm -rf $(cache_of "$1") && cp -a $work/warm.$1 $(cache_of "$1") && sleep 0.1"; }
    for case in copy next; do
      : >"$work/r.before"
      : >"$work/r.after"
      for ((r = 0; r < rounds; r++)); do
        for name in before after; do
          b=${bin[$name]}
          XDG_CACHE_HOME=$(cache_of $name)
          case $case in
            copy) round "$(fresh $name)" "env ORVANE_DATA_DIR=$run $b add bench item" >>"$work/r.$name" ;;
            next)
              sh -c "$(fresh $name)"
              ORVANE_DATA_DIR="$run" "$b" add "first on the copy" >/dev/null
              settle
              round "$wait_writers" "env ORVANE_DATA_DIR=$run $b add bench item" >>"$work/r.$name" ;;
          esac
        done
      done
      XDG_CACHE_HOME=$(cache_of after)
      sh -c "$(fresh after)"
      if [[ $case == next ]]; then
        ORVANE_DATA_DIR="$run" "$after" add "first on the copy" >/dev/null
        settle
      fi
      path=$(how env ORVANE_DATA_DIR="$run" "$after" add bench item)
      settle
      read -r bms bcpu < <(summary <"$work/r.before")
      read -r ams acpu < <(summary <"$work/r.after")
      printf '%-8s %8s %-12s | %-18s | %-18s | %s\n' "$shape" "$facts" "$case" "$bms, $bcpu" "$ams, $acpu" "$path"
    done
    listed_as_folded "$run" "$shape $n, the copy after its adds"
    settle
    rm -rf "$dir"
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
