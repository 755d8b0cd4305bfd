#!/usr/bin/env bash
# orvane-desktop as a person's session runs it: under Xvfb and a session
# bus of its own, with recorders of the tray and the notification server on
# that bus. The program shows the tests' small page, which drives the
# bridge and leaves what it saw in desktop.json.
set -euo pipefail

PROGRAM="$(readlink -f "${1:?the orvane-desktop-fixture program}")"
HERE="$(dirname "$(readlink -f "$0")")"
if [ -z "${ORVANE_IN_SESSION:-}" ]; then
  export ORVANE_IN_SESSION=1
  exec bash "$HERE/xvfb_session.sh" dbus-run-session -- bash "$0" "$@"
fi
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-desktop-window.XXXXXX")"
pids=()
# Each program leads a process group of its own (setsid), which WebKit's
# processes share: they outlive the program a moment and write under
# $HOME, so the folder goes only once every group is empty.
gone() { ! kill -0 -- "-$1" 2>/dev/null && ! kill -0 "$1" 2>/dev/null; }
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 1 1200); do gone "$p" && break; sleep 0.05; done
    kill -9 -- "-$p" 2>/dev/null || kill -9 "$p" 2>/dev/null || true
  done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$WORK/rec" ] && cat "$WORK/rec" >&2; [ -f "$WORK/err" ] && tail -20 "$WORK/err" >&2; exit 1; }
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# WebKit's sandbox needs user namespaces that a container may not give.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
D="$WORK/D"
meta() { jq -c ".$1" "$D/desktop.json" 2>/dev/null || echo null; }
# The waits' bounds are far past what a loaded machine takes: each ends on
# the event itself.
wait_meta() {  # wait_meta KEY WANT
  for _ in $(seq 1 1200); do [ "$(meta "$1")" = "$2" ] && return 0; sleep 0.05; done
  fail "desktop.json $1: expected $2, got $(meta "$1")"
}
count_rec() { jq -s "map(select($1)) | length" "$WORK/rec"; }
wait_rec() {  # wait_rec JQ-FILTER: until a recorded line matches
  for _ in $(seq 1 1200); do jq -e -s "map(select($1)) | length > 0" "$WORK/rec" >/dev/null 2>&1 && return 0; sleep 0.05; done
  fail "no record matching $1"
}

# The entry that registers the "orvane" scheme.
desktop-file-validate "$HERE/../orvane-desktop.desktop" || fail "orvane-desktop.desktop does not validate"
grep -qx 'MimeType=x-scheme-handler/orvane;' "$HERE/../orvane-desktop.desktop" || fail "no scheme handler"

# A data folder that cannot be made: exit 101 before any window.
touch "$WORK/file"
set +e
ORVANE_DATA_DIR="$WORK/file/D" "$PROGRAM" 2>"$WORK/err101"
rc=$?
set -e
[ "$rc" = 101 ] || fail "exit $rc for an unusable data folder"
grep -q '^fact folder: journal: ' "$WORK/err101" || fail "no 'fact folder' message: $(cat "$WORK/err101")"

# Debian's python with its dbus and GLib bindings.
/usr/bin/python3 "$HERE/recorders.py" "$WORK/rec" &
pids+=("$!")
wait_rec '.kind == "ready"'

export ORVANE_DATA_DIR="$D"
setsid "$PROGRAM" >"$WORK/out" 2>"$WORK/err" &
app=$!
pids+=("$app")
wait_meta ready true
[ "$(meta info_os)" = '"linux"' ] || fail "desktop_info os: $(meta info_os)"
[ "$(meta launch_urls)" = '[]' ] || fail "launch_urls at start: $(meta launch_urls)"
[ "$(meta quit_refused)" = '"unknown command: quit"' ] || fail "quit: $(meta quit_refused)"
for sub in facts blobs archive; do [ -d "$D/$sub" ] || fail "no $sub"; done

# The tray: its two items. The window: "Orvane", 1200 by 780, at least
# 380 by 560.
wait_rec '.kind == "tray" and .labels == ["Open Orvane", "Quit Orvane"]'
map_state() { xwininfo -name Orvane 2>/dev/null | sed -n 's/^ *Map State: //p'; }
wait_map() {
  for _ in $(seq 1 1200); do [ "$(map_state)" = "$1" ] && return 0; sleep 0.05; done
  fail "window map state: expected $1, got [$(map_state)]"
}
wait_map IsViewable
info="$(xwininfo -name Orvane)"
grep -q '^ *Width: 1200$' <<<"$info" && grep -q '^ *Height: 780$' <<<"$info" || fail "window size: $info"
xprop -name Orvane WM_NORMAL_HINTS | grep -q 'program specified minimum size: 380 by 560' ||
  fail "minimum size: $(xprop -name Orvane WM_NORMAL_HINTS)"

