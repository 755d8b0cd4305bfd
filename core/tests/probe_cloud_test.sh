#!/usr/bin/env bash
# orvane-probe's cloud verbs and records, checked as outside tools see them:
# Python's email parser reads the Drive upload, sha256sum names the files.
set -u
probe="$1"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
check() {  # verb-words input expected
  local got
  got=$(printf '%s\n' "$2" | $probe $1)
  [ "$got" = "$3" ] || { fail "$1 <<< $2"; echo "  expected: $3"; echo "  got:      $got"; }
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tokens='"tokens":{"access":"secret-access","expires_at":0,"refresh":"secret-refresh"}'

# --- Google Drive: a multipart create that a MIME reader takes apart.
printf '{"op":"create",%s,"path":"facts/d1/000000000001-000000000002.jsonl","body":"{\\"seq\\":1}\\n"}\n' "$tokens" |
  $probe cloud request google-drive >"$tmp/create.json"
python3 - "$tmp/create.json" <<'PY' || fail "drive multipart create"
import email, email.policy, json, re, sys
r = json.load(open(sys.argv[1]))
assert r["method"] == "POST", r["method"]
assert r["url"] == "https://www.googleapis.com/upload/drive/v3/files?uploadType=multipart&fields=id", r["url"]
headers = dict(r["headers"])
ctype = headers["Content-Type"]
boundary = re.fullmatch(r"multipart/related; boundary=(orvane_[0-9a-f]{32})", ctype).group(1)
msg = email.message_from_bytes(("Content-Type: " + ctype + "\r\n\r\n" + r["body"]).encode(), policy=email.policy.HTTP)
parts = list(msg.iter_parts())
assert len(parts) == 2, parts
assert parts[0].get_content_type() == "application/json"
assert parts[0].get_payload() == '{"name":"facts%2Fd1%2F000000000001-000000000002.jsonl","parents":["appDataFolder"]}', parts[0].get_payload()
assert parts[1].get_content_type() == "application/octet-stream"
assert parts[1].get_payload(decode=True) == b'{"seq":1}\n', parts[1].get_payload(decode=True)
PY

# 5,242,880 bytes stay multipart; one more opens a resumable session.
for n in 5242880 5242881; do
  python3 -c "import json,sys; print(json.dumps({'op':'create','tokens':{'access':'a','expires_at':0,'refresh':''},'path':'p','body':'a'*$n}))" |
    $probe cloud request google-drive | python3 -c "
import json, sys
r = json.load(sys.stdin)
kind = r['url'].split('uploadType=')[1].split('&')[0]
print($n, kind, dict(r['headers']).get('X-Upload-Content-Length', '-'), len(r['body']))" >>"$tmp/sizes"
done
[ "$(cat "$tmp/sizes")" = "5242880 multipart - 5243146
5242881 resumable 5242881 40" ] || fail "multipart limit: $(cat "$tmp/sizes")"

# Settings point every address elsewhere; the session check follows them.
check "cloud read google-drive" '{"op":"upload_session","settings":{"upload_url":"http://127.0.0.1:9/up"},"answer":{"status":200,"body":"","location":"http://127.0.0.1:9/up?upload_id=x"}}' '"http://127.0.0.1:9/up?upload_id=x"'
check "cloud read google-drive" '{"op":"upload_session","answer":{"status":200,"body":"","location":"https://other.example/upload/drive/v3/files?upload_id=x"}}' 'null'
check "cloud read google-drive" '{"op":"upload_session","answer":{"status":200,"body":"","location":"https://www.googleapis.com/upload/drive/v3/files?uploadType=resumable"}}' 'null'

# --- Dropbox.
check "cloud request dropbox" "{\"op\":\"create\",$tokens,\"path\":\"facts/d1/é.jsonl\",\"body\":\"x\"}" \
  '{"method":"POST","url":"https://content.dropboxapi.com/2/files/upload","headers":[["Authorization","Bearer secret-access"],["Dropbox-API-Arg","{\"autorename\":false,\"mode\":\"add\",\"mute\":true,\"path\":\"/facts/d1/\\u00e9.jsonl\"}"],["Content-Type","application/octet-stream"]],"body":"x","body_base64":null,"binary_response":false}'
check "cloud read dropbox" '{"op":"class","answer":{"status":409,"body":"{\"error_summary\":\"path/not_found/.. conflict\"}"}}' '"NotFound"'
check "cloud read dropbox" '{"op":"class","answer":{"status":201,"body":"{}"}}' '"Other"'
check "cloud read dropbox" '{"op":"listing","answer":{"status":200,"body":"{\"entries\":[],\"cursor\":\"c\",\"has_more\":\"true\"}"}}' \
  '{"entries":[],"removed":[],"next_page":null,"cursor":"c"}'
check "cloud read dropbox" '{"op":"target","request":{"method":"POST","url":"https://content.dropboxapi.com/2/files/download?x=1","headers":[["Dropbox-API-Arg","{\"path\":\"/a/b\"}"]],"body":"","body_base64":null,"binary_response":true}}' \
  '"content.dropboxapi.com/2/files/download a/b"'

# --- Sign-in.
check "cloud request dropbox" '{"op":"challenge","verifier":"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"}' '"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"'
check "cloud request google-drive" '{"op":"exchange","code":"c","verifier":"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjX","redirect":"r"}' 'sync: invalid code_verifier'
check "cloud read dropbox" '{"op":"tokens","now":5,"answer":{"status":200,"body":"{\"access_token\":\"x\"}"}}' \
  'sync: refresh_token missing (token_access_type=offline forgotten?)'
check "cloud read google-drive" '{"op":"refresh","now":5,"tokens":{"access":"old","expires_at":0,"refresh":"keep"},"answer":{"status":200,"body":"{\"access_token\":\"new\",\"expires_in\":60}"}}' \
  '{"access":"new","expires_at":60005,"refresh":"keep","account":null}'
check "cloud request google-drive" "{\"op\":\"refresh\",\"tokens\":{\"access\":\"a\",\"expires_at\":0,\"refresh\":\"\"}}" 'sync: Google Drive: access expired, approve again'
# No error text carries a token.
out=$(printf '%s\n' "{\"op\":\"refresh\",$tokens,\"now\":1,\"answer\":{\"status\":401,\"body\":\"denied\"}}" | $probe cloud read dropbox)
[ "$out" = "sync: authorization refused (401): denied" ] || fail "refused refresh: $out"

# --- Records.
check "record CloudState" '{"version":2,"device":"d","cloud":"Dropbox","remote":{}}' '{"version":2,"device":"d","cloud":"Dropbox","remote":{}}'
check "record CloudState" '{"version":3,"device":"d","cloud":"Dropbox","remote":{}}' 'cloud state version 3 (this program reads 2)'
check "record CloudState" '{"version":2,"device":"d","cloud":"Dropbox","remote":{},"remote":{}}' 'duplicate field `remote` at line 1 column 64'
check "record CloudState" '{"bad_packs":[],"vouched":[],"remote":{"b":{},"a":{"unlisted":true}},"cloud":"c","device":"d","version":2}' \
  '{"version":2,"device":"d","cloud":"c","remote":{"a":{"unlisted":true},"b":{}},"vouched":[]}'
printf '%s\n' '{"device":"d","at":5}' | $probe record Presence >"$tmp/presence"
printf '{\n  "device": "d",\n  "at": 5,\n  "version": "",\n  "role": "",\n  "host": null,\n  "checks": {\n    "self_probe": null,\n    "update": null\n  }\n}\n' >"$tmp/want"
cmp -s "$tmp/presence" "$tmp/want" || { fail "presence pretty form"; diff "$tmp/want" "$tmp/presence"; }
check "record Presence" '{"device":"d","at":5,"at":6}' 'duplicate field `at` at line 1 column 25'
check "record Tokens" '{"access":"a","expires_at":1,"refresh":"r"}' '{"access":"a","expires_at":1,"refresh":"r","account":null}'

# --- Archive copies and blobs in a data folder.
data="$tmp/data"
mkdir -p "$data/blobs"
rows='{"seq":1,"dev":"d","ts":10,"e":"T-1","a":"title","v":"t","by":""}
{"seq":2,"dev":"d","ts":11,"e":"T-1","a":"archived","v":true,"by":""}'
path=$(printf '%s\n' "$rows" | $probe archive-file "$data" T-1)
h=${path#archive/T-1/}
h=${h%.jsonl}
file="$data/archive/T-1/$h.jsonl"
[ -f "$file" ] || fail "archive copy $path not written"
[ "$(sha256sum "$file" | cut -c1-32)" = "$h" ] || fail "archive copy name $h is not its sha256"
[ -z "$(find "$data/archive" -name '*.tmp')" ] || fail "a temporary file stayed"
out=$(printf '%s\n' "$rows" | $probe archive-file "$data" ../x)
case "$out" in "journal: not an archive file: archive/../x/"*) ;; *) fail "ticket ../x: $out" ;; esac
out=$(printf '%s\n' "$rows" | $probe archive-file "$data" "$(printf 'a%.0s' $(seq 129))")
case "$out" in "journal: not an archive file: "*) ;; *) fail "129-byte ticket: $out" ;; esac
[ ! -e "$tmp/x" ] && [ "$(ls "$data/archive")" = "T-1" ] || fail "a refused name touched files"

