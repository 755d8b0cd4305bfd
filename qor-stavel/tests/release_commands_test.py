#!/usr/bin/env python3
"""`qor-stavel release status` and `release abandon` as the runner runs
them: the project's files as the runner writes them, the tracker's store
socket served here, GitHub by the fake over real HTTP."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

PROGRAM, FAKE = sys.argv[1], sys.argv[2]
TMP = tempfile.mkdtemp(prefix="qor-rel-")
TOKEN = "t0k3n"

KEY = os.path.join(TMP, "key.pem")
subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", KEY],
               check=True, capture_output=True)

CONFIG = """schema = 1
[product]
name = "shop"
[tracker]
kind = "orvane"
[release]
angles = []
[review]
angles = []
"""


class Tracker:
    """The store socket: one JSON line in, one out; `answers` by call."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self.answers = {}
        self.raw = None
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(8)
        self.stopped = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            if self.stopped:
                conn.close()
                return
            with conn:
                data = b""
                while b"\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                if not data:
                    continue
                req = json.loads(data.split(b"\n")[0])
                self.lines.append(req)
                if self.raw is not None:
                    conn.sendall(self.raw)
                    continue
                if req.get("token") != TOKEN:
                    answer = {"ok": False, "error": "the store token is missing or wrong"}
                else:
                    answer = self.answers.get(req.get("call"), {"ok": False, "error": "unknown call"})
                conn.sendall((json.dumps(answer) + "\n").encode())

    def calls(self):
        return [{k: v for k, v in line.items() if k != "token"} for line in self.lines]

    def close(self):
        # Woken and joined, so no later test's socket is served by this one.
        if self.stopped:
            return
        self.stopped = True
        try:
            self.server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(timeout=10)
        self.server.close()


TOKEN_ANSWERS = [
    {"method": "GET", "path": "/repos/o/r/installation", "json": {"id": 42}},
    {"method": "POST", "path": "/app/installations/42/access_tokens", "status": 201,
     "json": {"token": "ghs_t", "expires_at": "2099-01-01T00:10:00Z"}},
]


def github_answers(version, status, merge=None):
    answers = [
        {"method": "GET", "path": "/repos/o/r", "json": {"default_branch": "main"}},
        {"method": "GET", "path": "/repos/o/r/compare/main...release/%s?per_page=1" % version,
         "json": {"status": status, "total_commits": 2}},
        {"method": "GET", "path": "/repos/o/r/git/matching-refs/heads/release/%s?per_page=100" % version,
         "json": [{"ref": "refs/heads/release/%s" % version, "object": {"sha": "abc123", "type": "commit"}}]},
        {"method": "POST", "path": "/repos/o/r/pulls", "status": 201, "json": {"number": 7}},
    ]
    answers.append(merge or {"method": "PUT", "path": "/repos/o/r/pulls/7/merge", "json": {"merged": True, "sha": "d"}})
    return answers


