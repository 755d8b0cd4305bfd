#!/usr/bin/env bash
# The session relay as the coding agent drives it: `mirror hook` processes
# fed hook events on standard input, the desktop's side played by writing
# and removing the files of D/mirror/<id>/, and `mirror install`.
set -euo pipefail

RUNNER="$(readlink -f "${1:?the orvane-runner program}")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-mirror.XXXXXX")"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$WORK/home" ORVANE_DATA_DIR="$WORK/unused"
mkdir -p "$HOME"
D="$WORK/data"
P="$WORK/project"
mkdir -p "$P/deep/er" "$WORK/plain"
touch "$P/.orvane-mirror"
S="$D/mirror/s1"

# hook EVENT JSON: stdout to $WORK/hook.out, exit code to $rc
hook() {
  set +e
  printf '%s' "$2" | "$RUNNER" mirror hook "$1" --data "$D" > "$WORK/hook.out" 2> "$WORK/hook.err"
  rc=$?
  set -e
  [ "$rc" = 0 ] || fail "hook $1 exit $rc: $(cat "$WORK/hook.err")"
  [ ! -s "$WORK/hook.err" ] || fail "hook $1 wrote to stderr: $(cat "$WORK/hook.err")"
}
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$S/session.json" "$1"; }
wait_for() {  # wait_for FILE: until the file exists (the hook runs in the background)
  for _ in $(seq 1 1200); do [ -e "$1" ] && return 0; sleep 0.05; done
  fail "no $1"
}
wait_state() {  # wait_state STATE: until the background hook has written it
  for _ in $(seq 1 1200); do [ "$(field state)" = "$1" ] && return 0; sleep 0.05; done
  fail "state: expected $1, got $(field state)"
}

# No marker in cwd or any parent, a bad id, input that is not JSON: nothing.
hook SessionStart "{\"session_id\":\"s1\",\"cwd\":\"$WORK/plain\"}"
[ ! -e "$D" ] && [ ! -s "$WORK/hook.out" ] || fail "unmarked folder wrote something"
long="$(printf 'a%.0s' $(seq 1 101))"
for id in "$long" "a.b" "../x" ""; do
  hook SessionStart "{\"session_id\":\"$id\",\"cwd\":\"$P\"}"
  [ ! -e "$D/mirror" ] || fail "session id [$id] made a folder"
done
hook Stop 'not json'
hook Stop "$(head -c 3000 /dev/urandom | base64)"
[ ! -e "$D" ] || fail "input that is not JSON wrote something"
# Nested 10,000 deep: refused by the reader, no crash.
hook SessionStart "$(printf '[%.0s' $(seq 1 10000))"
[ ! -e "$D" ] || fail "deep input wrote something"

# A marker in a parent of cwd: the pretty session record, state idle.
hook SessionStart "{\"session_id\":\"s1\",\"cwd\":\"$P/deep/er\"}"
[ ! -s "$WORK/hook.out" ] || fail "SessionStart printed something"
python3 - "$S/session.json" "$P/deep/er" <<'PY'
import json, re, sys
text = open(sys.argv[1]).read()
s = json.loads(text)
assert list(s) == ["session_id", "cwd", "transcript_path", "title", "state", "started_at", "updated_at"], list(s)
assert s["state"] == "idle" and s["cwd"] == sys.argv[2] and s["title"] is None, s
assert text.startswith('{\n  "session_id": "s1",\n') and text.endswith("\n}"), text
PY
[ ! -e "$S/session.tmp" ] || fail "the temporary copy stayed"
# The process's own folder counts when the input has no cwd.
(cd "$P/deep" && printf '{"session_id":"s2"}' | "$RUNNER" mirror hook SessionStart --data "$D")
[ -f "$D/mirror/s2/session.json" ] || fail "the current folder's marker did not count"

# The first prompt names the session; a later one does not.
prompt="$(printf 'p%.0s' $(seq 1 200))"
hook UserPromptSubmit "{\"session_id\":\"s1\",\"cwd\":\"$P\",\"prompt\":\"$prompt\"}"
title="$(field title)"
[ "${#title}" = 80 ] && [ "${title: -1}" = "…" ] && [ "${title:0:79}" = "${prompt:0:79}" ] || fail "title [$title]"
hook UserPromptSubmit "{\"session_id\":\"s1\",\"cwd\":\"$P\",\"prompt\":\"later\"}"
[ "$(field title)" = "$title" ] || fail "a later prompt changed the title"
[ "$(field state)" = working ] || fail "state after a prompt: $(field state)"

export ORVANE_TEST_MIRROR_WAIT_MS=20000

# Stop while not listening: idle at once, no wait.
hook Stop "{\"session_id\":\"s1\",\"cwd\":\"$P\"}"
[ "$(field state)" = idle ] && [ ! -s "$WORK/hook.out" ] || fail "Stop without listen"