printf 'blob bytes' >"$tmp/blob"
bh=$(sha256sum "$tmp/blob" | cut -c1-64)
[ "$($probe blob "$data" put-checked "$bh" <"$tmp/blob")" = ok ] || fail "blob put"
cmp -s "$data/blobs/$bh" "$tmp/blob" || fail "blob file"
# A kept blob is not written over; a damaged one is.
out=$(printf 'other' | $probe blob "$data" put "$bh")
[ "$out" = "ok" ] && cmp -s "$data/blobs/$bh" "$tmp/blob" || fail "kept blob: $out"
printf 'torn' >"$data/blobs/$bh"
$probe blob "$data" put "$bh" <"$tmp/blob" >/dev/null
cmp -s "$data/blobs/$bh" "$tmp/blob" || fail "damaged blob not written again"
ah=$(printf 'a' | sha256sum | cut -c1-64)
out=$(printf 'b' | $probe blob "$data" put-checked "$ah")
[ "$out" = "sync: blob $ah: content does not match its hash" ] || fail "mismatch: $out"
[ "$($probe blob "$data" read "$ah")" = none ] || fail "a refused blob was kept"
out=$(printf 'a' | $probe blob "$data" put "${ah:1}")
[ "$out" = "journal: invalid hash: ${ah:1}" ] || fail "63 characters: $out"
out=$(printf 'a' | $probe blob "$data" put "../x${ah:4}")
[ "$out" = "journal: invalid hash: ../x${ah:4}" ] || fail "blobs/../x: $out"
[ "$(ls "$data/blobs")" = "$bh" ] || fail "blobs folder: $(ls "$data/blobs")"