# The alarm: shown within two seconds of its time, as text (the body
# escaped for a server that reads markup), then notified; tapped, the
# page gets its address. Tapped before the window is closed: the tap
# shows the window again.
wait_rec '.kind == "notify" and .summary == "A <b> & c" and .body == "due &lt;i&gt;soon&lt;/i&gt; &amp; now" and (.actions | index("default"))'
for _ in $(seq 1 1200); do meta notified | grep -q '"i@' && break; sleep 0.05; done
meta notified | grep -q '"i@' || fail "no notified event"
echo tap >"$WORK/rec.click"
wait_meta seen_open_url '["orvane://item/TD-ABC"]'

# Closing hides it; the program goes on, and the tray brings it back.
# Without a window manager a close request now and then never reaches
# the program (seen on a loaded machine): asked again, as a person
# clicks again.
close_until_hidden() {
  for _ in $(seq 1 60); do
    /usr/bin/python3 "$HERE/close_window.py" Orvane
    for _ in $(seq 1 20); do [ "$(map_state)" = IsUnMapped ] && return 0; sleep 0.05; done
  done
  fail "closing did not hide the window: [$(map_state)]"
}
close_until_hidden
kill -0 "$app" || fail "closing the window ended the program"
echo "Open Orvane" >"$WORK/rec.click"
wait_map IsViewable

# A second start with an address: it ends, and the page gets the address.
timeout 60 "$PROGRAM" orvane://item/TD-ABC || fail "the second start did not end"
wait_meta seen_open_url '["orvane://item/TD-ABC","orvane://item/TD-ABC"]'
kill -0 "$app" || fail "the first instance ended"


# Nothing of this went to the standard error stream.
! grep -E -i 'deep link|notif|tray' "$WORK/err" || fail "the program printed its events"

# The page's French texts for the tray; quitting through them still quits.
timeout 60 "$PROGRAM" orvane://test/fr || fail "the second start did not end"
# The page sets the labels when it has the address: the menu read until
# they show.
french='.kind == "tray" and .labels == ["Ouvrir Orvane", "Quitter Orvane"]'
for _ in $(seq 1 60); do
  reads="$(count_rec '.kind == "tray"')"
  echo "?" >"$WORK/rec.click"
  for _ in $(seq 1 1200); do [ "$(count_rec '.kind == "tray"')" -gt "$reads" ] && break; sleep 0.05; done
  [ "$(count_rec "$french")" -gt 0 ] && break
done
wait_rec "$french"
echo "Quitter Orvane" >"$WORK/rec.click"
for _ in $(seq 1 1200); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
set +e
wait "$app"
rc=$?
set -e
[ "$rc" = 0 ] || fail "quit from the tray: exit $rc"

# Started at login: the tray, no window. Its page runs all the same: once
# its alarm is shown (and left untapped) the start is over.
english='.kind == "tray" and .labels == ["Open Orvane", "Quit Orvane"]'
trays="$(count_rec "$english")"
alarms="$(count_rec '.kind == "notify"')"
setsid "$PROGRAM" --autostart >"$WORK/out" 2>"$WORK/err" &
app=$!
pids+=("$app")
for _ in $(seq 1 1200); do [ "$(count_rec "$english")" -gt "$trays" ] && break; sleep 0.05; done
[ "$(count_rec "$english")" -gt "$trays" ] || fail "no tray after --autostart"
for _ in $(seq 1 1200); do [ "$(count_rec '.kind == "notify"')" -gt "$alarms" ] && break; sleep 0.05; done
[ "$(count_rec '.kind == "notify"')" -gt "$alarms" ] || fail "the page did not run after --autostart"
[ "$(map_state)" != IsViewable ] || fail "--autostart showed the window"
echo "Quit Orvane" >"$WORK/rec.click"
for _ in $(seq 1 1200); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
set +e
wait "$app"
rc=$?
set -e
[ "$rc" = 0 ] || fail "quit after --autostart: exit $rc"
echo "desktop window: all passed"
