#!/usr/bin/env bash
# `orvane-runner sync` with nothing new, on a data folder of 100,000 items
# already in the cloud (orvane-fake-cloud standing in for Dropbox), against
# the same command with no cloud connected, which only opens the store
# and stops: the difference is what the pass itself costs. With a ticket
# share, every n-th item is made a ticket (every other one of them done,
# long ago, so the first passes archive it).
#   bench/runner_sync.sh [build/bin] [items] [n]
set -euo pipefail
bin=${1:-build/bin}
items=${2:-100000}
ticket_every=${3:-0}
runs=${RUNS:-5}
runner=$(realpath "$bin/orvane-runner")
fake=$(realpath "$bin/orvane-fake-cloud")
work=$(mktemp -d)
fake_pid=
trap '[[ -n $fake_pid ]] && kill $fake_pid 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home" ORVANE_DATA_DIR="$work/data"
mkdir -p "$HOME"

python3 - "$ORVANE_DATA_DIR" "$items" "$(dirname "$(realpath "$0")")" "$ticket_every" <<'PY'
import json, os, sys
sys.path.insert(0, sys.argv[3])
from items_folder import write_items
data, items, every = sys.argv[1], int(sys.argv[2]), int(sys.argv[4])
write_items(data, items)
if every > 0:
    with open(os.path.join(data, "facts", "bench-device.jsonl"), "a") as out:
        seq = items * 6
        for i in range(0, items, every):
            for a, v in [("type", "ticket"), ("status", "done" if (i // every) % 2 == 0 else "ready")]:
                seq += 1
                out.write(json.dumps({"seq": seq, "dev": "bench-device", "ts": 1700000000001 + i, "e": "item-%08d" % i,
                                      "a": a, "v": v, "by": "access_point:bench-device"}, separators=(",", ":")) + "\n")
PY

coproc FAKE { exec "$fake"; }
fake_pid=$FAKE_PID
read -r port <&"${FAKE[0]}"
base=http://127.0.0.1:$port
export ORVANE_DROPBOX_API_URL=$base/2 ORVANE_DROPBOX_CONTENT_URL=$base/2 \
  ORVANE_DROPBOX_TOKEN_URL=$base/oauth2/token ORVANE_DROPBOX_NOTIFY_URL=$base/2 ORVANE_DROPBOX_APP_KEY=bench

tokens='{
  "access": "token-1",
  "expires_at": 4102444800000,
  "refresh": "r",
  "account": null
}'

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ms() {
  local s e
  s=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  e=$(date +%s%N)
  echo $(((e - s) / 1000000))
}

"$runner" list >/dev/null  # the checkpoint, as after any first open
printf '%s' "$tokens" >"$ORVANE_DATA_DIR/dropbox.json"
echo "first pass (pushes the folder): $("$runner" sync)"
# Archiving goes a share of the tickets a pass: passes until one carries
# nothing, so the passes timed below have nothing new.
for _ in $(seq 40); do
  line=$("$runner" sync)
  [[ $line == *"facts 0 pushed"* && $line != *"archived rows"* ]] && break
done

rm "$ORVANE_DATA_DIR/dropbox.json"
open_only=$(for _ in $(seq "$runs"); do time_ms "$runner" sync; done | median)
printf '%s' "$tokens" >"$ORVANE_DATA_DIR/dropbox.json"
echo "nothing new: $("$runner" sync)"
with_pass=$(for _ in $(seq "$runs"); do time_ms "$runner" sync; done | median)
echo "items $items, median of $runs runs: open only (no cloud) ${open_only} ms, sync with nothing new ${with_pass} ms, the pass $((with_pass - open_only)) ms"
