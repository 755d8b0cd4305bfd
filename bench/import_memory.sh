#!/usr/bin/env bash
# Peak memory (maximum resident set, /usr/bin/time) of whole `import`
# processes into fresh data folders: a file past the 8 MiB limit (refused
# before it is read), a file of dense small entries just under it, and one
# of a single entry whose description is almost the whole file.
# The dense file's 100,000 entries land in one list (their ordering keys
# stay at most five characters long) and become 900,000 facts, a journal of
# ~190 MB: the import holds them all in the store's log until its one
# append, so it peaks far above the file's own size (~190 MB here, the log
# and the parsed file; once ~450 MB, when the keys grew to 1,600
# characters and the append waited on a second copy of the facts). After
# the dense import, `list` of the folder it made is measured too: what any
# later command holds of those facts, beside what the import held.
#   bench/import_memory.sh [build/bin]
set -euo pipefail
bin=${1:-build/bin}
runner=$(realpath "$bin/orvane-runner")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
limit = 8 << 20

def write(name, doc):
    with open(f"{work}/{name}", "w") as f:
        json.dump(doc, f)

def dense(count):
    items = [{"title": f"task number {i} of the bench", "priority": "low", "tags": ["bench"]} for i in range(count)]
    return {"format": "orvane-import/1", "lists": [{"name": "Bench", "color": "", "items": items}]}

# Entries of ~75 bytes: as many as fit under the limit.
count = 100000
while len(json.dumps(dense(count))) < limit - 100000:
    count += 5000
write("dense.json", dense(count))
write("text.json", {"format": "orvane-import/1", "lists": [
    {"name": "Bench", "color": "", "items": [{"title": "t", "description": "x" * (limit - 1000)}]}]})
with open(f"{work}/past.json", "w") as f:
    f.write('{"format":"orvane-import/1","lists":[{"name":"B","color":"","items":[{"title":"t","description":"')
    f.write("x" * (100 << 20))
    f.write('"}]}]}')
PY

for name in past dense text; do
  file="$work/$name.json"
  rm -rf "$work/data"
  set +e
  ORVANE_DATA_DIR="$work/data" XDG_CACHE_HOME="$work/cache" \
    /usr/bin/time -f "%M %e" -o "$work/time" "$runner" import "$file" > "$work/out" 2> "$work/err"
  rc=$?
  set -e
  read -r kb seconds < <(tail -n 1 "$work/time")
  printf '%-6s %6d KiB file  exit %d  peak %7d KiB (%5.1f x the file)  %5.2f s  %s\n' "$name" \
    "$(( $(stat -c %s "$file") / 1024 ))" "$rc" "$kb" "$(echo "$kb * 1024 / $(stat -c %s "$file")" | bc -l)" \
    "$seconds" "$(head -c 100 "$work/out" "$work/err" 2>/dev/null | tr '\n' ' ' | sed 's/==> [^ ]* <== //g')"
done

# The folder the dense import made, opened by `list` twice: the first open
# folds the journal and writes the checkpoint, the second reads it.
rm -rf "$work/data" "$work/cache"
ORVANE_DATA_DIR="$work/data" XDG_CACHE_HOME="$work/cache" "$runner" import "$work/dense.json" > /dev/null
for open in journal checkpoint; do
  ORVANE_DATA_DIR="$work/data" XDG_CACHE_HOME="$work/cache" \
    /usr/bin/time -f "%M %e" -o "$work/time" "$runner" list > /dev/null
  read -r kb seconds < <(tail -n 1 "$work/time")
  printf 'list of the dense import (%s)  peak %7d KiB  %5.2f s\n' "$open" "$kb" "$seconds"
  sleep 2  # the checkpoint is written by a child after the first list
done
