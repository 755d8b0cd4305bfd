#!/usr/bin/env bash
# The document tools through orvane-probe on real data folders: folder
# grants, proposals, passages, typed properties, backlinks, search, two
# devices editing one body, the export zip, and bodies under peer changes
# that would stop or blank them.
set -u
probe="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dir="$root/a"
fails=0
fail() {
  echo "FAIL: $1"
  echo "  expected: $2"
  echo "  got:      $3"
  fails=$((fails + 1))
}
# call AS NAME JSON: the answer line ("-" for no author).
call() {
  local as="$1"
  shift
  if [ "$as" = - ]; then "$probe" tool "$dir" "$@"; else "$probe" tool "$dir" --as "$as" "$@"; fi
}
check() {  # as expected name json
  local got
  got=$(call "$1" "$3" "$4")
  [ "$got" = "$2" ] || fail "$3 $4 (as $1)" "$2" "$got"
}
contains() {  # as needle name json
  local got
  got=$(call "$1" "$3" "$4")
  case "$got" in *"$2"*) ;; *) fail "$3 $4 (as $1)" "…$2…" "$got" ;; esac
}
id_of() { sed -n 's/.*"id":"\([^"]*\)","outcome":"applied".*/\1/p'; }
put() { "$probe" store "$dir" write "$1" "$2" "$3" >/dev/null; }

put ann kind '"participant"'; put ann type '"human"'
put bot kind '"participant"'; put bot type '"agent"'
for f in r p w; do put "folder-$f" kind '"folder"'; done
put folder-r title '"Reading"'; put folder-p title '"Proposals"'; put folder-w title '"Écrits"'

invalid() { printf '{"code":"invalid_value","message":"invalid value for field “%s”: %s"}' "$1" "$2"; }
bad() { printf '{"code":"bad_args","message":"%s"}' "$1"; }

# An agent without grants reaches nothing.
check bot '{"folders":[]}' list_folders '{}'
check bot "$(invalid folders 'an agent creates a document in a folder it has access to')" \
  create_document '{"title":"t"}'
check bot "$(invalid folders 'an agent creates a document in a folder it has access to')" \
  create_document '{"title":"t","folders":["folder-w"]}'
check - "$(invalid access 'no access to the documents')" create_document '{"title":"t"}'
check bot "$(invalid access 'only a human grants an agent access to a folder: an agent connection cannot, not even for itself')" \
  set_folder_access '{"folder":"folder-w","agent":"bot","level":"write"}'

# A person grants; "none" takes the grant away.
check ann '{"agent":"bot","folder":"folder-r","level":"read"}' set_folder_access '{"folder":"folder-r","agent":"bot","level":"read"}'
check ann '{"agent":"bot","folder":"folder-p","level":"propose"}' set_folder_access '{"folder":"folder-p","agent":"bot","level":"propose"}'
check ann '{"agent":"bot","folder":"folder-w","level":null}' set_folder_access '{"folder":"folder-w","agent":"bot","level":"none"}'
check bot '{"folders":[{"access":"propose","grants":{"bot":"propose"},"id":"folder-p","name":"Proposals"},{"access":"read","grants":{"bot":"read"},"id":"folder-r","name":"Reading"}]}' list_folders '{}'
check ann '{"agent":"bot","folder":"folder-w","level":"write"}' set_folder_access '{"folder":"folder-w","agent":"bot","level":"write"}'
# Sorted by folded name: "Écrits" before "Proposals".
contains ann '{"folders":[{"access":"write","grants":{"bot":"write"},"id":"folder-w","name":"Écrits"},' list_folders '{}'

# Creating: read refuses, the lowest level among the folders holds, propose
# makes a proposal and no document.
check bot "$(invalid folders 'read-only access to a folder')" create_document '{"title":"t","folders":["folder-r"]}'
check bot "$(invalid folders 'read-only access to a folder')" create_document '{"title":"t","folders":["folder-w","folder-r"]}'
got=$(call bot create_document '{"title":"Proposed","folders":["folder-p"]}')
case "$got" in '{"outcome":"proposed","proposals":["'*'"]}') ;; *) fail "create in a propose folder" proposed "$got" ;; esac
check ann '{"documents":[]}' list_documents '{}'

doc=$(call bot create_document '{"title":"Café notes","body":"alpha beta gamma","folders":["folder-w"],"properties":{"n":{"type":"number","value":3}}}' | id_of)
[ -n "$doc" ] || fail "create_document in a write folder" applied "nothing"

# Passages and the body edit rules.
check bot "{\"id\":\"$doc\",\"outcome\":\"applied\"}" write_document "{\"id\":\"$doc\",\"find\":\"beta\",\"replace\":\"BETA\"}"
contains bot '"body":"alpha BETA gamma"' get_document "{\"id\":\"$doc\"}"
check bot "$(invalid body 'the passage is not in the document')" write_document "{\"id\":\"$doc\",\"find\":\"zzz\",\"replace\":\"y\"}"
check bot "$(invalid body 'the passage is in the document more than once: give a longer passage that occurs once')" \
  write_document "{\"id\":\"$doc\",\"find\":\"a\",\"replace\":\"y\"}"
