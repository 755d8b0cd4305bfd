#!/usr/bin/env bash
# The command line's help words: the usage on stderr, exit 2, nothing written.
set -euo pipefail

RUNNER="$(readlink -f "${1:?the orvane-runner program}")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-usage.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache" ORVANE_DATA_DIR="$WORK/d"
mkdir -p "$HOME"

for form in "--help" "add" "add --help" "add -h"; do
  set +e
  # shellcheck disable=SC2086
  "$RUNNER" $form > "$WORK/out" 2> "$WORK/err"
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "$form: exit $rc"
  [ ! -s "$WORK/out" ] || fail "$form: printed $(cat "$WORK/out")"
  grep -q '^usage: orvane-runner ' "$WORK/err" || fail "$form: no usage ($(cat "$WORK/err"))"
  [ -z "$(cat "$WORK"/d/facts/*.jsonl 2>/dev/null)" ] || fail "$form: wrote facts"
done

# A title that merely contains the word is still a title.
"$RUNNER" add read the --help page > "$WORK/out"
"$RUNNER" list | grep -q "read the --help page" || fail "title with --help not listed"
echo "ok"
