#!/usr/bin/python3
"""A person's way in through orvane-desktop's own window, driven by
WebKitWebDriver on a data folder D the runner shares: the runner's tasks
listed, a task typed and one checked done and undone, and an agent key
bound in Settings through the node's requests while `serve-local` serves
an MCP client holding that key. Run under Xvfb and a session bus
(webdriver_test.sh)."""
import http.client, json, os, re, socket, subprocess, sys, tempfile, time
from webdriver_session import end_group, fail, free_port, open_session, until

program = os.path.abspath(sys.argv[1])
runner_bin = os.path.join(os.path.dirname(program), "orvane-runner")
work = tempfile.mkdtemp(prefix="orvane-desktop-way-in.")
D = os.path.join(work, "D")
os.environ.update(ORVANE_DATA_DIR=D, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
                  XDG_CACHE_HOME=os.path.join(work, "cache"))
procs = []
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
ENTER = "\ue007"


def runner(*args):
    return subprocess.run([runner_bin, *args], capture_output=True, text=True, check=True).stdout


class Mcp:
    """One MCP session over the node's HTTP path, holding the key's secret."""
    def __init__(self, port, secret):
        self.conn, self.secret, self.sid, self.n = http.client.HTTPConnection("127.0.0.1", port, timeout=30), secret, None, 0
        r, body = self.post({"method": "initialize", "params": {"protocolVersion": "2025-06-18",
                             "clientInfo": {"name": "orvane-way-in", "version": "1"}, "capabilities": {}}})
        if r.status != 200: fail("initialize: %d %r" % (r.status, body[:200]))
        self.sid = r.getheader("Mcp-Session-Id")
        self.post({"method": "notifications/initialized"}, notification=True)

    def post(self, message, notification=False):
        message = dict(message, jsonrpc="2.0")
        if not notification:
            self.n += 1
            message["id"] = self.n
        h = {"Authorization": "Bearer " + self.secret, "Content-Type": "application/json",
             "Accept": "application/json, text/event-stream"}
        if self.sid: h["Mcp-Session-Id"] = self.sid
        self.conn.request("POST", "/mcp", json.dumps(message), h)
        r = self.conn.getresponse()
        return r, r.read()

    def call(self, name, args):
        r, body = self.post({"method": "tools/call", "params": {"name": name, "arguments": args}})
        if r.status != 200: fail("tools/call %s: %d %r" % (name, r.status, body[:200]))
        return json.loads(body)["result"]

    def close(self):
        self.conn.close()

