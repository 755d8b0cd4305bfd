"""A WebKitWebDriver session on orvane-desktop, which the driver starts with
--automation: the driver on a free port, the session's address and a call
helper for the driver's protocol."""
import json, os, signal, socket, subprocess, sys, time, urllib.error, urllib.request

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

def _listens(pid, port):
    """Whether process `pid` holds the socket listening on loopback `port`."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try: link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError: continue
            if link.startswith("socket:["): inodes.add(link[8:-1])
    except OSError: return False
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try: lines = open(table).read().splitlines()[1:]
        except OSError: continue
        for line in lines:
            f = line.split()
            if f[3] == "0A" and int(f[1].rsplit(":", 1)[1], 16) == port and f[9] in inodes: return True
    return False

def start_driver(env=None, failed=None):
    """WebKitWebDriver on a free port: (process, port), once it listens
    there itself. A port picked free can be taken before the driver binds
    it (and another test's driver answer on it): picked again."""
    for _ in range(5):
        port = free_port()
        driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        end = time.time() + 60
        while driver.poll() is None and not _listens(driver.pid, port) and time.time() < end: time.sleep(0.05)
        if driver.poll() is None and _listens(driver.pid, port): return driver, port
        driver.kill(); driver.wait()
    (failed or fail)("WebKitWebDriver did not start")

def end_group(p, seconds=60):
    """Ends `p` and, when it leads a process group (a driver, with the
    program and WebKit's processes it started), every process left in it:
    WebKit's processes outlive the program a moment and write under $HOME,
    so a test's folder goes only once they are gone."""
    try: os.killpg(p.pid, signal.SIGTERM)
    except OSError: pass
    if p.poll() is None: p.terminate()
    try: p.wait(seconds)
    except subprocess.TimeoutExpired: p.kill(); p.wait()
    end = time.time() + seconds
    while time.time() < end:
        try: os.killpg(p.pid, 0)
        except OSError: return
        time.sleep(0.05)
    try: os.killpg(p.pid, signal.SIGKILL)
    except OSError: pass

def open_session(program, env=None, fail=None):
    """Answers (call, session path, driver process); `fail` is called with
    the reason when the driver or the session does not start."""
    driver, port = start_driver(env, fail)
    base = "http://127.0.0.1:%d" % port
    def call(method, path, body=None):
        req = urllib.request.Request(base + path, method=method, headers={"Content-Type": "application/json"},
                                     data=None if body is None else json.dumps(body).encode())
        try:
            with urllib.request.urlopen(req, timeout=60) as r: return json.load(r)["value"]
        except urllib.error.HTTPError as e: return json.load(e)["value"]
    got = call("POST", "/session", {"capabilities": {"alwaysMatch": {
        "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}})
    if not got.get("sessionId"):
        driver.terminate(); fail("no session: %s" % got)
    return call, "/session/" + got["sessionId"], driver
