// The settings' GitHub section in Debian's chromium, the page's modules
// served by Vite: the device sign-in as a person goes through it (the code
// shown, GitHub's page opened, the code copied, a cancel, then an approval
// on GitHub), the login shown, and the disconnection. The sign-in goes
// through the page's "/github/login/" relay, here carried to a loopback
// GitHub, as are the API reads.
import type { Page, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { viteLoopbackBench } from './vite_page';
import { githubCoreScript, unlessPageClosed } from './loopback';

let approved = false;
const seen: string[] = [];

const shared = viteLoopbackBench((req, res) => {
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    seen.push(`${req.method} ${req.url} ${body}`);
    const json = (status: number, v: unknown) => res.writeHead(status, { 'Content-Type': 'application/json' })
      .end(JSON.stringify(v));
    if (req.url === '/github/login/device/code') {
      return json(200, { device_code: 'dev-1', user_code: 'WDJB-MJHT', verification_uri: 'https://github.com/login/device',
        expires_in: 900, interval: 1 });
    }
    if (req.url === '/github/login/oauth/access_token') {
      return json(200, approved ? { access_token: 'gho_browser', token_type: 'bearer', scope: 'repo' }
        : { error: 'authorization_pending' });
    }
    if (req.url === '/user') return json(200, { login: 'ana' });
    json(404, { message: 'Not Found' });
  });
});

type W = Record<string, unknown>;

const relay = (from: string) => (route: Route) => unlessPageClosed(route, async () => {
  const answer = await route.fetch({ url: route.request().url().replace(from, shared.origin) });
  await route.fulfill({ response: answer, headers: { ...answer.headers(), 'access-control-allow-origin': '*' } });
});

const stored = (page: Page) => page.evaluate(`(async () =>
  (await import('/src/github/connect.ts')).githubTokens(window.store))()`) as Promise<W | null>;

describe('the GitHub section of the settings', () => {
  it('signs in by the device code, cancels without a message, connects with the login, and disconnects', async () => {
    const context = await shared.site.browser.newContext();
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shared.site.url });
    await context.route(`${shared.site.url}/github/login/**`, relay(shared.site.url));
    await context.route('https://api.github.com/**', relay('https://api.github.com'));
    const opened: string[] = [];
    await context.route('https://github.com/**', (route) => {
      opened.push(route.request().url());
      return route.fulfill({ status: 200, contentType: 'text/html', body: '<title>GitHub</title>' });
    });
    const page = await context.newPage();
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      await page.evaluate(`(async () => {${githubCoreScript(false)}
        window.store = await OrvaneStore.open(await IdbBackend.open('orvane-gh-connect'),
          { deviceId: 'dev-gh', devices: ['dev-gh'], core });
        const { githubSection } = await import('/src/screens/github_section.ts');
        const host = document.body.appendChild(document.createElement('aside'));
        const ctx = { store: window.store, reload() {} };
        const draw = () => host.replaceChildren(githubSection(ctx, draw, false));
        draw();
      })()`);
      const state = page.locator('#ghState');
      await page.locator('#ghState[data-state="off"]').waitFor();
      expect(await state.textContent()).toBe('GitHub is not connected on this device.');

      await page.getByRole('button', { name: 'Connect GitHub' }).click();
      await page.locator('#ghCode', { hasText: 'WDJB-MJHT' }).waitFor();
      expect(await state.textContent()).toBe('Type this code on GitHub\'s page:');
      await expect.poll(() => opened).toEqual(['https://github.com/login/device']);
      await page.getByRole('button', { name: 'Copy the code' }).click();
      await page.getByRole('button', { name: 'Copied' }).waitFor();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('WDJB-MJHT');
      await page.getByRole('button', { name: 'Open GitHub\'s page' }).click();
      await expect.poll(() => opened.length).toBe(2);
      // A poll has gone out through the relay before the cancel.
      await expect.poll(() => seen.some((s) => s.startsWith('POST /github/login/oauth/access_token')), { timeout: 5000 })
        .toBe(true);
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.locator('#ghState[data-state="off"]').waitFor();
      expect(await state.textContent()).toBe('GitHub is not connected on this device.');
      expect(await page.locator('#ghCode').count()).toBe(0);
      expect(await stored(page)).toBeNull();

      await page.getByRole('button', { name: 'Connect GitHub' }).click();
      await page.locator('#ghCode').waitFor();
      approved = true;
      await page.locator('#ghState[data-state="connected"]').waitFor({ timeout: 10000 });
      expect(await state.textContent()).toBe('Connected to GitHub as ana');
      expect(await stored(page)).toMatchObject({ access: 'gho_browser', account: 'ana' });
      expect(seen.find((s) => s.startsWith('POST /github/login/oauth/access_token')))
        .toContain('grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code');

      await page.getByRole('button', { name: 'Disconnect' }).click();
      await page.locator('#ghState[data-state="off"]').waitFor();
      expect(await stored(page)).toBeNull();
    } finally {
      approved = false;
      await context.close();
    }
  }, 60000);

  it('reads the login of a connection stored without one at start-up, before the settings open', async () => {
    const context = await shared.site.browser.newContext();
    await context.route('https://api.github.com/**', relay('https://api.github.com'));
    const page = await context.newPage();
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      await page.evaluate(`(async () => {${githubCoreScript()}
        window.store = await OrvaneStore.open(await IdbBackend.open('orvane-gh-start'),
          { deviceId: 'dev-gh2', devices: ['dev-gh2'], core });
        await saveGithubTokens(window.store, { access: 'gho_kept', expires_at: Date.now() + 3600000, refresh: null,
          account: null });
        const { loadGithubConnection } = await import('/src/screens/github_section.ts');
        await loadGithubConnection(window.store);
      })()`);
      await expect.poll(async () => (await stored(page))?.account).toBe('ana');
      expect(seen.filter((s) => s.startsWith('GET /user')).length).toBeGreaterThan(0);
      await page.evaluate(`(async () => {
        const { githubSection } = await import('/src/screens/github_section.ts');
        const host = document.body.appendChild(document.createElement('aside'));
        const ctx = { store: window.store, reload() {} };
        const draw = () => host.replaceChildren(githubSection(ctx, draw, false));
        draw();
      })()`);
      expect(await page.locator('#ghState[data-state="connected"]').textContent()).toBe('Connected to GitHub as ana');
    } finally {
      await context.close();
    }
  }, 30000);
});
