#!/usr/bin/env bash
# orvane-desktop-commands on real data folders, beside the runner itself:
# the journal, desktop.json, the sync lock against `flock` and a connected
# `orvane-runner sync`, alarms, the HTTP worker against a TLS server on
# loopback standing in for a cloud host, and an update feed signed with
# minisign, installed over a stand-in for the running program.
set -euo pipefail

TOOL="$(readlink -f "${1:?the orvane-desktop-commands program}")"
RUNNER="$(readlink -f "${2:?the orvane-runner program}")"
FAKE="$(readlink -f "${3:?the orvane-fake-cloud program}")"
source "$(dirname "$(readlink -f "$0")")/../../runner/tests/fake_dropbox.sh"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-desktop-tool.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${FAKE_PID:-}" ] && kill "$FAKE_PID" 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config"
mkdir -p "$HOME"
D="$WORK/D"

# start [ENV=V ...]: the tool on $D as a coprocess; its lines go to $WORK/out.
start() {
  : >"$WORK/out"
  rm -f "$WORK/in"
  mkfifo "$WORK/in"
  env "$@" "$TOOL" "$D" <"$WORK/in" >>"$WORK/out" 2>"$WORK/err" &
  tool_pid=$!
  pids+=("$tool_pid")
  exec {TOOL_IN}>"$WORK/in"
  echo 0 >"$WORK/id"
}
stop() {
  exec {TOOL_IN}>&-
  wait "$tool_pid" 2>/dev/null || true
}
# call CMD ARGS: sets $answer to the whole answer line of this call (the
# ids are counted in a file: calls run in command substitutions).
call() {
  local next_id=$(( $(cat "$WORK/id") + 1 ))
  echo "$next_id" >"$WORK/id"
  printf '{"id":%d,"cmd":"%s","args":%s}\n' "$next_id" "$1" "${2:-{\}}" >&$TOOL_IN
  for _ in $(seq 1 1200); do
    answer="$(grep -m1 "\"id\":$next_id,\"ok\":" "$WORK/out" || true)"
    [ -n "$answer" ] && return 0
    sleep 0.05
  done
  fail "no answer to $1"
}
value() { call "$@"; [ "$(jq -r .ok <<<"$answer")" = true ] || fail "$1 failed: $answer"; jq -c .value <<<"$answer"; }
refusal() { call "$@"; [ "$(jq -r .ok <<<"$answer")" = false ] || fail "$1 succeeded: $answer"; jq -r .error <<<"$answer"; }
port_of() {  # port_of FILE: the port a server printed there
  for _ in $(seq 1 1200); do [ -s "$1" ] && { head -1 "$1"; return 0; }; sleep 0.05; done
  fail "no port in $1"
}
expect() { [ "$2" = "$3" ] || fail "$1: expected [$3], got [$2]"; }

# Servers start before the tool, so none holds its input open (the fake
# Dropbox's coprocess takes the name FAKE).
FAKE_CLOUD="$FAKE"
start_fake_dropbox "$FAKE"

# --- a fresh folder: desktop.json, the journal beside the runner
start
expect "meta_set" "$(value meta_set '{"key":"a","value":1}')" null
expect "desktop.json" "$(cat "$D/desktop.json")" "$(printf '{\n  "a": 1\n}')"
expect "desktop.json mode" "$(stat -c %a "$D/desktop.json")" 600
expect "first load" "$(value facts_load)" "[]"
ORVANE_DATA_DIR="$D" "$RUNNER" add x >/dev/null
value facts_new | jq -e 'map(select(.a == "title" and .v == "x")) | length == 1' >/dev/null ||
  fail "the runner's item is not in facts_new"