try:
    # D: two tasks the runner added and an agent key, with its node.
    runner("add", "buy milk")
    runner("add", "call the plumber")
    secret = runner("mcp-keys", "add", "scribe").split("\n")[0].strip()
    log = os.path.join(work, "node.err")
    # A port picked free can be taken before the node binds it: picked again.
    for attempt in range(5):
        port = free_port()
        node = subprocess.Popen([runner_bin, "serve-local", "--local", "127.0.0.1:%d" % port], stderr=open(log, "w"))
        procs.append(node)
        until("the node does not listen", lambda: "listener http://" in open(log).read() or node.poll() is not None)
        if node.poll() is None or attempt == 4 or "Address already in use" not in open(log).read(): break
    until("the node does not listen", lambda: "listener http://127.0.0.1:%d" % port in open(log).read(), 1)

    before = Mcp(port, secret)
    refused = before.call("create_item", {"title": "too early"})
    text = "".join(c.get("text", "") for c in refused.get("content", []))
    if not refused.get("isError") or "This connection has no valid profile. Bind it in Settings before writing." not in text:
        fail("an unbound key wrote: %r" % refused)
    before.close()

    call, s, driver = open_session(program, dict(os.environ, LANG="C.UTF-8", LC_ALL=""), fail)
    procs.append(driver)
    js = lambda script, *args: call("POST", s + "/execute/sync", {"script": script, "args": list(args)})
    def find(xpath, seconds=60):
        def once():
            got = call("POST", s + "/element", {"using": "xpath", "value": xpath})
            return isinstance(got, dict) and got.get(ELEMENT)
        return until("no element %s" % xpath, once, seconds)
    def click(xpath): call("POST", s + "/element/%s/click" % find(xpath), {})
    def type_into(xpath, text): call("POST", s + "/element/%s/value" % find(xpath), {"text": text})
    row = lambda title: ("//*[@id='taskList']//li[contains(concat(' ', @class, ' '), ' row ') and "
                         ".//*[contains(@class, 'ttl') and normalize-space(.)='%s']]" % title)
    toast = lambda: js("const t = document.getElementById('toast'); return t && !t.hidden ? "
                       "[document.getElementById('toastMsg').textContent, document.getElementById('toastAct').textContent] "
                       ": null")
    listed = lambda pattern: re.search(pattern, runner("list"), re.M)

    # The page asks for the person's name: Ana types it.
    type_into("//dialog[@open]//input", "Ana" + ENTER)
    find(row("buy milk"))
    find(row("call the plumber"))

    type_into("//*[@id='addTask']", "water the plants" + ENTER)
    find(row("water the plants"))
    until("the runner does not list the typed task", lambda: listed(r"\[ready\]\s+water the plants\s"), 5)

    # Checked: "Done" with "Undo"; the runner lists it done, Undo sets it back.
    click(row("buy milk") + "//*[contains(@class, 'check')]")
    until("no Done toast with Undo: %r" % toast(), lambda: toast() == ["Done", "Undo"], 5)
    until("the runner does not list it done", lambda: listed(r"\[done\]\s+buy milk\s"), 5)
    click("//*[@id='toastAct']")
    until("Undo did not set it back", lambda: listed(r"\[ready\]\s+buy milk\s"), 5)
    # The toast of a completion stays 4.2 s, then goes.
    click(row("water the plants") + "//*[contains(@class, 'check')]")
    shown = time.time()
    until("no Done toast: %r" % toast(), lambda: toast() == ["Done", "Undo"], 5)
    until("the toast stayed", lambda: toast() is None, 10)
    if time.time() - shown < 4.2: fail("the toast went after %.2f s" % (time.time() - shown))
    until("the runner does not list it done", lambda: listed(r"\[done\]\s+water the plants\s"), 5)

    # Settings: the key as the node published it, bound to a new agent.
    click("//*[@id='settingsBtn']")
    key = "//*[@id='settings']//li[contains(concat(' ', @class, ' '), ' key ') and contains(., 'scribe')]"
    bound = lambda: js("const k = [...document.querySelectorAll('#settings li.key')].find((li) => "
                       "li.textContent.includes('scribe')); return k ? k.querySelector('.key-bound').textContent : null")
    until("the key is not listed unbound: %r" % bound(), lambda: bound() == "not bound", 10)
    type_into(key + "//input", "Scribe")
    click(key + "//button[@type='submit']")
    sent = time.time()
    results = lambda: js("return [...document.querySelectorAll('#settings .request-result')].map((e) => e.textContent)")
    until("the request was not carried out: %r" % results(),
          lambda: "connection profile updated" in (results() or []), 10)
    if time.time() - sent >= 10: fail("carried out after %.1f s" % (time.time() - sent))
    until("the key is not shown bound: %r" % bound(), lambda: bound() == "bound to Scribe", 10)
    click("//*[@id='settingsClose']")

    after = Mcp(port, secret)
    made = after.call("create_item", {"title": "from Scribe"})
    if made.get("isError"): fail("the bound key could not write: %r" % made)
    shown = time.time()
    # Other writers' facts come in every 3 s; a second more for a loaded machine.
    find(row("from Scribe"), 4)
    if time.time() - shown >= 4: fail("the agent's task showed after %.1f s" % (time.time() - shown))
    after.close()

    call("DELETE", s)
    end_group(driver)
    print("desktop way in: all passed")
finally:
    for p in procs: end_group(p)
    subprocess.run(["rm", "-rf", work])
