#!/usr/bin/env bash
# The owner's key, client and enrollment commands, run as the program with
# their exact outputs and files.
set -euo pipefail

RUNNER="${1:?the orvane-runner program}"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-mcp-admin.XXXXXX")"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$WORK/home" ORVANE_DATA_DIR="$WORK/data/nested"
mkdir -p "$HOME"
D="$ORVANE_DATA_DIR"
RELEASE="release_state,cut_release,launch_patch,approve_release_step,abandon_release"

# run NAME ARGS...: stdout to $WORK/NAME.out, stderr to NAME.err, exit code to $rc
run() {
  local name="$1"
  shift
  set +e
  "$RUNNER" "$@" > "$WORK/$name.out" 2> "$WORK/$name.err"
  rc=$?
  set -e
}
# expect NAME RC STDOUT STDERR
expect() {
  [ "$rc" = "$2" ] || fail "$1: exit $rc, wanted $2 ($(cat "$WORK/$1.err"))"
  [ "$(cat "$WORK/$1.out")" = "$3" ] || fail "$1: stdout [$(cat "$WORK/$1.out")] wanted [$3]"
  [ "$(cat "$WORK/$1.err")" = "$4" ] || fail "$1: stderr [$(cat "$WORK/$1.err")] wanted [$4]"
}

run none mcp-keys
expect none 0 "No agent key." ""
[ -d "$D" ] || fail "mcp-keys did not make the data folder"
printf '[]' > "$D/mcp-agent-keys.json"
run empty mcp-keys
expect empty 0 "No agent key." ""

run add mcp-keys add ci
KEY="$(cat "$WORK/add.out")"
[[ "$KEY" =~ ^ovk_[0-9a-f]{64}$ ]] || fail "key text [$KEY]"
ID="$(jq -r '.[0].id' "$D/mcp-agent-keys.json")"
[[ "$ID" =~ ^k[0-9a-f]{8}$ ]] || fail "key id [$ID]"
expect add 0 "$KEY" "Key $ID (ci): every tool but: $RELEASE. Shown once; only its digest is stored."
[ "$(jq -r '.[0].key_sha256' "$D/mcp-agent-keys.json")" = "$(printf %s "$KEY" | sha256sum | cut -c1-64)" ] ||
  fail "stored digest is not the key's SHA-256"
[ "$(jq -c '.[0] | keys_unsorted' "$D/mcp-agent-keys.json")" = \
  '["id","name","key_sha256","tools","removed_tools","granted_tools","created_ms","last_used_ms"]' ] ||
  fail "field order: $(jq -c '.[0] | keys_unsorted' "$D/mcp-agent-keys.json")"
[ "$(head -c 5 "$D/mcp-agent-keys.json")" = $'[\n  {' ] || fail "not a two-space pretty file"
[ "$(tail -c 1 "$D/mcp-agent-keys.json")" = "]" ] || fail "line feed after the closing bracket"
[ "$(jq '.[0].granted_tools | length' "$D/mcp-agent-keys.json")" = \
  "$(( $(jq '.[0].granted_tools + .[0].removed_tools | length' "$D/mcp-agent-keys.json") - 5 ))" ] ||
  fail "the default grant is not the catalogue less five tools"
CREATED="$(jq -r '.[0].created_ms' "$D/mcp-agent-keys.json")"

run list mcp-keys
expect list 0 "$ID  ci  [every tool but: $RELEASE]  created $CREATED  last used never" ""

run all mcp-keys tools "$ID" all
expect all 0 "Key $ID: every tool of this release. Same key, same secret; its next call gets them." ""
[ "$(jq -c '.[0].tools, .[0].removed_tools' "$D/mcp-agent-keys.json" | tr '\n' ' ')" = "[] [] " ] ||
  fail "a full grant keeps legacy lists"

run commas mcp-keys add x --grant ,,
[ "$rc" = 0 ] || fail "add --grant ,,"
[ "$(jq -c '.[1].tools' "$D/mcp-agent-keys.json")" = '["-"]' ] || fail "an empty grant's legacy list"
run list2 mcp-keys
grep -q "  x  \[granted: \]  created " "$WORK/list2.out" || fail "empty grant listing: $(cat "$WORK/list2.out")"

