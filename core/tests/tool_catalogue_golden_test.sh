#!/usr/bin/env bash
# orvane-probe catalogue against the golden transcription, byte for byte,
# and its names against the golden file's, read with jq.
set -u
probe="$1"
golden="$2"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

got=$(mktemp)
trap 'rm -f "$got"' EXIT
"$probe" catalogue > "$got" || fail "orvane-probe catalogue exited with $?"
if ! cmp "$got" "$golden"; then
  fail "catalogue differs from $golden"
  # Which entries differ, to read them against the golden file.
  for i in $(seq 0 109); do
    a=$(jq -c ".[$i]" "$got" 2>/dev/null); b=$(jq -c ".[$i]" "$golden")
    [ "$a" = "$b" ] || echo "  entry $i: $(jq -r ".[$i].name" "$golden")"
  done
fi

[ "$(jq length "$got")" = 110 ] || fail "jq length is not 110"
for c in '0 whats_next' '18 activity_feed' '48 list_items' '64 create_context_value' '102 abandon_release' '109 set_folder_access'; do
  name=$(jq -r ".[${c% *}].name" "$got")
  [ "$name" = "${c#* }" ] || fail "entry ${c% *} is $name, not ${c#* }"
done
if ! diff <("$probe" catalogue names) <(jq -r '.[].name' "$golden"); then
  fail "catalogue names differ from the golden file's"
fi

[ "$fails" = 0 ] || exit 1
echo "catalogue: byte-equal to the golden file"
