// The official MCP SDK's streamable HTTP client calls the release tools of
// `orvane-runner serve-local`, which reads and acts on the fake GitHub as
// the delivery process's App: the state of a project, a patch dispatched,
// the refusals that call GitHub not at all, and a key without the grant.
// Usage: node mcp_sdk_release.mjs path/to/orvane-runner
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const runner = process.argv[2];
assert.ok(runner, "usage: node mcp_sdk_release.mjs path/to/orvane-runner");
const here = dirname(fileURLToPath(import.meta.url));
const fakeGithub = join(here, "../../../qor-stavel/github/fake/fake_github.py");
const probe = join(dirname(runner), "orvane-probe");
const data = mkdtempSync(join(tmpdir(), "orvane-sdk-release-"));
const store = (...args) => execFileSync(probe, ["store", data, ...args], { encoding: "utf8" }).trim();

const port = await new Promise((resolve) => {
  const s = createServer().listen(0, "127.0.0.1", () => {
    const p = s.address().port;
    s.close(() => resolve(p));
  });
});

// GitHub as the tools read it: the App's installation and token, a
// production release v1.1.0, no release branch, one merged PR since.
const script = join(data, "github.json");
const githubLog = join(data, "github.jsonl");
writeFileSync(script, JSON.stringify({
  answers: [
    { method: "GET", path: "/repos/o/r/installation", json: { id: 42 } },
    { method: "POST", path: "/app/installations/42/access_tokens", status: 201,
      json: { token: "ghs_1", expires_at: "2099-01-01T00:00:00Z" } },
    { method: "GET", path: "/repos/o/r", json: { default_branch: "main" } },
    { method: "GET", path: "/repos/o/r/releases?per_page=100",
      json: [{ tag_name: "v1.1.0", published_at: "2026-01-01T00:00:00Z" }] },
    { method: "GET", path: "/repos/o/r/compare/v1.1.0...main?per_page=250",
      json: { commits: [{ sha: "a1", commit: { message: "fix: the thing (#12)" } }], total_commits: 1 } },
    { method: "POST", path: "/repos/o/r/actions/workflows/release-cut.yml/dispatches", status: 204, body: "" },
  ],
}));
const requests = () => readFileSync(githubLog, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));

