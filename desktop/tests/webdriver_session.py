"""A WebKitWebDriver session on orvane-desktop, which the driver starts with
--automation: the driver on a free port, the session's address and a call
helper for the driver's protocol."""
import json, socket, subprocess, sys, time, urllib.error, urllib.request

_on_fail = []

def on_fail(note):
    """`note` runs when a check fails, before the exit (a recording shown)."""
    _on_fail.append(note)

def fail(why):
    print("FAIL:", why, file=sys.stderr)
    for note in _on_fail: note()
    sys.exit(1)

def until(what, test, seconds=60, step=0.1):
    """The first true value of `test`, polled; `fail(what)` after `seconds`."""
    end = time.time() + seconds
    while time.time() < end:
        v = test()
        if v: return v
        time.sleep(step)
    fail(what)

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def open_session(program, env=None, fail=None):
    """Answers (call, session path, driver process); `fail` is called with
    the reason when the driver or the session does not start."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    base = "http://127.0.0.1:%d" % port
    def call(method, path, body=None):
        req = urllib.request.Request(base + path, method=method, headers={"Content-Type": "application/json"},
                                     data=None if body is None else json.dumps(body).encode())
        try:
            with urllib.request.urlopen(req, timeout=60) as r: return json.load(r)["value"]
        except urllib.error.HTTPError as e: return json.load(e)["value"]
    end = time.time() + 60
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close(); break
        except OSError:
            if time.time() > end:
                driver.terminate(); fail("WebKitWebDriver did not start")
            time.sleep(0.1)
    got = call("POST", "/session", {"capabilities": {"alwaysMatch": {
        "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}})
    if not got.get("sessionId"):
        driver.terminate(); fail("no session: %s" % got)
    return call, "/session/" + got["sessionId"], driver
