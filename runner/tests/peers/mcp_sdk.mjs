// The official MCP SDK's stdio client against `orvane-runner mcp`: the tool
// list passes the SDK's own schema, and the item tools carry their cards.
// Usage: node mcp_sdk.mjs path/to/orvane-runner
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const runner = process.argv[2];
assert.ok(runner, "usage: node mcp_sdk.mjs path/to/orvane-runner");
const probe = join(dirname(runner), "orvane-probe");
const data = mkdtempSync(join(tmpdir(), "orvane-sdk-"));
const store = (...args) => execFileSync(probe, ["store", data, ...args], { encoding: "utf8" }).trim();
// A 1x1 PNG, kept as a blob and attached to an item as the store keeps files.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
function attach(item, name, mime, bytes) {
  const hash = createHash("sha256").update(bytes).digest("hex");
  mkdirSync(join(data, "blobs"), { recursive: true });
  execFileSync(probe, ["blob", data, "put", hash], { input: bytes });
  const id = `att-${name}`;
  store("write", item, `attachment/${id}`, JSON.stringify({ id, name, size: bytes.length, mime_type: mime, hash }));
}

let checks = 0;
try {
  store("write", "p-bot", "kind", '"participant"');
  store("write", "p-bot", "name", '"Robo"');
  store("write", "p-bot", "type", '"agent"');
  const done = store("create", "task", '{"title":"finished"}');
  store("write", done, "status", '"done"');
  const open = store("create", "task", '{"title":"open"}');
  attach(open, "dot.png", "image/png", PNG);
  attach(open, "notes.pdf", "application/pdf", Buffer.from("%PDF-1.4 tiny"));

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

  // show_items: one card per listed item, keyed by id, with the full item.
  const shown = await client.callTool({ name: "show_items", arguments: { ids: [open, done] } });
  assert.equal(shown.isError, false, shown.content[0].text);
  const cards = shown._meta["orvane/cards"];
  assert.deepEqual(Object.keys(cards), [open, done].sort());
  assert.equal(cards[done].item.id, done);
  assert.equal(cards[done].status.group, "closed");
  assert.equal(cards[open].item.title, "open");
  const none = await client.callTool({ name: "show_items", arguments: { ids: ["no-such-item"] } });
  assert.deepEqual(none.structuredContent.items, []);
  assert.deepEqual(none._meta, { "orvane/cards": {} });
  checks++;

  // An image comes back as text, then as an image; another file as text only.
  const image = await client.callTool({ name: "read_attachment", arguments: { id: open, attachment: "dot.png" } });
  assert.equal(image.isError, false, image.content[0].text);
  assert.deepEqual(image.content.map((c) => c.type), ["text", "image"]);
  assert.equal(JSON.parse(image.content[0].text).content, "(the image below; base64 in structuredContent.content)");
  assert.equal(image.content[1].mimeType, "image/png");
  assert.equal(image.content[1].data, PNG.toString("base64"));
  assert.equal(image.structuredContent.content, PNG.toString("base64"));
  const pdf = await client.callTool({ name: "read_attachment", arguments: { id: open, attachment: "notes.pdf" } });
  assert.deepEqual(pdf.content.map((c) => c.type), ["text"]);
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