check bot "$(bad 'give either `body` or `find` + `replace`')" write_document "{\"id\":\"$doc\",\"body\":\"x\",\"find\":\"a\"}"
check bot "$(bad '`find` needs `replace`')" write_document "{\"id\":\"$doc\",\"find\":\"a\"}"
check bot "$(invalid change 'nothing to change')" write_document "{\"id\":\"$doc\"}"
check bot "$(invalid change 'nothing to change')" write_document "{\"id\":\"$doc\",\"archived\":\"true\"}"
contains bot '"archived":false' get_document "{\"id\":\"$doc\"}"
# "replace" without "find" next to "body": the whole body is replaced.
check bot "{\"id\":\"$doc\",\"outcome\":\"applied\"}" write_document "{\"id\":\"$doc\",\"body\":\"alpha BETA gamma delta\",\"replace\":\"q\"}"

# One type per property name; relations show as backlinks under their field.
check bot "$(invalid properties 'property “n” has type number everywhere: its value is a number')" \
  create_document '{"title":"Other","folders":["folder-w"],"properties":{"n":"x"}}'
other=$(call bot create_document "{\"title\":\"Other\",\"folders\":[\"folder-w\"],\"properties\":{\"n\":4,\"see\":{\"type\":\"relation\",\"value\":[\"$doc\"]}}}" | id_of)
contains bot "\"backlinks\":[{\"documents\":[{\"access\":\"write\",\"archived\":false,\"folders\":[\"folder-w\"],\"id\":\"$other\",\"title\":\"Other\"," \
  get_document "{\"id\":\"$doc\"}"
contains bot '"field":"see"}]' get_document "{\"id\":\"$doc\"}"

# Bad arguments.
check bot "$(bad '“folders” is a list of ids')" create_document '{"title":"t","folders":"folder-w"}'
check bot "$(bad '“links” is a list of ids')" create_document '{"title":"t","links":[1]}'
check bot "$(bad '“properties” is an object: name → value')" create_document '{"title":"t","properties":[1]}'
check bot "$(bad '“p”: type is text, list, number, checkbox, date or relation')" \
  create_document '{"title":"t","properties":{"p":{"type":"colour","value":1}}}'
check ann "$(bad '“level” is none, read, propose or write')" set_folder_access '{"folder":"folder-w","agent":"bot","level":"admin"}'

# Search: folded words; an archived document's body is not searched.
contains bot "\"field\":\"title\",\"score\":3}" search_documents '{"query":"cafe"}'
check bot "{\"id\":\"$doc\",\"outcome\":\"applied\"}" write_document "{\"id\":\"$doc\",\"archived\":true}"
check bot '{"results":[]}' search_documents '{"query":"gamma"}'
contains bot "\"id\":\"$doc\"" search_documents '{"query":"CAFÉ"}'
check bot '{"results":[]}' search_documents '{"query":"   "}'
for i in $(seq 1 201); do
  printf '{"tool":"create_document","args":{"title":"bulk %s","body":"needle","folders":["folder-w"]}}\n' "$i"
done | "$probe" tool "$dir" --as bot - >/dev/null
hits=$(call bot search_documents '{"query":"needle"}' | grep -o '"score":' | wc -l)
[ "$hits" = 200 ] || fail "201 matches" 200 "$hits"

# Two devices over copies of one log each replace a different passage.
shared=$(call bot create_document '{"title":"Shared","body":"one two three four","folders":["folder-w"]}' | id_of)
cp -r "$dir" "$root/b"
"$probe" tool "$dir" --device dev-a --as bot write_document "{\"id\":\"$shared\",\"find\":\"one\",\"replace\":\"ONE\"}" >/dev/null
"$probe" tool "$root/b" --device dev-b --as bot write_document "{\"id\":\"$shared\",\"find\":\"four\",\"replace\":\"FOUR\"}" >/dev/null
cp "$dir"/facts/dev-a.jsonl "$root/b/facts/"
cp "$root"/b/facts/dev-b.jsonl "$dir/facts/"
body_a=$("$probe" tool "$dir" --as bot get_document "{\"id\":\"$shared\"}" | sed 's/.*"body":"\([^"]*\)".*/\1/')
body_b=$("$probe" tool "$root/b" --as bot get_document "{\"id\":\"$shared\"}" | sed 's/.*"body":"\([^"]*\)".*/\1/')
[ "$body_a" = "ONE two three FOUR" ] && [ "$body_b" = "$body_a" ] || fail "both devices' edits" "ONE two three FOUR twice" "$body_a / $body_b"

