#!/usr/bin/env python3
"""`orvane-runner jobs` on a real data folder with a delivery project, the
App's GitHub served by the fake: the configuration handed to the qor-stavel
program's folder, the tracker kind that makes the bridge wait, and the
status job with no release in flight asking nothing of GitHub, and the
owner's verdict requests answered."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

RUNNER, PROBE, FAKE = sys.argv[1], sys.argv[2], sys.argv[3]
TMP = tempfile.mkdtemp(prefix="orvane-bridge-jobs-")
failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


CONFIG = """schema = 1

[product]
name = "web"

[tracker]
kind = "orvane"
link_fallback = "body-url"

[review]
require_up_to_date = false
angles = []

[release]
candidate_tag = "web-v{version}-rc.{rc}"
release_tag = "web-v{version}"
angles = []
"""


def answers(config):
    return {"answers": [
        {"method": "GET", "path": "/repos/o/r/installation", "json": {"id": 42}},
        {"method": "POST", "path": "/app/installations/42/access_tokens", "status": 201,
         "json": {"token": "ghs_test", "expires_at": "2099-01-01T00:10:00Z"}},
        {"method": "GET", "path": "/repos/o/r", "json": {"default_branch": "main"}},
        {"method": "GET", "path": "/repos/o/r/contents/.qor-stavel/config.toml?ref=main", "body": config},
    ]}


try:
    key = os.path.join(TMP, "app.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
                   check=True, capture_output=True)
    script, log = os.path.join(TMP, "script.json"), os.path.join(TMP, "log.jsonl")
    with open(script, "w") as f:
        json.dump(answers(CONFIG), f)
    fake = subprocess.Popen([sys.executable, FAKE, script, log], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    port = int(fake.stdout.readline().split()[0])

    data = os.path.join(TMP, "D")

    def write(entity, attr, value):
        subprocess.run([PROBE, "store", data, "write", entity, attr, json.dumps(value)], check=True,
                       capture_output=True)

    write("owner", "kind", "participant")
    write("owner", "type", "human")
    write("owner", "name", "Olga")
    for attr, value in [("kind", "item"), ("type", "project"), ("title", "Web"), ("prefix", "PFX"),
                        ("github_repo", "o/r"), ("stavel_enabled", True), ("stavel_owner", "owner")]:
        write("proj", attr, value)

    env = {"PATH": os.environ["PATH"], "HOME": TMP, "ORVANE_DATA_DIR": data, "QOR_STAVEL_APP_ID": "123",
           "QOR_STAVEL_APP_PRIVATE_KEY_PATH": key, "QOR_STAVEL_APP_SLUG": "qor-stavel-app",
           "ORVANE_GITHUB_API_URL": "http://127.0.0.1:%d" % port,
           # The pinned program is never fetched from outside.
           "ORVANE_QOR_STAVEL_RELEASE_URL": "http://127.0.0.1:1"}

    def jobs():
        r = subprocess.run([RUNNER, "jobs"], env=env, capture_output=True, text=True, timeout=60)
        expect("jobs exit", r.returncode, 0)
        with open(os.path.join(data, "job-runs.json")) as f:
            return {name: runs[0] for name, runs in json.load(f).items()}

    runs = jobs()
    expect("job names", sorted(runs), ["qor-stavel-doctor:PFX", "qor-stavel-releases:PFX", "qor-stavel:PFX"])
    expect("hand-off", (runs["qor-stavel:PFX"]["ok"], runs["qor-stavel:PFX"]["message"]),
           (True, "o/r:.qor-stavel/config.toml@main: configuration handed to the qor-stavel program (major 2)"))
    folder = os.path.join(data, "qor-stavel", "projects", "PFX")
    with open(os.path.join(folder, "config.toml")) as f:
        expect("config.toml", f.read(), CONFIG)
    with open(os.path.join(folder, "config.instance.toml")) as f:
        instance = f.read()
    expect("tracker.project", "project = 'proj'" in instance, True)
    expect("tracker.socket", os.path.join(data, "qor-stavel", "orvane.sock") in instance, True)
    expect("status", (runs["qor-stavel-releases:PFX"]["ok"], runs["qor-stavel-releases:PFX"]["message"]),
           (True, "no open release"))
    expect("doctor", runs["qor-stavel-doctor:PFX"]["message"].startswith("doctor: "), True)
    with open(log) as f:
        paths = [json.loads(line)["path"] for line in f]
    expect("no release read", [p for p in paths if "matching-refs" in p or "/releases" in p], [])

    # A release candidate whose security angle reported one finding, and the
    # owner's verdict requests: the pass answers them through the runner's
    # own checker of step results.
    for attr, value in [("kind", "item"), ("type", "release"), ("title", "v1.2.0"), ("assignee", "owner"),
                        ("project/proj", True)]:
        write("rel", attr, value)
    candidate = "v1.2.0-rc.1"
    for step, spec in [("angle", {"kind": "angle", "angle": "security", "candidate": candidate}),
                       ("consol", {"kind": "consolidation", "candidate": candidate})]:
        for attr, value in [("kind", "item"), ("type", "release_step"), ("title", step), ("parent", "rel"),
                            ("release_step", spec)]:
            write(step, attr, value)
    write("angle", "result", {"schema": "qor-stavel/qa-report/2", "candidate": candidate, "angle": "security",
                              "item": "A", "verdict": "go", "checked": ["auth"],
                              "findings": [{"id": "security-1", "blocking": False, "summary": "s", "anchor": "a",
                                            "evidence": "e", "testable": False}]})

    def request_verdict(findings):
        r = subprocess.run([PROBE, "release", data, "--as", "owner", "--key-kind", "person", "request-verdict",
                            json.dumps({"step": "consol", "call": "go", "reason": "fine", "findings": findings})],
                           capture_output=True, text=True)
        expect("verdict request", r.returncode, 0)

    request_verdict([])
    runs = jobs()
    expect("unjudged", (runs["qor-stavel:PFX"]["ok"], runs["qor-stavel:PFX"]["message"]),
           (True, "the verdict is refused: the finding `security-1` of the angle `security` is not judged: "
                  "accept or reject it"))
    request_verdict([{"angle": "security", "id": "security-1", "decision": "rejected", "reason": "not reachable"}])
    runs = jobs()
    expect("judged", (runs["qor-stavel:PFX"]["ok"], runs["qor-stavel:PFX"]["message"]),
           (True, "verdict `go` written for v1.2.0-rc.1"))
    step = subprocess.run([PROBE, "store", data, "get", "consol"], capture_output=True, text=True)
    expect("step holds the verdict", '"between_angles":"fine"' in step.stdout.replace(" ", ""), True)

    with open(script, "w") as f:
        json.dump(answers(CONFIG.replace('kind = "orvane"', 'kind = "linear"')), f)
    runs = jobs()
    expect("linear", (runs["qor-stavel:PFX"]["ok"], runs["qor-stavel:PFX"]["message"]),
           (True, "waiting: the repository's tracker is linear"))
    expect("folder removed", os.path.exists(folder), False)
    fake.stdin.close()
    fake.wait(timeout=10)
finally:
    shutil.rmtree(TMP, ignore_errors=True)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
