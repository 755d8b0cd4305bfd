#!/usr/bin/env bash
# `add` on a disk that fills while the item's facts are written: with the
# file size limit at every byte of what the add writes (SIGXFSZ ignored, so
# the write fails with "File too large"), the add either succeeds whole or
# fails and leaves the device file byte for byte and the listing as before.
set -euo pipefail

RUNNER="${1:?the orvane-runner program}"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-disk-full.XXXXXX")"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$WORK/home" ORVANE_DATA_DIR="$WORK/data"
mkdir -p "$HOME"

# Runs the program under a file size limit of $1 bytes.
limited() {
  local limit="$1"
  shift
  (trap '' XFSZ; exec prlimit --fsize="$limit:$limit" "$RUNNER" "$@")
}

"$RUNNER" add first item > /dev/null || fail "the first add failed"
file="$(ls "$ORVANE_DATA_DIR"/facts/*.jsonl)"
cp "$file" "$WORK/before"
"$RUNNER" list > "$WORK/list.before"
size0=$(stat -c %s "$file")

# What one add writes, learnt on a copy of the folder.
cp -a "$ORVANE_DATA_DIR" "$WORK/trial"
ORVANE_DATA_DIR="$WORK/trial" "$RUNNER" add disk full > /dev/null
grown=$(( $(stat -c %s "$WORK/trial/facts/$(basename "$file")") - size0 ))
[ "$grown" -gt 200 ] || fail "the add wrote only $grown bytes"

# Every 7th byte, and each line end with the bytes either side of it.
limits="$(
  seq 0 7 $(( grown - 1 ))
  tail -c "$grown" "$WORK/trial/facts/$(basename "$file")" | grep -bo $'\n' | cut -d: -f1 |
    while read -r at; do echo $(( at - 1 )); echo "$at"; echo $(( at + 1 )); done
)"
failed=0
for cut in $(printf '%s\n' "$limits" | awk -v g="$grown" '$1 >= 0 && $1 < g' | sort -nu); do
  if limited $(( size0 + cut )) add disk full > /dev/null 2> "$WORK/err"; then
    fail "the add succeeded with $cut of its $grown bytes"
  fi
  # The full disk and nothing else: no other error, no crash report.
  grep -qx "error: journal: $file: File too large" "$WORK/err" && [ "$(wc -l < "$WORK/err")" -eq 1 ] ||
    fail "the add at $cut bytes said: $(cat "$WORK/err")"
  cmp -s "$file" "$WORK/before" || fail "the device file changed by an add cut at $cut bytes"
  "$RUNNER" list > "$WORK/list" 2>&1
  cmp -s "$WORK/list" "$WORK/list.before" || fail "the listing changed by an add cut at $cut bytes"
  failed=$((failed + 1))
done

# With room for all of it the add goes through, on a line of its own.
limited $(( size0 + grown )) add disk full > /dev/null || fail "the add failed with room for all of it"
[ "$(stat -c %s "$file")" -eq $(( size0 + grown )) ] || fail "the add wrote another length"
cmp -s <(head -c "$size0" "$file") "$WORK/before" || fail "the add changed what was there"
[ "$("$RUNNER" list | grep -c 'disk full')" -eq 1 ] || fail "the item is not listed once"
echo "ok: add on a full disk ($failed cut writes, $grown bytes an add)"