let fake, node;
let checks = 0;
try {
  fake = spawn("python3", [fakeGithub, script, githubLog], { stdio: ["pipe", "pipe", "inherit"] });
  const githubPort = await new Promise((resolve) => fake.stdout.once("data", (d) => resolve(String(d).split(" ")[0])));
  writeFileSync(githubLog, "");

  const project = store("create", "project", '{"title":"Shop"}');
  store("write", project, "github_repo", '"o/r"');
  const release = store("create", "release", '{"title":"Release shop v1.2.0"}');
  store("write", release, `project/${project}`, "true");

  const keyFile = join(data, "app.pem");
  execFileSync("openssl", ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", keyFile],
               { stdio: "ignore" });
  const env = {
    ...process.env, ORVANE_DATA_DIR: data, HOME: data, XDG_CACHE_HOME: join(data, "cache"),
    QOR_STAVEL_APP_ID: "7", QOR_STAVEL_APP_PRIVATE_KEY_PATH: keyFile,
    ORVANE_GITHUB_API_URL: `http://127.0.0.1:${githubPort}`,
  };
  const run = (...args) => execFileSync(runner, args, { env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const granted = run("mcp-keys", "add", "releaser", "--grant", "release_state,cut_release,launch_patch").split("\n")[0];
  const plain = run("mcp-keys", "add", "plain").split("\n")[0];
  // Both keys sign as one agent, as a key bound on its participant page.
  store("write", "p-bot", "kind", '"participant"');
  store("write", "p-bot", "name", '"Robo"');
  store("write", "p-bot", "type", '"agent"');
  const keysFile = join(data, "mcp-agent-keys.json");
  writeFileSync(keysFile, JSON.stringify(JSON.parse(readFileSync(keysFile, "utf8")).map((k) => ({ ...k, participant: "p-bot" }))));

  let log = "";
  node = spawn(runner, ["serve-local", "--local", `127.0.0.1:${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  node.stderr.on("data", (chunk) => (log += chunk));
  for (let i = 0; i < 200 && !log.includes(`listener http://127.0.0.1:${port}`); i++)
    await new Promise((r) => setTimeout(r, 25));
  assert.ok(log.includes(`listener http://127.0.0.1:${port}`), log);

  const url = new URL(`http://127.0.0.1:${port}/mcp`);
  async function connect(key) {
    const transport = new StreamableHTTPClientTransport(url, { requestInit: { headers: { Authorization: `Bearer ${key}` } } });
    const client = new Client({ name: "orvane-sdk-release-check", version: "1" });
    await client.connect(transport);
    return client;
  }
  const agent = await connect(granted);
  const errorText = (r) => {
    assert.equal(r.isError, true, JSON.stringify(r));
    return r.content[0].text;
  };

  // The project's state: its one release in flight, read on GitHub, and the
  // next release; the keys in byte order.
  const state = await agent.callTool({ name: "release_state", arguments: { project } });
  assert.equal(state.isError, false, JSON.stringify(state));
  assert.deepEqual(Object.keys(state.structuredContent), ["next", "project", "releases", "repo"]);
  assert.deepEqual(JSON.parse(state.content[0].text), state.structuredContent);
  assert.equal(state.structuredContent.repo, "o/r");
  assert.equal(state.structuredContent.releases.length, 1);
  assert.equal(state.structuredContent.releases[0].release, release);
  assert.equal(state.structuredContent.releases[0].version, "v1.2.0");
  assert.equal(state.structuredContent.next.release_branch, null);
  assert.equal(state.structuredContent.next.unlinked_commits, 1);
  const tokenPosts = requests().filter((r) => r.path === "/app/installations/42/access_tokens");
  assert.equal(tokenPosts.length, 1, "one installation token, cached for the next readings");
  checks++;

  // A patch: repeated pulls dropped, the rest sent in order.
  writeFileSync(githubLog, "");
  const patch = await agent.callTool({ name: "launch_patch", arguments: { project, pulls: [12, 12, 15] } });
  assert.equal(patch.isError, false, JSON.stringify(patch));
  assert.deepEqual(patch.structuredContent.pulls, [12, 15]);
  assert.equal(patch.structuredContent.production, "v1.1.0");
  assert.equal(patch.structuredContent.version, "1.1.1");
  assert.equal(patch.structuredContent.requested, "patch");
  const dispatch = requests().filter((r) => r.method === "POST" && r.path.endsWith("/dispatches"));
  assert.equal(dispatch.length, 1);
  const body = JSON.parse(dispatch[0].body);
  assert.equal(body.ref, "main");
  assert.equal(body.inputs.pulls, "12,15");
  assert.equal(body.inputs.action, "patch");
  checks++;

  // Refusals that need no GitHub: nothing is asked of it.
  writeFileSync(githubLog, "");
  assert.equal(errorText(await agent.callTool({ name: "launch_patch", arguments: { project, pulls: [0] } })),
               "every pull is a positive PR number");
  assert.equal(errorText(await agent.callTool({ name: "launch_patch", arguments: { project, pulls: "12" } })),
               "“pulls” is a non-empty array of merged PR numbers");
  assert.equal(errorText(await agent.callTool({ name: "cut_release", arguments: { project } })),
               "a release is already in flight (v1.2.0): finish it, or cut its next candidate (action candidate)");
  assert.equal(errorText(await agent.callTool({ name: "cut_release", arguments: { project, version: "1.4" } })),
               "“version” is X.Y.Z (numbers only)");
  assert.equal(errorText(await agent.callTool({ name: "release_state", arguments: { release: "   " } })),
               "give a project or a release");
  assert.equal(errorText(await agent.callTool({ name: "release_state", arguments: { release: project } })),
               `${project} is not a release`);
  assert.equal(readFileSync(githubLog, "utf8"), "");
  checks++;

  // A key without the grant gets the release tools' own refusal.
  const other = await connect(plain);
  assert.equal(errorText(await other.callTool({ name: "release_state", arguments: { project } })),
               "this agent has not been granted the permission to see a release's state (tool release_state): the " +
               "user grants it, one permission at a time, on the agent's participant page (MCP tokens)");
  assert.equal(errorText(await agent.callTool({ name: "abandon_release", arguments: { release } })),
               "this agent has not been granted the permission to abandon a release (tool abandon_release): the " +
               "user grants it, one permission at a time, on the agent's participant page (MCP tokens)");
  checks++;
  // While a tool waits on GitHub, the node serves other calls: the store is
  // not held across the exchange.
  const held = JSON.parse(readFileSync(script, "utf8"));
  const letGo = join(data, "let-go");
  const releases = held.answers.findIndex((a) => a.path === "/repos/o/r/releases?per_page=100");
  held.answers[releases] = { ...held.answers[releases], hold_file: letGo };
  writeFileSync(script, JSON.stringify(held));
  writeFileSync(githubLog, "");
  const waiting = agent.callTool({ name: "release_state", arguments: { project } });
  for (let i = 0; i < 400 && !requests().some((r) => r.path === "/repos/o/r/releases?per_page=100"); i++)
    await new Promise((r) => setTimeout(r, 25));
  assert.ok(requests().some((r) => r.path === "/repos/o/r/releases?per_page=100"), "the tool asked GitHub");
  // A new connection and an answer that reads the store (the project is no
  // release), both within 10 s, while GitHub still holds its answer back.
  const meanwhile = (async () => {
    const reader = await connect(granted);
    return { reader, read: await reader.callTool({ name: "release_state", arguments: { release: project } }) };
  })();
  let timer;
  const timeout = new Promise((r) => (timer = setTimeout(() => r("timed out"), 10000)));
  const first = await Promise.race([meanwhile, timeout]);
  clearTimeout(timer);
  writeFileSync(letGo, "");
  const late = await waiting;
  const { reader, read } = await meanwhile;
  assert.notEqual(first, "timed out", "another call was answered while a release tool waited on GitHub");
  assert.equal(errorText(read), `${project} is not a release`);
  assert.equal(late.isError, false, JSON.stringify(late));
  checks++;
  await reader.close();
  await agent.close();
  await other.close();
  console.log(`mcp_sdk_release: ${checks} checks passed`);
} finally {
  if (node) {
    const gone = new Promise((r) => node.once("exit", r));
    node.kill("SIGTERM");
    await gone;
  }
  if (fake) {
    const gone = new Promise((r) => fake.once("exit", r));
    fake.stdin.end();
    await gone;
  }
  rmSync(data, { recursive: true, force: true });
}
