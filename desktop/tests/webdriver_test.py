#!/usr/bin/python3
"""orvane-desktop driven by WebKitWebDriver (it starts the program with
--automation): the embedded page reaches the commands; a page of another
origin never loads in the window, as a navigation or as a frame, so it
reaches none. Run under Xvfb and a session bus (webdriver_test.sh)."""
import http.server, json, os, subprocess, sys, tempfile, threading, urllib.request
from webdriver_session import end_group, start_driver

program = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="orvane-desktop-webdriver.")
os.environ.update(ORVANE_DATA_DIR=os.path.join(work, "D"), HOME=work)

def fail(why):
    print("FAIL:", why, file=sys.stderr)
    sys.exit(1)


# Another origin on loopback, with a page that would call the bridge.
hits = []
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        hits.append(self.path)
        body = b"<script>window.webkit.messageHandlers.orvane.postMessage('{\"cmd\":\"facts_load\"}')</script>"
        self.send_response(200); self.send_header("Content-Type", "text/html"); self.end_headers(); self.wfile.write(body)
    def log_message(self, *a): pass
other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
threading.Thread(target=other.serve_forever, daemon=True).start()
other_url = "http://127.0.0.1:%d/" % other.server_address[1]

driver, port = start_driver(failed=fail)
base = "http://127.0.0.1:%d" % port

def call(method, path, body=None):
    req = urllib.request.Request(base + path, method=method, data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.load(r)["value"]
    except urllib.error.HTTPError as e:
        return json.load(e)["value"]

try:
    session = call("POST", "/session", {"capabilities": {"alwaysMatch": {
        "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}})
    sid = session.get("sessionId") or fail("no session: %s" % session)
    s = "/session/" + sid
    call("POST", s + "/timeouts", {"pageLoad": 3000, "script": 10000})
    if call("GET", s + "/url") != "orvane-app://main/index.html":
        fail("the window does not show the embedded page")
    info = call("POST", s + "/execute/async", {"script": "const done = arguments[0];"
        "window.orvaneDesktop.invoke('desktop_info').then(v => done(v), e => done('error ' + e));", "args": []})
    if not isinstance(info, dict) or info.get("os") != "linux":
        fail("the embedded page did not reach desktop_info: %s" % info)
    # The shell's own commands by the permission table: an updater command
    # is not open to the page; an app command is, and this shell has none.
    for cmd, want in (("plugin:updater|check", "error plugin:updater|check not allowed"),
                      ("plugin:app|version", "error unknown command: plugin:app|version")):
        got = call("POST", s + "/execute/async", {"script": "const done = arguments[1];"
            "window.orvaneDesktop.invoke(arguments[0]).then(v => done(v), e => done('error ' + e.message));",
            "args": [cmd]})
        if got != want:
            fail("%s from the page: %s" % (cmd, got))
    # A navigation to another origin is refused: the window stays.
    call("POST", s + "/url", {"url": other_url})
    if call("GET", s + "/url") != "orvane-app://main/index.html":
        fail("the window left its page")
    # A frame of another origin is not loaded (the page's policy): the
    # page is told of the refusal, and the other origin was never asked.
    refused = call("POST", s + "/execute/async", {"script": "const done = arguments[1];"
        "document.addEventListener('securitypolicyviolation', e => done(e.blockedURI), { once: true });"
        "const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f);",
        "args": [other_url]})
    if not isinstance(refused, str) or not refused.startswith(other_url.rstrip("/")):
        fail("the frame of another origin was not refused by the page's policy: %s" % refused)
    if hits:
        fail("a page of another origin was loaded: %s" % hits)
    facts = call("POST", s + "/execute/async", {"script": "const done = arguments[0];"
        "window.orvaneDesktop.invoke('facts_load').then(v => done(v), e => done('error ' + e));", "args": []})
    if facts != []:
        fail("facts_load from the page: %s" % facts)
    call("DELETE", s)
    print("desktop webdriver: all passed")
finally:
    end_group(driver)
    other.shutdown()
    subprocess.run(["rm", "-rf", work])