class Release(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=TMP)
        self.tracker = Tracker(os.path.join(self.dir, "orvane.sock"))
        project = os.path.join(self.dir, "projects", "PFX")
        os.makedirs(project)
        self.config = os.path.join(project, "config.toml")
        with open(self.config, "w") as f:
            f.write(CONFIG)
        with open(os.path.join(project, "config.instance.toml"), "w") as f:
            f.write('schema = 1\n[owner]\ntracker_user = "ada"\n[product]\nrepository = "o/r"\n'
                    '[tracker]\nproject = "proj-1"\nservice_identity = "qor-stavel"\nsocket = "%s"\nteam = "Core"\n'
                    % self.tracker.path)
        self.script = os.path.join(self.dir, "gh.json")
        self.log = os.path.join(self.dir, "gh.jsonl")
        self.set_github([])
        self.fake = subprocess.Popen([sys.executable, FAKE, self.script, self.log], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.fake.stdout.readline().split()[0])

    def tearDown(self):
        self.fake.stdin.close()
        self.fake.wait(timeout=10)
        self.fake.stdout.close()
        self.tracker.close()

    def set_github(self, answers):
        with open(self.script, "w") as f:
            json.dump({"answers": TOKEN_ANSWERS + answers}, f)

    def github(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if '"/app/' not in line and "/installation" not in line]

    def run_program(self, *args, token=TOKEN):
        env = {"PATH": os.environ["PATH"], "QOR_STAVEL_APP_ID": "123", "QOR_STAVEL_APP_PRIVATE_KEY_PATH": KEY,
               "ORVANE_GITHUB_API_URL": "http://127.0.0.1:%d" % self.port}
        if token is not None:
            env["QOR_STAVEL_STORE_TOKEN"] = token
        p = subprocess.run([PROGRAM, "release", *args], env=env, capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout, p.stderr

    def test_status_names_the_release_in_flight(self):
        self.tracker.answers["release_in_flight"] = {"ok": True, "release": {"id": "rel-1", "version": "1.2.0"}}
        code, out, err = self.run_program("status", "--json", "--file", self.config)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, '{"in_flight":true,"release":"rel-1","version":"1.2.0"}\n')
        self.assertEqual(self.tracker.lines, [{"call": "release_in_flight", "project": "proj-1", "token": TOKEN}])

        self.tracker.answers["release_in_flight"] = {"ok": True, "release": None}
        self.assertEqual(self.run_program("status", "--json", "--file", self.config),
                         (0, '{"in_flight":false,"release":null}\n', ""))
        self.assertEqual(self.github(), [], "status never asks GitHub")

    def test_status_without_an_answer_exits_2(self):
        where = "the tracker at " + self.tracker.path
        code, out, err = self.run_program("status", "--json", "--file", self.config, token=None)
        self.assertEqual((code, out), (2, ""))
        self.assertEqual(err, "QOR_STAVEL_STORE_TOKEN is not set: the tracker answers only the runner's children\n")
        self.assertEqual(self.run_program("status", "--json", "--file", self.config, token="wrong"),
                         (2, "", "the tracker refused release_in_flight: the store token is missing or wrong\n"))
        for raw, why in [(b"not json\n", "the answer is not a JSON object"),
                         (b'{"ok":true,"release":{"id":"x"}}\n', None),
                         (b'{"ok":true}', "the connection ended before an answer")]:
            self.tracker.raw = raw
            code, out, err = self.run_program("status", "--json", "--file", self.config)
            self.assertEqual((code, out), (2, ""), raw)
            self.assertEqual(err, (where + ": " + why if why else
                                   "the tracker's release in flight has no id and version") + "\n")
        self.tracker.close()
        os.remove(self.tracker.path)
        code, _, err = self.run_program("status", "--json", "--file", self.config)
        self.assertEqual((code, err), (2, where + ": No such file or directory\n"))

    def test_abandon_merges_back_then_tells_the_tracker(self):
        self.set_github(github_answers("1.2.0", "ahead"))
        self.tracker.answers["abandon_release"] = {"ok": True, "release": {"id": "rel-1", "version": "1.2.0"}}
        code, out, err = self.run_program("abandon", "--file", self.config, "--version", "v1.2.0")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "v1.2.0 abandoned: the release branch release/1.2.0 merged back into main (PR #7)\n")
        reqs = self.github()
        self.assertEqual([(r["method"], r["path"]) for r in reqs], [
            ("GET", "/repos/o/r"),
            ("GET", "/repos/o/r/compare/main...release/1.2.0?per_page=1"),
            ("GET", "/repos/o/r/git/matching-refs/heads/release/1.2.0?per_page=100"),
            ("POST", "/repos/o/r/pulls"),
            ("PUT", "/repos/o/r/pulls/7/merge"),
        ])
        pull = json.loads(reqs[3]["body"])
        self.assertEqual((pull["head"], pull["base"], pull["title"]), ("release/1.2.0", "main",
                                                                       "Merge back the fixes of v1.2.0"))
        self.assertEqual(json.loads(reqs[4]["body"]), {"sha": "abc123", "merge_method": "merge"})
        self.assertEqual(self.tracker.calls(), [{"call": "abandon_release", "project": "proj-1", "version": "1.2.0"}])

    def test_a_conflict_exits_1_and_the_release_stays_open(self):
        self.set_github(github_answers("1.2.0", "diverged", {
            "method": "PUT", "path": "/repos/o/r/pulls/7/merge", "status": 405,
            "json": {"message": "Pull Request is not mergeable"}}))
        code, out, err = self.run_program("abandon", "--file", self.config, "--version", "1.2.0")
        self.assertEqual((code, out), (1, ""))
        self.assertTrue(err.startswith("the release branch release/1.2.0 does not merge back into main (PR #7): "
                                       "merge of PR #7 "), err)
        self.assertIn("Pull Request is not mergeable", err)
        self.assertTrue(err.endswith("; resolve the merge-back by hand, then ask again; the release stays open\n"), err)
        self.assertEqual(self.tracker.lines, [], "the tracker is not told")

        # GitHub without an answer worth keeping: tried again at the next pass.
        self.set_github(github_answers("1.2.0", "ahead", {
            "method": "PUT", "path": "/repos/o/r/pulls/7/merge", "status": 502, "json": {"message": "bad gateway"}}))
        code, _, _ = self.run_program("abandon", "--file", self.config, "--version", "1.2.0")
        self.assertEqual(code, 2)
        self.assertEqual(self.tracker.lines, [])

    def test_abandon_of_the_release_in_flight(self):
        self.tracker.answers["release_in_flight"] = {"ok": True, "release": {"id": "rel-2", "version": "v1.3.0"}}
        self.tracker.answers["abandon_release"] = {"ok": True, "release": {"id": "rel-2", "version": "1.3.0"}}
        self.set_github(github_answers("1.3.0", "identical"))
        code, out, err = self.run_program("abandon", "--file", self.config)
        self.assertEqual((code, out, err), (0, "v1.3.0 abandoned: the release branch release/1.3.0 had nothing to "
                                               "merge back into main\n", ""))
        self.assertEqual([r["method"] for r in self.github()], ["GET", "GET"], "no pull request")
        self.assertEqual([c["call"] for c in self.tracker.calls()], ["release_in_flight", "abandon_release"])
        self.assertEqual(self.tracker.calls()[1]["version"], "1.3.0")

        # The tracker's words reach a terminal without their control characters.
        self.tracker.answers["abandon_release"] = {"ok": False, "error": "no open release\n\x1b[2J\x9b1.3.0"}
        code, out, err = self.run_program("abandon", "--file", self.config)
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "the release branch release/1.3.0 had nothing to merge back into main, but the tracker "
                              "refused to abandon v1.3.0: no open release  [2J 1.3.0\n")

    def test_refusals_before_github(self):
        self.tracker.answers["release_in_flight"] = {"ok": True, "release": None}
        self.assertEqual(self.run_program("abandon", "--file", self.config),
                         (1, "", "no release of this project is in flight; nothing was abandoned\n"))
        for bad in ["../x", "1.2.0/../../main", "", "v", "1..2"]:
            code, _, err = self.run_program("abandon", "--file", self.config, "--version", bad)
            self.assertEqual(code, 1, bad)
            self.assertTrue(err.endswith(" is not a release version; nothing was abandoned\n"), err)
        self.assertEqual(self.github(), [])
        for args in [["abandon"], ["abandon", "--file"], ["status", "--file", self.config],
                     ["abandon", "--file", self.config, "--json"], ["close", "--file", self.config]]:
            code, _, err = self.run_program(*args)
            self.assertEqual(code, 2, args)
            self.assertTrue(err.startswith("usage: qor-stavel"), err)


if __name__ == "__main__":
    try:
        unittest.main(argv=[sys.argv[0]])
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
