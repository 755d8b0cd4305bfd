#!/usr/bin/env bash
# A folder merged from three devices, each file's ids shuffled, enough
# entities for the open to sort their ids on several threads: ids alike
# up to the device part, short ids that begin others, ids that differ in
# a byte above 0x7f. Every task holds the same ordering key, so `list`
# gives them in id order: each id once, in the order a plain sort of the
# ids gives, folded from the journal and taken from the checkpoint.
set -euo pipefail

RUNNER="$(readlink -f "${1:?the orvane-runner program}")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-merged.XXXXXX")"
# A checkpoint writer may still be at work in it: a second try once it is done.
trap 'rm -rf "$WORK" 2>/dev/null || { sleep 2; rm -rf "$WORK"; }' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache" ORVANE_DATA_DIR="$WORK/data"
mkdir -p "$HOME"

"$RUNNER" add seed > /dev/null
OWN="$(cd "$ORVANE_DATA_DIR/facts" && ls -- *.jsonl)"
python3 - "$ORVANE_DATA_DIR/facts" "$OWN" "$WORK/want" <<'PY'
import json, os, random, sys
facts, own, want = sys.argv[1:]
tail = own[8:-6]
rng = random.Random(12)
devs = [prefix + tail for prefix in ("00000000", "77777777", "ffffffff")]
ids = []
for i in range(3000):
    ts = 1700000000000 + i // 2
    for dev in devs:
        ids.append("%08x-%04x-%04x-%s-%s" % (ts >> 16, ts & 0xffff, 0x8000 | (i % 2), dev[:4], tail[-12:]))
for i in range(300):
    ids += ["t%d" % i, "t\u00e9%d" % i, "t\u00ff%d" % i]
rng.shuffle(ids)
for d, dev in enumerate(devs):
    with open(os.path.join(facts, dev + ".jsonl"), "w", encoding="utf-8") as out:
        seq = 0
        for e in ids[d::3]:
            for a, v in (("kind", "item"), ("type", "task"), ("title", "m"), ("status", "ready"), ("order/inbox", "a0")):
                seq += 1
                out.write(json.dumps({"seq": seq, "dev": dev, "ts": 1700000000000, "e": e, "a": a, "v": v,
                                      "by": "access_point:" + dev}, separators=(",", ":"), ensure_ascii=False) + "\n")
# Code point order is the order of the ids' UTF-8 bytes.
with open(want, "w", encoding="utf-8") as out:
    out.write("\n".join(sorted(ids)) + "\n")
PY

listed() {  # WHAT: the merged tasks' ids as `list` gives them, against the sorted ids
  "$RUNNER" list | awk '$3 == "m" { print $1 }' > "$WORK/got"
  cmp -s "$WORK/got" "$WORK/want" || fail "$1: $(wc -l < "$WORK/got") ids listed, not the $(wc -l < "$WORK/want") in id order"
}
opened() { ORVANE_OPEN_REPORT=1 "$RUNNER" list 2>&1 > /dev/null | grep '^open: '; }

case "$(opened)" in "open: journal"*) ;; *) fail "first open: $(opened)" ;; esac
listed "from the journal"
# The checkpoint is written by a child once a listing is done.
for _ in $(seq 600); do
  case "$(opened)" in "open: checkpoint tables"*) break ;; esac
  sleep 0.1
done
case "$(opened)" in "open: checkpoint tables"*) ;; *) fail "no checkpoint taken: $(opened)" ;; esac
listed "from the checkpoint"
