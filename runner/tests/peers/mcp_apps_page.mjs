// The item-views page as an MCP Apps host shows it: Debian's chromium,
// driven by playwright-core, loads the page the runner serves into a frame
// of a harness page that plays the host, and checks what the page says to
// its host and what it draws.
// Usage: node mcp_apps_page.mjs path/to/orvane-runner
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { chromium } from "playwright-core";

const runner = process.argv[2];
assert.ok(runner, "usage: node mcp_apps_page.mjs path/to/orvane-runner");

function servedPage(view) {
  const data = mkdtempSync(join(tmpdir(), "orvane-page-"));
  try {
    const out = execFileSync(runner, ["mcp"], {
      input: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "resources/read", params: { uri: `ui://orvane/item-${view}` } }) + "\n",
      env: { ...process.env, ORVANE_DATA_DIR: data },
      encoding: "utf8",
    });
    return JSON.parse(out).result.contents[0].text;
  } finally {
    rmSync(data, { recursive: true, force: true });
  }
}

function browserPath() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {}
  }
  throw new Error("no chromium on PATH");
}

// The harness: a frame holding the app, and a host that answers its
// requests and keeps every message it got.
const HOST = `<!doctype html><html><body><iframe id="app" style="width:600px;height:400px;border:0"></iframe>
<script>
  window.got = [];
  window.openResult = {};
  const frame = document.getElementById("app");
  window.addEventListener("message", (ev) => {
    if (ev.source !== frame.contentWindow) return;
    const m = ev.data;
    window.got.push(m);
    const reply = (result) => frame.contentWindow.postMessage({ jsonrpc: "2.0", id: m.id, result }, "*");
    if (m.method === "ui/initialize")
      reply({ protocolVersion: "2026-01-26", hostInfo: { name: "harness", version: "1" }, hostCapabilities: {},
              hostContext: window.hostContext });
    if (m.method === "ui/open-link") reply(window.openResult);
  });
  window.load = (html, context) => { window.hostContext = context; frame.srcdoc = html; };
  window.toApp = (message) => frame.contentWindow.postMessage(message, "*");
</script></body></html>`;

const item = (over) => ({
  id: over.id, short_id: over.short_id, title: over.title, type: over.type || "task", status: over.status || "ready",
  url: over.url, estimated_minutes: over.estimated_minutes, comments: [], attachments: [],
});
const card = (status, group, extra = {}) => ({
  status: { id: status, color: "#43986a", group, group_color: group === "closed" ? "#43986a" : "#356885" },
  list: null, projects: [], assignee: null, blockers: [], children: { closed: 0, total: 0 }, due: { state: "none" },
  time_zone: "UTC", urgent_hidden: null, held_prs: [], ...extra,
});

