#!/usr/bin/env bash
# bench/mcp_whats_next.sh for two builds in turns, ROUNDS rounds (3 by
# default), each line marked with its build, the load beside each run.
#   bench/mcp_whats_next_before_after.sh BEFORE_BIN AFTER_BIN [calls]
set -euo pipefail
(($# >= 2)) || { echo "usage: $0 BEFORE_BIN AFTER_BIN [calls]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
for round in $(seq "${ROUNDS:-3}"); do
  for build in before after; do
    dir=$1
    [ "$build" = after ] && dir=$2
    echo "== round $round, $build ($(uptime | sed 's/.*load average/load average/'))"
    "$here/mcp_whats_next.sh" "$dir" "${3:-20}" | sed "s/^/$build: /"
  done
done
