#!/usr/bin/env python3
"""The whole abandon chain through `orvane-runner jobs` on a real data
folder: the pass installs the pinned program from the build's own archive
(served here on loopback behind a redirect), hands it the configuration,
runs `qor-stavel release abandon` for the owner's open request; the program
merges the release branch back through the GitHub fake and abandons the
release through the runner's store socket with the token the runner hands
it. GitHub failing the merge, or the socket held by another process, leaves
the request open for the next pass; a serve-local beside it holds none."""
import fcntl
import http.server
import json
import os
import socket
import shutil
import subprocess
import sys
import tempfile
import threading

RUNNER, PROBE, FAKE, ARCHIVE = sys.argv[1:5]
ARCHIVE_NAME = os.path.basename(ARCHIVE)
TMP = tempfile.mkdtemp(prefix="orvane-abandon-chain-")
failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


CONFIG = """schema = 1

[product]
name = "web"

[tracker]
kind = "orvane"

[review]
angles = []

[release]
angles = []
"""


class ReleaseHost(http.server.BaseHTTPRequestHandler):
    """The release origin: the archive's address redirects to its bytes."""
    requests = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        ReleaseHost.requests.append((self.path, self.headers.get("User-Agent")))
        if self.path == "/o/q/releases/download/v2.3.0/" + ARCHIVE_NAME:
            self.send_response(302)
            self.send_header("Location", "/files/" + ARCHIVE_NAME)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/files/" + ARCHIVE_NAME:
            with open(ARCHIVE, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/gzip")
        else:
            body = b""
            self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def github(merge_status):
    merge = {"method": "PUT", "path": "/repos/o/r/pulls/7/merge", "json": {"merged": True, "sha": "d"}}
    if merge_status != 200:
        merge = {"method": "PUT", "path": "/repos/o/r/pulls/7/merge", "status": merge_status,
                 "json": {"message": "bad gateway"}}
    return {"answers": [
        {"method": "GET", "path": "/repos/o/r/installation", "json": {"id": 42}},
        {"method": "POST", "path": "/app/installations/42/access_tokens", "status": 201,
         "json": {"token": "ghs_test", "expires_at": "2099-01-01T00:10:00Z"}},
        {"method": "GET", "path": "/repos/o/r", "json": {"default_branch": "main"}},
        {"method": "GET", "path": "/repos/o/r/contents/.qor-stavel/config.toml?ref=main", "body": CONFIG},
        {"method": "GET", "path": "/repos/o/r/compare/main...release/1.2.0?per_page=1",
         "json": {"status": "ahead", "total_commits": 2}},
        {"method": "GET", "path": "/repos/o/r/git/matching-refs/heads/release/1.2.0?per_page=100",
         "json": [{"ref": "refs/heads/release/1.2.0", "object": {"sha": "abc123", "type": "commit"}}]},
        {"method": "GET", "path": "/repos/o/r/compare/main...release/1.3.0?per_page=1",
         "json": {"status": "identical", "total_commits": 0}},
        {"method": "POST", "path": "/repos/o/r/pulls", "status": 201, "json": {"number": 7}},
        merge,
    ]}


host = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ReleaseHost)
threading.Thread(target=host.serve_forever, daemon=True).start()
fake = serve = None
try:
    key = os.path.join(TMP, "app.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
                   check=True, capture_output=True)
    script, log = os.path.join(TMP, "script.json"), os.path.join(TMP, "log.jsonl")

    def set_github(merge_status):
        with open(script, "w") as f:
            json.dump(github(merge_status), f)
        if os.path.exists(log):
            os.remove(log)

    def github_calls():
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return [(r["method"], r["path"]) for r in map(json.loads, f)]

    set_github(502)
    fake = subprocess.Popen([sys.executable, FAKE, script, log], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    port = int(fake.stdout.readline().split()[0])

    data = os.path.join(TMP, "D")

    def probe(*args):
        r = subprocess.run([PROBE, *args], capture_output=True, text=True)
        if r.returncode != 0:
            failures.append(f"probe {args}: {r.stdout}{r.stderr}")
        return r.stdout

    def write(entity, attr, value):
        probe("store", data, "write", entity, attr, json.dumps(value))

    write("owner", "kind", "participant")
    write("owner", "type", "human")
    write("owner", "name", "Olga")
    for attr, value in [("kind", "item"), ("type", "project"), ("title", "Web"), ("prefix", "PFX"),
                        ("github_repo", "o/r"), ("stavel_enabled", True), ("stavel_owner", "owner")]:
        write("proj", attr, value)
    for attr, value in [("kind", "item"), ("type", "release"), ("title", "Release web v1.2.0"),
                        ("description", "<!-- qor-stavel:release product=web version=v1.2.0 -->"),
                        ("assignee", "owner"), ("project/proj", True)]:
        write("rel", attr, value)
    request = json.loads(probe("release", data, "--as", "owner", "--key-kind", "person", "abandon",
                               json.dumps({"release": "rel"})) or "null")

    env = {"PATH": os.environ["PATH"], "HOME": TMP, "ORVANE_DATA_DIR": data, "QOR_STAVEL_APP_ID": "123",
           "QOR_STAVEL_APP_PRIVATE_KEY_PATH": key, "ORVANE_GITHUB_API_URL": "http://127.0.0.1:%d" % port,
           "ORVANE_QOR_STAVEL_RELEASE_URL": "http://127.0.0.1:%d/o/q" % host.server_address[1]}

    def jobs(socket_held=False):
        r = subprocess.run([RUNNER, "jobs"], env=env, capture_output=True, text=True, timeout=120)
        expect("jobs exit", r.returncode, 0)
        expect("store socket served", "store socket" in r.stderr, socket_held)
        with open(os.path.join(data, "job-runs.json")) as f:
            return {name: (runs[0]["ok"], runs[0]["message"]) for name, runs in json.load(f).items()}

    def facts(entity, attr):
        """The entity's facts of the attribute, oldest first, from the log's files."""
        out = []
        folder = os.path.join(data, "facts")
        for name in os.listdir(folder):
            if name.endswith(".jsonl"):
                with open(os.path.join(folder, name)) as f:
                    out += [x for x in map(json.loads, f) if x["e"] == entity and x["a"] == attr]
        return sorted(out, key=lambda x: x["ts"])

    def request_result():
        found = facts(request, "result")
        return found[-1]["v"] if found else None

    config_file = os.path.join(data, "qor-stavel", "projects", "PFX", "config.toml")
    merge_back = [("GET", "/repos/o/r/compare/main...release/1.2.0?per_page=1"),
                  ("GET", "/repos/o/r/git/matching-refs/heads/release/1.2.0?per_page=100"),
                  ("POST", "/repos/o/r/pulls"), ("PUT", "/repos/o/r/pulls/7/merge")]

    # Another process holds the socket: its holder would refuse this pass's
    # token after the merge-back, so the release command is not run at all.
    folder = os.path.join(data, "qor-stavel")
    os.makedirs(folder, mode=0o700)
    with open(os.path.join(folder, "orvane.sock.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        runs = jobs(socket_held=True)
    expect("socket held elsewhere", runs["qor-stavel:PFX"],
           (False, "abandon: another process serves " + os.path.join(folder, "orvane.sock")))
    expect("request left open", request_result(), None)
    expect("no merge-back", [c for c in github_calls() if c in merge_back], [])
    # The doctor runs the program all the same: its checks, then the tracker kind.
    expect("doctor with the program", runs["qor-stavel-doctor:PFX"], (True, "doctor: recorded"))
    doctor = facts("proj", "stavel_doctor")[-1]["v"]
    expect("doctor's checks", [(c["name"], c["state"], c["detail"]) for c in doctor["checks"]],
           [(".qor-stavel/config.toml", "ok", "the configuration is valid"),
            ("tracker kind", "ok", "the repository names orvane")])

    # A local node beside the passes: it runs no program, so it leaves them
    # the socket. A port picked free can be taken before it binds: picked
    # again.
    for attempt in range(5):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            local = "127.0.0.1:%d" % s.getsockname()[1]
        serve = subprocess.Popen([RUNNER, "serve-local", "--local", local], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
        started = serve.stderr.readline()
        if attempt == 4 or "Address already in use" not in started:
            break
        serve.wait()
    expect("serve-local", "local MCP listener" in started, True)

    # GitHub fails the merge: the program could not answer, the request
    # stays open for the next pass and the release in flight.
    set_github(502)
    runs = jobs()
    expect("archive fetched once", ReleaseHost.requests,
           [("/o/q/releases/download/v2.3.0/" + ARCHIVE_NAME, "orvane-runner/0.37.0"),
            ("/files/" + ARCHIVE_NAME, "orvane-runner/0.37.0")])
    program = os.path.join(data, "qor-stavel", "bin", "qor-stavel")
    expect("installed", subprocess.run([program, "--version"], capture_output=True, text=True).stdout,
           "qor-stavel 2.3.0\n")
    ok, message = runs["qor-stavel-releases:PFX"]
    expect("status job reads the release in flight", (ok, message.startswith("no step changed; v1.2.0: ")),
           (False, True))
    ok, message = runs["qor-stavel:PFX"]
    expect("5xx outcome", (ok, message.startswith("abandon: qor-stavel release abandon: ")), (False, True))
    expect("5xx names GitHub's answer", "bad gateway" in message, True)
    expect("request open", request_result(), None)
    expect("merge tried", [c for c in github_calls() if c in merge_back], merge_back)
    with open(config_file) as f:
        expect("config.toml handed", f.read(), CONFIG)

    # GitHub merges: the release branch merged back, the release abandoned
    # through the store socket as the bridge, the answer recorded.
    set_github(200)
    runs = jobs()
    done = "v1.2.0 abandoned: the release branch release/1.2.0 merged back into main (PR #7)"
    expect("abandoned", runs["qor-stavel:PFX"], (True, done))
    expect("request answered", request_result(), {"ok": True, "message": done})
    expect("merged back", [c for c in github_calls() if c in merge_back], merge_back)
    status = (facts("rel", "status") or [{"v": None, "by": None}])[-1]
    expect("release abandoned", status["v"], "abandoned")
    expect("by the bridge", [x["v"] for x in facts(status["by"], "name")], ["qor-stavel"])
    expect("archive not fetched again", len(ReleaseHost.requests), 2)
    serve.terminate()
    serve.wait(timeout=10)
    serve.stderr.close()
    serve = None

    # Nothing in flight any more: the status job asks GitHub nothing.
    set_github(200)
    runs = jobs()
    expect("status job", runs["qor-stavel-releases:PFX"], (True, "no open release"))
    expect("no release read", [c for c in github_calls() if "matching-refs" in c[1] or "/compare/" in c[1]], [])
    expect("pass", runs["qor-stavel:PFX"],
           (True, "o/r:.qor-stavel/config.toml@main: configuration handed to the qor-stavel program (major 2)"))
    expect("doctor not due", runs["qor-stavel-doctor:PFX"], (True, "doctor: not due"))

    # Releases known by their title alone: the pass asks the program which
    # cycle is in flight (its status through the socket) before abandoning.
    for release, version in [("rel2", "v1.3.0"), ("rel3", "v1.4.0")]:
        for attr, value in [("kind", "item"), ("type", "release"), ("title", "Release web " + version),
                            ("assignee", "owner"), ("project/proj", True)]:
            write(release, attr, value)
    requests = [json.loads(probe("release", data, "--as", "owner", "--key-kind", "person", "abandon",
                                 json.dumps({"release": r})) or "null") for r in ["rel3", "rel2"]]
    runs = jobs()
    # The program names the release by its id, the refusal the request's by its short id.
    short = json.loads(probe("store", data, "get", "rel3"))["short_id"]
    refused = "refused: the cycle in flight is the one of rel2, not %s; nothing was abandoned" % short
    nothing = "v1.3.0 abandoned: the release branch release/1.3.0 had nothing to merge back into main"
    expect("by the cycle in flight", runs["qor-stavel:PFX"], (False, refused + "; " + nothing))
    expect("answers", [facts(r, "result")[-1]["v"] if r and facts(r, "result") else None for r in requests],
           [{"ok": False, "message": refused}, {"ok": True, "message": nothing}])
    expect("rel2 abandoned", facts("rel2", "status")[-1]["v"], "abandoned")
    expect("rel3 open", [x["v"] for x in facts("rel3", "status")], [])
finally:
    if serve is not None:
        serve.kill()
        serve.wait()
    if fake is not None:
        fake.stdin.close()
        fake.wait(timeout=10)
    host.shutdown()
    shutil.rmtree(TMP, ignore_errors=True)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
