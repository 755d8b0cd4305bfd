// The settings dialog's further key actions in Debian's chromium on a real
// folder D through `orvane-desktop-commands D`, while `serve-local` on D
// carries out the requests: a new access token whose secret the page shows
// once and D never holds, a key renamed, each request answered by the node.
import { type ChildProcess, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { bin, folderCalls, openDesktopPage, pageOnFolder, startNode, withPage } from './desktop_page';
import { nameMe } from './page_parts';

const bench = pageOnFolder('orvane-keys-actions-');
let node: ChildProcess | undefined;

// Before the folder closes: after hooks run last first.
afterAll(() => {
  node?.kill('SIGKILL');
});

const { write } = folderCalls(() => bench);
const runner = (...args: string[]) => execFileSync(bin('orvane-runner'), args, { env: bench.env, encoding: 'utf8' });

const sdkDir = path.join(import.meta.dirname, '..', '..', 'runner', 'tests', 'peers', 'node_modules',
  '@modelcontextprotocol', 'sdk', 'dist', 'esm', 'client');

async function mcpClient(port: number, secret: string) {
  const { Client } = await import(path.join(sdkDir, 'index.js'));
  const { StreamableHTTPClientTransport } = await import(path.join(sdkDir, 'streamableHttp.js'));
  const client = new Client({ name: 'orvane-keys-check', version: '1' });
  await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`),
    { requestInit: { headers: { Authorization: `Bearer ${secret}` } } }));
  return client as { listTools(): Promise<{ tools: unknown[] }>; close(): Promise<void> };
}

// Every file under D, read whole.
function folderText(dir: string): string {
  let out = '';
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    out += e.isDirectory() ? folderText(p) : fs.readFileSync(p).toString('latin1');
  }
  return out;
}

describe('the settings dialog\'s key actions', () => {
  it('makes a token shown once, renames a key and changes its tools through the node, and offers no enrollment on a loopback node', async () => {
    runner('add', 'buy milk');
    const scribeSecret = runner('mcp-keys', 'add', 'scribe').trim();
    const started = await startNode(bench.env, 1, ([p]) => ['serve-local', '--local', `127.0.0.1:${p}`],
      ([p]) => `listener http://127.0.0.1:${p}`);
    node = started.node;
    const [port] = started.ports;

    await withPage(openDesktopPage(bench, '?lang=en'), async ({ page }) => {
      await nameMe(page, 'Ana');
      await page.locator('#settingsBtn').click();
      const results = () => page.locator('#settings .request-result').allTextContents();

      // A token: the secret shown once with its warning, only its digest sent.
      await page.locator('#settings input.token-name').fill('ci\u0007bot');
      await page.locator('#settings form.new-token button').click();
      await expect.poll(() => page.locator('#tokenDialog .warning').textContent())
        .toBe('Copy it now: it will not be shown again.');
      const secret = await page.locator('#tokenSecret').inputValue();
      expect(secret.length).toBeGreaterThan(20);
      await page.locator('#tokenCopy').click();
      await expect.poll(() => page.locator('#tokenCopy').textContent()).toBe('Copied');
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(secret);
      await page.locator('#tokenDone').click();
      await expect.poll(() => page.locator('#tokenDialog').count()).toBe(0);
      const key = page.locator('#settings li.key', { hasText: 'ci bot' });
      await key.waitFor({ timeout: 10000 });
      await expect.poll(results, { timeout: 10000 }).toContainEqual(expect.stringMatching(/^key \S+ added$/));
      expect(runner('mcp-keys')).toContain('ci bot');
      // The node took the digest: the secret opens a session there. D holds it nowhere.
      const res = await fetch(`http://127.0.0.1:${port}/mcp`, { method: 'POST', headers: {
        Authorization: `Bearer ${secret}`, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
        body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-03-26',
          capabilities: {}, clientInfo: { name: 'keys-check', version: '1' } } }) });
      expect(res.status).toBe(200);
      const held = folderText(bench.D);
      expect(held).toContain(createHash('sha256').update(secret).digest('hex'));
      expect(held).not.toContain(secret);
      expect(await page.evaluate(() => JSON.stringify({ ...localStorage }))).not.toContain(secret);

      // Renaming a key: the node's answer, and the new name it publishes.
      await key.locator('button.rename-key-open').click();
      await key.locator('input.key-rename').fill('ci robot');
      await key.locator('form.rename-key button').click();
      await page.locator('#settings li.key', { hasText: 'ci robot' }).waitFor({ timeout: 10000 });
      expect(runner('mcp-keys')).toContain('ci robot');

      // The tools a key may use: one taken away through the node, which
      // the key's next session and the runner's listing both lack.
      const scribe = page.locator('#settings li.key', { hasText: 'scribe' });
      const count = await scribe.locator('button.key-tools-open').textContent();
      const [granted, total] = count!.match(/^Tools: (\d+) of (\d+)$/)!.slice(1).map(Number);
      expect(granted).toBeLessThan(total);  // the release tools are not given by default
      await scribe.locator('button.key-tools-open').click();
      await scribe.getByRole('checkbox', { name: 'delete_item', exact: true }).uncheck();
      await scribe.getByRole('button', { name: 'Save the tools' }).click();
      await expect.poll(results, { timeout: 10000 }).toContainEqual(expect.stringMatching(/^tools of \S+ updated$/));
      await page.locator('#settings li.key', { hasText: 'scribe' }).locator('button.key-tools-open',
        { hasText: `Tools: ${granted - 1} of ${total}` }).waitFor({ timeout: 10000 });
      expect(runner('mcp-keys').split('\n').find((l) => l.includes('scribe'))).toMatch(/every tool but: [^\]]*\bdelete_item\b/);
      const client = await mcpClient(port, scribeSecret);
      const names = ((await client.listTools()).tools as { name: string }[]).map((t) => t.name);
      await client.close();
      expect(names).toContain('list_items');
      expect(names).not.toContain('delete_item');

      // A node on loopback only takes agent keys: no enrollment window to open.
      expect(await page.locator('#settings .enrollment').count()).toBe(0);
      // No cloud is connected: the devices have no pass to ask for.
      expect(await page.locator('#devicesSync').count()).toBe(1);
      expect(await page.locator('#devicesSync').isVisible()).toBe(false);
    });
  }, 90000);

  it('keeps a grant of a tool this page does not know when the tools of a key change', async () => {
    // A node of a later release publishes a key that may use a tool of its
    // own; the writer's device stands for that node (one no running node
    // publishes over).
    write('later-mark', 'title', 'x');
    const facts = path.join(bench.D, 'facts');
    const file = fs.readdirSync(facts).find((n) => fs.readFileSync(path.join(facts, n), 'utf8').includes('"later-mark"'))!;
    const dev = (JSON.parse(fs.readFileSync(path.join(facts, file), 'utf8').split('\n')[0]) as { dev: string }).dev;
    write(`node:${dev}`, 'agent_key/k-later', { name: 'later', created_ms: 1,
      granted_tools: ['list_items', 'get_item', 'tool_of_a_later_release'] });
    await withPage(openDesktopPage(bench, '?lang=en'), async ({ page }) => {
      await page.locator('#settingsBtn').click();
      const key = page.locator('#settings li.key', { hasText: 'later' });
      await key.locator('button.key-tools-open').focus();
      await page.keyboard.press('Enter');
      // The keys go on in the form that took the button's place.
      expect(await page.evaluate(() => !!document.activeElement?.closest('li.key form.key-tools'))).toBe(true);
      await key.getByRole('checkbox', { name: 'get_item', exact: true }).uncheck();
      await key.getByRole('button', { name: 'Save the tools' }).click();
      // The request the page wrote into D: the unknown tool stays granted.
      const sent = () => {
        const facts = fs.readdirSync(path.join(bench.D, 'facts')).filter((n) => n.endsWith('.jsonl'))
          .flatMap((n) => fs.readFileSync(path.join(bench.D, 'facts', n), 'utf8').split('\n').filter((l) => l.trim()))
          .map((l) => JSON.parse(l) as { e: string; a: string; v: unknown });
        const request = facts.find((f) => f.a === 'key_id' && f.v === 'k-later')?.e;
        return facts.find((f) => f.e === request && f.a === 'granted_tools')?.v;
      };
      await expect.poll(sent, { timeout: 10000 }).toEqual(['list_items', 'tool_of_a_later_release']);
    });
  }, 60000);
});