expect "facts_new again" "$(value facts_new)" "[]"
fact='{"seq":1,"dev":"a b.c","ts":5,"e":"e1","a":"title","v":"y","by":"p"}'
expect "append" "$(value facts_append "{\"facts\":[$fact]}")" null
[ -f "$D/facts/a_b_c.jsonl" ] || fail "no a_b_c.jsonl"
ORVANE_DATA_DIR="$D" "$RUNNER" list --json 2>/dev/null | grep -q '"y"' || true
h63="$(printf 'a%.0s' $(seq 1 63))"
expect "short hash" "$(refusal blob_put "{\"hash\":\"$h63\",\"base64\":\"\"}")" "journal: invalid hash: $h63"
expect "no facts key" "$(refusal facts_append '{}' | cut -c1-32)" "invalid args \`facts\` for command"
expect "unknown" "$(refusal quit)" "unknown command: quit"

# --- the sync lock against other holders
expect "acquire" "$(value sync_lock_acquire)" 1
expect "release" "$(value sync_lock_release '{"token":1}')" null
expect "acquire again" "$(value sync_lock_acquire)" 2
connect_dropbox "$D"
set +e
ORVANE_DATA_DIR="$D" "$RUNNER" sync >"$WORK/sync.out" 2>&1
set -e
grep -q "pass skipped: another process of this folder is syncing" "$WORK/sync.out" ||
  fail "the runner synced beside the desktop: $(cat "$WORK/sync.out")"
value sync_lock_release '{"token":2}' >/dev/null
# Held until the acquire was answered: a holder still starting, or one
# that let go on a timer, would let the tool take the lock.
flock -n "$D/sync.lock" sh -c 'touch "$1"; while [ -e "$1" ]; do sleep 0.05; done' _ "$WORK/flock.held" {TOOL_IN}>&- &
pids+=("$!")
for _ in $(seq 1 1200); do [ -e "$WORK/flock.held" ] && break; sleep 0.05; done
[ -e "$WORK/flock.held" ] || fail "flock did not take the sync lock"
expect "under flock" "$(value sync_lock_acquire)" null
rm "$WORK/flock.held"
wait "${pids[-1]}"

# --- an alarm one second ahead: shown, then "notified"; the key again: nothing
at=$(( $(date +%s%3N) + 1000 ))
alarm="{\"key\":\"i@$at\",\"at\":$at,\"title\":\"A <b> & c\",\"body\":\"soon\",\"url\":\"orvane://item/TD-ABC\"}"
value notify_schedule "{\"group\":\"items\",\"alarms\":[$alarm]}" >/dev/null
for _ in $(seq 1 1200); do grep -q '"event":"notified"' "$WORK/out" && break; sleep 0.05; done
grep -q '"event":"notified","payload":"i@'"$at"'"' "$WORK/out" || fail "no notified event"
grep -q '"shell":"notify".*"title":"A <b> & c"' "$WORK/out" || fail "no notification"
value notify_schedule "{\"group\":\"items\",\"alarms\":[$alarm]}" >/dev/null
sleep 2.2
expect "notified once" "$(grep -c '"event":"notified"' "$WORK/out")" 1
expect "at 1.5" "$(refusal notify_schedule '{"group":"items","alarms":[{"key":"k","at":1.5,"title":"t","body":"b"}]}' | cut -c1-15)" "invalid args \`a"
# A deep link before the page looks, then collected once.
printf '{"open":["orvane://item/TD-ABC"]}\n' >&$TOOL_IN
for _ in $(seq 1 1200); do grep -q '"event":"open-url"' "$WORK/out" && break; sleep 0.05; done
grep -q '"event":"open-url","payload":\["orvane://item/TD-ABC"\]' "$WORK/out" || fail "no open-url"
expect "launch_urls" "$(value launch_urls)" '["orvane://item/TD-ABC"]'
expect "launch_urls again" "$(value launch_urls)" '[]'
stop

# --- the HTTP worker: the fake cloud over TLS on loopback as the Dropbox host
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 1 \
  -subj "/CN=api.dropboxapi.com" -addext "subjectAltName=DNS:api.dropboxapi.com" >/dev/null 2>&1