cp "$D/mcp-agent-keys.json" "$WORK/keys.before"
run unknown mcp-keys add y --remove get_item,nosuch
expect unknown 1 "" "error: no MCP tool named nosuch"
cmp -s "$D/mcp-agent-keys.json" "$WORK/keys.before" || fail "a refused add changed the keys"
run gone mcp-keys add y --tools a
expect gone 1 "" "error: --tools is gone: mcp-keys add <name> [--grant a,b,c | --remove a,b,c] (ORV-N7WN)"
run grant_unknown mcp-keys add y --grant get_item,nosuch
expect grant_unknown 1 "" "error: no MCP tool named nosuch"
run blank mcp-keys add "   "
expect blank 1 "" "error: a key needs a name"
KEYS_USAGE="error: usage: mcp-keys [add <name> [--grant a,b,c | --remove a,b,c] | tools <id> all|--grant a,b,c|--remove a,b,c | revoke <id>]"
cp "$D/mcp-agent-keys.json" "$WORK/keys.before"
for form in "revoke $ID extra" "tools $ID" "add" "rotate $ID" "add y --grant" "add --help" "add -h" "add --grant a"; do
  # shellcheck disable=SC2086
  run usage mcp-keys $form
  expect usage 1 "" "$KEYS_USAGE"
done
cmp -s "$D/mcp-agent-keys.json" "$WORK/keys.before" || fail "a usage slip made a key"
run tools_unknown mcp-keys tools kdeadbeef --grant get_item
expect tools_unknown 1 "" "error: no key kdeadbeef"
run remove mcp-keys tools "$ID" --remove get_item
expect remove 0 "Key $ID: every tool but: get_item,$RELEASE. Same key, same secret; its next call gets them." ""

cp "$D/mcp-agent-keys.json" "$WORK/keys.before"
run nokey mcp-keys revoke kdeadbeef
expect nokey 1 "" "error: No such key."
cmp -s "$D/mcp-agent-keys.json" "$WORK/keys.before" || fail "a revoke of an unknown key changed the file"
run revoke mcp-keys revoke "$ID"
expect revoke 0 "Revoked." ""

# A key the command did not make stays readable: the old shape is granted
# once, then stored as such.
cat > "$D/mcp-agent-keys.json" <<'JSON'
[{"id":"k00000001","name":"old","key_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","tools":["get_item","search"],"created_ms":5,"last_used_ms":7}]
JSON
run old mcp-keys
expect old 0 "k00000001  old  [granted: get_item,search]  created 5  last used 7" \
  "orvane-runner: agent keys: stored as the tools granted to each key (ORV-N7WN)"
run old2 mcp-keys
expect old2 0 "k00000001  old  [granted: get_item,search]  created 5  last used 7" ""

printf '[{"id":"k1"}]' > "$D/mcp-agent-keys.json"
run bad mcp-keys
[ "$rc" = 1 ] || fail "an unreadable key file was accepted"
grep -q "^error: $D/mcp-agent-keys.json: " "$WORK/bad.err" || fail "bad file: $(cat "$WORK/bad.err")"
rm "$D/mcp-agent-keys.json"

# The enrollment window.
run enroll mcp-enroll
expect enroll 0 "Enrollment window open for 5 min: add or reconnect the connector now." ""
UNTIL="$(cat "$D/mcp-oauth-enrollment")"
[[ "$UNTIL" =~ ^[0-9]+$ ]] || fail "window file [$UNTIL]"
[ "$(tail -c 1 "$D/mcp-oauth-enrollment" | od -An -c | tr -d ' ')" != '\n' ] || fail "line end in the window file"
NOW=$(( $(date +%s%3N) ))
[ $(( UNTIL - NOW )) -le 300000 ] && [ $(( UNTIL - NOW )) -gt 290000 ] || fail "window ends at $UNTIL, now $NOW"
for m in 0 61 -3; do
  run range mcp-enroll "$m"
  expect range 1 "" "error: the window lasts 1 to 60 minutes"