let checks = 0;
const browser = await chromium.launch({ executablePath: browserPath(), args: ["--disable-background-networking"] });
try {
  const context = await browser.newContext();
  const requests = [];
  context.on("request", (r) => requests.push(r.url()));
  const page = await context.newPage();
  await page.setContent(HOST);
  const listPage = servedPage("list");
  assert.ok(listPage.includes('<html data-view="list">'));
  await page.evaluate(([html]) => window.load(html, { locale: "fr-FR", timeZone: "UTC", theme: "dark" }), [listPage]);

  const messages = async (method) => page.evaluate((m) => window.got.filter((x) => x.method === m), method);
  await page.waitForFunction(() => window.got.some((m) => m.method === "ui/notifications/initialized"));
  const [init] = await messages("ui/initialize");
  assert.deepEqual(init.params, { appInfo: { name: "orvane-item-card", version: "1" }, appCapabilities: {}, protocolVersion: "2026-01-26" });
  checks++;

  const items = [
    item({ id: "m1", short_id: "M-1", title: "Jalon", type: "milestone", status: "cancel", url: "https://app.example/m1" }),
    item({ id: "t1", short_id: "T-1", title: "Tâche", status: "cancel", url: "http://plain.example/t1" }),
    item({ id: "t2", short_id: "T-2", title: "<b>x</b>", status: "in_progress", estimated_minutes: 90, url: "https://app.example/t2" }),
  ];
  // Date-only dues, 3 and 15 days back in the card's zone.
  const day = 86_400_000, today = Math.floor(Date.now() / day) * day;
  const dateOnly = (start) => ({ state: "known", start, end: start + day - 1, confidence: 1 });
  items.push(item({ id: "t3", short_id: "T-3", title: "three" }), item({ id: "t4", short_id: "T-4", title: "fifteen" }));
  const cards = { m1: card("cancel", "closed", { item: items[0] }), t1: card("cancel", "closed", { item: items[1] }),
                  t2: card("in_progress", "active", { item: items[2] }),
                  t3: card("ready", "preparation", { item: items[3], due: dateOnly(today - 3 * day) }),
                  t4: card("ready", "preparation", { item: items[4], due: dateOnly(today - 15 * day) }) };
  await page.evaluate(([result]) => window.toApp({ jsonrpc: "2.0", method: "ui/notifications/tool-result", params: result }),
    [{ content: [], structuredContent: { items: items.map((i) => ({ id: i.id })) }, _meta: { "orvane/cards": cards }, isError: false }]);
  const app = page.frameLocator("#app");
  await app.locator(".entry").nth(2).waitFor();
  const statuses = await app.locator(".entry .status").allTextContents();
  assert.deepEqual(statuses, ["Annulé", "Annulée", "En cours", "Prête", "Prête"]);
  checks++;

  const due3 = await app.locator(".entry").nth(3).locator(".l2").textContent();
  const due15 = await app.locator(".entry").nth(4).locator(".l2").textContent();
  assert.match(due3, /il y a 3 jours/);
  assert.doesNotMatch(due15, /il y a/);
  assert.match(due15, /\d/, due15);
  assert.equal(await app.locator(".entry.over").count(), 2, "both past dues are overdue");
  checks++;

  const third = app.locator(".entry").nth(2);
  assert.match(await third.locator(".l2").textContent(), /≈ 1 h 30 min/);
  assert.equal(await third.locator(".title").textContent(), "<b>x</b>");
  assert.equal(await third.locator("b").count(), 0);
  checks++;

  // An https title asks the host to open it; an http one is plain text.
  assert.equal(await app.locator(".entry").nth(1).locator("a").count(), 0);
  await app.locator(".entry").nth(1).locator(".title").click();
  await app.locator(".entry").nth(0).locator("a.title").click();
  await page.waitForFunction(() => window.got.some((m) => m.method === "ui/open-link"));
  const opened = await messages("ui/open-link");
  assert.deepEqual(opened.map((m) => m.params), [{ url: "https://app.example/m1" }]);
  checks++;

  // A failed open shows the note, in French.
  await page.evaluate(() => (window.openResult = { isError: true }));
  await app.locator(".entry").nth(2).locator("a.title").click();
  await app.locator(".note").waitFor();
  assert.equal(await app.locator(".note").textContent(), "Le lien n'a pas pu être ouvert.");
  checks++;

  const sizes = await messages("ui/notifications/size-changed");
  assert.ok(sizes.length > 0);
  assert.ok(sizes.every((m) => Number.isInteger(m.params.width) && Number.isInteger(m.params.height)));
  checks++;

  // Teardown and ping are answered with an empty result.
  const answered = await page.evaluate(() => new Promise((resolve) => {
    const frame = document.getElementById("app");
    const seen = (ev) => { if (ev.data && ev.data.id === "td") { window.removeEventListener("message", seen); resolve(ev.data); } };
    window.addEventListener("message", seen);
    frame.contentWindow.postMessage({ jsonrpc: "2.0", id: "td", method: "ui/resource-teardown", params: {} }, "*");
  }));
  assert.deepEqual(answered, { jsonrpc: "2.0", id: "td", result: {} });
  checks++;

  assert.deepEqual(requests.filter((u) => !u.startsWith("about:") && !u.startsWith("data:")), []);
  checks++;
  console.log(`mcp apps page: ${checks} passed, 0 failed`);
} finally {
  await browser.close();
}