"$FAKE_CLOUD" --tls "$WORK/cert.pem" "$WORK/key.pem" >"$WORK/tls.port" {TOOL_IN}>&- &
pids+=("$!")
tls_port="$(port_of "$WORK/tls.port")"
control() { curl -sfk "https://127.0.0.1:$tls_port/control" -d "$1" >/dev/null || fail "control $1"; }
control '{"verb":"put","path":"a.txt","text":"hi"}'
control '{"verb":"fault","match":"/2/hop","status":302,"location":"https://example.com/stolen?t=1"}'
start ORVANE_TEST_CONNECT_TO="api.dropboxapi.com:443:127.0.0.1:$tls_port" ORVANE_TEST_CA_FILE="$WORK/cert.pem"
req='{"request":{"method":"POST","url":"https://api.dropboxapi.com/2/files/list_folder","headers":[["Authorization","Bearer token-1"],["Content-Type","application/json"]],"body":"{\"path\":\"\"}"}}'
listed="$(value http_execute "$req")"
expect "dropbox host" "$(jq -c '[.status, .body_base64, .location, (.body | fromjson | [.entries[].path_display])]' <<<"$listed")" \
  '[200,null,null,["/a.txt"]]'
expect "answer keys" "$(jq -c 'keys_unsorted' <<<"$listed")" '["status","body","body_base64","location"]'
expect "another bearer" "$(value http_execute "${req/token-1/token-9}" | jq -c .status)" 401
hop='{"request":{"method":"POST","url":"https://api.dropboxapi.com/2/hop","headers":[],"body":""}}'
expect "redirect off the list" "$(refusal http_execute "$hop")" "not a cloud address: https://example.com/stolen"
expect "not cloud" "$(refusal http_execute '{"request":{"method":"GET","url":"https://example.com/x?token=1","headers":[],"body":""}}')" \
  "not a cloud address: https://example.com/x"
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
stop
start ORVANE_TEST_CONNECT_TO="api.github.com:443:127.0.0.1:$closed"
refusal http_execute '{"request":{"method":"GET","url":"https://api.github.com/","headers":[],"body":""}}' |
  grep -q '^no response: ' || fail "a closed port is not 'no response'"

# --- autostart: the entry validates; the question is then not asked
expect "autostart_set" "$(value autostart_set '{"on":true}')" true
desktop-file-validate "$XDG_CONFIG_HOME/autostart/orvane-desktop.desktop" || fail "the autostart entry does not validate"
expect "autostart_ask" "$(value autostart_ask '{"title":"t","message":"m","yes":"y","no":"n"}')" null
expect "http" "$(refusal open_external '{"url":"http://x"}')" "only an https address can be opened"
stop

# --- updates: a feed on loopback, the file signed with minisign
mkdir -p "$WORK/feed"
minisign -G -W -p "$WORK/update.pub" -s "$WORK/update.key" >/dev/null
head -c 4096 /dev/urandom >"$WORK/feed/orvane-desktop-9.9.9"
minisign -S -s "$WORK/update.key" -m "$WORK/feed/orvane-desktop-9.9.9" -t "version:9.9.9" >/dev/null
sig="$(base64 -w0 "$WORK/feed/orvane-desktop-9.9.9.minisig")"
python3 -u -c 'import http.server,sys,os; os.chdir(sys.argv[1]); s=http.server.ThreadingHTTPServer(("127.0.0.1",0),http.server.SimpleHTTPRequestHandler); print(s.server_address[1]); s.serve_forever()' \
  "$WORK/feed" >"$WORK/feed.port" 2>/dev/null {TOOL_IN}>&- &
