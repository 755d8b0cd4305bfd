#!/usr/bin/python3
"""The window commands of the page's caption on orvane-desktop, driven by
WebKitWebDriver under a real window manager (openbox): the window is
minimised and brought back, maximised and back, moved by the pointer while
its button is held (and not by a click), and closed as its own close button
does (hidden, the program goes on). Run under Xvfb and a session bus
(webdriver_test.sh)."""
import os, re, subprocess, sys, tempfile, time
from webdriver_session import end_group, fail, open_session, until as poll

def until(what, test, seconds=60):
    return poll(what, test, seconds, 0.05)
from Xlib import X, display
from Xlib.ext import xtest

program = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="orvane-desktop-caption.")
os.environ.update(ORVANE_DATA_DIR=os.path.join(work, "D"), HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
procs = []


def xprop(*args):
    return subprocess.run(["xprop", *args], capture_output=True, text=True).stdout

def wm_running():
    return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in xprop("-root", "_NET_SUPPORTING_WM_CHECK")

def net_state():
    return xprop("-name", "Orvane", "_NET_WM_STATE")

def wm_state():
    m = re.search(r"window state: (\w+)", xprop("-name", "Orvane", "WM_STATE"))
    return m.group(1) if m else None

def geometry():
    out = subprocess.run(["xwininfo", "-name", "Orvane"], capture_output=True, text=True).stdout
    get = lambda k: int(re.search(r"^\s*%s:\s+(-?\d+)" % re.escape(k), out, re.M).group(1))
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height"), \
        re.search(r"Map State: (\w+)", out).group(1)

def settled():
    """The geometry once the window manager has stopped moving the window."""
    last = geometry()
    while True:
        time.sleep(0.3)
        now = geometry()
        if now == last: return now
        last = now

try:
    # openbox once did not take the screen on a loaded machine: started
    # again if it ended, its output kept to say why in a failure.
    wm_log = os.path.join(work, "openbox.log")
    def start_wm():
        with open(wm_log, "ab") as log:
            return subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=log)
    wm, starts, end = start_wm(), 1, time.time() + 60
    procs.append(wm)
    while not wm_running():
        if time.time() > end:
            fail("openbox did not start: %s" % open(wm_log, errors="replace").read()[-400:].replace("\n", " | "))
        if wm.poll() is not None and starts < 5:
            wm, starts = start_wm(), starts + 1
            procs.append(wm)
        time.sleep(0.05)
    call, s, driver = open_session(program, None, fail)
    procs.append(driver)
    def window(cmd):
        """The page's call of a window command, and its answer."""
        return call("POST", s + "/execute/async", {"script": "const done = arguments[1];"
            "window.orvaneDesktop.invoke(arguments[0], {}).then(v => done(v), e => done('error ' + e.message));",
            "args": ["plugin:window|" + cmd]})
    def bring_back():
        """A second start of the program, as a person's launcher does."""
        r = subprocess.run([program], timeout=20, capture_output=True)
        if r.returncode != 0: fail("the second start ended with %d" % r.returncode)

    until("the window is not shown", lambda: geometry()[4] == "IsViewable")
    x0, y0, w0, h0, _ = geometry()
    if (w0, h0) != (1200, 780): fail("window size %dx%d" % (w0, h0))

    # Minimised, then back through a second start.
    if window("minimize") is not None: fail("minimize answered")
    until("the window was not minimised: %s" % wm_state(), lambda: wm_state() == "Iconic")
    if "_NET_WM_STATE_HIDDEN" not in net_state(): fail("minimised but not hidden: %s" % net_state())
    bring_back()
    until("the window did not come back: %s" % wm_state(), lambda: wm_state() == "Normal")

    # Maximised, then back to its own size.
    if window("toggle_maximize") is not None: fail("toggle_maximize answered")
    until("the window was not maximised: %s" % net_state(),
          lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in net_state() and "_NET_WM_STATE_MAXIMIZED_HORZ" in net_state())
    until("the maximised window is not wider", lambda: geometry()[2] > w0)
    window("toggle_maximize")
    until("the window stayed maximised: %s" % net_state(), lambda: "MAXIMIZED" not in net_state())
    until("the window did not get its size back: %s" % (geometry(),), lambda: geometry()[2:4] == (w0, h0))

    # Moved by the pointer while its button is held; a click moves nothing.
    d = display.Display()
    def pointer(kind, **at):
        xtest.fake_input(d, kind, **at); d.sync()
    x0, y0, _, _, _ = settled()
    if window("start_dragging") is not None: fail("start_dragging answered")
    time.sleep(0.3)
    if geometry()[:2] != (x0, y0): fail("a drag without a held button moved the window: %s" % (geometry(),))
    px, py = x0 + 600, y0 + 24
    pointer(X.MotionNotify, x=px, y=py)
    # The caption asks for the drag from its mousedown: asked before the page
    # has the press, the drag would meet the press's own handling after it.
    call("POST", s + "/execute/sync", {"script": "window.pressed = 0;"
         "document.addEventListener('mousedown', () => { window.pressed++; }, true);", "args": []})
    pointer(X.ButtonPress, detail=1)
    until("the page did not get the press",
          lambda: call("POST", s + "/execute/sync", {"script": "return window.pressed;", "args": []}) == 1)
    window("start_dragging")
    for i in range(1, 11):
        pointer(X.MotionNotify, x=px + 12 * i, y=py + 8 * i)
        time.sleep(0.03)
    # The window manager takes the drag up in its own time, on a loaded
    # machine after the last move: the button stays held and the pointer is
    # nudged at its last place until the window is there.
    def followed():
        if geometry()[:2] == (x0 + 120, y0 + 80): return True
        pointer(X.MotionNotify, x=px + 119, y=py + 80)
        pointer(X.MotionNotify, x=px + 120, y=py + 80)
        return False
    until("the window did not follow the pointer: %s from %s" % (geometry()[:2], (x0, y0)), followed)
    pointer(X.ButtonRelease, detail=1)
    time.sleep(0.3)
    if geometry()[:2] != (x0 + 120, y0 + 80): fail("the window moved on release: %s" % (geometry(),))
    d.close()

    # Closed as its close button does: hidden, the program goes on.
    if window("close") is not None: fail("close answered")
    until("the window was not hidden: %s" % geometry()[4], lambda: geometry()[4] == "IsUnMapped")
    bring_back()
    until("the hidden window did not come back", lambda: geometry()[4] == "IsViewable")
    if call("GET", s + "/url") != "orvane-app://main/index.html": fail("the page is gone after close")
    call("DELETE", s)
    print("desktop window commands: all passed")
finally:
    for p in reversed(procs): end_group(p)
    subprocess.run(["rm", "-rf", work])
