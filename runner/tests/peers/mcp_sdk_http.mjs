// The official MCP SDK's streamable HTTP client against `orvane-runner
// serve-local`: it connects with an agent key, lists the granted tools,
// calls one, follows a grant change through the tools/list_changed notice,
// goes on with its session after the node was killed and restarted, and ends
// the session with DELETE.
// Usage: node mcp_sdk_http.mjs path/to/orvane-runner
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { ToolListChangedNotificationSchema } from "@modelcontextprotocol/sdk/types.js";

const runner = process.argv[2];
assert.ok(runner, "usage: node mcp_sdk_http.mjs path/to/orvane-runner");
const data = mkdtempSync(join(tmpdir(), "orvane-sdk-http-"));
const env = { ...process.env, ORVANE_DATA_DIR: data, HOME: data, XDG_CACHE_HOME: join(data, "cache") };
const run = (...args) => execFileSync(runner, args, { env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });

const port = await new Promise((resolve) => {
  const s = createServer().listen(0, "127.0.0.1", () => {
    const p = s.address().port;
    s.close(() => resolve(p));
  });
});

let node;
let log = "";
async function startNode() {
  log = "";
  node = spawn(runner, ["serve-local", "--local", `127.0.0.1:${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  node.stderr.on("data", (chunk) => (log += chunk));
  for (let i = 0; i < 200 && !log.includes(`listener http://127.0.0.1:${port}`); i++)
    await new Promise((r) => setTimeout(r, 25));
  assert.ok(log.includes(`listener http://127.0.0.1:${port}`), log);
}
async function killNode() {
  const gone = new Promise((r) => node.once("exit", r));
  node.kill("SIGKILL");
  await gone;
}

let checks = 0;
try {
  const key = run("mcp-keys", "add", "sdk", "--grant", "get_item,list_items").split("\n")[0];
  const keyId = JSON.parse(execFileSync("cat", [join(data, "mcp-agent-keys.json")], { encoding: "utf8" }))[0].id;
  await startNode();

  const url = new URL(`http://127.0.0.1:${port}/mcp`);
  const transport = new StreamableHTTPClientTransport(url, { requestInit: { headers: { Authorization: `Bearer ${key}` } } });
  const client = new Client({ name: "orvane-sdk-http-check", version: "1" });
  let changed = 0;
  client.setNotificationHandler(ToolListChangedNotificationSchema, () => changed++);
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "orvane-runner");
  assert.match(transport.sessionId, /^[0-9a-f-]{36}$/);
  checks++;

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name).sort(), ["get_item", "list_items"]);
  const listed = await client.callTool({ name: "list_items", arguments: {} });
  assert.equal(listed.isError, false);
  checks++;

  // The node goes away and comes back: the session goes on.
  const session = transport.sessionId;
  await killNode();
  run("mcp-keys", "tools", keyId, "--grant", "get_item");
  await startNode();
  await client.ping();
  assert.equal(transport.sessionId, session);
  assert.equal(changed, 1, "the grant change arrives as tools/list_changed");
  const after = await client.listTools();
  assert.deepEqual(after.tools.map((t) => t.name), ["get_item"]);
  checks++;

  await transport.terminateSession();
  const file = JSON.parse(execFileSync("cat", [join(data, "mcp-sessions.json")], { encoding: "utf8" }));
  assert.equal(Object.keys(file).some((k) => k.endsWith(session)), false);
  await client.close();
  checks++;
  console.log(`mcp sdk over http: ${checks} checks ok`);
} finally {
  if (node && node.exitCode === null) node.kill("SIGKILL");
  rmSync(data, { recursive: true, force: true });
}