# Stop while listening, a reply written 3 s later.
touch "$S/listen"
printf '{"session_id":"s1","cwd":"%s"}' "$P" | "$RUNNER" mirror hook Stop --data "$D" > "$WORK/stop.out" &
pid=$!
wait_state waiting
sleep 3
[ "$(field state)" = waiting ] || fail "state while waiting: $(field state)"
printf '{"text":"  hello ","at":1}' > "$S/reply.tmp" && mv "$S/reply.tmp" "$S/reply.json"
wait "$pid" || fail "the Stop hook failed"
[ "$(cat "$WORK/stop.out")" = '{"decision":"block","reason":"Message from the user, sent from the Orvane mirror: hello"}' ] ||
  fail "Stop printed [$(cat "$WORK/stop.out")]"
[ ! -e "$S/reply.json" ] || fail "reply.json stayed"
[ "$(field state)" = working ] || fail "state after the reply: $(field state)"

# A reply left while nobody waits is handed over at the next listening Stop.
printf '{"text":"later on","at":2}' > "$S/reply.json"
hook Stop "{\"session_id\":\"s1\",\"cwd\":\"$P\"}"
grep -q 'later on' "$WORK/hook.out" || fail "the waiting reply was not delivered"

# Listening turned off during the wait: the hook ends, state idle, nothing printed.
printf '{"session_id":"s1","cwd":"%s"}' "$P" | "$RUNNER" mirror hook Stop --data "$D" > "$WORK/stop.out" &
pid=$!
wait_state waiting
rm "$S/listen"
wait "$pid"
[ "$(field state)" = idle ] && [ ! -s "$WORK/stop.out" ] || fail "listening off: state $(field state)"

# The wait ends by itself (shortened by the test setting) with state idle.
touch "$S/listen"
ORVANE_TEST_MIRROR_WAIT_MS=300 hook Stop "{\"session_id\":\"s1\",\"cwd\":\"$P\"}"
[ "$(field state)" = idle ] && [ ! -s "$WORK/hook.out" ] || fail "Stop time-out"

# PermissionRequest while not listening: state permission, no question.
rm "$S/listen"
hook PermissionRequest "{\"session_id\":\"s1\",\"cwd\":\"$P\",\"tool_name\":\"Bash\"}"
[ "$(field state)" = permission ] && [ ! -e "$S/permission.json" ] || fail "PermissionRequest without listen"

# While listening: an old answer is removed, an answer to another question
# is left alone, the matching one ends the wait with one compact line.
touch "$S/listen"
printf '{"id":"p1","allow":true}' > "$S/permission-answer.json"
printf '{"session_id":"s1","cwd":"%s","tool_name":"Bash","tool_input":{"command":"rm -rf /"}}' "$P" |
  "$RUNNER" mirror hook PermissionRequest --data "$D" > "$WORK/perm.out" &
pid=$!
wait_for "$S/permission.json"
[ ! -e "$S/permission-answer.json" ] || fail "the earlier answer stayed"
qid="$(python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert a["tool_name"]=="Bash" and a["tool_input"]=={"command":"rm -rf /"}, a; print(a["id"])' "$S/permission.json")"
[[ "$qid" =~ ^p[0-9]+$ ]] || fail "question id [$qid]"
printf '{"id":"p0","allow":true}' > "$S/permission-answer.json"
sleep 0.5
[ -e "$S/permission-answer.json" ] && [ -e "$S/permission.json" ] || fail "an answer to another question was taken"
printf '{"id":"%s","allow":false}' "$qid" > "$S/answer.tmp" && mv "$S/answer.tmp" "$S/permission-answer.json"
wait "$pid"
[ "$(cat "$WORK/perm.out")" = '{"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Denied from the Orvane mirror."},"hookEventName":"PermissionRequest"}}' ] ||
  fail "PermissionRequest printed [$(cat "$WORK/perm.out")]"
[ "$(wc -l < "$WORK/perm.out")" = 1 ] || fail "more than one line"
[ ! -e "$S/permission.json" ] && [ ! -e "$S/permission-answer.json" ] || fail "permission files stayed"
[ "$(field state)" = working ] || fail "state after the answer: $(field state)"

# Another event ends the question: PostToolUse removes permission.json.
printf '{"session_id":"s1","cwd":"%s"}' "$P" | "$RUNNER" mirror hook PermissionRequest --data "$D" > "$WORK/perm.out" &
pid=$!
wait_for "$S/permission.json"
hook PostToolUse "{\"session_id\":\"s1\",\"cwd\":\"$P\"}"
wait "$pid"
[ ! -s "$WORK/perm.out" ] && [ ! -e "$S/permission.json" ] || fail "PostToolUse did not end the question"

# A session.json that is not a record is started afresh.
printf '{"state":"lost"' > "$S/session.json"
hook SessionEnd "{\"session_id\":\"s1\",\"cwd\":\"$P\"}"
[ "$(field state)" = ended ] || fail "an unreadable session.json was not replaced"