done
[ "$(cat "$D/mcp-oauth-enrollment")" = "$UNTIL" ] || fail "a refused window changed the file"
for form in x 5m "''" "5 more" "--close now"; do
  eval "run word mcp-enroll $form"
  expect word 1 "" "error: usage: mcp-enroll [minutes] | --close"
done
run hour mcp-enroll +60
expect hour 0 "Enrollment window open for 60 min: add or reconnect the connector now." ""
run close mcp-enroll --close
expect close 0 "Enrollment window closed." ""
[ ! -e "$D/mcp-oauth-enrollment" ] || fail "the window file stayed"
run close2 mcp-enroll --close
expect close2 0 "Enrollment window closed." ""

# OAuth clients.
run clients mcp-clients
expect clients 0 "No enrolled client." ""
run nope mcp-clients revoke nope
expect nope 1 "" "error: No such client."
run cusage mcp-clients revoke
expect cusage 1 "" "error: usage: mcp-clients [revoke <id>]"
cat > "$D/mcp-oauth-clients.json" <<'JSON'
[{"id":"orvane-0123456789abcdef0123456789abcdef","name":"Assistant","redirect_uris":["https://claude.ai/cb"],"secret_sha256":null,"token_sha256":null,"created_ms":11,"last_used_ms":null}]
JSON
rm -f "$D/mcp-oauth-grants.json"
run migrate mcp-clients
expect migrate 0 "orvane-0123456789abcdef0123456789abcdef  Assistant  enrolled 11  last used never" \
  "orvane-runner: OAuth clients: stored as the tools granted to each client (ORV-N7WN)"
jq -e '."orvane-0123456789abcdef0123456789abcdef" | index("release_state") == null' "$D/mcp-oauth-grants.json" \
  > /dev/null || fail "a client without a grant got the release tools"
run migrate2 mcp-clients
expect migrate2 0 "orvane-0123456789abcdef0123456789abcdef  Assistant  enrolled 11  last used never" ""
run crevoke mcp-clients revoke orvane-0123456789abcdef0123456789abcdef
expect crevoke 0 "Revoked." ""
[ "$(cat "$D/mcp-oauth-clients.json")" = "[]" ] || fail "revoked client stayed"
printf 'nope' > "$D/mcp-oauth-clients.json"
run cbad mcp-clients
[ "$rc" = 1 ] && grep -q "^error: $D/mcp-oauth-clients.json: " "$WORK/cbad.err" || fail "bad clients file: $(cat "$WORK/cbad.err")"

# Names come from whoever registered: listed escaped, one row each.
cat > "$D/mcp-oauth-clients.json" <<'JSON'
[{"id":"orvane-0123456789abcdef0123456789abcdef","name":"Evil\n\u001b]52;c;aGk=\u0007\u001b[31mrow","redirect_uris":["https://claude.ai/cb"],"secret_sha256":null,"token_sha256":null,"created_ms":11,"last_used_ms":null}]
JSON
run evil mcp-clients
expect evil 0 'orvane-0123456789abcdef0123456789abcdef  Evil\n\x1b]52;c;aGk=\x07\x1b[31mrow  enrolled 11  last used never' \
  "orvane-runner: OAuth clients: stored as the tools granted to each client (ORV-N7WN)"
rm "$D/mcp-oauth-clients.json" "$D/mcp-oauth-grants.json"

# A folder that does not exist holds no client: revoking one fails as for
# any unknown id, and makes no folder.
ORVANE_DATA_DIR="$WORK/none" run gone_folder mcp-clients revoke x
expect gone_folder 1 "" "error: No such client."
[ ! -e "$WORK/none" ] || fail "mcp-clients made the data folder"

# The key text is on no file of the data folder and in no error output.
if grep -rqF "$KEY" "$D" "$WORK"/*.err; then fail "the key text was kept in clear"; fi
echo ok
