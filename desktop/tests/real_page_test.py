#!/usr/bin/python3
"""orvane-desktop on the built web interface, driven by WebKitWebDriver:
the page loads, finds the desktop through window.orvaneDesktop, keeps its
device id in desktop.json, names the "me" participant into the journal and
sets the tray's labels in the language of LANG. Run under Xvfb and a
session bus (webdriver_test.sh)."""
import json, os, re, stat, subprocess, sys, tempfile, time
from webdriver_session import end_group, fail, on_fail, open_session, until

program = os.path.abspath(sys.argv[1])
here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp(prefix="orvane-desktop-page.")
D = os.path.join(work, "D")
os.environ.update(ORVANE_DATA_DIR=D, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
rec = os.path.join(work, "rec")
on_fail(lambda: os.path.exists(rec) and print(open(rec).read(), file=sys.stderr))
procs = []


def records(kind):
    try: lines = open(rec).read().splitlines()
    except OSError: return []
    return [r for r in map(json.loads, lines) if r["kind"] == kind]

def session(lang):
    """A driver and a window with LANG=lang; answers the call helper."""
    call, s, driver = open_session(program, dict(os.environ, LANG=lang, LC_ALL=""), fail)
    procs.append(driver)
    js = lambda script, *args: call("POST", s + "/execute/sync", {"script": script, "args": list(args)})
    def end():
        call("DELETE", s)
        # Gone from the bus, or the next start would hand over to it and end.
        # The driver ends the program: stopping the driver first could leave
        # the program running on a loaded machine.
        until("the program stayed on the session bus", lambda: not owned("com.brennick.orvane.desktop"), 60)
        end_group(driver)
    return call, s, js, end

def owned(name):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                          "org.freedesktop.DBus.NameHasOwner", "string:" + name], capture_output=True, text=True)
    return "boolean true" in out.stdout

def tray_labels():
    n = len(records("tray"))
    open(rec + ".click", "w").write("?")
    until("the tray was not read", lambda: len(records("tray")) > n)
    return records("tray")[-1]["labels"]

try:
    procs.append(subprocess.Popen(["/usr/bin/python3", os.path.join(here, "recorders.py"), rec]))
    until("the recorders did not start", lambda: records("ready"))

    call, s, js, end = session("C.UTF-8")
    if call("GET", s + "/url") != "orvane-app://main/index.html":
        fail("the window does not show the embedded page")
    if js("return typeof window.orvaneDesktop") != "object":
        fail("the page has no desktop bridge")
    # A fresh folder: the page asks the person's name for the "me" participant.
    until("the page did not ask for a name", lambda: js("return !!document.querySelector('dialog[open] input')"))
    js("const d = document.querySelector('dialog[open]'); d.querySelector('input').value = 'Ada Page';"
       "d.close('');")
    meta = until("no desktop.json", lambda: os.path.exists(os.path.join(D, "desktop.json")) and
                 open(os.path.join(D, "desktop.json")).read())
    m = re.fullmatch(r'\{\n  "device_id": "([0-9a-f-]{36})"\n\}', meta) or fail("desktop.json: %r" % meta)
    device = m.group(1)
    if stat.S_IMODE(os.stat(os.path.join(D, "desktop.json")).st_mode) != 0o600:
        fail("desktop.json is not 0600")
    journal = os.path.join(D, "facts", device + ".jsonl")
    def me():
        try: facts = [json.loads(l) for l in open(journal) if l.strip()]
        except OSError: return None
        names = [f for f in facts if f["a"] == "name" and f["v"] == "Ada Page"]
        return names and any(f["e"] == names[0]["e"] and f["a"] == "type" and f["v"] == "human" for f in facts)
    until("the \"me\" participant is not in %s" % journal, me)
    # The page declares this device able to serve as the main one, in its log.
    if not any(f["e"] == "access_point:" + device and f["a"] == "main_capable" and f["v"] is True
               for f in map(json.loads, filter(str.strip, open(journal)))):
        fail("no main_capable declaration in %s" % journal)
    until("the page did not set the tray's labels", lambda: tray_labels() == ["Open Orvane", "Quit"])
    end()

    # The same folder in French: no question, the page's French in the tray.
    call, s, js, end = session("fr_FR.UTF-8")
    until("the page did not start", lambda: js("return document.documentElement.lang") == "fr")
    until("the tray is not in French: %s" % tray_labels(),
          lambda: tray_labels() == ["Ouvrir Orvane", "Quitter"])
    if js("return !!document.querySelector('dialog[open]')"):
        fail("the name was asked again")
    # The header's full-screen button takes the window to full screen and back.
    def click(css):
        found = call("POST", s + "/element", {"using": "css selector", "value": css})
        el = found.get("element-6066-11e4-a52e-4f735466cecf") or fail("no %s: %s" % (css, found))
        call("POST", s + "/element/%s/click" % el, {})
    full = "return document.fullscreenElement === document.documentElement"
    label = "return document.getElementById('fsBtn').getAttribute('aria-label')"
    click("#fsBtn")
    until("the page did not go full screen", lambda: js(full) and js(label) == "Quitter le plein écran")
    click("#fsBtn")
    until("the page stayed in full screen", lambda: not js(full) and js(label) == "Plein écran")
    # A focus started from the header is in the journal, and so is its end.
    def focus_session():
        facts = [f for f in map(json.loads, filter(str.strip, open(journal))) if f["e"] == "focus" and f["a"] == "session"]
        return facts[-1]["v"] if facts else False
    click("#focusBtn")
    until("the focus dialog did not open", lambda: js("return !!document.getElementById('focusStart')"))
    click("#cxStart")
    until("the focus screen did not show", lambda: js("return !document.getElementById('focusMode').hidden"))
    until("no focus in %s" % journal, lambda: isinstance(focus_session(), str))
    if js("return document.getElementById('focusTitle').textContent") != "Concentration : Travail":
        fail("focus title: %s" % js("return document.getElementById('focusTitle').textContent"))
    click("#focusExit")
    until("the focus did not end in %s" % journal, lambda: focus_session() is None)
    # A second instance hands its link over and ends; the page routes it.
    second = subprocess.run([program, "orvane://item/TD-ABC"], timeout=20, capture_output=True)
    if second.returncode != 0:
        fail("the second instance ended with %d: %s" % (second.returncode, second.stderr[-400:]))
    # No item has that code in this folder: the page's router says so.
    until("the page did not route the link: %s" % js("return document.getElementById('toastMsg')?.textContent"),
          lambda: js("return document.getElementById('toastMsg')?.textContent") == "Aucune tâche TD-ABC")
    end()
    print("desktop real page: all passed")
finally:
    for p in procs: end_group(p)
    subprocess.run(["rm", "-rf", work])
