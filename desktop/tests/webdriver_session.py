"""A WebKitWebDriver session on orvane-desktop, which the driver starts with
--automation: the driver on a free port, the session's address and a call
helper for the driver's protocol."""
import json, socket, subprocess, time, urllib.error, urllib.request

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
    end = time.time() + 20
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
