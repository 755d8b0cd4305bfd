# What the HTTP node's benches share: a key of the folder's (tied to a
# participant when one is given, so its sessions may write), serve-local
# on a free port, and MCP posts on a kept-alive connection.
import json, os, socket, subprocess, time


def agent_key(runner, env, data, name, grants, participant=None):
    key = subprocess.run([runner, "mcp-keys", "add", name, "--grant", grants], env=env, capture_output=True,
                         text=True, check=True).stdout.split("\n")[0]
    if participant:
        keys_file = os.path.join(data, "mcp-agent-keys.json")
        keys = json.load(open(keys_file))
        for k in keys:
            if k["name"] == name:
                k["participant"] = participant
        json.dump(keys, open(keys_file, "w"))
    return key


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# serve-local on a fresh free port, once its store is open: (process,
# port), its pid in work/pid for the script's trap. A port picked free can
# be taken before the node binds it: the node is started again on another.
def start_node(runner, env, work):
    log_path = os.path.join(work, "node.err")
    for _ in range(5):
        port = free_port()
        node = subprocess.Popen([runner, "serve-local", "--local", "127.0.0.1:%d" % port], env=env,
                                stderr=open(log_path, "w"))
        open(os.path.join(work, "pid"), "w").write(str(node.pid))
        while "listener http://" not in open(log_path).read() and node.poll() is None:
            time.sleep(0.01)
        if node.poll() is None:
            return node, port
        node.wait()
        assert "Address already in use" in open(log_path).read(), open(log_path).read()
    raise AssertionError("no free port taken: " + open(log_path).read())


def headers_of(key):
    return {"Authorization": "Bearer " + key, "Content-Type": "application/json", "Accept": "application/json"}


# One POST /mcp: the response and its body, read whole.
def post(conn, headers, message, session=None):
    h = dict(headers)
    if session:
        h["Mcp-Session-Id"] = session
    conn.request("POST", "/mcp", json.dumps(message), h)
    r = conn.getresponse()
    return r, r.read()


# A new session on the connection: its id.
def initialize(conn, headers):
    r, body = post(conn, headers, {"jsonrpc": "2.0", "id": 0, "method": "initialize",
                                   "params": {"protocolVersion": "2025-06-18",
                                              "clientInfo": {"name": "bench", "version": "1"}}})
    assert r.status == 200, (r.status, body[:300])
    return r.getheader("Mcp-Session-Id")
