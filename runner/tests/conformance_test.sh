#!/usr/bin/env bash
# One scenario of the MCP conformance suite against serve-local. The suite
# sends no bearer, so a loopback relay adds an agent key to every request
# and passes everything else on as it came.
set -euo pipefail

RUNNER="${1:?the orvane-runner program}"
SCENARIO="${2:?a scenario of the suite}"
PEERS="$(cd "$(dirname "${BASH_SOURCE[0]}")/peers" && pwd)"
SUITE="$PEERS/node_modules/@modelcontextprotocol/conformance/dist/index.js"
[ -f "$SUITE" ] || { echo "FAIL: the conformance suite is not installed (scripts/install-deps)" >&2; exit 1; }
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-conformance.XXXXXX")"
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$WORK/serve.log" >&2 || true
  exit 1
}
export HOME="$WORK/home" ORVANE_DATA_DIR="$WORK/data"
mkdir -p "$HOME"

KEY="$("$RUNNER" mcp-keys add conformance 2>/dev/null)"
# shellcheck source=node_ports.sh
source "$(dirname "${BASH_SOURCE[0]}")/node_ports.sh"
start_on "$WORK/serve.log" "local MCP listener" "$RUNNER" serve-local --local "127.0.0.1:@PORT" > /dev/null ||
  fail "serve-local did not start"
PORT="${PORTS[0]}"

node "$PEERS/bearer_relay.mjs" "http://127.0.0.1:$PORT" "$KEY" > "$WORK/relay.port" 2> "$WORK/relay.log" &
PIDS+=($!)
for _ in $(seq 1200); do [ -s "$WORK/relay.port" ] && break; sleep 0.05; done
RELAY="$(head -n 1 "$WORK/relay.port")"
[ -n "$RELAY" ] || fail "the relay did not start"

cd "$WORK"
node "$SUITE" server --url "http://127.0.0.1:$RELAY/mcp" --scenario "$SCENARIO" > "$WORK/suite.out" 2>&1 || {
  cat "$WORK/suite.out" >&2
  fail "scenario $SCENARIO"
}
cat "$WORK/suite.out"
