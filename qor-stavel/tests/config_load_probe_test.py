#!/usr/bin/env python3
"""The configuration load and the doctor on real files.

qor-stavel-probe config load serves a file as the repository's
configuration; the qor-stavel program's doctor reads a file with its sibling
overlay. tomllib is the oracle of what the pair holds: the loaded values are
the file's and the overlay's, each key from exactly one of them.
"""
import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
import tomllib

PROBE, PROGRAM = sys.argv[1], sys.argv[2]
TMP = tempfile.mkdtemp(prefix="qor-stavel-load-")
atexit.register(shutil.rmtree, TMP, True)
failures = []
S = "acme/shop:.qor-stavel/config.toml@main"
NAME = "Orvane settings of Shop"

FILE = """schema = 1
[product]
name = "shop"
[tracker]
kind = "orvane"
[release]
angles = []
[review]
angles = []
"""
OVERLAY = """schema = 1
[product]
repository = "acme/shop"
[owner]
tracker_user = "ada"
[tracker]
team = "Core"
service_identity = "bridge-bot"
"""


def write(name, text):
    path = os.path.join(TMP, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


def run(*args):
    p = subprocess.run(list(args), capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  got  {got!r}\n  want {want!r}")


def load(file_text, overlay_text):
    return run(PROBE, "config", "load", "--repo", "acme/shop", "--name", NAME, write("f.toml", file_text),
               write("o.toml", overlay_text))


# The valid pair: every key from one of the two texts, the rest defaults.
code, out, _ = load(FILE, OVERLAY)
expect("valid pair exit", code, 0)
lines = out.split("\n", 1)
expect("valid pair first line", lines[0], "ok")
loaded = json.loads(lines[1])
file_t, overlay_t = tomllib.loads(FILE), tomllib.loads(OVERLAY)
c = loaded["config"]
expect("source", loaded["source"], S)
expect("product", c["product"], {"name": file_t["product"]["name"], "repository": overlay_t["product"]["repository"]})
expect("owner", c["owner"], {"tracker_user": overlay_t["owner"]["tracker_user"], "github_login": None})
expect("tracker team", (c["tracker"]["team"], c["tracker"]["service_identity"]),
       (overlay_t["tracker"]["team"], overlay_t["tracker"]["service_identity"]))
expect("tags", (c["release"]["candidate_tag"], c["release"]["release_tag"]), ("shop-v{version}-rc.{rc}", "shop-v{version}"))
expect("no-deploy", c["tracker"]["no_deploy_label"], "no-deploy")
expect("sections", len(c["release"]["changelog_sections"]), 11)
expect("bridge", (c["bridge"]["poll_minutes"], c["bridge"]["sweep_hours"], c["bridge"]["github_identity"]), (5, 24, "app"))
expect("escalation", c["escalation"]["after_hours"], 2)

# One key in both texts: the file's stays, the load fails with the rule.
code, out, _ = load(FILE + "[owner]\ntracker_user = \"bo\"\n", OVERLAY)
expect("set in both", (code, out),
       (1, S + ": invalid configuration: owner.tracker_user: is set in both " + S + " and " + NAME +
        " (line 5): a setting is defined in exactly one place, and the overlay never overrides the repository's file\n"))
code, out, _ = load(FILE, "")
expect("empty overlay", out.startswith(S + ": invalid configuration: " + NAME + ": schema: is required (schema = 1); "
                                      + S + ": product.repository: is required"), True)
bad = write("bad.toml", "\xff")
with open(bad, "wb") as f:
    f.write(b"schema = 1\n# \xff\n")
code, out, _ = run(PROBE, "config", "load", "--repo", "acme/shop", bad, write("o.toml", OVERLAY))
expect("not utf-8", (code, out), (1, S + " could not be read: .qor-stavel/config.toml at main in acme/shop could not "
                                       "be read: the file is not UTF-8 text\n"))

# The program.
expect("version", run(PROGRAM, "--version"), (0, "qor-stavel 2.3.0\n", ""))
config = write("repo/.qor-stavel/config.toml", FILE)
write("repo/.qor-stavel/config.instance.toml", OVERLAY)
code, out, _ = run(PROGRAM, "doctor", "--json", "--file", config, "--host", "Shop")
expect("doctor ok", (code, json.loads(out)),
       (0, [{"name": ".qor-stavel/config.toml", "state": "ok", "detail": "the configuration is valid", "fix": None}]))
write("repo/.qor-stavel/config.toml", "schema = 1\n")
write("repo/.qor-stavel/config.instance.toml", "schema = 1\n")
code, out, _ = run(PROGRAM, "doctor", "--json", "--file", config, "--host", "Shop")
checks = json.loads(out)
expect("doctor invalid", (code, checks[0]["state"], checks[0]["detail"].count("; ")), (1, "invalid", 4))
code, out, err = run(PROGRAM, "doctor", "--json", "--file", os.path.join(TMP, "none.toml"), "--host", "Shop")
expect("doctor cannot run", (code, out, err.count("\n")), (2, "", 1))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
