#!/usr/bin/env python3
"""qor-stavel-fake-github: GitHub's REST and GraphQL API as a test sees it.

Two listeners on 127.0.0.1 (the API origin and a second, foreign origin);
their ports go to stdout as "PORT PORT2". Answers come from a JSON script,
read again at every request so a test can change it between runs:

  {"answers": [{"method": "GET", "path": "/repos/o/r", "prefix": false,
                "port": "main"|"second", "status": 200,
                "headers": [["link", "<...>; rel=\\"next\\""]],
                "body": "text" | "json": value | "body_b64": bytes,
                "items": {"count": 100, "item": {...}}, "pages": N, "last_count": K,
                "graphql": "text the query must hold", "times": 1,
                "hold_file": "answered once this file exists"}]}

The first answer whose method, path (with its query, or a prefix of it) and
port match and whose "times" are not used up is sent. "{port}" and "{port2}"
in bodies and headers become the ports. "items" makes a list of copies;
with "pages" the answer links on (rel="next", to page+1 of the same path)
until page N, whose list holds "last_count" items. Every request is logged
as one JSON line: port, method, path, headers in their order, body.
Unmatched requests get 404 {"message": "Not Found"}. With "git_root" in the
script, paths "/{owner}/{name}.git/..." on the main port go to
`git http-backend` as CGI, over the bare repositories under that folder.
Ends when stdin closes.
"""
import base64
import json
import os
import subprocess
import sys
import time
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

script_path, log_path = sys.argv[1], sys.argv[2]
lock = threading.Lock()
used = {}
ports = {}


def fill(text):
    return text.replace("{port}", str(ports["main"])).replace("{port2}", str(ports["second"]))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        which = self.server.which
        with lock:
            with open(log_path, "a") as log:
                log.write(json.dumps({"port": which, "method": self.command, "path": self.path,
                                      "headers": [[k, v] for k, v in self.headers.items()],
                                      "body": body.decode("utf-8", "replace")}) + "\n")
            with open(script_path) as f:
                script = json.load(f)
            answers = script["answers"]
        path_only = urllib.parse.urlsplit(self.path).path
        if "git_root" in script and which == "main" and ".git/" in path_only:
            return self.git_cgi(script["git_root"], path_only, body)
        with lock:
            chosen = None
            for i, a in enumerate(answers):
                if a.get("method", "GET") != self.command or a.get("port", "main") != which:
                    continue
                path = a["path"]
                if not (self.path.startswith(path) if a.get("prefix") else self.path == path):
                    continue
                if "graphql" in a and a["graphql"] not in body.decode("utf-8", "replace"):
                    continue
                if "times" in a and used.get(i, 0) >= a["times"]:
                    continue
                used[i] = used.get(i, 0) + 1
                chosen = a
                break
        if chosen is None:
            chosen = {"status": 404, "json": {"message": "Not Found"}}
        if "hold_file" in chosen:
            # The answer waits until the test lets it go (at most 30 s).
            for _ in range(1500):
                if os.path.exists(chosen["hold_file"]):
                    break
                time.sleep(0.02)
        headers = [[k, fill(v)] for k, v in chosen.get("headers", [])]
        page = 1
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        if "page" in query:
            page = int(query["page"][0])
        if "items" in chosen:
            count = chosen["items"]["count"]
            pages = chosen.get("pages", 1)
            if page >= pages and "last_count" in chosen:
                count = chosen["last_count"]
            payload = json.dumps([chosen["items"]["item"]] * count).encode()
            if page < pages:
                base = self.path.split("&page=")[0]
                headers.append(["link", '<http://127.0.0.1:%d%s&page=%d>; rel="next"' % (ports["main"], base, page + 1)])
        elif "body_b64" in chosen:
            payload = base64.b64decode(chosen["body_b64"])
        elif "json" in chosen:
            payload = fill(json.dumps(chosen["json"])).encode()
        else:
            payload = fill(chosen.get("body", "")).encode("utf-8", "surrogateescape")
        self.send_response(chosen.get("status", 200))
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def git_cgi(self, root, path, body):
        env = {"PATH": os.environ["PATH"], "GIT_PROJECT_ROOT": root, "GIT_HTTP_EXPORT_ALL": "1",
               "REQUEST_METHOD": self.command, "PATH_INFO": path,
               "QUERY_STRING": urllib.parse.urlsplit(self.path).query, "REMOTE_ADDR": "127.0.0.1",
               "CONTENT_TYPE": self.headers.get("Content-Type", ""), "CONTENT_LENGTH": str(len(body))}
        for name in ("Git-Protocol", "Content-Encoding"):
            if self.headers.get(name):
                env["HTTP_" + name.upper().replace("-", "_")] = self.headers[name]
        if "Git-Protocol" in self.headers:
            env["GIT_PROTOCOL"] = self.headers["Git-Protocol"]
        out = subprocess.run(["git", "http-backend"], input=body, env=env, capture_output=True).stdout
        head, _, payload = out.partition(b"\r\n\r\n")
        status, headers = 200, []
        for line in head.decode().split("\r\n"):
            name, _, value = line.partition(":")
            if name.lower() == "status":
                status = int(value.split()[0])
            elif name:
                headers.append((name, value.strip()))
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


def serve(which):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.which = which
    ports[which] = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()


serve("main")
serve("second")
print(ports["main"], ports["second"], flush=True)
sys.stdin.read()
