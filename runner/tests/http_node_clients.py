# The HTTP node's shell tests' MCP clients: an agent participant with a key
# granted some tools, serve-local on a free port, and the calls.
import http.client, json, os, socket, subprocess, time


class Node:
    # `facts`: fact lines appended to the folder's journal before the node starts.
    # `data`: a folder of its own (else one made in `work`); `key`: its
    # agent's key, made by an earlier node (else made here).
    def __init__(self, work, runner, probe, grants, facts=None, data=None, key=None):
        self.runner = runner
        if data is None:
            data = os.path.join(work, "data")
            os.makedirs(data)
        self.env = dict(os.environ, ORVANE_DATA_DIR=data)
        if key is None:
            for a, v in (("kind", '"participant"'), ("name", '"Test agent"'), ("type", '"agent"')):
                subprocess.run([probe, "store", data, "write", "p-test", a, v], env=self.env, capture_output=True,
                               check=True)
        if facts:
            subprocess.run([probe, "journal", "append", data], input="".join(facts).encode(), env=self.env,
                           capture_output=True, check=True)
        self.key = key or self.new_key(data, grants)
        self.log_path = os.path.join(work, "node.err")
        # A port picked free can be taken before the node binds it: picked again.
        for attempt in range(5):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
            s.close()
            self.process = subprocess.Popen([runner, "serve-local", "--local", "127.0.0.1:%d" % self.port],
                                            env=self.env, stderr=open(self.log_path, "w"))
            open(os.path.join(work, "pid"), "w").write(str(self.process.pid))
            for _ in range(1200):
                if "listener http://" in self.log() or self.process.poll() is not None:
                    break
                time.sleep(0.05)
            else:
                raise AssertionError("the node did not start: " + self.log())
            if self.process.poll() is None:
                break
            assert attempt < 4 and "Address already in use" in self.log(), self.log()

    # A key of the agent participant's, so its sessions may write.
    def new_key(self, data, grants):
        key = subprocess.run([self.runner, "mcp-keys", "add", "test", "--grant", grants], env=self.env,
                             capture_output=True, text=True, check=True).stdout.split("\n")[0]
        keys_file = os.path.join(data, "mcp-agent-keys.json")
        keys = json.load(open(keys_file))
        for k in keys:
            if k["name"] == "test":
                k["participant"] = "p-test"
        json.dump(keys, open(keys_file, "w"))
        return key

    def log(self):
        return open(self.log_path).read()

    def connect(self):
        return http.client.HTTPConnection("127.0.0.1", self.port)

    def post(self, conn, message, sid=None):
        h = {"Authorization": "Bearer " + self.key, "Content-Type": "application/json", "Accept": "application/json"}
        if sid:
            h["Mcp-Session-Id"] = sid
        conn.request("POST", "/mcp", json.dumps(message), h)
        r = conn.getresponse()
        return r, r.read()

    def session(self, conn):
        r, body = self.post(conn, {"jsonrpc": "2.0", "id": 0, "method": "initialize",
                                   "params": {"protocolVersion": "2025-06-18",
                                              "clientInfo": {"name": "t", "version": "1"}}})
        assert r.status == 200, (r.status, body[:200])
        return r.getheader("Mcp-Session-Id")

    # The tool's result, none when it failed.
    def call(self, conn, sid, n, name, args):
        r, body = self.post(conn, {"jsonrpc": "2.0", "id": n, "method": "tools/call",
                                   "params": {"name": name, "arguments": args}}, sid)
        result = json.loads(body).get("result", {}) if r.status == 200 else {}
        return result if result and not result.get("isError", True) else None

    # Kills it with SIGKILL: nothing is written on the way out.
    def kill(self):
        self.process.kill()
        self.process.wait()

    def listed(self):
        return subprocess.run([self.runner, "list"], env=self.env, capture_output=True, text=True, check=True).stdout
