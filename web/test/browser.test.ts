// Debian's chromium on the real page: the built interface (web/dist) served
// on loopback in folder mode over the origin-private file system, and the
// browser database's modules served by Vite, in two tabs.
import type { AddressInfo } from 'node:net';
import type { Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { siteBench, webDir } from './desktop_page';
import { ownViteCache } from './vite_page';

const shared = siteBench(['--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-quic']);
let vite: ViteDevServer;
let viteUrl: string;
const cache = ownViteCache();

beforeAll(async () => {
  vite = await createServer({ root: webDir, logLevel: 'silent', cacheDir: cache.cacheDir,
    server: { host: '127.0.0.1', port: 0, hmr: false } });
  await vite.listen();
  viteUrl = `http://127.0.0.1:${(vite.httpServer!.address() as AddressInfo).port}`;
}, 60000);

afterAll(async () => {
  await vite?.close();
  cache.remove();
});

// Reads a file of the origin-private folder, or null.
const readOpfs = (page: Page, parts: string[]) => page.evaluate(async (p) => {
  let dir = await navigator.storage.getDirectory();
  try {
    for (const d of p.slice(0, -1)) dir = await dir.getDirectoryHandle(d);
    return await (await (await dir.getFileHandle(p[p.length - 1])).getFile()).text();
  } catch {
    return null;
  }
}, parts);

describe('folder mode in chromium', () => {
  it('runs an agent command from queue/, writes the view, and keeps a second tab out', async () => {
    const context = await shared.browser.newContext();
    try {
      const requests: string[] = [];
      context.on('request', (r) => requests.push(r.url()));
      const page = await context.newPage();
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      // Every console error counts (a refused script or eval among them), but
      // the browser's own ask for a favicon.
      page.on('console', (m) => {
        if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) errors.push(m.text());
      });
      await page.goto(`${shared.site.url}/?folder=opfs`);
      // The "me" step: the person names themselves.
      const input = page.locator('dialog input');
      await input.waitFor();
      await input.fill('Ann');
      await input.press('Enter');
      await page.locator('footer[data-device]').waitFor();
      expect(await page.locator('footer').textContent()).toContain('browser test folder');
      expect(await readOpfs(page, ['AGENTS.md'])).toMatch(/^# Orvane: how to work with this folder\n/);

      const started = Date.now();
      await page.evaluate(async () => {
        const root = await navigator.storage.getDirectory();
        const queue = await root.getDirectoryHandle('queue', { create: true });
        const w = await (await queue.getFileHandle('a1.json', { create: true })).createWritable();
        await w.write(JSON.stringify({ id: 'a1', session: 's1', as: 'self', verb: 'create_item', args: { title: 'hello' } }));
        await w.close();
      });
      let result: string | null = null;
      while (!result && Date.now() - started < 6000) {
        result = await readOpfs(page, ['results', 'a1.json']);
        if (!result) await page.waitForTimeout(100);
      }
      expect(result).not.toBeNull();
      const took = Date.now() - started;
      expect(took).toBeLessThan(3500);
      expect(JSON.parse(result!)).toMatchObject({ id: 'a1', ok: true });
      // The page redraws with the agent's item, unreloaded.
      await page.locator('main').getByText('hello', { exact: true }).first().waitFor({ timeout: 5000 });
      // The view is written after the answer, so a loaded machine may read it one pass late.
      let md = '';
      for (const until = Date.now() + 3000; !md.includes('| hello |') && Date.now() < until;) {
        md = (await readOpfs(page, ['orvane-view.md'])) ?? '';
        if (!md.includes('| hello |')) await page.waitForTimeout(100);
      }
      expect(md.slice(md.indexOf('## Open items'), md.indexOf('## Closed in the last 7 days'))).toContain('| hello |');
      expect(await readOpfs(page, ['queue', 'a1.json'])).toBeNull();

      const second = await context.newPage();
      await second.goto(`${shared.site.url}/?folder=opfs`);
      await second.getByText('This folder is open in another tab').waitFor({ timeout: 10000 });
      expect(errors).toEqual([]);
      // A folder is local only: the page asked for nothing beyond its own files.
      expect(requests.filter((u) => !u.startsWith(`${shared.site.url}/`))).toEqual([]);
    } finally {
      await context.close();
    }
  }, 60000);
});

describe('the network in folder mode', () => {
  it('refuses every request of the page once a folder is open', async () => {
    const context = await shared.browser.newContext();
    try {
      const requests: string[] = [];
      context.on('request', (r) => requests.push(r.url()));
      const page = await context.newPage();
      // The page's modules one by one (Vite), so the test reaches the very
      // HTTP module whose policy the page set at start.
      await page.goto(`${viteUrl}/?folder=opfs`);
      const input = page.locator('dialog input');
      await input.waitFor();
      await input.fill('Ann');
      await input.press('Enter');
      await page.locator('footer[data-device]').waitFor();
      const refused = await page.evaluate(`(async () => {
        const m = await import('/src/http.ts');
        try {
          await m.executeHttp({ method: 'GET', url: 'https://example.org/x', headers: [], body: '' });
          return 'sent';
        } catch (e) {
          return [e.name, e.message, m.networkAllowed()];
        }
      })()`);
      expect(refused).toEqual(['NetworkBlockedError',
        'Network access is turned off here (local only): GET https://example.org/x', false]);
      expect(requests.filter((u) => !u.startsWith(`${viteUrl}/`))).toEqual([]);
    } finally {
      await context.close();
    }
  }, 60000);
});

describe('the Dropbox code page in chromium', () => {
  it('shows the code to copy, or Dropbox\'s refusal as text', async () => {
    const page = await shared.browser.newPage();
    try {
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      page.on('console', (m) => {
        if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) errors.push(m.text());
      });
      await page.goto(`${shared.site.url}/dropbox-code.html?lang=en&code=${encodeURIComponent('abc<b>1')}`);
      await page.waitForSelector('#code input');
      expect(await page.inputValue('#code input')).toBe('abc<b>1');
      expect(await page.textContent('#code h1')).toBe('Connecting to Dropbox');
      await page.goto(`${shared.site.url}/dropbox-code.html?lang=fr&error=access_denied&error_description=${
        encodeURIComponent('<i>no</i>')}`);
      await page.waitForSelector('#code .error');
      expect(await page.textContent('#code .error')).toBe('Dropbox a refusé : <i>no</i>');
      expect(await page.$('#code i')).toBeNull();
      expect(errors).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe('the page on the browser database', () => {
  it('claims a device id per tab and shows one person in both', async () => {
    const context = await shared.browser.newContext();
    try {
      const a = await context.newPage();
      await a.goto(`${shared.site.url}/`);
      // The first tab asks where the log lives; the second finds the answer.
      await a.locator('#welcomeLocal').click();
      const input = a.locator('dialog input');
      await input.waitFor();
      await input.fill('Ann');
      await input.press('Enter');
      const first = await a.locator('footer[data-device]').getAttribute('data-device');
      const b = await context.newPage();
      await b.goto(`${shared.site.url}/`);
      const second = await b.locator('footer[data-device]').getAttribute('data-device');
      expect(first).toBeTruthy();
      expect(second).toBeTruthy();
      expect(second).not.toBe(first);
      expect(await b.locator('dialog').count()).toBe(0);
    } finally {
      await context.close();
    }
  }, 60000);
});

describe('browser database in chromium', () => {
  // A string, so the test runner's own transform leaves the import alone.
  const claimIn = (page: Page) => page.evaluate(`(async () => {
    const m = await import('/src/storage/idb.ts');
    const tab = m.tabLocks();
    const db = await m.IdbBackend.open('orvane');
    const id = await m.claim(db, tab);
    await db.allFacts();
    window.t = { db, id };
    return { id, pool: await db.getMeta('device_pool') };
  })()`) as Promise<{ id: string; pool: string[] }>;

  it('gives each tab its own device id from the pool, and the first back once both closed', async () => {
    const context = await shared.browser.newContext();
    try {
      const a = await context.newPage();
      await a.goto(`${viteUrl}/test/blank.html`);
      const first = await claimIn(a);
      expect(first.pool).toEqual([first.id]);
      const b = await context.newPage();
      await b.goto(`${viteUrl}/test/blank.html`);
      const second = await claimIn(b);
      expect(second.id).not.toBe(first.id);
      expect(second.pool).toEqual([first.id, second.id]);

      // A's append reaches B's external facts through the channel.
      await a.evaluate(async () => {
        const { db, id } = (window as unknown as { t: { db: { appendFacts(f: unknown[]): Promise<void> }; id: string } }).t;
        await db.appendFacts([{ seq: 1, dev: id, ts: 1, e: 'e', a: 'title', v: 'from A', by: '' }]);
      });
      const got = await b.evaluate(async () => {
        const { db } = (window as unknown as { t: { db: { externalFacts(): Promise<{ v: unknown }[]> } } }).t;
        for (let i = 0; i < 50; i++) {
          const facts = await db.externalFacts();
          if (facts.length) return facts.map((f) => f.v);
          await new Promise((r) => setTimeout(r, 20));
        }
        return [];
      });
      expect(got).toEqual(['from A']);

      await a.close();
      await b.close();
      const c = await context.newPage();
      await c.goto(`${viteUrl}/test/blank.html`);
      const third = await claimIn(c);
      expect(third.id).toBe(first.id);
    } finally {
      await context.close();
    }
  }, 60000);
});