# The export: one entry per document the caller reads, a zip unzip accepts.
"$probe" doc-export "$dir" --as bot "$root/bot.zip" >/dev/null || fail "doc-export" "exit 0" "exit $?"
if command -v unzip >/dev/null; then
  unzip -tq "$root/bot.zip" >/dev/null || fail "unzip -t" ok "$(unzip -t "$root/bot.zip" 2>&1 | tail -2)"
  entries=$(unzip -Z1 "$root/bot.zip" | wc -l)
  seen=$(call bot list_documents '{"include_archived":true}' | grep -o '"updated_at":' | wc -l)
  [ "$entries" = "$seen" ] && [ "$entries" -gt 200 ] || fail "one entry per document" "$seen" "$entries"
  unzip -p "$root/bot.zip" "Écrits/Shared.md" | grep -qx "ONE two three FOUR" || fail "Écrits/Shared.md" "the body" \
    "$(unzip -l "$root/bot.zip" | head -5)"
fi
got=$("$probe" doc-export "$dir" "$root/nobody.zip")
[ "$got" = '{"documents":0,"files":[]}' ] || fail "no author exports nothing" '{"documents":0,"files":[]}' "$got"

# Body changes from a peer's journal in the data folder: one at the top
# counter, one claiming the first character, one deleting text not typed
# yet. The body keeps its text and takes the next edit, as a fresh process
# reads it; a peer leaving no counter for an edit gets the write refused.
peer_seq=0
peer() {  # doc change-text: appends the change as a fact line of device "peer"
  peer_seq=$((peer_seq + 1))
  local v
  v=$(printf '%s' "$2" | sed 's/\\/\\\\/g; s/"/\\"/g')
  printf '{"seq":%s,"dev":"peer","ts":1798903698998,"e":"%s","a":"body_change/x%s","v":"%s","by":""}\n' \
    "$peer_seq" "$1" "$peer_seq" "$v" >>"$dir/facts/peer.jsonl"
}
body_of() { call ann get_document "{\"id\":\"$1\"}" | sed 's/.*"body":"\([^"]*\)".*/\1/'; }
hello=$(call ann create_document '{"title":"Hello","body":"Hello world and more text"}' | id_of)
actor=$(sed -n "s/.*\"e\":\"$hello\",\"a\":\"body_change\/\([0-9a-f]\{16\}\)\.1\".*/\1/p" "$dir"/facts/*.jsonl | head -1)
[ ${#actor} = 16 ] || fail "the body's writer" "16 hex digits" "$actor"
peer "$hello" '{"v":1,"a":"00000000000000ff","n":9007199254740992}'
peer "$hello" "{\"v\":1,\"a\":\"$actor\",\"n\":1,\"i\":[[1,0,\"\",\"X\"]]}"
peer "$hello" "{\"v\":1,\"a\":\"$actor\",\"n\":40,\"d\":[[\"$actor\",26,999]]}"
got=$(body_of "$hello")
[ "$got" = "Hello world and more text" ] || fail "peer changes leave the body" "Hello world and more text" "$got"
check ann "{\"id\":\"$hello\",\"outcome\":\"applied\"}" write_document "{\"id\":\"$hello\",\"find\":\"world\",\"replace\":\"there\"}"
got=$(body_of "$hello")
[ "$got" = "Hello there and more text" ] || fail "the edit after peer changes" "Hello there and more text" "$got"
peer "$hello" '{"v":1,"a":"00000000000000ff","n":9007199254740991}'
check ann "$(invalid body 'the body takes no more edits: its change counter is at its limit')" \
  write_document "{\"id\":\"$hello\",\"find\":\"there\",\"replace\":\"you\"}"
got=$(body_of "$hello")
[ "$got" = "Hello there and more text" ] || fail "a refused edit" "Hello there and more text" "$got"

# The same kinds of change as a file of change texts, merged by the probe.
cat >"$root/changes.json" <<'JSON'
["{\"v\":1,\"a\":\"aaaaaaaaaaaaaaaa\",\"n\":1,\"i\":[[1,0,\"\",\"Hello world\"]]}",
 "{\"v\":1,\"a\":\"bbbbbbbbbbbbbbbb\",\"n\":9007199254740992,\"d\":[[\"aaaaaaaaaaaaaaaa\",1,5]]}",
 "{\"v\":1,\"a\":\"aaaaaaaaaaaaaaaa\",\"n\":1,\"i\":[[1,0,\"\",\"X\"]]}",
 "{\"v\":1,\"a\":\"aaaaaaaaaaaaaaaa\",\"n\":3,\"d\":[[\"aaaaaaaaaaaaaaaa\",3,99]]}",
 "{\"v\":1,\"a\":\"cccccccccccccccc\",\"n\":12,\"i\":[[12,11,\"aaaaaaaaaaaaaaaa\",\"!\"]]}"]
JSON
got=$("$probe" doc-text merge <"$root/changes.json")
[ "$got" = '{"skipped":2,"text":"Hello world!"}' ] || fail "doc-text merge of peer changes" \
  '{"skipped":2,"text":"Hello world!"}' "$got"

[ "$fails" = 0 ] || exit 1
echo "document tools through orvane-probe: ok"