# install: three files, five lines; the paths escaped inside the commands.
run_install() {
  set +e
  "$RUNNER" mirror install --data "$1" > "$WORK/install.out" 2> "$WORK/install.err"
  rc=$?
  set -e
  [ "$rc" = 0 ] || fail "install exit $rc: $(cat "$WORK/install.err")"
}
run_install "$D"
R="$D/claude-plugin"
expected="Orvane's Claude Code plugin is in $R.
Install it for you, on this device only (never in a project's committed settings):
  claude plugin marketplace add \"$R\"
  claude plugin install orvane-mirror@orvane --scope user
Then, in a folder whose sessions Orvane should mirror, create an empty \`.orvane-mirror\` file."
[ "$(cat "$WORK/install.out")" = "$expected" ] || fail "install printed [$(cat "$WORK/install.out")]"
program="$(readlink -f "$RUNNER")"
python3 - "$R" "$program" "$D" <<'PY'
import json, sys
root, program, data = sys.argv[1:]
m = json.load(open(root + "/.claude-plugin/marketplace.json"))
assert m == {"name": "orvane", "owner": {"name": "Orvane"}, "plugins": [{"name": "orvane-mirror", "source": "./orvane-mirror",
  "description": "Mirrors this device's Claude Code sessions in Orvane. Acts only in a folder that holds a .orvane-mirror file."}]}, m
p = json.load(open(root + "/orvane-mirror/.claude-plugin/plugin.json"))
assert p == {"name": "orvane-mirror", "version": "0.37.0", "description": "Orvane session mirror (KVT-956)."}, p
text = open(root + "/orvane-mirror/hooks/hooks.json").read()
assert text.startswith('{\n  "hooks": {\n    "Notification": ['), text[:60]
h = json.loads(text)["hooks"]
want = {"SessionStart": 5, "UserPromptSubmit": 5, "PreToolUse": 5, "PostToolUse": 5, "Notification": 5,
        "PermissionRequest": 130, "Stop": 610, "SessionEnd": 5}
assert sorted(h) == sorted(want), sorted(h)
for event, timeout in want.items():
    [entry] = h[event]
    matcher = event in ("PreToolUse", "PostToolUse", "PermissionRequest")
    assert (entry.get("matcher") == "*") == matcher and len(entry) == (2 if matcher else 1), (event, entry)
    assert entry["hooks"] == [{"type": "command", "timeout": timeout,
                               "command": f'"{program}" mirror hook {event} --data "{data}"'}], entry
PY

# A data folder whose name holds ", \, $ and `: escaped, so the shell the
# agent runs the command in passes it on as the one folder.
odd="$WORK/o\"d\\d\$HOME\`x\`"
run_install "$odd"
cmd="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["hooks"]["SessionStart"][0]["hooks"][0]["command"])' "$odd/claude-plugin/orvane-mirror/hooks/hooks.json")"
printf '{"session_id":"s9","cwd":"%s"}' "$P" | sh -c "$cmd"
[ -f "$odd/mirror/s9/session.json" ] || fail "the escaped command did not reach [$odd]: $cmd"

# A relative data folder is written absolute: the agent runs the hooks from
# its own folder, where the relative one would be another.
mkdir -p "$WORK/here"
(cd "$WORK/here" && "$RUNNER" mirror install --data rel/d > /dev/null) || fail "install of a relative folder"
cmd="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["hooks"]["SessionStart"][0]["hooks"][0]["command"])' "$WORK/here/rel/d/claude-plugin/orvane-mirror/hooks/hooks.json")"
[ "$cmd" = "\"$program\" mirror hook SessionStart --data \"$WORK/here/rel/d\"" ] || fail "relative folder kept: $cmd"
(cd "$P" && printf '{"session_id":"s8","cwd":"%s"}' "$P" | sh -c "$cmd")
[ -f "$WORK/here/rel/d/mirror/s8/session.json" ] || fail "the hook run elsewhere missed the folder: $cmd"
[ ! -e "$P/rel" ] || fail "the hook wrote under the agent's folder"

# Usage; install takes only its folder option.
set +e
"$RUNNER" mirror > "$WORK/u.out" 2> "$WORK/u.err"; rc1=$?
"$RUNNER" mirror hook > "$WORK/h.out" 2> "$WORK/h.err"; rc2=$?
"$RUNNER" mirror install --dtaa "$WORK/typo" > "$WORK/i.out" 2> "$WORK/i.err"; rc3=$?
set -e
[ "$rc1" = 1 ] && [ "$(cat "$WORK/u.err")" = "error: usage: orvane-runner mirror hook <Event> | mirror install [--data <dir>]" ] ||
  fail "mirror: $rc1 $(cat "$WORK/u.err")"
[ "$rc3" = 1 ] && [ "$(cat "$WORK/i.err")" = "$(cat "$WORK/u.err")" ] && [ ! -e "$WORK/typo" ] ||
  fail "mirror install with a mistyped option: $rc3 $(cat "$WORK/i.err")"
[ "$rc2" = 1 ] && [ "$(cat "$WORK/h.err")" = "error: usage: orvane-runner mirror hook <Event> [--data <dir>]" ] ||
  fail "mirror hook: $rc2 $(cat "$WORK/h.err")"
[ ! -e "$ORVANE_DATA_DIR" ] || fail "the default data folder was touched"
echo "mirror: ok"
