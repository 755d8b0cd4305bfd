#!/usr/bin/env bash
# Whole-process timings, with hyperfine, of `orvane-runner mirror hook` for
# events that do not wait (the agent gives them 5 s; no store, no network),
# beside `--version` (the program's start alone), and of `import` of a file
# of 10,000 entries into a fresh data folder.
#   bench/runner_mirror_import.sh [build/bin]
set -euo pipefail
bin=${1:-build/bin}
runner=$(realpath "$bin/orvane-runner")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/project/a/b" "$work/data"
touch "$work/project/.orvane-mirror"
printf '{"session_id":"bench","cwd":"%s","prompt":"go on","tool_name":"Bash"}' "$work/project/a/b" > "$work/event.json"
printf '{"session_id":"bench","cwd":"%s"}' "$work" > "$work/unmarked.json"
echo "== mirror hook"
hyperfine --warmup 3 --runs 50 \
  "$runner --version" \
  "$runner mirror hook PreToolUse --data $work/data < $work/event.json" \
  "$runner mirror hook UserPromptSubmit --data $work/data < $work/event.json" \
  "$runner mirror hook SessionStart --data $work/data < $work/unmarked.json"

# 10,000 entries: 100 lists of 10 projects of 9 tasks, one sub-task each.
python3 - "$work/import.json" <<'PY'
import json, sys
lists = []
for l in range(100):
    items = []
    for p in range(10):
        tasks = [{"title": f"task {l}.{p}.{t}", "priority": "low", "tags": ["bench"],
                  "children": [] if t else [{"title": f"sub {l}.{p}"}]} for t in range(8)]
        items.append({"type": "project", "title": f"project {l}.{p}", "children": tasks})
    lists.append({"name": f"list {l}", "color": "#336699", "items": items})
json.dump({"format": "orvane-import/1", "group": "Bench", "lists": lists}, open(sys.argv[1], "w"))
PY
echo "== import of 10,000 entries"
hyperfine --runs 3 --prepare "rm -rf $work/import-data" \
  "ORVANE_DATA_DIR=$work/import-data XDG_CACHE_HOME=$work/cache $runner import $work/import.json"
