#!/usr/bin/env python3
"""The GitHub App client against the fake GitHub over real HTTP: App
authentication (the JWT checked by openssl), the token cache, the request
lines, the frame's texts, paging caps, the origin guard and the operations."""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PROBE, FAKE = sys.argv[1], sys.argv[2]
TMP = tempfile.mkdtemp(prefix="qor-gh-test-")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def key(name, *genpkey):
    path = os.path.join(TMP, name)
    if not os.path.exists(path):
        openssl("genpkey", *genpkey, "-out", path)
    return path


RSA8 = key("rsa8.pem", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048")
RSA1 = os.path.join(TMP, "rsa1.pem")
openssl("rsa", "-in", RSA8, "-traditional", "-out", RSA1)
PUB = os.path.join(TMP, "pub.pem")
openssl("pkey", "-in", RSA8, "-pubout", "-out", PUB)
EC = key("ec.pem", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256")
CERT = os.path.join(TMP, "cert.pem")
openssl("req", "-x509", "-key", RSA8, "-subj", "/CN=t", "-days", "1", "-out", CERT)

TOKEN_ANSWERS = [
    {"method": "GET", "path": "/repos/o/r/installation", "json": {"id": 42}},
    {"method": "POST", "path": "/app/installations/42/access_tokens", "status": 201,
     "json": {"token": "ghs_test_token", "expires_at": "2099-01-01T00:10:00Z"}},
]


class Fake:
    def __init__(self, answers, with_tokens=True):
        self.dir = tempfile.mkdtemp(dir=TMP)
        self.script = os.path.join(self.dir, "script.json")
        self.log = os.path.join(self.dir, "log.jsonl")
        self.set(answers, with_tokens)
        self.proc = subprocess.Popen([sys.executable, FAKE, self.script, self.log],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port, self.port2 = map(int, self.proc.stdout.readline().split())

    def set(self, answers, with_tokens=True, **extra):
        with open(self.script, "w") as f:
            json.dump(dict({"answers": (TOKEN_ANSWERS if with_tokens else []) + answers}, **extra), f)

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def clear(self):
        if os.path.exists(self.log):
            os.remove(self.log)

    def run(self, lines, env=None, key_path=RSA8):
        script = os.path.join(self.dir, "ops.jsonl")
        with open(script, "w") as f:
            for line in lines:
                f.write(json.dumps(line) + "\n")
        e = {"PATH": os.environ["PATH"], "QOR_STAVEL_APP_ID": " 123 ",
             "QOR_STAVEL_APP_PRIVATE_KEY_PATH": key_path,
             "ORVANE_GITHUB_API_URL": "http://127.0.0.1:%d/" % self.port}
        e.update(env or {})
        e = {k: v for k, v in e.items() if v is not None}
        out = subprocess.run([PROBE, "github", script], env=e, capture_output=True, text=True, timeout=60)
        self.stderr = out.stderr
        return [json.loads(line) for line in out.stdout.splitlines()]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def read(path):
    with open(path) as f:
        return f.read()


def b64url(part):
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))


def ours(headers):
    names = ("Accept", "Authorization", "X-GitHub-Api-Version", "User-Agent", "Content-Type")
    return [[k, v] for k, v in headers if k in names]


class AppAuthentication(unittest.TestCase):
    def test_first_read_jwt_token_and_request_lines(self):
        fake = Fake([{"method": "GET", "path": "/repos/o/r/contents/.qor-stavel/config.toml?ref=release%2F1.2",
                      "body": "[product]\nname = \"x\" \u00e4\n"}])
        try:
            op = {"op": "read_file", "args": ["o/r", ".qor-stavel/config.toml", "release/1.2"]}
            out = fake.run([op, op])
            self.assertEqual(out, [{"ok": "[product]\nname = \"x\" \u00e4\n"}] * 2)
            reqs = fake.requests()
            self.assertEqual([(r["method"], r["path"]) for r in reqs], [
                ("GET", "/repos/o/r/installation"),
                ("POST", "/app/installations/42/access_tokens"),
                ("GET", "/repos/o/r/contents/.qor-stavel/config.toml?ref=release%2F1.2"),
                ("GET", "/repos/o/r/contents/.qor-stavel/config.toml?ref=release%2F1.2")])
            self.assertEqual(reqs[1]["body"], "{}")
            self.assertEqual(ours(reqs[1]["headers"])[-1], ["Content-Type", "application/json"])
            self.assertEqual(ours(reqs[2]["headers"]), [
                ["Accept", "application/vnd.github.raw+json"], ["Authorization", "Bearer ghs_test_token"],
                ["X-GitHub-Api-Version", "2022-11-28"], ["User-Agent", "qor-stavel/2.3.0"]])
            # The JWT: fixed header, claims in order, accepted by openssl.
            jwt = dict(reqs[0]["headers"])["Authorization"].removeprefix("Bearer ")
            head, claims, sig = jwt.split(".")
            self.assertEqual(b64url(head), b'{"typ":"JWT","alg":"RS256"}')
            c = json.loads(b64url(claims))
            self.assertEqual(list(c), ["iat", "exp", "iss"])
            self.assertEqual((c["iss"], c["exp"] - c["iat"]), ("123", 600))
            data, signature = os.path.join(fake.dir, "data"), os.path.join(fake.dir, "sig")
            write(data, head + "." + claims)
            write(signature, b64url(sig))
            check = subprocess.run(["openssl", "dgst", "-sha256", "-verify", PUB, "-signature", signature, data],
                                   capture_output=True, text=True)
            self.assertEqual(check.stdout.strip(), "Verified OK")
            # No key, JWT or token reaches the probe's output.
            self.assertNotIn("ghs_test_token", json.dumps(out) + fake.stderr)
        finally:
            fake.close()

    def test_401_is_resent_once_with_a_fresh_token(self):
        path = "/repos/o/r/contents/a?ref=main"
        fake = Fake([{"method": "GET", "path": path, "status": 401, "json": {"message": "Bad credentials"},
                      "times": 1}, {"method": "GET", "path": path, "body": "fine"}])
        try:
            self.assertEqual(fake.run([{"op": "read_file", "args": ["o/r", "a", "main"]}]), [{"ok": "fine"}])
            paths = [r["path"] for r in fake.requests()]
            self.assertEqual(paths.count(path), 2)
            self.assertEqual(paths.count("/app/installations/42/access_tokens"), 2)
            fake.set([{"method": "GET", "path": path, "status": 401, "json": {"message": "Bad credentials"}}])
            fake.clear()
            self.assertEqual(fake.run([{"op": "read_file", "args": ["o/r", "a", "main"]}]), [
                {"error": "a at main in o/r could not be read: HTTP 401: Bad credentials", "kind": "failure",
                 "status": 401}])
            self.assertEqual([r["path"] for r in fake.requests()].count(path), 2)
        finally:
            fake.close()

    def test_credentials_and_installation_failures(self):
        fake = Fake([{"method": "GET", "path": "/repos/o/r", "json": {"default_branch": "main"}}])
        try:
            op = [{"op": "default_branch", "args": ["o/r"]}]
            self.assertEqual(fake.run(op, {"QOR_STAVEL_APP_ID": "  "}), [{"error": "QOR_STAVEL_APP_ID is not set"}])
            self.assertTrue(fake.run(op, key_path=EC)[0]["error"].startswith(
                "the App private key is not an RSA PEM key: "))
            self.assertTrue(fake.run(op, key_path=CERT)[0]["error"].startswith(
                "the App private key is not an RSA PEM key: "))
            self.assertEqual(fake.run(op, key_path=RSA1), [{"ok": "main"}])
            missing = os.path.join(fake.dir, "none.pem")
            self.assertTrue(fake.run(op, key_path=missing)[0]["error"].startswith(
                "QOR_STAVEL_APP_PRIVATE_KEY_PATH (%s) could not be read: " % missing))
            self.assertEqual(fake.run(op, {"QOR_STAVEL_APP_PRIVATE_KEY_PATH": None}), [
                {"error": "neither QOR_STAVEL_APP_PRIVATE_KEY_PATH nor QOR_STAVEL_APP_PRIVATE_KEY is set"}])
            # The key text wins over the path, which is then not read.
            self.assertEqual(fake.run(op, {"QOR_STAVEL_APP_PRIVATE_KEY": read(RSA8)}, key_path=missing),
                             [{"ok": "main"}])
            self.assertEqual(fake.run(op, {"ORVANE_GITHUB_API_URL": "http://example.com"}), [
                {"error": "ORVANE_GITHUB_API_URL must be an https address, or http to this machine"}])
            self.assertEqual(fake.run(op, {"ORVANE_GITHUB_WEB_URL": "ftp://github.com"}), [
                {"error": "ORVANE_GITHUB_WEB_URL must be an https address, or http to this machine"}])
            fake.set([], with_tokens=False)
            self.assertEqual(fake.run([{"op": "default_branch", "args": ["o/r"]}]), [
                {"error": "repository o/r could not be read: the App is not installed on o/r (HTTP 404: Not Found)",
                 "kind": "failure"}])
            fake.set([{"method": "GET", "path": "/repos/o/r/installation", "json": {"id": "42"}}], with_tokens=False)
            self.assertEqual(fake.run(op)[0]["error"], "repository o/r could not be read: no installation id for o/r")
            fake.set([TOKEN_ANSWERS[0], {"method": "POST", "path": "/app/installations/42/access_tokens",
                                         "status": 200, "json": {"token": "t"}}], with_tokens=False)
            self.assertEqual(fake.run(op)[0]["error"], "repository o/r could not be read: "
                             "installation token for o/r refused (HTTP 200: {\"token\": \"t\"})")
        finally:
            fake.close()

    def test_token_cache_margin(self):
        # The token expires at 2099-01-01T00:10:00Z = 4070909400.
        expiry = 4070909400
        fake = Fake([{"method": "GET", "path": "/repos/o/r", "json": {"default_branch": "main"}}])
        try:
            op = {"op": "default_branch", "args": ["o/r"]}
            fake.run([{"op": "set_clock", "args": [expiry - 1000]}, op, {"op": "set_clock", "args": [expiry - 301]},
                      op, {"op": "set_clock", "args": [expiry - 300]}, op])
            exchanges = [r["path"] for r in fake.requests()].count("/app/installations/42/access_tokens")
            self.assertEqual(exchanges, 2)
            # Without "expires_at": 30 minutes from the clock reading.
            fake.set([TOKEN_ANSWERS[0], {"method": "POST", "path": "/app/installations/42/access_tokens",
                                         "status": 201, "json": {"token": "t"}},
                      {"method": "GET", "path": "/repos/o/r", "json": {"default_branch": "main"}}], with_tokens=False)
            fake.clear()
            fake.run([{"op": "set_clock", "args": [1000000]}, op, {"op": "set_clock", "args": [1000000 + 1499]}, op,
                      {"op": "set_clock", "args": [1000000 + 1500]}, op])
            self.assertEqual([r["path"] for r in fake.requests()].count("/app/installations/42/access_tokens"), 2)
        finally:
            fake.close()


REF = {"ref": "refs/heads/b", "object": {"sha": "a" * 40, "type": "commit"}}


class Frame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = Fake([])

    @classmethod
    def tearDownClass(cls):
        cls.fake.close()

    def one(self, answers, op, args):
        self.fake.set(answers)
        self.fake.clear()
        return self.fake.run([{"op": op, "args": args}])[0]

    def test_origin_guard(self):
        path = "/repos/o/r/git/matching-refs/heads?per_page=100"
        out = self.one([{"path": path, "json": [REF],
                         "headers": [["link", '<http://127.0.0.1:{port2}/x?page=2>; rel="next"']]}],
                       "list_branches", ["o/r", ""])
        self.assertEqual(out["error"], "branches * of o/r could not be read: refusing to send the token to "
                         "http://127.0.0.1:%d/x?page=2" % self.fake.port2)
        self.assertEqual([r for r in self.fake.requests() if r["port"] == "second"], [])
        # A link that is no address would follow the API origin's host name.
        out = self.one([{"path": path, "json": [REF], "headers": [["link", '<.evil.test/x>; rel="next"']]}],
                       "list_branches", ["o/r", ""])
        self.assertEqual(out["error"], "branches * of o/r could not be read: refusing to send the token to .evil.test/x")
        self.assertEqual(len([r for r in self.fake.requests() if r["path"] == path]), 1)

    def test_link_reader(self):
        base = "/repos/o/r/git/matching-refs/heads?per_page=100"
        for link in ['<{a}>; rel="prev", <{b}>; rel="next"', '<{b}>; rel="next"; foo=1', 'junk, <{b}>; rel="next"']:
            a = "http://127.0.0.1:{port}/a"
            b = "http://127.0.0.1:{port}/b"
            out = self.one([{"path": base, "json": [REF], "headers": [["Link", link.format(a=a, b=b)]]},
                            {"path": "/b", "json": [REF]}], "list_branches", ["o/r", ""])
            self.assertEqual(len(out["ok"]), 2, link)

    def test_paging_caps(self):
        path = "/repos/o/r/git/matching-refs/heads/rel?per_page=100"
        page = {"path": path, "prefix": True, "items": {"count": 100, "item": REF}, "pages": 100, "last_count": 100}
        self.assertEqual(len(self.one([page], "list_branches", ["o/r", "rel"])["ok"]), 10000)
        self.assertEqual(self.one([dict(page, pages=101, last_count=1)], "list_branches", ["o/r", "rel"])["error"],
                         "branches rel* of o/r could not be read: more than 10000 entries: the list would be cut")
        out = self.one([{"path": path, "prefix": True, "items": {"count": 0, "item": REF}, "pages": 1001}],
                       "list_branches", ["o/r", "rel"])
        self.assertEqual(out["error"],
                         "branches rel* of o/r could not be read: more than 1000 pages: the list would be cut")
        self.assertEqual(len([r for r in self.fake.requests() if r["path"].startswith(path)]), 1000)

    def test_error_details(self):
        path = "/repos/o/r"
        cases = [
            ({"status": 422, "json": {"message": "Validation Failed", "errors": [{"code": "x"}]}},
             "HTTP 422: Validation Failed; errors: [{\"code\":\"x\"}]"),
            ({"status": 404, "json": {"message": "Not Found", "errors": None}}, None),
            ({"status": 500, "body": "<html>\n  <b>down</b>\n</html>\n"}, "HTTP 500: <html> <b>down</b> </html>"),
            ({"status": 403, "json": {"message": "x" * 300}}, "HTTP 403: " + "x" * 190 + "\u2026"),
            ({"status": 200, "body": "<html>"}, None),
            ({"status": 200, "json": {"default_branch": ""}}, "no default branch in the answer"),
        ]
        for answer, detail in cases:
            out = self.one([dict(answer, path=path)], "default_branch", ["o/r"])
            if answer["status"] == 404:
                self.assertEqual(out, {"error": "repository o/r: not found", "kind": "not_found"})
            elif answer["status"] == 200 and "body" in answer:
                self.assertTrue(out["error"].startswith("repository o/r could not be read: the answer is not JSON: "))
            else:
                self.assertEqual(out["error"], "repository o/r could not be read: " + detail)

    def test_names_are_checked_before_a_path_is_built(self):
        for repo in ["o/..", "o/r?x", "../r", "o/"]:
            out = self.one([], "default_branch", [repo])
            self.assertIn("not a GitHub repository name", out["error"])
        self.assertEqual(self.fake.requests(), [])


def zip_of(entries):
    import io
    import zipfile
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
    return base64.b64encode(buf.getvalue()).decode()


class Artifacts(unittest.TestCase):
    def test_download_follows_one_redirect_without_the_token(self):
        fake = Fake([])
        try:
            path = "/repos/o/r/actions/artifacts/5/zip"
            redirect = {"path": path, "status": 302, "headers": [["Location", "http://127.0.0.1:{port2}/blob?sig=1"]]}
            op = {"op": "download_artifact", "args": ["o/r", 5, "report.json"]}
            cases = [
                ([("report.json", '{"a":1}')], {"ok": '{"a":1}'}),
                ([("qa/report.json", "x")], {"error": "report.json in artifact 5 of o/r: not found",
                                             "kind": "not_found"}),
                ([("report.json", b"\xff")], {"error": "report.json in artifact 5 of o/r could not be read: "
                                                "the file is not UTF-8 text", "kind": "failure"}),
            ]
            for entries, want in cases:
                fake.set([redirect, {"path": "/blob?sig=1", "port": "second", "body_b64": zip_of(entries)}])
                fake.clear()
                self.assertEqual(fake.run([op])[0], want)
            blob = [r for r in fake.requests() if r["port"] == "second"]
            self.assertEqual(len(blob), 1)
            self.assertEqual(ours(blob[0]["headers"]), [["User-Agent", "qor-stavel/2.3.0"]])
            # A redirect answering the redirect is not followed.
            fake.set([redirect, {"path": "/blob?sig=1", "port": "second", "status": 302,
                                 "headers": [["location", "/again"]], "json": {"message": "Found"}}])
            self.assertEqual(fake.run([op])[0], {"error": "report.json in artifact 5 of o/r could not be read: "
                                                 "HTTP 302: Found", "kind": "failure", "status": 302})
            fake.set([{"path": path, "status": 302}])
            self.assertEqual(fake.run([op])[0]["error"],
                             "report.json in artifact 5 of o/r could not be read: a redirect with no location")
            fake.set([{"path": path, "status": 410, "json": {"message": "Gone"}}])
            self.assertEqual(fake.run([op])[0], {"error": "report.json in artifact 5 of o/r could not be read: "
                                                 "the artifact could not be downloaded", "kind": "failure",
                                                 "status": 410})
        finally:
            fake.close()


SHA = "b" * 40
# (op, args, method, path, accept, body, answer status, answer, result or display)
CHECKS_TAIL = [
    "  commits(last: 1) { nodes { commit { oid statusCheckRollup { contexts(first: 100) {",
    "    pageInfo { hasNextPage }",
    "    nodes {",
    "      __typename",
    "      ... on CheckRun { name status conclusion startedAt detailsUrl checkSuite { workflowRun { workflow { name } } } }",
    "      ... on StatusContext { context state targetUrl createdAt }",
    "    }",
    "  } } } } }",
    "}",
]
PULL = "\n".join([
    "fragment Pull on PullRequest {",
    "  number url title body state isDraft",
    "  author { __typename login }",
    "  baseRefName headRefName headRefOid isCrossRepository",
    "  labels(first: 50) { pageInfo { hasNextPage } nodes { name } }",
    "  mergeable mergeStateStatus additions deletions createdAt updatedAt mergedAt",
    "  mergedBy { __typename login }",
    "  mergeCommit { oid }",
    "  reviews(first: 100) { pageInfo { hasNextPage } nodes { databaseId author { __typename login } state body commit { oid } submittedAt } }",
    "  reviewThreads(first: 100) { pageInfo { hasNextPage } nodes { isResolved isOutdated path } }",
] + CHECKS_TAIL)
SYNC_PULL = "\n".join([
    "fragment SyncPull on PullRequest {",
    "  number url title body state isDraft",
    "  author { __typename login }",
    "  baseRefName headRefName headRefOid isCrossRepository",
    "  additions deletions createdAt updatedAt mergedAt",
    "  mergedBy { __typename login }",
    "  mergeCommit { oid }",
    "  labels(first: 0) { pageInfo { hasNextPage } nodes { name } }",
    "  reviews(first: 0) { pageInfo { hasNextPage } nodes { state } }",
    "  reviewThreads(first: 0) { pageInfo { hasNextPage } nodes { isResolved } }",
] + CHECKS_TAIL)
GET_PULL = ("query($owner: String!, $name: String!, $number: Int!) {\n"
            "  repository(owner: $owner, name: $name) { pullRequest(number: $number) { ...Pull } }\n}\n" + PULL)


def list_query(states, size, base):
    return "\n".join([
        "query($owner: String!, $name: String!, $cursor: String" + (", $base: String!" if base else "") + ") {",
        "  repository(owner: $owner, name: $name) {",
        "    pullRequests(states: [%s], first: %d, after: $cursor" % (states, size)
        + (", baseRefName: $base" if base else "") + ", orderBy: {field: UPDATED_AT, direction: DESC}) {",
        "      totalCount", "      pageInfo { hasNextPage endCursor }", "      nodes { ...Pull }", "    }", "  }", "}",
    ]) + "\n" + PULL


def conn(nodes, more=False):
    return {"pageInfo": {"hasNextPage": more}, "nodes": nodes}


def pr_node(number, **over):
    node = {"number": number, "url": "u", "title": "t", "body": "b", "state": "OPEN", "isDraft": False,
            "author": {"__typename": "User", "login": "ana"}, "baseRefName": "main", "headRefName": "feat",
            "headRefOid": SHA, "isCrossRepository": False, "labels": conn([]), "mergeable": "MERGEABLE",
            "mergeStateStatus": "CLEAN", "additions": 1, "deletions": 2, "createdAt": "2024-01-01T00:00:00Z",
            "updatedAt": "2024-01-02T00:00:00Z", "mergedAt": None, "mergedBy": None, "mergeCommit": None,
            "reviews": conn([]), "reviewThreads": conn([]),
            "commits": {"nodes": [{"commit": {"oid": SHA, "statusCheckRollup": None}}]}}
    node.update(over)
    return node


def pulls_page(nodes, total, more=False, cursor=None):
    return {"data": {"repository": {"pullRequests": {"totalCount": total,
            "pageInfo": {"hasNextPage": more, "endCursor": cursor}, "nodes": nodes}}}}


PR_VARS = {"owner": "o", "name": "r", "number": 7}

OPERATIONS = [
    ("token_identity", [], "GET", "/app", None, None, 200, {"slug": "qs", "id": 9}, {"ok": {"slug": "qs", "app_id": "9"}}),
    ("token_identity", [], "GET", "/app", None, None, 200, {"slug": "qs", "id": "9"},
     {"ok": {"slug": "qs", "app_id": "123"}}),
    ("default_branch", ["o/r"], "GET", "/repos/o/r", None, None, 200, {"default_branch": "dev"}, {"ok": "dev"}),
    ("rate_limit", ["o/r"], "GET", "/rate_limit", None, None, 200,
     {"resources": {"core": {"limit": 5000, "remaining": 4999, "reset": 1700000000},
                    "graphql": {"limit": 5000, "remaining": 1, "reset": 1700000001}}},
     {"ok": [{"name": "core", "limit": 5000, "remaining": 4999, "reset": 1700000000},
             {"name": "graphql", "limit": 5000, "remaining": 1, "reset": 1700000001}]}),
    ("rate_limit", ["o/r"], "GET", "/rate_limit", None, None, 200,
     {"resources": {"core": {"limit": 5000, "remaining": 4999, "reset": 1700000000}}},
     "the GitHub quota of o/r's reader could not be read: no `graphql` quota"),
    ("list_branches", ["o/r", "feat/\u00e4 b"], "GET", "/repos/o/r/git/matching-refs/heads/feat/%C3%A4%20b?per_page=100",
     None, None, 200, [REF], {"ok": [{"name": "b", "sha": "a" * 40, "kind": "commit"}]}),
    ("list_branches", ["o/r", ""], "GET", "/repos/o/r/git/matching-refs/heads?per_page=100", None, None, 200,
     [{"ref": "refs/tags/v1", "object": {"sha": "x"}}], "branches * of o/r could not be read: a malformed entry in the list"),
    ("list_branches", ["o/r", ""], "GET", "/repos/o/r/git/matching-refs/heads?per_page=100", None, None, 200,
     {"not": "a list"}, "branches * of o/r could not be read: the answer is not a list"),
    ("list_tags", ["o/r", "v"], "GET", "/repos/o/r/git/matching-refs/tags/v?per_page=100", None, None, 200,
     [{"ref": "refs/tags/v1", "object": {"sha": "c", "type": "tag"}}], {"ok": [{"name": "v1", "sha": "c", "kind": "tag"}]}),
    ("read_file", ["o/r", "docs/a b.md", "feat/\u00e4 b"], "GET", "/repos/o/r/contents/docs/a%20b.md?ref=feat%2F%C3%A4%20b",
     "application/vnd.github.raw+json", None, 403, {"message": "Forbidden"},
     "docs/a b.md at feat/\u00e4 b in o/r could not be read: HTTP 403: Forbidden"),
    ("read_file", ["o/r", "x", "main"], "GET", "/repos/o/r/contents/x?ref=main", "application/vnd.github.raw+json",
     None, 404, {"message": "Not Found"}, "x at main in o/r: not found"),
    ("read_file_at", ["o/r", "m/p", "docs/agents/process.md", "v1"], "GET",
     "/repos/m/p/contents/docs/agents/process.md?ref=v1", "application/vnd.github.raw+json", None, 200, "text",
     {"ok": "text"}),
    ("list_directory", ["o/r", "changelog//", "main"], "GET", "/repos/o/r/contents/changelog?ref=main", None, None,
     200, [{"type": "file", "name": "a.md"}, {"type": "dir", "name": "d"}, {"type": "file", "name": ""}],
     {"ok": ["a.md"]}),
    ("list_directory", ["o/r", "README.md", "main"], "GET", "/repos/o/r/contents/README.md?ref=main", None, None,
     200, {"type": "file"}, "README.md/ at main in o/r could not be read: not a directory"),
    ("reset_branch", ["o/r", "release/1.2", SHA], "PATCH", "/repos/o/r/git/refs/heads/release/1.2", None,
     {"force": True, "sha": SHA}, 200, {}, {"ok": None}),
    ("delete_branch", ["o/r", "x"], "DELETE", "/repos/o/r/git/refs/heads/x", None, None, 422,
     {"message": "Reference does not exist"},
     "deletion of branch x could not be read: HTTP 422: Reference does not exist"),
    ("delete_branch", ["o/r", "x"], "DELETE", "/repos/o/r/git/refs/heads/x", None, None, 204, "", {"ok": None}),
    ("create_branch", ["o/r", "feat/x", SHA], "POST", "/repos/o/r/git/refs", None,
     {"ref": "refs/heads/feat/x", "sha": SHA}, 201, {}, {"ok": None}),
    ("create_branch", ["o/r", "feat/x", SHA], "POST", "/repos/o/r/git/refs", None,
     {"ref": "refs/heads/feat/x", "sha": SHA}, 200, {}, "creation of branch feat/x could not be read: HTTP 200: {}"),
    ("delete_tag", ["o/r", "v1.0"], "DELETE", "/repos/o/r/git/refs/tags/v1.0", None, None, 204, "", {"ok": None}),
    ("list_directory", ["o/r", "", "v/1"], "GET", "/repos/o/r/contents/?ref=v%2F1", None, None, 200,
     [{"type": "file", "name": "b.md"}, {"type": "file", "name": "A.md"}, {"type": "symlink", "name": "l"}],
     {"ok": ["A.md", "b.md"]}),
    ("commit_files", ["o/r", "release/1.2", "docs/a b.md", "h\u00e9", "m"], "PUT", "/repos/o/r/contents/docs/a%20b.md",
     None, {"message": "m", "content": "aMOp", "branch": "release/1.2"}, 201, {"commit": {"sha": "c" * 40}},
     {"ok": "c" * 40}),
    ("commit_files", ["o/r", "main", "x", "", "m"], "PUT", "/repos/o/r/contents/x", None,
     {"message": "m", "content": "", "branch": "main"}, 409, {"message": "x does not match"},
     "x on main could not be read: HTTP 409: x does not match"),
    ("commit_with_blobs", ["o/r", "main", "p/1", [], "m"], "GET", "/repos/o/r/git/commits/p/1", None, None, 404,
     {"message": "Not Found"}, "the commit p/1 could not be read: HTTP 404: Not Found"),
    ("issue_comments", ["o/r", 7], "GET", "/repos/o/r/issues/7/comments?per_page=100", None, None, 200,
     [{"id": 1, "user": {"login": "qs[bot]", "type": "Bot"}, "created_at": "2024-01-02T03:04:05Z", "html_url": "u"},
      {"id": 2, "user": None, "body": "b"}, {"id": 3, "user": {"type": "User"}}],
     {"ok": [{"id": 1, "author": {"login": "qs[bot]", "is_bot": True}, "body": "", "created_at": 1704164645,
              "html_url": "u"},
             {"id": 2, "author": None, "body": "b", "created_at": None, "html_url": ""},
             {"id": 3, "author": None, "body": "", "created_at": None, "html_url": ""}]}),
    ("issue_comments", ["o/r", 7], "GET", "/repos/o/r/issues/7/comments?per_page=100", None, None, 200,
     [{"id": "1"}], "comments of #7 of o/r could not be read: a malformed entry in the list"),
    ("release_by_tag", ["o/r", "app-9.9.9"], "GET", "/repos/o/r/releases/tags/app-9.9.9", None, None, 404,
     {"message": "Not Found"}, "release app-9.9.9 of o/r: not found"),
    ("release_by_tag", ["o/r", "v/1"], "GET", "/repos/o/r/releases/tags/v%2F1", None, None, 200,
     {"id": "5", "tag_name": "v/1", "draft": "true", "prerelease": True, "author": {"login": "me", "type": "User"},
      "published_at": "2024-01-02T03:04:05+01:00"},
     {"ok": {"id": None, "tag_name": "v/1", "html_url": "", "body": "", "draft": False, "prerelease": True,
             "published_at": 1704161045, "author": {"login": "me", "is_bot": False}}}),
    ("create_release", ["o/r", "v1", "One", "notes"], "POST", "/repos/o/r/releases", None,
     {"tag_name": "v1", "name": "One", "body": "notes", "draft": False, "prerelease": False}, 201, {"id": 9},
     {"ok": {"id": 9, "tag_name": "", "html_url": "", "body": "", "draft": False, "prerelease": False,
             "published_at": None, "author": None}}),
    ("delete_release", ["o/r", 9], "DELETE", "/repos/o/r/releases/9", None, None, 404, {"message": "Not Found"},
     "deletion of release 9 could not be read: HTTP 404: Not Found"),
    ("add_labels", ["o/r", 7, []], "POST", "/repos/o/r/issues/7/labels", None, {"labels": []}, 200, [], {"ok": None}),
    ("remove_label", ["o/r", 7, "needs review/qa"], "DELETE", "/repos/o/r/issues/7/labels/needs%20review%2Fqa", None,
     None, 404, {"message": "Label does not exist"},
     "removal of label needs review/qa from #7 could not be read: HTTP 404: Label does not exist"),
    ("create_comment", ["o/r", 7, "hi"], "POST", "/repos/o/r/issues/7/comments", None, {"body": "hi"}, 201,
     {"body": "hi"}, "comment on #7 could not be read: GitHub answered no comment id"),
    ("create_comment", ["o/r", 7, "hi"], "POST", "/repos/o/r/issues/7/comments", None, {"body": "hi"}, 201,
     {"id": 11, "body": "hi"},
     {"ok": {"id": 11, "author": None, "body": "hi", "created_at": None, "html_url": ""}}),
    ("actions_variable", ["o/r", "QA/ANGLES"], "GET", "/repos/o/r/actions/variables/QA%2FANGLES", None, None, 200,
     {"name": "QA_ANGLES", "value": "", "updated_at": "2024-01-02T03:04:05Z"},
     {"ok": {"name": "QA_ANGLES", "value": "", "updated_at": "2024-01-02T03:04:05Z"}}),
    ("actions_variable", ["o/r", "X"], "GET", "/repos/o/r/actions/variables/X", None, None, 200, {"value": 1},
     "variable X of o/r could not be read: no value in the answer"),
    ("workflow_runs", ["o/r", "qa.yml", {"branch": "release/1.2", "event": "workflow_dispatch"}], "GET",
     "/repos/o/r/actions/workflows/qa.yml/runs?per_page=100&branch=release%2F1.2&event=workflow_dispatch", None, None,
     200, {"workflow_runs": [{"id": 3, "run_attempt": "2", "conclusion": "", "created_at": "2024-01-02T03:04:05Z"}]},
     {"ok": [{"id": 3, "head_sha": "", "head_branch": "", "event": "", "status": "", "conclusion": None,
              "run_attempt": 1, "html_url": "", "created_at": 1704164645, "updated_at": None}]}),
    ("workflow_runs", ["o/r", "qa.yml", {}], "GET", "/repos/o/r/actions/workflows/qa.yml/runs?per_page=100", None,
     None, 200, {"runs": []}, "runs of qa.yml in o/r could not be read: no run list in the answer"),
    ("run_jobs", ["o/r", 3], "GET", "/repos/o/r/actions/runs/3/jobs?per_page=100", None, None, 200,
     {"jobs": [{"name": "qa", "conclusion": "success"}, 5]},
     {"ok": [{"name": "qa", "conclusion": "success"}, {"name": "", "conclusion": None}]}),
    ("run_artifacts", ["o/r", 3], "GET", "/repos/o/r/actions/runs/3/artifacts?per_page=100", None, None, 200,
     {"artifacts": [{"id": 5, "name": "qa-report", "expired": True}]},
     {"ok": [{"id": 5, "name": "qa-report", "expired": True}]}),
    ("run_artifacts", ["o/r", 3], "GET", "/repos/o/r/actions/runs/3/artifacts?per_page=100", None, None, 200,
     {"artifacts": [{"id": -5}]}, "artifacts of run 3 of o/r could not be read: a malformed entry in the list"),
    ("dispatch_workflow", ["o/r", "qa.yml", "release/1.2", [["b", "1"], ["a", "2"], ["b", "3"]]], "POST",
     "/repos/o/r/actions/workflows/qa.yml/dispatches", None, {"ref": "release/1.2", "inputs": {"a": "2", "b": "3"}},
     204, "", {"ok": None}),
    ("dispatch_workflow", ["o/r", "qa.yml", "main", []], "POST", "/repos/o/r/actions/workflows/qa.yml/dispatches",
     None, {"ref": "main", "inputs": {}}, 200, {}, "dispatch of qa.yml on main could not be read: HTTP 200: {}"),
    ("merge_pull", ["o/r", 7, SHA, "squash"], "PUT", "/repos/o/r/pulls/7/merge", None,
     {"sha": SHA, "merge_method": "squash"}, 200, {"merged": True, "sha": "c" * 40}, {"ok": "c" * 40}),
    ("merge_pull", ["o/r", 7, SHA, "merge"], "PUT", "/repos/o/r/pulls/7/merge", None,
     {"sha": SHA, "merge_method": "merge"}, 200, "not json", "merge of PR #7 could not be read: GitHub did not confirm the merge"),
    ("merge_pull", ["o/r", 7, SHA, "merge"], "PUT", "/repos/o/r/pulls/7/merge", None,
     {"sha": SHA, "merge_method": "merge"}, 405, {"message": "Pull Request is not mergeable"},
     "merge of PR #7 could not be read: HTTP 405: Pull Request is not mergeable"),
    ("update_pull_branch", ["o/r", 7, SHA], "PUT", "/repos/o/r/pulls/7/update-branch", None,
     {"expected_head_sha": SHA}, 202, {"message": "Updating pull request branch."}, {"ok": None}),
    ("create_pull", ["o/r", "feat/x", "main", "T", "B"], "POST", "/repos/o/r/pulls", None,
     {"head": "feat/x", "base": "main", "title": "T", "body": "B"}, 201, {"number": 12}, {"ok": 12}),
    ("create_pull", ["o/r", "feat/x", "main", "T", "B"], "POST", "/repos/o/r/pulls", None,
     {"head": "feat/x", "base": "main", "title": "T", "body": "B"}, 201, {"number": "12"},
     "PR feat/x -> main could not be read: GitHub answered no PR number"),
    ("request_review", ["o/r", 7, ["ann", "bob"]], "POST", "/repos/o/r/pulls/7/requested_reviewers", None,
     {"reviewers": ["ann", "bob"]}, 201, {}, {"ok": None}),
    ("dismiss_review", ["o/r", 7, 99, "stale"], "PUT", "/repos/o/r/pulls/7/reviews/99/dismissals", None,
     {"message": "stale", "event": "DISMISS"}, 200, {}, {"ok": None}),
    ("get_tag_object", ["o/r", "t/1"], "GET", "/repos/o/r/git/tags/t%2F1", None, None, 200,
     {"tag": "v1", "object": {"sha": "", "type": "commit"}, "tagger": {"date": "2024-01-02T03:04:05Z"}},
     {"ok": {"tag": "v1", "message": "", "target_sha": "", "tagged_at": 1704164645, "target_kind": "commit"}}),
    ("get_tag_object", ["o/r", "abc"], "GET", "/repos/o/r/git/tags/abc", None, None, 200, {"object": {}},
     "tag object abc of o/r could not be read: no target object"),
    ("get_commit", ["o/r", "release/1.2"], "GET", "/repos/o/r/commits/release/1.2", None, None, 200,
     {"sha": SHA, "commit": {"message": "m", "committer": {"date": "2024-01-02T03:04:05Z"}},
      "parents": [{"sha": "p1"}, {}]},
     {"ok": {"sha": SHA, "message": "m", "parents": ["p1", ""], "committed_at": 1704164645}}),
    ("get_commit", ["o/r", "x"], "GET", "/repos/o/r/commits/x", None, None, 200, {"sha": SHA},
     "commit x of o/r could not be read: no parent list in the answer"),
    ("compare_counts", ["o/r", "v1", "release/1.2"], "GET", "/repos/o/r/compare/v1...release/1.2?per_page=1", None,
     None, 200, {"status": "diverged"}, {"ok": "diverged"}),
    ("compare_counts", ["o/r", "a", "b"], "GET", "/repos/o/r/compare/a...b?per_page=1", None, None, 200,
     {"status": "we\"ird"}, "a...b in o/r could not be read: unknown comparison status Some(\"we\\\"ird\")"),
    ("compare_counts", ["o/r", "a", "b"], "GET", "/repos/o/r/compare/a...b?per_page=1", None, None, 200, {},
     "a...b in o/r could not be read: unknown comparison status None"),
    ("compare_commits", ["o/r", "a", "b"], "GET", "/repos/o/r/compare/a...b?per_page=100", None, None, 200,
     {"status": "ahead", "total_commits": 1, "ahead_by": 1, "files": [{"filename": "x.txt"}],
      "commits": [{"sha": SHA, "commit": {"message": "fix: x\r\n\n(cherry picked from commit abcdef0)"}}]},
     {"ok": {"commits": [{"sha": SHA, "subject": "fix: x", "cherry_picked_from": "abcdef0"}], "files": ["x.txt"],
             "base_committed_at": None, "ahead_by": 1, "behind_by": 0, "files_truncated": False, "status": "ahead"}}),
    ("compare_commits", ["o/r", "a", "b"], "GET", "/repos/o/r/compare/a...b?per_page=100", None, None, 200,
     {"status": "ahead", "total_commits": 2, "files": [], "commits": [{"sha": SHA}]},
     "a...b in o/r: not found"),  # page 2 is not there
    ("commit_history_tree", ["o/r", "main"], "GET", "/repos/o/r/commits?sha=main&per_page=100", None, None, 200,
     [{"sha": "2"}, {"sha": ""}], "the history of main in o/r could not be read: a commit without its sha"),
    ("create_tag", ["o/r", "v1", SHA, "msg"], "POST", "/repos/o/r/git/tags", None,
     {"tag": "v1", "message": "msg", "object": SHA, "type": "commit"}, 201, {},
     "tag object v1 could not be read: GitHub returned no tag object sha"),
    ("pull_files", ["o/r", 7], "GET", "/repos/o/r/pulls/7/files?per_page=100", None, None, 200,
     [{"filename": "b.txt", "previous_filename": "a.txt"}, {"filename": "c.txt", "previous_filename": ""}],
     {"ok": ["a.txt", "b.txt", "c.txt"]}),
    ("pull_files", ["o/r", 7], "GET", "/repos/o/r/pulls/7/files?per_page=100", None, None, 200, [{"filename": ""}],
     "files of PR #7 of o/r could not be read: a file entry without a name"),
    ("pulls_of_commit", ["o/r", "a/b"], "GET", "/repos/o/r/commits/a%2Fb/pulls?per_page=100", None, None, 200,
     [{"number": 3, "html_url": "u", "merge_commit_sha": "", "base": {"ref": "main"}, "head": {"ref": "f"},
       "merged_at": "2024-01-02T03:04:05Z"}],
     {"ok": [{"number": 3, "url": "u", "title": "", "body": "", "merged_at": 1704164645, "merge_commit": None,
              "base_ref": "main", "head_ref": "f"}]}),
    ("pulls_of_commit", ["o/r", SHA], "GET", "/repos/o/r/commits/%s/pulls?per_page=100" % SHA, None, None, 200,
     [{"number": "3"}], "PRs of commit %s in o/r could not be read: a malformed entry in the list" % SHA),
    ("update_comment", ["o/r", 11, "edit"], "PATCH", "/repos/o/r/issues/comments/11", None, {"body": "edit"}, 200, {},
     {"ok": None}),
    ("get_pull", ["o/r", 7], "POST", "/graphql", None, {"query": GET_PULL, "variables": PR_VARS}, 200,
     {"data": {"repository": {"pullRequest": None}}}, "PR #7 of o/r: not found"),
    ("get_pull", ["o/r", 7], "POST", "/graphql", None, {"query": GET_PULL, "variables": PR_VARS}, 200,
     {"data": None}, "PR #7 of o/r could not be read: GraphQL answered no data"),
    ("get_pull", ["o/r", 7], "POST", "/graphql", None, {"query": GET_PULL, "variables": PR_VARS}, 200,
     {"data": {"repository": {"pullRequest": pr_node(7, state="DRAFTY")}}},
     'PR #7 of o/r could not be read: PR #7 has an unknown state Some("DRAFTY")'),
    ("list_open_pulls", ["o/r", "main"], "POST", "/graphql", None,
     {"query": list_query("OPEN", 50, True), "variables": {"owner": "o", "name": "r", "cursor": None, "base": "main"}},
     200, pulls_page([pr_node(1), pr_node(2)], 3), "open PRs of o/r could not be read: the list moved while it was "
     "read (2 read, GitHub counts 3)"),
    ("pulls_merged_into", ["o/r", None, None, 5], "POST", "/graphql", None,
     {"query": list_query("MERGED", 50, False), "variables": {"owner": "o", "name": "r", "cursor": None}},
     200, pulls_page([pr_node(1, state="MERGED")], 1),
     "PRs merged of o/r could not be read: PR #1 is merged but carries no merge time"),
    ("pulls_closed_unmerged", ["o/r", 0, 5], "POST", "/graphql", None,
     {"query": list_query("CLOSED", 10, False), "variables": {"owner": "o", "name": "r", "cursor": None}},
     200, pulls_page([pr_node(1, state="CLOSED", additions="1")], 1),
     "PRs closed without merge of o/r could not be read: PR #1 carries no `additions`"),
    ("sync_pull", ["o/r", [12, 15]], "POST", "/graphql", None,
     {"query": "query($owner: String!, $name: String!) {\n  repository(owner: $owner, name: $name) {\n"
      "    p0: pullRequest(number: 12) { ...SyncPull }\n    p1: pullRequest(number: 15) { ...SyncPull }\n  }\n}\n"
      + SYNC_PULL, "variables": {"owner": "o", "name": "r"}},
     200, {"data": {"repository": {"p0": pr_node(12, labels=None), "p1": None}}},
     "PRs #12, #15 of o/r could not be read: `labels` carries no node list"),
    ("required_checks", ["o/r", "release/2.3"], "GET",
     "/repos/o/r/branches/release%2F2.3/protection/required_status_checks", None, None, 403, {"message": "Forbidden"},
     {"error": "required checks of release/2.3 in o/r could not be read: HTTP 403: Forbidden", "kind": "failure",
      "status": 403}),
    ("rulesets", ["o/r"], "GET", "/repos/o/r/rulesets?includes_parents=true&per_page=100", None, None, 404,
     {"message": "Not Found"}, "rulesets of o/r could not be read: the list: not found"),
    ("rulesets", ["o/r"], "GET", "/repos/o/r/rulesets?includes_parents=true&per_page=100", None, None, 200,
     [{"id": "1"}], "rulesets of o/r could not be read: a ruleset without an id"),
    ("check_runs", ["o/r", "release/2.3", "qa gate"], "GET",
     "/repos/o/r/commits/release%2F2.3/check-runs?check_name=qa%20gate&filter=latest&per_page=100", None, None, 200,
     {"check_runs": [{"id": 4, "name": "qa gate", "app": {"slug": ""}, "conclusion": "", "external_id": "x"},
                     {"id": 5, "conclusion": None}]},
     {"ok": [{"id": 4, "name": "qa gate", "app_slug": "", "conclusion": None, "external_id": "x"},
             {"id": 5, "name": "", "app_slug": None, "conclusion": None, "external_id": None}]}),
    ("check_runs", ["o/r", SHA, "qa"], "GET",
     "/repos/o/r/commits/%s/check-runs?check_name=qa&filter=latest&per_page=100" % SHA, None, None, 200,
     {"check_runs": [{"id": -1}]}, "check runs qa of %s in o/r could not be read: a malformed entry in the list" % SHA),
    ("create_check_run", ["o/r", {"name": "qa", "head_sha": SHA, "conclusion": "success", "external_id": "e",
                                  "title": "T", "summary": "S"}], "POST", "/repos/o/r/check-runs", None,
     {"name": "qa", "status": "completed", "conclusion": "success", "external_id": "e",
      "output": {"title": "T", "summary": "S"}, "head_sha": SHA}, 201, {"id": 77}, {"ok": 77}),
    ("create_check_run", ["o/r", {"name": "qa", "head_sha": SHA, "conclusion": "failure", "external_id": "e",
                                  "title": "T", "summary": "S", "details_url": "https://d"}], "POST",
     "/repos/o/r/check-runs", None,
     {"name": "qa", "status": "completed", "conclusion": "failure", "external_id": "e",
      "output": {"title": "T", "summary": "S"}, "head_sha": SHA, "details_url": "https://d"}, 201, {"id": "77"},
     {"error": "check run qa on %s could not be read: GitHub answered no check run id" % SHA, "kind": "failure",
      "status": 201}),
    ("update_check_run", ["o/r", 77, {"name": "qa", "head_sha": SHA, "conclusion": "success", "external_id": "e",
                                      "title": "T", "summary": "S"}], "PATCH", "/repos/o/r/check-runs/77", None,
     {"name": "qa", "status": "completed", "conclusion": "success", "external_id": "e",
      "output": {"title": "T", "summary": "S"}}, 200, {}, {"ok": None}),
]


NODE_QUERY = "pullRequest(number:$number){id}"


class GraphQL(unittest.TestCase):
    def test_draft_conversion_and_the_graphql_reader(self):
        fake = Fake([])
        op = {"op": "convert_to_draft", "args": ["o/r", 7]}
        ctx = "draft of PR #7 could not be read: "
        mutation = "convertPullRequestToDraft"
        node = {"method": "POST", "path": "/graphql", "graphql": NODE_QUERY,
                "json": {"data": {"repository": {"pullRequest": {"id": "PR_1"}}}}}
        try:
            cases = [
                ([node, {"method": "POST", "path": "/graphql", "graphql": mutation,
                         "json": {"data": {mutation: {"pullRequest": {"isDraft": True}}}}}], {"ok": None}),
                ([node, {"method": "POST", "path": "/graphql", "graphql": mutation,
                         "json": {"data": {mutation: {"pullRequest": {"isDraft": False}}}}}],
                 ctx + "GitHub did not confirm draft conversion"),
                ([{"method": "POST", "path": "/graphql", "json": {"data": {"repository": {"pullRequest": None}},
                  "errors": [{"type": "NOT_FOUND", "message": "Could not resolve to a PullRequest"}]}}],
                 ctx + "draft of PR #7: not found"),
                ([{"method": "POST", "path": "/graphql", "json": {"errors": [
                    {"type": "FORBIDDEN", "message": "no"}, {"message": "  and\n  more"}, {"type": "NOT_FOUND"}]}}],
                 ctx + "draft of PR #7 could not be read: no; and more"),
                ([{"method": "POST", "path": "/graphql", "json": {"data": None}}],
                 ctx + "draft of PR #7 could not be read: GraphQL answered no data"),
                ([{"method": "POST", "path": "/graphql", "json": {"data": {"repository": {"pullRequest": {}}}}}],
                 ctx + "no PR node id"),
            ]
            for answers, want in cases:
                fake.set(answers)
                fake.clear()
                out = fake.run([op])[0]
                self.assertEqual(out if isinstance(want, dict) else out["error"], want)
            # The node query and the mutation as sent.
            fake.set(cases[0][0])
            fake.clear()
            fake.run([op])
            bodies = [json.loads(r["body"]) for r in fake.requests() if r["path"] == "/graphql"]
            self.assertEqual(bodies[0]["variables"], {"owner": "o", "name": "r", "number": 7})
            self.assertEqual(bodies[1], {"query": "mutation($id:ID!){convertPullRequestToDraft(input:{pullRequestId:$id})"
                                         "{pullRequest{isDraft}}}", "variables": {"id": "PR_1"}})
            ready = "markPullRequestReadyForReview"
            fake.set([node, {"method": "POST", "path": "/graphql", "graphql": ready,
                             "json": {"data": {ready: {"pullRequest": {"isDraft": False}}}}}])
            self.assertEqual(fake.run([{"op": "mark_ready_for_review", "args": ["o/r", 7]}])[0], {"ok": None})
        finally:
            fake.close()


class PullReads(unittest.TestCase):
    def ok(self, fake, answers, op, args):
        fake.set(answers)
        fake.clear()
        out = fake.run([{"op": op, "args": args}])[0]
        self.assertIn("ok", out, out)
        return out["ok"]

    def test_a_record_as_read(self):
        fake = Fake([])
        try:
            node = pr_node(7, state="MERGED", mergedAt="2024-01-03T00:00:00Z", isDraft=True,
                           author={"__typename": "Bot", "login": "release"},
                           mergedBy={"__typename": "Bot", "login": "release[bot]"}, mergeCommit={"oid": "m"},
                           labels=conn([{"name": "qa"}, {}], more=True), mergeable="UNKNOWN",
                           reviews=conn([{"databaseId": 5, "author": {"login": 3}, "state": "APPROVED",
                                          "commit": {"oid": ""}, "submittedAt": "bad"}]),
                           reviewThreads=conn([{"isResolved": True, "path": ""}], more=True),
                           commits={"nodes": [{"commit": {"oid": SHA, "statusCheckRollup": {"contexts": conn([
                               {"__typename": "CheckRun", "name": "ci", "status": "COMPLETED", "conclusion": "",
                                "startedAt": "0001-01-01T00:00:00Z", "detailsUrl": "d",
                                "checkSuite": {"workflowRun": {"workflow": {"name": "CI"}}}},
                               {"__typename": "StatusContext", "context": "lint", "state": "SUCCESS",
                                "createdAt": "1970-01-01T00:01:00Z"},
                               {"name": "bare"}])}}}]})
            del node["isCrossRepository"]
            got = self.ok(fake, [{"method": "POST", "path": "/graphql",
                                  "json": {"data": {"repository": {"pullRequest": node}}}}], "get_pull", ["o/r", 7])
            self.assertEqual((got["state"], got["draft"], got["cross_repository"], got["mergeable"]),
                             ("merged", True, True, "unknown"))
            self.assertEqual(got["author"], {"login": "release[bot]", "bot": True})
            self.assertEqual(got["merged_by"], {"login": "release[bot]", "bot": True})
            self.assertEqual((got["merge_commit"], got["labels"]), ("m", ["qa", ""]))
            self.assertEqual(got["reviews"], [{"id": 5, "author": None, "state": "APPROVED", "body": "",
                                               "commit": "", "submitted_at": None}])
            self.assertEqual(got["review_threads"], [{"path": None, "resolved": True, "outdated": False}])
            self.assertEqual(got["checks"], [
                {"kind": "check_run", "name": "ci", "workflow": "CI", "status": "COMPLETED", "conclusion": None,
                 "url": "d", "started_at": None},
                {"kind": "status_context", "name": "lint", "workflow": None, "status": None,
                 "conclusion": "SUCCESS", "url": None, "started_at": 60},
                {"kind": "check_run", "name": "bare", "workflow": None, "status": None, "conclusion": None,
                 "url": None, "started_at": None}])
            self.assertEqual(got["cut_parts"], ["labels", "reviewThreads"])
            # Checks of another commit than the head are not read; a null rollup marks nothing.
            moved = pr_node(7, commits={"nodes": [{"commit": {"oid": "other", "statusCheckRollup": {}}}]})
            got = self.ok(fake, [{"method": "POST", "path": "/graphql",
                                  "json": {"data": {"repository": {"pullRequest": moved}}}}], "get_pull", ["o/r", 7])
            self.assertEqual((got["checks"], got["cut_parts"], got["cross_repository"]), ([], ["checks"], False))
            got = self.ok(fake, [{"method": "POST", "path": "/graphql",
                                  "json": {"data": {"repository": {"pullRequest": pr_node(7)}}}}], "get_pull", ["o/r", 7])
            self.assertEqual((got["checks"], got["cut_parts"]), ([], []))
            fake.set([{"method": "POST", "path": "/graphql", "json": {"data": {"repository": {"pullRequest":
                       pr_node(7, state=None, reviews={"nodes": []})}}}}])
            self.assertEqual(fake.run([{"op": "get_pull", "args": ["o/r", 7]}])[0]["error"],
                             "PR #7 of o/r could not be read: `reviews` does not say whether it was cut")
            fake.set([{"method": "POST", "path": "/graphql", "json": {"data": {"repository": {"pullRequest":
                       pr_node(7, state=None)}}}}])
            self.assertEqual(fake.run([{"op": "get_pull", "args": ["o/r", 7]}])[0]["error"],
                             "PR #7 of o/r could not be read: PR #7 has an unknown state None")
        finally:
            fake.close()

    def test_sync_pull(self):
        fake = Fake([])
        try:
            got = self.ok(fake, [{"method": "POST", "path": "/graphql", "json": {
                "data": {"repository": {"p0": pr_node(12, labels=conn([], more=True)), "p1": None}},
                "errors": [{"type": "NOT_FOUND", "message": "Could not resolve"}]}}], "sync_pull", ["o/r", [12, 999999]])
            self.assertEqual([p["number"] for p in got], [12])
            self.assertEqual(got[0]["cut_parts"], ["labels", "labels", "reviews", "reviewThreads"])
            self.assertEqual(self.ok(fake, [], "sync_pull", ["o/r", []]), [])
            self.assertEqual([r for r in fake.requests() if r["path"] == "/graphql"], [])
        finally:
            fake.close()

    def test_list_reads_page_and_stop(self):
        fake = Fake([])
        try:
            two = [{"method": "POST", "path": "/graphql", "graphql": '"cursor":null',
                    "json": pulls_page([pr_node(1), pr_node(2)], 3, more=True, cursor="c1")},
                   {"method": "POST", "path": "/graphql", "graphql": '"cursor":"c1"',
                    "json": pulls_page([pr_node(2), pr_node(3)], 3)}]
            got = self.ok(fake, two, "list_open_pulls", ["o/r", None])
            self.assertEqual([p["number"] for p in got], [1, 2, 3])
            fake.set([{"method": "POST", "path": "/graphql", "json": pulls_page([pr_node(1)], 1, more=True)}])
            self.assertEqual(fake.run([{"op": "list_open_pulls", "args": ["o/r", None]}])[0]["error"],
                             "open PRs of o/r could not be read: a next page without a cursor")
            fake.set([{"method": "POST", "path": "/graphql",
                       "json": {"data": {"repository": {"pullRequests": {"totalCount": 1, "nodes": []}}}}}])
            self.assertEqual(fake.run([{"op": "list_open_pulls", "args": ["o/r", None]}])[0]["error"],
                             "open PRs of o/r could not be read: `pullRequests` does not say whether it was cut")
            # A list that never ends is refused at page 1000, not cut.
            fake.set([{"method": "POST", "path": "/graphql",
                       "json": pulls_page([pr_node(1)], 1, more=True, cursor="c")}])
            fake.clear()
            self.assertEqual(fake.run([{"op": "list_open_pulls", "args": ["o/r", None]}])[0]["error"],
                             "open PRs of o/r could not be read: more than 1000 pages: the list would be cut")
            self.assertEqual(len([r for r in fake.requests() if r["path"] == "/graphql"]), 1000)
            day = 86400
            merged = lambda n, updated, at: pr_node(n, state="MERGED", updatedAt=updated, mergedAt=at)
            since = 19724 * day  # 2024-01-02
            page = pulls_page([merged(1, "2024-01-05T00:00:00Z", "2024-01-04T00:00:00Z"),
                               merged(2, "2024-01-04T00:00:00Z", "2024-01-01T00:00:00Z"),
                               merged(3, "2024-01-03T00:00:00Z", "2024-01-03T00:00:00Z"),
                               merged(4, "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z")], 9, more=True, cursor="c")
            got = self.ok(fake, [{"method": "POST", "path": "/graphql", "json": page}],
                          "pulls_merged_into", ["o/r", "main", since, 5])
            self.assertEqual([p["number"] for p in got], [1, 3])
            self.assertEqual(len([r for r in fake.requests() if r["path"] == "/graphql"]), 1)
            fake.set([{"method": "POST", "path": "/graphql", "json": page}])
            self.assertEqual(fake.run([{"op": "pulls_merged_into", "args": ["o/r", "main", None, 3]}])[0]["error"],
                             "PRs merged into main of o/r could not be read: more than 3 merged PRs: the list would be cut")
            closed = pulls_page([pr_node(5, state="CLOSED", updatedAt="2024-01-03T00:00:00Z"),
                                 pr_node(6, state="CLOSED", updatedAt="2024-01-01T00:00:00Z")], 2, more=True, cursor="c")
            got = self.ok(fake, [{"method": "POST", "path": "/graphql", "json": closed}],
                          "pulls_closed_unmerged", ["o/r", since, 5])
            self.assertEqual([p["number"] for p in got], [5])
            fake.set([{"method": "POST", "path": "/graphql", "json": closed}])
            self.assertEqual(fake.run([{"op": "pulls_closed_unmerged", "args": ["o/r", 0, 1]}])[0]["error"],
                             "PRs closed without merge of o/r could not be read: more than 1 closed PRs: "
                             "the list would be cut")
        finally:
            fake.close()

    def test_open_list_is_refused_at_its_1001st_distinct_record(self):
        fake = Fake([])
        try:
            def pages(count, repeat=False):
                out = []
                for k in range(0, count, 50):
                    numbers = list(range(k + 1, min(k + 51, count + 1)))
                    if repeat and k == 0:
                        numbers[-1] = 1  # a number read twice counts once
                    cursor = '"cursor":null' if k == 0 else '"cursor":"c%d"' % k
                    out.append({"method": "POST", "path": "/graphql", "graphql": cursor,
                                "json": pulls_page([pr_node(n) for n in numbers], 1001,
                                                   more=k + 50 < count, cursor="c%d" % (k + 50))})
                return out
            fake.set(pages(1001))
            self.assertEqual(fake.run([{"op": "list_open_pulls", "args": ["o/r", None]}])[0]["error"],
                             "open PRs of o/r could not be read: more than 1000 open PRs")
            fake.set(pages(1001, repeat=True))
            self.assertEqual(fake.run([{"op": "list_open_pulls", "args": ["o/r", None]}])[0]["error"],
                             "open PRs of o/r could not be read: the list moved while it was read "
                             "(1000 read, GitHub counts 1001)")
        finally:
            fake.close()


class ChecksAndRulesets(unittest.TestCase):
    def run_op(self, fake, answers, op, args):
        fake.set(answers)
        fake.clear()
        return fake.run([{"op": op, "args": args}])[0]

    def test_required_checks_join_protection_and_rules(self):
        fake = Fake([])
        prot = "/repos/o/r/branches/release%2F2.3/protection/required_status_checks"
        rules = "/repos/o/r/rules/branches/release%2F2.3?per_page=100"
        args = ["o/r", "release/2.3"]
        rule = lambda contexts, **p: {"type": "required_status_checks", "parameters": dict(
            required_status_checks=[{"context": c} for c in contexts], **p)}
        try:
            cases = [
                ([{"path": prot, "status": 404, "json": {"message": "Not Found"}},
                  {"path": rules, "json": [rule(["build", "lint"]), {"type": "deletion"}]}],
                 {"ok": {"strict": False, "contexts": ["build", "lint"]}}),
                ([{"path": prot, "json": {"strict": True, "contexts": ["ci", "ci", 3],
                                          "checks": [{"context": "ci"}, {"context": "e2e"}, {}]}},
                  {"path": rules, "json": [rule(["ci"], strict_required_status_checks_policy=False),
                                           {"type": "required_status_checks"}, "junk",
                                           {"type": "required_status_checks", "parameters": {
                                               "required_status_checks": [{}]}}]}],
                 {"ok": {"strict": True, "contexts": ["ci", "e2e"]}}),
                ([{"path": prot, "json": {"strict": False}},
                  {"path": rules, "json": [rule([], strict_required_status_checks_policy=True)]}],
                 {"ok": {"strict": True, "contexts": []}}),
                ([{"path": prot, "json": {"strict": True}}, {"path": rules, "status": 404, "json": {}}],
                 {"error": "required checks of release/2.3 in o/r could not be read: the rules of the branch: "
                           "not found", "kind": "failure"}),
            ]
            for answers, want in cases:
                self.assertEqual(self.run_op(fake, answers, "required_checks", args), want)
        finally:
            fake.close()

    def test_rulesets_read_each_ruleset_whole(self):
        fake = Fake([])
        listing = {"path": "/repos/o/r/rulesets?includes_parents=true&per_page=100",
                   "json": [{"id": 1}, {"id": 2}, {"id": 3}]}
        one = {"id": 1, "name": "main", "target": "branch", "enforcement": "active",
               "conditions": {"ref_name": {"include": ["~DEFAULT_BRANCH", "refs/heads/release/*"], "exclude": []}},
               "current_user_can_bypass": "", "bypass_actors": [
                   {"actor_type": "Integration", "actor_id": 9, "bypass_mode": "always"},
                   {"actor_type": "Team", "actor_id": None, "bypass_mode": "pull_request"},
                   {"actor_type": "Team", "actor_id": 1}],
               "rules": [{"type": "required_status_checks", "parameters": {
                   "required_status_checks": [{"context": "lint"}, {"context": "build"}]}},
                   {"type": "deletion"}, {"type": "deletion"}]}
        push = {"id": 2, "name": "push", "target": "push", "enforcement": "active", "conditions": {}, "rules": []}
        three = dict(one, id=3, bypass_actors="junk", current_user_can_bypass=None, rules=[])
        at = lambda i: "/repos/o/r/rulesets/%d?includes_parents=true" % i
        try:
            out = self.run_op(fake, [listing, {"path": at(1), "json": one}, {"path": at(2), "json": push},
                                     {"path": at(3), "json": three}], "rulesets", ["o/r"])
            self.assertEqual([r["id"] for r in out["ok"]], [1, 3])
            first = out["ok"][0]
            self.assertEqual((first["include"], first["exclude"], first["current_user_can_bypass"]),
                             (["~DEFAULT_BRANCH", "refs/heads/release/*"], [], ""))
            self.assertEqual(first["bypass_actors"], [
                {"actor_type": "Integration", "actor_id": 9, "bypass_mode": "always"},
                {"actor_type": "Team", "actor_id": None, "bypass_mode": "pull_request"}])
            self.assertEqual((first["rule_types"], first["required_contexts"]),
                             (["deletion", "required_status_checks"], ["build", "lint"]))
            self.assertEqual((out["ok"][1]["bypass_actors"], out["ok"][1]["current_user_can_bypass"]), ([], None))
            bad = "rulesets of o/r could not be read: ruleset 3: a malformed answer"
            for broken in [dict(three, rules=[{"type": "required_status_checks"}]),
                           dict(three, rules=[{"type": "required_status_checks",
                                               "parameters": {"required_status_checks": [{}]}}]),
                           dict(three, rules=[{}]), dict(three, id="3"), dict(three, name=None),
                           dict(three, conditions={"ref_name": {"include": [1], "exclude": []}}),
                           dict(three, conditions={"ref_name": {"include": []}}), []]:
                out = self.run_op(fake, [listing, {"path": at(1), "json": one}, {"path": at(2), "json": push},
                                         {"path": at(3), "json": broken}], "rulesets", ["o/r"])
                self.assertEqual(out.get("error"), bad, broken)
            out = self.run_op(fake, [listing, {"path": at(1), "json": one}], "rulesets", ["o/r"])
            self.assertEqual(out["error"], "rulesets of o/r could not be read: ruleset 2: not found")
        finally:
            fake.close()


class History(unittest.TestCase):
    def test_history_tree_and_tag_creation(self):
        fake = Fake([
            {"path": "/repos/o/r/commits?sha=release%2F1&per_page=100", "json": [{"sha": "2"}, {"sha": "1"}]},
            {"path": "/repos/o/r/git/trees/release%2F1?recursive=1", "json": {"truncated": False, "tree": [
                {"path": "a", "type": "blob"}, {"path": "d", "type": "tree"}, {"path": "m", "type": "commit"}]}},
            {"path": "/repos/o/r/git/trees/cut?recursive=1", "json": {"truncated": True, "tree": []}},
            {"path": "/repos/o/r/commits?sha=cut&per_page=100", "json": []},
            {"method": "POST", "path": "/repos/o/r/git/tags", "status": 201, "json": {"sha": "t" * 40}},
            {"method": "POST", "path": "/repos/o/r/git/refs", "status": 201, "json": {}},
            {"path": "/repos/o/r/compare/a...b?per_page=100", "json": {
                "status": "ahead", "total_commits": 3, "files": [], "commits": [{"sha": "1"}]}},
            {"path": "/repos/o/r/compare/a...b?per_page=100&page=2", "json": {"commits": [{"sha": "2"}]}},
            {"path": "/repos/o/r/compare/a...b?per_page=100&page=3", "json": {"commits": []}},
        ])
        try:
            out = fake.run([{"op": "commit_history_tree", "args": ["o/r", "release/1"]},
                            {"op": "commit_history_tree", "args": ["o/r", "cut"]},
                            {"op": "create_tag", "args": ["o/r", "v1", SHA, "m"]},
                            {"op": "compare_commits", "args": ["o/r", "a", "b"]}])
            self.assertEqual(out[3]["error"], "a...b in o/r could not be read: GitHub listed 2 of 3 commits")
            self.assertEqual(out[0], {"ok": {"commits": [{"sha": "1", "subject": "", "cherry_picked_from": None},
                                                         {"sha": "2", "subject": "", "cherry_picked_from": None}],
                                             "paths": ["a", "m"]}})
            self.assertEqual(out[1]["error"], "the history of cut in o/r could not be read: "
                             "GitHub cut the tree, or did not say whether it did")
            self.assertEqual(out[2], {"ok": None})
            ref = [r for r in fake.requests() if r["path"] == "/repos/o/r/git/refs"]
            self.assertEqual(json.loads(ref[0]["body"]), {"ref": "refs/tags/v1", "sha": "t" * 40})
        finally:
            fake.close()


def pr(number, at):
    return {"number": number, "updated_at": "2024-01-01T00:00:%02dZ" % at}


class PullUpdates(unittest.TestCase):
    def test_updates_since_a_checkpoint_and_from_the_start(self):
        base = "/repos/o/r/pulls?state=all&sort=updated"
        full = [pr(100 + i, 59) for i in range(100)]
        fake = Fake([
            {"path": base + "&direction=desc&per_page=100&page=1",
             "json": [pr(9, 50), pr(8, 40), {"number": "x"}, pr(7, 30), pr(6, 30), pr(5, 20), pr(4, 10)]},
            {"path": base + "&direction=asc&per_page=100&page=1", "json": full},
            {"path": base + "&direction=asc&per_page=100&page=2", "json": [pr(3, 1), {"number": 2}]},
        ])
        try:
            # Checkpoint at :30 with #7 already taken: #6, #8, #9; #5 ends the reading.
            out = fake.run([{"op": "pulls_updated_since", "args": ["o/r", 1704067230, [7], 2]},
                            {"op": "pulls_updated_since", "args": ["o/r", None, [], 150]},
                            {"op": "pulls_updated_since", "args": ["o/r", None, [], 100]}])
            self.assertEqual(out[0], {"ok": [{"number": 6, "updated_at": 1704067230},
                                             {"number": 8, "updated_at": 1704067240}]})
            self.assertEqual([u["number"] for u in out[1]["ok"][:3]], [2, 3, 100])
            self.assertEqual(len(out[1]["ok"]), 102)
            self.assertEqual(len(out[2]["ok"]), 100)
            pages = [r["path"] for r in fake.requests() if "direction=asc" in r["path"]]
            self.assertEqual(len(pages), 3)  # the limit of 100 stops after page 1
        finally:
            fake.close()


class CommitWriting(unittest.TestCase):
    def sent(self, fake):
        return [(r["method"], r["path"], json.loads(r["body"]) if r["body"] else None)
                for r in fake.requests() if r["path"].startswith("/repos/o/r/")
                and not r["path"].endswith("/installation")]

    def test_commit_files_reads_the_current_sha_then_puts(self):
        fake = Fake([])
        get = "/repos/o/r/contents/.qor-stavel/config.toml?ref=release%2F1.2"
        put = "/repos/o/r/contents/.qor-stavel/config.toml"
        args = ["o/r", "release/1.2", ".qor-stavel/config.toml", "a = 1\n", "Delivery: settings"]
        done = {"method": "PUT", "path": put, "status": 200, "json": {"commit": {"sha": "c" * 40}}}
        body = {"message": "Delivery: settings", "content": "YSA9IDEK", "branch": "release/1.2"}
        try:
            cases = [
                ({"path": get, "json": {"sha": "old"}}, dict(body, sha="old"), {"ok": "c" * 40}),
                ({"path": get, "status": 404, "json": {"message": "Not Found"}}, body, {"ok": "c" * 40}),
                ({"path": get, "body": "<html>"}, body, {"ok": "c" * 40}),
                ({"path": get, "json": {"sha": ""}}, body, {"ok": "c" * 40}),
            ]
            for answer, want_body, want in cases:
                fake.set([answer, done])
                fake.clear()
                self.assertEqual(fake.run([{"op": "commit_files", "args": args}])[0], want)
                self.assertEqual(self.sent(fake), [("GET", get, None), ("PUT", put, want_body)])
            # An unreadable current file: nothing is written.
            fake.set([{"path": get, "status": 403, "json": {"message": "Resource not accessible"}}, done])
            fake.clear()
            self.assertEqual(fake.run([{"op": "commit_files", "args": args}])[0], {
                "error": ".qor-stavel/config.toml on release/1.2 could not be read: HTTP 403: Resource not accessible",
                "kind": "failure", "status": 403})
            self.assertEqual([m for m, _, _ in self.sent(fake)], ["GET"])
        finally:
            fake.close()

    def test_commit_with_blobs_four_requests_in_order(self):
        fake = Fake([])
        parent = "p" * 40
        at = "/repos/o/r/git/"
        head = {"path": at + "commits/" + parent, "json": {"sha": parent, "tree": {"sha": "t0"}}}
        tree = {"method": "POST", "path": at + "trees", "status": 201, "json": {"sha": "t1"}}
        commit = {"method": "POST", "path": at + "commits", "status": 201, "json": {"sha": "c1"}}
        move = {"method": "PATCH", "path": at + "refs/heads/release/1.2", "json": {"ref": "refs/heads/release/1.2"}}
        files = [["CHANGELOG.md", "# 1.2\n"], ["docs/\u00e4.md", ""]]
        op = {"op": "commit_with_blobs", "args": ["o/r", "release/1.2", parent, files, "Release 1.2"]}
        try:
            fake.set([head, tree, commit, move])
            self.assertEqual(fake.run([op])[0], {"ok": "c1"})
            self.assertEqual(self.sent(fake), [
                ("GET", at + "commits/" + parent, None),
                ("POST", at + "trees", {"base_tree": "t0", "tree": [
                    {"path": "CHANGELOG.md", "mode": "100644", "type": "blob", "content": "# 1.2\n"},
                    {"path": "docs/\u00e4.md", "mode": "100644", "type": "blob", "content": ""}]}),
                ("POST", at + "commits", {"message": "Release 1.2", "tree": "t1", "parents": [parent]}),
                ("PATCH", at + "refs/heads/release/1.2", {"sha": "c1", "force": False})])
            # No files: the parent's tree again.
            fake.clear()
            empty = dict(op, args=["o/r", "release/1.2", parent, [], "m"])
            self.assertEqual(fake.run([empty])[0], {"ok": "c1"})
            self.assertEqual(self.sent(fake)[1][2], {"base_tree": "t0", "tree": []})
            # Each step's failure stops the rest, with that step's context.
            refused = lambda a, status, message: dict(a, status=status, json={"message": message})
            cases = [
                ([head, refused(tree, 422, "tree.path contains a malformed path component"), commit, move],
                 "the tree of a commit on release/1.2 could not be read: HTTP 422: "
                 "tree.path contains a malformed path component", 422, 2),
                ([head, tree, dict(commit, json={"sha": ""}), move],
                 "a commit on release/1.2 could not be read: GitHub returned no commit sha", 201, 3),
                ([head, tree, commit, refused(move, 422, "Update is not a fast forward")],
                 "release/1.2 moved to c1 could not be read: HTTP 422: Update is not a fast forward", 422, 4),
            ]
            for answers, display, status, count in cases:
                fake.set(answers)
                fake.clear()
                self.assertEqual(fake.run([op])[0], {"error": display, "kind": "failure", "status": status})
                self.assertEqual(len(self.sent(fake)), count)
        finally:
            fake.close()


GIT_ENV = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="t",
               GIT_AUTHOR_EMAIL="t@example.com", GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.com")


def git(cwd, *args):
    return subprocess.run(["git", *args], cwd=cwd, env=GIT_ENV, check=True, capture_output=True,
                          text=True).stdout.strip()


class MergePreview(unittest.TestCase):
    """Real repositories served by the fake through `git http-backend`; a git
    shim first on the search path logs each argv and cwd, then runs git."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(dir=TMP)
        work = os.path.join(cls.dir, "work")
        os.makedirs(work)
        git(work, "init", "-q", "-b", "main")
        for name in ("a.txt", "b.txt", "c.txt"):
            write(os.path.join(work, name), "base\n")
        git(work, "add", ".")
        git(work, "commit", "-q", "-m", "base")
        git(work, "checkout", "-q", "-b", "conflict")
        for name in ("b.txt", "a.txt"):
            write(os.path.join(work, name), "theirs\n")
        git(work, "commit", "-q", "-am", "theirs")
        git(work, "checkout", "-q", "-b", "clean", "main")
        write(os.path.join(work, "c.txt"), "clean\n")
        git(work, "commit", "-q", "-am", "clean")
        git(work, "checkout", "-q", "main")
        for name in ("a.txt", "b.txt"):
            write(os.path.join(work, name), "ours\n")
        git(work, "commit", "-q", "-am", "ours")
        git(work, "checkout", "-q", "--orphan", "lone")
        git(work, "commit", "-q", "-m", "unrelated")
        cls.sha = {b: git(work, "rev-parse", b) for b in ("main", "conflict", "clean", "lone")}
        cls.root = os.path.join(cls.dir, "served")
        bare = os.path.join(cls.root, "o", "r.git")
        os.makedirs(os.path.dirname(bare))
        git(cls.dir, "clone", "-q", "--bare", work, bare)
        # Fetching a head by its sha without file contents, as GitHub allows.
        git(bare, "config", "uploadpack.allowFilter", "true")
        git(bare, "config", "uploadpack.allowAnySHA1InWant", "true")
        shims = os.path.join(cls.dir, "shims")
        os.makedirs(shims)
        cls.shim_log = os.path.join(cls.dir, "git-argv.jsonl")
        write(os.path.join(shims, "git"), "#!%s\nimport json, os, sys\n"
              "names = ['GIT_TERMINAL_PROMPT', 'GIT_CONFIG_NOSYSTEM', 'GIT_CONFIG_GLOBAL', 'GIT_CONFIG_COUNT',"
              " 'GIT_CONFIG_KEY_0']\n"
              "with open(%r, 'a') as f:\n"
              "    f.write(json.dumps({'cwd': os.getcwd(), 'argv': sys.argv[1:],"
              " 'env': [[n, os.environ.get(n)] for n in names]}) + '\\n')\n"
              "os.execv(%r, [%r] + sys.argv[1:])\n" % (sys.executable, cls.shim_log, shutil.which("git"),
                                                       shutil.which("git")))
        os.chmod(os.path.join(shims, "git"), 0o755)
        cls.tmpdir = os.path.join(cls.dir, "tmp")
        os.makedirs(cls.tmpdir)
        cls.fake = Fake([])
        cls.origin = "http://127.0.0.1:%d" % cls.fake.port
        cls.env = {"PATH": shims + os.pathsep + os.environ["PATH"], "TMPDIR": cls.tmpdir,
                   "ORVANE_GITHUB_WEB_URL": cls.origin}

    @classmethod
    def tearDownClass(cls):
        cls.fake.close()

    def preview(self, *pulls, with_tokens=True, path=None):
        self.fake.set([], with_tokens, git_root=self.root)
        self.fake.clear()
        if os.path.exists(self.shim_log):
            os.remove(self.shim_log)
        ops = [{"op": "merge_preview", "args": ["o/r", {"base_ref": base, "head_sha": head}]} for base, head in pulls]
        out = self.fake.run(ops, dict(self.env, PATH=path or self.env["PATH"]))
        self.assertEqual(os.listdir(self.tmpdir), [])  # no preview folder outlives its call
        self.assertNotIn("ghs_test_token", json.dumps(out) + self.fake.stderr)
        return out

    def git_runs(self):
        if not os.path.exists(self.shim_log):
            return []
        with open(self.shim_log) as f:
            return [json.loads(line) for line in f]

    def test_conflicts_and_a_clean_merge(self):
        out = self.preview(("main", self.sha["conflict"]), ("main", self.sha["clean"]))
        self.assertEqual(out, [{"ok": ["a.txt", "b.txt"]}, {"ok": []}])
        runs = self.git_runs()
        limits = ["-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=30"]
        self.assertEqual(len(runs), 6)
        first, base = runs[0]["cwd"], runs[2]["argv"][-2]
        self.assertRegex(os.path.basename(first), r"^qor-stavel-merge-\d+-0$")
        self.assertEqual(os.path.dirname(first), os.path.realpath(self.tmpdir))
        self.assertEqual([r["argv"] for r in runs[:3]], [
            limits + ["init", "--bare", "--quiet"],
            limits + ["fetch", "--quiet", "--no-tags", "--filter=blob:none", self.origin + "/o/r.git",
                      "refs/heads/main", self.sha["conflict"]],
            limits + ["merge-tree", "--write-tree", "--name-only", "-z", base, self.sha["conflict"]]])
        self.assertEqual(base, self.sha["main"])  # FETCH_HEAD's first word: the base branch's head
        self.assertTrue(all(r["cwd"] == first for r in runs[:3]))
        self.assertTrue(all(r["cwd"] == first[:-1] + "1" for r in runs[3:]))
        self.assertEqual(runs[0]["env"], [["GIT_TERMINAL_PROMPT", "0"], ["GIT_CONFIG_NOSYSTEM", "1"],
                                          ["GIT_CONFIG_GLOBAL", "/dev/null"], ["GIT_CONFIG_COUNT", "1"],
                                          ["GIT_CONFIG_KEY_0", "http." + self.origin + "/.extraheader"]])
        # The token travels in git's AUTHORIZATION header to the web origin
        # only: never in an argv, never to the second port.
        with open(self.shim_log) as f:
            self.assertNotIn("ghs_test_token", f.read())
        reqs = self.fake.requests()
        fetches = [r for r in reqs if r["path"].startswith("/o/r.git/")]
        self.assertTrue(fetches)
        want = "basic " + base64.b64encode(b"x-access-token:ghs_test_token").decode()
        for r in fetches:
            self.assertEqual([v for k, v in r["headers"] if k.lower() == "authorization"], [want])
        self.assertEqual([r for r in reqs if r["port"] == "second"], [])

    def test_failures_leave_no_folder(self):
        missing = "0" * 39 + "1"
        out = self.preview(("main", missing), ("main", self.sha["lone"]), ("gone", self.sha["clean"]))
        self.assertEqual([o["error"] for o in out], [
            "merge preview could not be read: cannot fetch merge preview refs",
            "merge preview could not be read: git could not compute merge preview",  # unrelated: exit 128
            "merge preview could not be read: cannot fetch merge preview refs"])
        self.assertEqual([r["argv"][4] for r in self.git_runs()],
                         ["init", "fetch", "init", "fetch", "merge-tree", "init", "fetch"])
        # No git on the search path.
        out = self.preview(("main", self.sha["clean"]), path=self.tmpdir)
        self.assertEqual(out[0]["error"], "merge preview could not be read: cannot run git merge preview")

    def test_refused_before_any_folder_or_git(self):
        cases = [
            (("main", "abc"), "the pull request's head is not a commit sha"),
            (("main", "g" * 40), "the pull request's head is not a commit sha"),
            (("main", "--upload-pack=touch x"), "the pull request's head is not a commit sha"),
            (("main:refs/heads/x", self.sha["clean"]), "the pull request's base is not a branch name"),
            (("a..b", self.sha["clean"]), "the pull request's base is not a branch name"),
            (("", self.sha["clean"]), "the pull request's base is not a branch name"),
        ]
        out = self.preview(*[pull for pull, _ in cases])
        self.assertEqual([o["error"] for o in out], ["merge preview could not be read: " + m for _, m in cases])
        self.assertEqual(self.git_runs(), [])
        out = self.preview(("main", self.sha["clean"]), with_tokens=False)
        self.assertEqual(out[0]["error"], "merge preview could not be read: "
                         "the App is not installed on o/r (HTTP 404: Not Found)")
        self.assertEqual(self.git_runs(), [])


class Operations(unittest.TestCase):
    def test_each_operation_request_and_result(self):
        fake = Fake([])
        try:
            for op, args, method, path, accept, body, status, answer, result in OPERATIONS:
                with self.subTest(op=op, args=args, status=status):
                    a = {"method": method, "path": path, "status": status}
                    if isinstance(answer, str):
                        a["body"] = answer
                    else:
                        a["json"] = answer
                    fake.set([a])
                    fake.clear()
                    out = fake.run([{"op": op, "args": args}])[0]
                    if isinstance(result, str):
                        self.assertEqual(out["error"], result)
                    else:
                        self.assertEqual(out, result)
                    sent = [r for r in fake.requests() if r["path"] == path]
                    self.assertEqual(len(sent), 1)
                    self.assertEqual(sent[0]["method"], method)
                    headers = dict(sent[0]["headers"])
                    self.assertEqual(headers["Accept"], accept or "application/vnd.github+json")
                    self.assertEqual(json.loads(sent[0]["body"]) if sent[0]["body"] else None, body)
                    if op == "token_identity":
                        self.assertEqual(headers["Authorization"].count("."), 2)  # the JWT
        finally:
            fake.close()


if __name__ == "__main__":
    try:
        unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=1)
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