# --- Times from outside: a peer's presence file and a token file may hold
# any signed 64-bit time; nothing wraps around.
now=1798761600000
min=-9223372036854775808
max=9223372036854775807
presence_case() {  # at sync-member now expected-health-and-notify
  printf '{"device":"peer","at":%s%s}' "$1" "$2" >"$tmp/peer.json"
  local got
  got=$($probe presence-health "$3" "$tmp/peer.json" | sed 's/,"presence":.*//')
  [ "$got" = "[{\"device\":\"peer\",\"label\":\"peer\",\"health\":$4" ] ||
    { fail "presence at $1$2 seen at $3"; echo "  expected: $4"; echo "  got:      $got"; }
}
stale='{"status":"stale","since_ms":'
no_news=',"reasons":[{"code":"no_news","detail":null}],"resting":null}'
presence_case $min "" $now "$stale$min$no_news,\"notify_at\":-9223372036833175808"
presence_case $max "" $now '{"status":"ok","since_ms":'$max',"reasons":[],"resting":null},"notify_at":'$max
presence_case $min "" $max "$stale$min$no_news,\"notify_at\":-9223372036833175808"
presence_case 0 "" 0 '{"status":"ok","since_ms":0,"reasons":[],"resting":null},"notify_at":21600000'
presence_case $now ',"checks":{"sync":{"expected_since":'$min'}}' $now \
  '{"status":"failing","since_ms":'$min',"reasons":[{"code":"sync_stopped","detail":null}],"resting":null},"notify_at":1798783200000'
presence_case $min ',"checks":{"sync":{"expected_since":'$max'}}' $max "$stale$min$no_news,\"notify_at\":-9223372036833175808"

token_case() {  # provider expires_at expected-first-request
  printf '{\n  "access": "a",\n  "expires_at": %s,\n  "refresh": "r",\n  "account": null\n}' "$2" >"$tmp/tokens.json"
  local got
  got=$($probe first-request "$1" "$tmp/tokens.json" $now)
  [ "$got" = "$3" ] || { fail "$1 token expiring at $2"; echo "  expected: $3"; echo "  got:      $got"; }
}
for expires in $min 0 $((now + 120000)); do
  token_case dropbox $expires "POST https://api.dropboxapi.com/oauth2/token"
  token_case google-drive $expires "POST https://oauth2.googleapis.com/token"
done
for expires in $((now + 120001)) $max; do
  token_case dropbox $expires "POST https://api.dropboxapi.com/2/files/list_folder"
done

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "probe cloud: all passed"
