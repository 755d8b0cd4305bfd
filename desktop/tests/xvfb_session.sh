#!/usr/bin/env bash
# xvfb_session.sh COMMAND...: the command under an Xvfb of its own, which
# takes a free display itself (-displayfd): xvfb-run -a guesses one, and
# tests started together could share a server, a window manager and
# windows of the same name.
set -euo pipefail
work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-xvfb.XXXXXX")"
xvfb=""
cleanup() {
  [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
export XAUTHORITY="$work/auth"
cookie="$(mcookie)"
# The server takes every cookie of its file whatever the display; the
# clients look theirs up by the display's number, added once it is known.
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$XAUTHORITY" 3>"$work/display" 2>"$work/xvfb.err" &
xvfb=$!
n=""
read -r n <"$work/display" || true
[ -n "$n" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.err")" >&2; exit 1; }
xauth -q -f "$XAUTHORITY" add ":$n" . "$cookie"
export DISPLAY=":$n"
set +e
"$@"
rc=$?
set -e
exit "$rc"
