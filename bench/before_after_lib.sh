# Shared by the before/after benches (sourced; it sets -euo pipefail): the
# two builds, the sizes, the rounds, a scratch folder and the timing helpers.
set -euo pipefail
(($# >= 2)) || { echo "usage: $0 BEFORE_BIN AFTER_BIN [facts...]" >&2; exit 2; }
declare -A bin=([before]=$(realpath "$1/orvane-runner") [after]=$(realpath "$2/orvane-runner"))
before=${bin[before]}
after=${bin[after]}
shift 2
sizes=("$@")
((${#sizes[@]})) || sizes=(600000 1000000)
rounds=${ROUNDS:-3}
runs=${RUNS:-8}
here=$(cd "$(dirname "$0")" && pwd)
for tool in hyperfine /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
cold="$work/cold"  # a cache with no checkpoint in it
# cache_of before|after: a build's own cache, where two builds' checkpoint
# formats differ (each refuses the other's).
cache_of() { echo "$work/cache.$1"; }

# The checkpoint writer runs in a child after a command ends: waited for,
# so no run competes with it for the cores.
wait_writers="while pgrep -f -- '^($before|$after) ' >/dev/null; do sleep 0.1; done"
settle() { sh -c "$wait_writers"; }
# no_checkpoint command...: the command on an empty cache, its checkpoint
# writer waited for and that cache removed again.
no_checkpoint() { rm -rf "$cold"; XDG_CACHE_HOME="$cold" "$@"; settle; rm -rf "$cold"; }
peak() { /usr/bin/time -o "$work/peak" -f %M "$@" >/dev/null 2>&1; echo "$(($(tail -1 "$work/peak") / 1024))"; }
how() { ORVANE_OPEN_REPORT=1 "$@" 2>&1 >/dev/null | grep '^open:' | sed 's/^open: //'; }
# round prepare command: one round's median (ms) and mean CPU (ms).
round() {
  hyperfine --style none --warmup 1 --runs "$runs" --prepare "$1" --export-json "$work/t.json" "$2" >/dev/null 2>&1
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.1f %.1f" % (1000*r["median"], 1000*(r["user"]+r["system"])))' "$work/t.json"
}
# summary lines: the median of the medians and the mean CPU.
summary() { python3 -c 'import sys,statistics as s; r=[l.split() for l in sys.stdin if l.strip()]; print("%.1f %.1f" % (s.median(float(a) for a,_ in r), s.mean(float(b) for _,b in r)))'; }
# listed_as_folded dir what: the newer build's listing of the folder with
# its checkpoint, against one folded from the journal alone.
listed_as_folded() {
  XDG_CACHE_HOME="$cold" ORVANE_DATA_DIR="$1" "$after" list >"$work/journal.out"
  settle
  rm -rf "$cold"
  ORVANE_DATA_DIR="$1" "$after" list >"$work/ckpt.out"
  cmp -s "$work/journal.out" "$work/ckpt.out" || { echo "$2: the listing differs from the journal's fold" >&2; exit 1; }
}
# shaped_folder facts shape: the folder's base copy in $dir/base with about
# that many facts ($facts), the copy each run works on ($run) and the
# command that makes that copy afresh ($reset).
shaped_folder() {
  dir="$work/$2$1"
  ORVANE_DATA_DIR="$dir/base" "$after" add seed >/dev/null
  facts=$(python3 "$here/shaped_folder.py" "$dir/base" "$1" "$2")
  rm -rf "$XDG_CACHE_HOME" "$(cache_of before)" "$(cache_of after)"
  run="$dir/run"
  reset="rm -rf $run && cp -a $dir/base $run && sync"
}
