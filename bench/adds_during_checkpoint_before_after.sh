#!/usr/bin/env bash
# Adds that keep coming while the checkpoint is written again, of two
# builds in turns, in fresh processes, on the folders bench/shaped_folder.py
# writes (1,000,000 facts unless told). Each round makes a fresh copy of
# the folder with the build's checkpoint of it, settled, puts a peer's
# file of about 1.5 MiB beside it (as a sync brings), and runs ADDS adds
# one after another: the first parses that file and starts the
# checkpoint's writer, the others run while it reads the runner's file
# and after it renamed the new checkpoint. Each line tells, over the
# rounds, how many adds after the first digested a journal file, the
# bytes they digested, the median add (ms) and the checkpoints written
# meanwhile; the listing after is checked against one folded from the
# journal alone.
#   bench/adds_during_checkpoint_before_after.sh BEFORE_BIN AFTER_BIN [facts...]
# shellcheck source=bench/before_after_lib.sh
source "$(dirname "$0")/before_after_lib.sh"
((${#sizes[@]} == 2)) && [[ ${sizes[0]} == 600000 ]] && sizes=(1000000)
adds=${ADDS:-40}

printf '%-8s %8s %-7s | %-16s %-12s %-8s %s\n' shape facts build "adds digesting" "bytes" "add ms" "checkpoints"
for n in "${sizes[@]}"; do
  for shape in ${SHAPES:-ordered merged}; do
    shaped_folder "$n" "$shape"
    declare -A digesting=() bytes=() times=() written=()
    for ((r = 0; r < rounds; r++)); do
      for name in before after; do
        b=${bin[$name]}
        settle
        sh -c "$reset"
        rm -rf "$XDG_CACHE_HOME"
        ORVANE_DATA_DIR="$run" "$b" list >/dev/null
        settle
        python3 - "$run/facts/zzzz-peer.jsonl" <<'PY'
import json, sys
with open(sys.argv[1], "w") as out:
    for i in range(8000):
        out.write(json.dumps({"seq": i + 1, "dev": "zzzz-peer", "ts": 1700000000000 + i, "e": "item-peer-%d" % i,
                              "a": "title", "v": "a title a peer wrote, number %d" % i, "by": "access_point:zzzz-peer"},
                             separators=(",", ":")) + "\n")
PY
        sleep 0.2
        ck=$(ls "$XDG_CACHE_HOME"/orvane/*.ckpt)
        seen_ck=$(stat -c '%i %Y' "$ck")
        count=0
        for ((i = 0; i < adds; i++)); do
          start=$(date +%s%N)
          got=$(ORVANE_OPEN_REPORT=1 ORVANE_DATA_DIR="$run" "$b" add "added while written $i" 2>&1 >/dev/null | grep '^open:')
          end=$(date +%s%N)
          now_ck=$(stat -c '%i %Y' "$ck" 2>/dev/null || true)
          [[ $now_ck != "$seen_ck" ]] && { count=$((count + 1)); seen_ck=$now_ck; }
          ((i == 0)) && continue
          d=$(echo "$got" | grep -o '[0-9]* digested$' | cut -d' ' -f1)
          ((d > 0)) && digesting[$name]=$((${digesting[$name]:-0} + 1))
          bytes[$name]=$((${bytes[$name]:-0} + d))
          times[$name]+="$(((end - start) / 1000)) "
        done
        written[$name]=$((${written[$name]:-0} + count))
      done
    done
    settle
    listed_as_folded "$run" "$shape $n"
    for name in before after; do
      ms=$(echo "${times[$name]}" | python3 -c 'import sys,statistics as s; print("%.1f" % (s.median(int(x) for x in sys.stdin.read().split()) / 1000))')
      printf '%-8s %8s %-7s | %-16s %-12s %-8s %s\n' "$shape" "$facts" "$name" "${digesting[$name]:-0} of $((rounds * (adds - 1)))" \
        "${bytes[$name]:-0}" "$ms" "${written[$name]}"
    done
    unset digesting bytes times written
    rm -rf "$dir"
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
