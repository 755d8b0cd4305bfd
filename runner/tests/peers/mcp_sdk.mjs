// The official MCP SDK's stdio client against `orvane-runner mcp`: the tool
// list passes the SDK's own schema, and the item tools carry their cards.
// Usage: node mcp_sdk.mjs path/to/orvane-runner
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const runner = process.argv[2];
assert.ok(runner, "usage: node mcp_sdk.mjs path/to/orvane-runner");
const probe = join(dirname(runner), "orvane-probe");
const data = mkdtempSync(join(tmpdir(), "orvane-sdk-"));
const store = (...args) => execFileSync(probe, ["store", data, ...args], { encoding: "utf8" }).trim();

let checks = 0;
try {
  store("write", "p-bot", "kind", '"participant"');
  store("write", "p-bot", "name", '"Robo"');
  store("write", "p-bot", "type", '"agent"');
  const done = store("create", "task", '{"title":"finished"}');
  store("write", done, "status", '"done"');

  const transport = new StdioClientTransport({
    command: runner,
    args: ["mcp"],
    env: { ...process.env, ORVANE_DATA_DIR: data, ORVANE_MCP_PARTICIPANT: "p-bot" },
    stderr: "pipe",
  });
  let stderr = "";
  transport.stderr.on("data", (chunk) => (stderr += chunk));
  const client = new Client({ name: "orvane-sdk-check", version: "1" });
  await client.connect(transport);

  assert.equal(client.getServerVersion().name, "orvane-runner");
  assert.ok(client.getServerCapabilities().tools.listChanged);
  assert.ok(client.getInstructions().startsWith("Local Orvane tasks. "));
  checks++;

  const { tools } = await client.listTools();
  assert.equal(tools.length, 110);
  assert.deepEqual(
    tools.filter((t) => t._meta).map((t) => [t.name, t._meta.ui.resourceUri]),
    [
      ["get_item", "ui://orvane/item-line"],
      ["show_item", "ui://orvane/item-card"],
      ["show_items", "ui://orvane/item-list"],
    ],
  );
  checks++;

  const got = await client.callTool({ name: "get_item", arguments: { id: done } });
  assert.equal(got.isError, false);
  assert.equal(got.structuredContent.item.id, done);
  assert.deepEqual(got._meta["orvane/card"].status, {
    color: "#43986a",
    group: "closed",
    group_color: "#43986a",
    id: "done",
  });
  assert.deepEqual(JSON.parse(got.content[0].text), got.structuredContent);
  checks++;

  const missing = await client.callTool({ name: "get_item", arguments: { id: "no-such-item" } });
  assert.equal(missing.isError, true);
  assert.equal(missing._meta, undefined);
  checks++;

  const { resources } = await client.listResources();
  assert.deepEqual(
    resources.map((r) => [r.uri, r.mimeType]),
    [
      ["ui://orvane/item-line", "text/html;profile=mcp-app"],
      ["ui://orvane/item-card", "text/html;profile=mcp-app"],
      ["ui://orvane/item-list", "text/html;profile=mcp-app"],
    ],
  );
  const page = await client.readResource({ uri: "ui://orvane/item-list" });
  assert.ok(page.contents[0].text.includes('<html data-view="list">'));
  checks++;

  await client.close();
  assert.match(stderr, /orvane-runner: tool get_item by stdio session stdio ok/);
  console.log(`mcp sdk: ${checks} passed, 0 failed`);
} finally {
  rmSync(data, { recursive: true, force: true });
}
