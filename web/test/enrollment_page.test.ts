// The enrollment window of a node with a public address, from the settings
// dialog of the built page in Debian's chromium on a real folder D through
// `orvane-desktop-commands D`, while `orvane-runner serve` on D (a public
// and a local listener) carries out the requests: opened for some minutes,
// an assistant registering meanwhile, then closed, each step answered by
// the node and seen at its OAuth registration.
import type { ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { openDesktopPage, pageOnFolder, startNode } from './desktop_page';
import { nameMe } from './page_parts';

const bench = pageOnFolder('orvane-enrollment-');
let node: ChildProcess | undefined;

// Before the folder closes: after hooks run last first.
afterAll(() => {
  node?.kill('SIGKILL');
});

// A registration at the public listener, as an assistant's connector
// sends it through the node's proxy.
async function register(port: number, name: string): Promise<number> {
  const res = await fetch(`http://127.0.0.1:${port}/oauth/register`, { method: 'POST', headers: {
    'Content-Type': 'application/json', 'X-Forwarded-For': '160.79.104.10' },
  body: JSON.stringify({ client_name: name, redirect_uris: ['http://127.0.0.1:9/cb'], token_endpoint_auth_method: 'none' }) });
  await res.arrayBuffer();
  return res.status;
}

describe('the enrollment window of a node with a public address', () => {
  it('opens for the minutes asked, lets an assistant register meanwhile, and closes', async () => {
    // A tick of a second: the node reads the page's requests from D's journal at each.
    const started = await startNode({ ...bench.env, ORVANE_MCP_PUBLIC_URL: 'https://node.example/',
      ORVANE_MCP_OAUTH_REDIRECT_ALLOWLIST: 'http://127.0.0.1:*/cb' }, 2,
    ([pub, local]) => ['serve', '--public', `127.0.0.1:${pub}`, '--local', `127.0.0.1:${local}`, '--tick', '1'],
    ([pub]) => `public listener http://127.0.0.1:${pub}`);
    node = started.node;
    const [pub] = started.ports;
    expect(await register(pub, 'too early')).toBe(403);

    const { context, page, errors, commands } = await openDesktopPage(bench, '?lang=en');
    try {
      await nameMe(page, 'Ana');
      await page.locator('#settingsBtn').click();
      const results = () => page.locator('#settings .request-result').allTextContents();
      const window = page.locator('#settings .enrollment');
      await window.locator('input.enroll-minutes').waitFor({ timeout: 10000 });

      // The node keeps a window for an hour at most: the field refuses more.
      const minutes = window.getByLabel('Enrollment minutes');
      await minutes.fill('90');
      await window.getByRole('button', { name: 'Open enrollment' }).click();
      expect(await minutes.evaluate((e) => (e as HTMLInputElement).validity.rangeOverflow)).toBe(true);

      await minutes.fill('15');
      const asked = Date.now();
      await window.getByRole('button', { name: 'Open enrollment' }).click();
      await expect.poll(results, { timeout: 10000 }).toContainEqual(expect.stringMatching(/^enrollment window open until /));
      const until = Number(fs.readFileSync(path.join(bench.D, 'mcp-oauth-enrollment'), 'utf8').split('\n')[0]);
      expect(until).toBeGreaterThanOrEqual(asked + 15 * 60_000 - 2000);
      expect(until).toBeLessThanOrEqual(Date.now() + 15 * 60_000);
      const timeIn = (locale: string) => page.evaluate(([t, l]) =>
        new Intl.DateTimeFormat(l as string, { timeStyle: 'medium' }).format(t as number), [until, locale]);
      const shown = await timeIn('en');
      // The node's answer, told in epoch milliseconds, as a person reads it.
      expect(await results()).toContain(`enrollment window open until ${shown}, for 15 min`);
      await page.locator('#settings p.enrollment', { hasText: `Enrollment open until ${shown}` }).waitFor({ timeout: 10000 });
      expect(await page.locator('#settings li.request').count()).toBe(1);  // the refused 90 sent nothing

      // Meanwhile an assistant registers; the node publishes it beside its keys.
      expect(await register(pub, 'night assistant')).toBe(201);
      await page.locator('#settings li.key', { hasText: 'night assistant' }).waitFor({ timeout: 10000 });

      await page.locator('#settings').getByRole('button', { name: 'Close enrollment' }).click();
      await expect.poll(results, { timeout: 10000 }).toContainEqual('enrollment window closed');
      await window.locator('input.enroll-minutes').waitFor({ timeout: 10000 });
      expect(fs.existsSync(path.join(bench.D, 'mcp-oauth-enrollment'))).toBe(false);
      expect(await register(pub, 'too late')).toBe(403);
      expect(errors).toEqual([]);

      // The same answers in French, the last first. the last first.
      const french = await openDesktopPage(bench, '?lang=fr');
      try {
        await french.page.locator('#settingsBtn').click();
        const said = () => french.page.locator('#settings .request-result').allTextContents();
        const opened = `inscription ouverte jusqu’à ${await timeIn('fr-CA')}, pour 15 min`;
        await expect.poll(said, { timeout: 10000 }).toEqual(['inscription fermée', opened]);
        expect(french.errors).toEqual([]);
      } finally {
        await french.context.close();
        await french.commands.close();
      }
    } finally {
      await context.close();
      await commands.close();
    }
  }, 90000);
});
