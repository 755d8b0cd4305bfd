#!/usr/bin/env bash
# A WebDriver test (webdriver_test.py unless ORVANE_WEBDRIVER_SCRIPT names
# another of this folder) under Xvfb and a session bus of its own.
set -euo pipefail
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
# The scripts share a module of this folder: no compiled copy is left in it.
export PYTHONDONTWRITEBYTECODE=1
exec bash "$(dirname "$(readlink -f "$0")")/xvfb_session.sh" dbus-run-session -- /usr/bin/python3 \
  "$(dirname "$(readlink -f "$0")")/${ORVANE_WEBDRIVER_SCRIPT:-webdriver_test.py}" "$@"
