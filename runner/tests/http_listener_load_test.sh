#!/usr/bin/env bash
# The HTTP node's listener module where the kernel refuses to run code from
# memory files (vm.memfd_noexec=2, set in a PID namespace of the test's
# own): `serve-local` loads it from an unnamed file in the data folder, and
# where that folder cannot hold code either it fails with both reasons.
# Needs the rights to make namespaces; without them it is skipped (77).
set -euo pipefail

RUNNER="${1:?the orvane-runner program}"
unshare -p -f -m --mount-proc true 2> /dev/null || { echo "no namespaces here: skipped"; exit 77; }
[ -e /proc/sys/vm/memfd_noexec ] || { echo "this kernel has no vm.memfd_noexec: skipped"; exit 77; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-listener-load.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export WORK RUNNER HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$HOME"
unset ORVANE_MCP_PUBLIC_URL WATCHDOG_USEC NOTIFY_SOCKET

unshare -p -f -m --mount-proc bash -euo pipefail -c '
  fail() { echo "FAIL: $*" >&2; exit 1; }
  PIDS=()
  trap "kill -9 \${PIDS[*]} 2> /dev/null || true" EXIT
  source "$0"
  echo 2 > /proc/sys/vm/memfd_noexec

  export ORVANE_DATA_DIR="$WORK/data"
  start_on "$WORK/node.err" "listener http://" "$RUNNER" serve-local --local "127.0.0.1:@PORT" ||
    fail "serve-local did not start: $(cat "$WORK/node.err")"
  health="$(curl -sS "http://127.0.0.1:${PORTS[0]}/health")"
  case "$health" in *"\"ok\":true"*) ;; *) fail "health: $health" ;; esac
  grep -q "^[^ ]* r-xp .* $ORVANE_DATA_DIR/.* (deleted)$" "/proc/$LAST/maps" ||
    fail "the module is not mapped from the data folder: $(grep -v "\.so" "/proc/$LAST/maps" | head -5)"
  kill "$LAST"

  # A folder on a file system that runs no code: nowhere left to load from.
  # The mount ends with the namespace.
  export ORVANE_DATA_DIR="$WORK/noexec"
  mkdir -p "$ORVANE_DATA_DIR"
  mount -t tmpfs -o noexec tmpfs "$ORVANE_DATA_DIR"
  status=0
  timeout 60 "$RUNNER" serve-local --local "127.0.0.1:$(free_port)" 2> "$WORK/refused.err" || status=$?
  [ "$status" = 1 ] || fail "exit $status: $(cat "$WORK/refused.err")"
  want="error: cannot load the HTTP listener module: Permission denied; from $ORVANE_DATA_DIR: failed to map segment from shared object"
  [ "$(cat "$WORK/refused.err")" = "$want" ] || fail "[$(cat "$WORK/refused.err")] wanted [$want]"
' "$(dirname "$0")/node_ports.sh"
echo "ok"