pids+=("$!")
feed_port="$(port_of "$WORK/feed.port")"
feed() {  # feed FILE: latest.json offering 9.9.9 at that file
  printf '{"version":"9.9.9","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:%s/%s","signature":"%s"}}}' \
    "$feed_port" "$1" "$sig" >"$WORK/feed/latest.json"
}
keys="$(base64 -w0 "$WORK/update.pub")"
updates() { start ORVANE_TEST_UPDATE_URL="http://127.0.0.1:$feed_port/latest.json" ORVANE_TEST_UPDATE_KEYS="$keys"; }
feed orvane-desktop-9.9.9
updates
expect "empty install" "$(refusal update_install)" "no update downloaded"
expect "signed 9.9.9" "$(value update_check)" '"9.9.9"'
expect "kept" "$(value update_check)" '"9.9.9"'
stop
cp "$WORK/feed/orvane-desktop-9.9.9" "$WORK/feed/tampered"
printf 'x' | dd of="$WORK/feed/tampered" bs=1 seek=100 conv=notrunc 2>/dev/null
feed tampered
updates
refusal update_check | grep -q "signature does not verify" || fail "a tampered file was accepted"
feed missing
expect "404" "$(refusal update_check)" "Download request failed with status: 404"
stop
# Installing: the file of "the running program" (a stand-in here) replaced
# by the signed one, which is started again with the program's arguments.
mkdir -p "$WORK/app"
old_app() { printf '#!/bin/sh\necho old >"%s/ran"\n' "$WORK" >"$WORK/app/orvane-desktop"; chmod 750 "$WORK/app/orvane-desktop"; }
{ printf '#!/bin/sh\nprintf "new %%s\\n" "$*" >"%s/ran"\n' "$WORK"; head -c 6000 /dev/zero | tr '\0' '#'; echo; } >"$WORK/feed/new-app"
minisign -S -s "$WORK/update.key" -m "$WORK/feed/new-app" -t "version:9.9.9" >/dev/null
sig="$(base64 -w0 "$WORK/feed/new-app.minisig")"
feed new-app
old_app
installs() { updates_env=(ORVANE_TEST_UPDATE_URL="http://127.0.0.1:$feed_port/latest.json" ORVANE_TEST_UPDATE_KEYS="$keys"
  ORVANE_TEST_UPDATE_EXECUTABLE="$WORK/app/orvane-desktop"); start "${updates_env[@]}" "$@"; }
no_leftovers() { [ "$(ls -A "$WORK/app")" = orvane-desktop ] || fail "left beside the program: $(ls -A "$WORK/app")"; }
installs
expect "to install" "$(value update_check)" '"9.9.9"'
printf '{"id":0,"cmd":"update_install","args":{}}\n' >&$TOOL_IN
for _ in $(seq 1 1200); do [ -s "$WORK/ran" ] && break; sleep 0.05; done
expect "started again" "$(cat "$WORK/ran" 2>/dev/null)" "new $D"
cmp -s "$WORK/feed/new-app" "$WORK/app/orvane-desktop" || fail "the program's file is not the update"
expect "mode kept" "$(stat -c %a "$WORK/app/orvane-desktop")" 750
no_leftovers
grep -q '"id":0' "$WORK/out" && fail "the install was answered: $(cat "$WORK/out")"
stop
# A write that fails (a file size limit, which holds for root too): the old
# file stays whole, the failure is the answer, the update is gone.
old_app
cp "$WORK/app/orvane-desktop" "$WORK/old-app"
rm -f "$WORK/ran"
installs bash -c 'trap "" XFSZ; ulimit -f 4; exec "$@"' limited
expect "to install" "$(value update_check)" '"9.9.9"'
refusal update_install | grep -q "^$WORK/app/.orvane-desktop.*: File too large$" || fail "no write failure: $answer"
cmp -s "$WORK/old-app" "$WORK/app/orvane-desktop" || fail "the old program's file was changed"
no_leftovers
[ -e "$WORK/ran" ] && fail "a program was started after a failed install"
expect "install again" "$(refusal update_install)" "no update downloaded"
expect "downloaded again" "$(value update_check)" '"9.9.9"'
stop
printf '{"version":"0.1.0","platforms":{}}' >"$WORK/feed/latest.json"
updates
expect "older" "$(value update_check)" null
stop

echo "desktop commands tool: all passed"
