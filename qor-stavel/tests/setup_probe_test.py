#!/usr/bin/env python3
"""The set-up plan on real files.

qor-stavel-probe setup plan writes the nine files; PyYAML reads every
workflow, tomllib the configuration, and git check-ref-format judges the
branch and the tags the files name. The configuration then loads with the
host's identities through the probe's config load.
"""
import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
import tomllib

import yaml

PROBE = sys.argv[1]
TMP = tempfile.mkdtemp(prefix="qor-stavel-setup-")
atexit.register(shutil.rmtree, TMP, True)
failures = []
FILES = [".qor-stavel/config.toml"] + [".github/workflows/" + f for f in (
    "pr.yml", "pr-edit.yml", "release-cut.yml", "release-gate.yml", "release-gate-auto-rerun.yml",
    "release-publish.yml")] + [".qor-stavel/process.md", "AGENTS.md"]


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  got  {got!r}\n  want {want!r}")


def plan(answers, name):
    path = os.path.join(TMP, name + ".json")
    with open(path, "w") as f:
        json.dump(answers, f)
    out_dir = os.path.join(TMP, name)
    p = subprocess.run([PROBE, "setup", "plan", path, out_dir], capture_output=True, text=True)
    return p.returncode, p.stdout, out_dir


def read(out_dir, path):
    with open(os.path.join(out_dir, path), encoding="utf-8") as f:
        return f.read()


def ref_ok(name, *flags):
    return subprocess.run(["git", "check-ref-format", *flags, name], capture_output=True).returncode == 0


BASE = {"product": "shop", "repository": "acme/shop", "review_angles": [], "release_angles": [],
        "test_command": "  make check  ", "app_slug": "shop-bot"}

code, out, d = plan(BASE, "light")
expect("light exit", code, 0)
head, body = out.split("\n\n", 1)
lines = head.split("\n")
expect("branch and message", lines[:2], ["qor-stavel/setup", "chore: set up QOR-STAVEL v2.3.0"])
expect("nine files in order", lines[2:], FILES)
expect("body start", body.startswith("Sets up QOR-STAVEL for this repository, at v2.3.0 of `"), True)
expect("branch is a ref", ref_ok(lines[0], "--normalize"), True)
for path in FILES[1:7]:
    text = read(d, path)
    wf = yaml.safe_load(text)
    # PyYAML reads the key `on` as True: the triggers are there, and the
    # name and jobs beside them, nothing more (a stray line would add a key).
    expect(path + " is a workflow", (wf["name"], True in wf, "jobs" in wf,
                                     set(wf) - {"name", True, "jobs", "concurrency", "permissions"}),
           (os.path.basename(path)[:-4], True, True, set()))
    expect(path + " header", text.split("\n")[1:4], ["", f"# Set up by qor-stavel 2.3.0 from docs/setup/examples/{os.path.basename(path)}, pinned at v2.3.0.", ""])
    for gone in ("<owner>/qor-stavel", "@v1", "acme-v", "example-app", "make lint", "make test", "make publish"):
        expect(path + " without " + gone, gone in text, False)
pr = read(d, FILES[1])
expect("pr run block", "        run: |\n          make check\n" in pr, True)
expect("pr test step", yaml.safe_load(pr)["jobs"]["test"]["steps"][1]["run"], "make check\n")
gate = read(d, FILES[4])
expect("gate suites line", '[{"id": "tests", "run": "make check 2>&1 | tee \\"$EVIDENCE_DIR/tests.log\\"",' in gate, True)
g = yaml.safe_load(gate)
expect("gate jobs", list(g["jobs"]), ["gate"])
expect("gate has no needs", "needs" in g["jobs"]["gate"] or "if" in g["jobs"]["gate"], False)
expect("gate suites", json.loads(g["jobs"]["gate"]["with"]["suites"])[0]["run"], 'make check 2>&1 | tee "$EVIDENCE_DIR/tests.log"')
publish = read(d, FILES[6])
expect("qa-angles", "      qa-angles: '[]'\n" in publish, True)
expect("go-publisher", "go-publisher-login: shop-bot" in publish, True)
# The tags as the workflows name them, filled with samples, are tag names.
for tag in (g["jobs"]["gate"]["with"]["candidate-tag"], g["jobs"]["gate"]["with"]["release-tag"]):
    expect("tag " + tag, ref_ok("refs/tags/" + tag.replace("{version}", "1.2.3").replace("{rc}", "1")), True)
config = read(d, FILES[0])
expect("config product", tomllib.loads(config)["product"], {"name": "shop"})
with open(os.path.join(TMP, "overlay.toml"), "w") as f:
    f.write('schema = 1\n[product]\nrepository = "acme/shop"\n[owner]\ntracker_user = "ada"\n'
            '[tracker]\nteam = "Core"\nservice_identity = "bridge-bot"\n')
p = subprocess.run([PROBE, "config", "load", "--repo", "acme/shop", os.path.join(d, FILES[0]),
                    os.path.join(TMP, "overlay.toml")], capture_output=True, text=True)
expect("config loads", p.stdout.split("\n")[0], "ok")
expect("process page lines", read(d, FILES[7]).count("\n"), 131)
expect("agents heading", read(d, FILES[8]).split("\n")[0], "# Working on shop")

# Angles and paths: the TOML reads back as the answers wrote it.
code, out, d = plan(dict(BASE, review_angles=[{"key": "security", "paths": ["src/**", 'we"ird\\path']},
                                              {"key": "ux", "paths": []}],
                         release_angles=["security", "product"], tracker="linear"), "angles")
expect("angles exit", code, 0)
t = tomllib.loads(read(d, FILES[0]))
expect("review angles", t["review"]["angles"], [{"key": "security", "paths": ["src/**", 'we"ird\\path']}, {"key": "ux"}])
expect("release angles", t["release"]["angles"], [{"key": "security"}, {"key": "product"}])
expect("linear", "link_fallback" in t["tracker"], False)
expect("qa-angles two", "qa-angles: '[\"security\",\"product\"]'" in read(d, FILES[6]), True)
expect("body coordinators", "owner, coordinators)" in out, True)

# The checks, each with its message.
for answers, message in (
        (dict(BASE, app_slug="shop_bot"), '"shop_bot" is not a GitHub App slug'),
        (dict(BASE, product="Shop"), 'product "Shop" must be lower-case letters, digits and hyphens'),
        (dict(BASE, repository="acme/"), 'repository "acme/" is not <owner>/<repo>'),
        (dict(BASE, test_command="make check\rname: x"), "the test command must be one non-empty line"),
        (dict(BASE, test_command="make\u2028check"), "the test command must be one non-empty line"),
        (dict(BASE, release_angles=["consolidation"]),
         'the configuration of the set-up does not load: .qor-stavel/config.toml: release.angles[0].key: '
         '"consolidation" is reserved for the coordinator\'s verdict (`qa/<candidate>/consolidation`): name the angle '
         'otherwise'),
        (dict(BASE, release_angles=["qa", "qa"]),
         'the configuration of the set-up does not load: .qor-stavel/config.toml: release.angles[1].key: "qa" is '
         'configured twice'),
):
    code, out, _ = plan(answers, "bad")
    expect("refused " + str(answers), (code, out), (1, message + "\n"))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
