// Dropbox's browser sign-in in Debian's chromium, the page's modules served
// by Vite over a real store on the page's IndexedDB: the person clicks
// "Connect Dropbox", the page leaves for Dropbox's authorize page (a
// stand-in that grants the code at orvane-fake-cloud for the challenge it
// was shown; the person clicks "Allow"), comes back with the code and its state, connects and syncs
// through the fake what another folder's runner pushed.
import fs from 'node:fs';
import path from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { connectedFolder, type FakeCloud, routeToFake, startFakeCloud } from './fake_cloud';
import { startVitePage } from './vite_page';

let site: Awaited<ReturnType<typeof startVitePage>>;
let cloud: FakeCloud;

beforeAll(async () => {
  cloud = await startFakeCloud();
  site = await startVitePage();
}, 60000);
afterAll(async () => {
  await site?.close();
  cloud?.stop();
});

type W = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
const blank = fs.readFileSync(path.join(import.meta.dirname, 'blank.html'), 'utf8');

// The page's store and sync, with an app key (a test build has none); each
// cloud request and each saved Dropbox state recorded in window.trace.
async function open(page: Page, db: string): Promise<void> {
  await page.evaluate(`(async () => {
    const { loadCore } = await import('/src/core.ts');
    const { OrvaneStore } = await import('/src/store.ts');
    const { IdbBackend } = await import('/src/storage/idb.ts');
    const core = await loadCore('/core/');
    core.dropbox_app_key = () => 'fakeappkey12345';
    const backend = await IdbBackend.open(${JSON.stringify(db)});
    window.trace = [];
    const setMeta = backend.setMeta.bind(backend);
    backend.setMeta = (key, value) => {
      if (key === 'dropbox_cloud_state') window.trace.push('state');
      return setMeta(key, value);
    };
    const fetched = window.fetch.bind(window);
    window.fetch = async (...args) => {
      const answer = await fetched(...args);
      if (String(args[0]).includes('dropboxapi.com/2/files/')) window.trace.push('answer');
      return answer;
    };
    window.store = await OrvaneStore.open(backend, { deviceId: 'dev-dbx', devices: ['dev-dbx'], core });
    const line = document.createElement('span');
    line.id = 'hsync';
    const host = document.createElement('div');
    document.body.append(line, host);
    const { startCloudSync } = await import('/src/sync/sync_run.ts');
    const { cloudPart } = await import('/src/sync/sync_screens.ts');
    window.run = await startCloudSync(window.store);
    const draw = () => host.replaceChildren(cloudPart(window.store, draw));
    draw();
  })()`);
}

describe('Dropbox in chromium', () => {
  it('leaves for the authorize page with a random state, comes back connected and syncs another folder\'s task', async () => {
    const other = connectedFolder(cloud, 'other');
    cloud.runnerIn(other, 'add', 'pushed by the other folder');
    cloud.runnerIn(other, 'sync');
    const context: BrowserContext = await site.browser.newContext();
    const authorized: URL[] = [];
    await context.route(/^https:\/\/(api|content|notify)\.dropboxapi\.com\//, routeToFake(cloud));
    await context.route(/^https:\/\/www\.dropbox\.com\/oauth2\/authorize/, async (route) => {
      const asked = new URL(route.request().url());
      authorized.push(asked);
      const q = asked.searchParams;
      await cloud.control({ verb: 'code', cloud: 'dropbox', code: 'the-code', challenge: q.get('code_challenge') });
      const back = `${q.get('redirect_uri')}?code=the-code&state=${encodeURIComponent(q.get('state') ?? '')}`;
      await route.fulfill({ status: 200, contentType: 'text/html',
        body: `<!doctype html><title>Dropbox</title><a id="allow" href="${back}">Allow</a>` });
    });
    // The redirect address is the origin's root: the modules' blank page.
    await context.route((url) => url.origin === site.url && url.pathname === '/',
      (route) => route.fulfill({ status: 200, contentType: 'text/html', body: blank }));
    const page = await context.newPage();
    try {
      await page.goto(`${site.url}/test/blank.html?lang=en`);
      await open(page, 'orvane-dropbox-browser');
      await page.getByRole('button', { name: 'Connect Dropbox' }).click();
      await page.getByRole('link', { name: 'Allow' }).click();
      await page.waitForURL((u) => u.pathname === '/' && u.searchParams.has('code'));
      const asked = authorized[0].searchParams;
      expect([asked.get('response_type'), asked.get('code_challenge_method'), asked.get('token_access_type'),
        asked.get('redirect_uri')]).toEqual(['code', 'S256', 'offline', `${site.url}/`]);
      expect(asked.get('state')).toMatch(/^[A-Za-z0-9_-]{64}$/);

      await open(page, 'orvane-dropbox-browser');
      await page.locator('#hsync', { hasText: 'Synced' }).waitFor({ timeout: 20000 });
      // Back where the sign-in left from, the return's fields gone.
      expect(page.url()).toBe(`${site.url}/test/blank.html?lang=en`);
      await page.locator('.cloud-connected', { hasText: 'Connected to Dropbox' }).waitFor();
      const titles = await page.evaluate(() => ((window as unknown as W).store.list_items({ state: 'open' }) as
        { title: string }[]).map((r) => r.title));
      expect(titles).toContain('pushed by the other folder');
      const stored = await page.evaluate(async () => (window as unknown as W).store.db.getMeta('dropbox_cloud_state'));
      expect(JSON.parse(stored).cursor).toBeTruthy();
      // The state is saved after the answers, not only at the pass's end.
      const trace = await page.evaluate(() => (window as unknown as W).trace as string[]);
      expect(trace.filter((t) => t === 'state').length).toBeGreaterThan(1);
      expect(trace.indexOf('state')).toBeLessThan(trace.lastIndexOf('answer'));
      // The sign-in's records are gone from the tab's session.
      expect(await page.evaluate(() => Object.keys(sessionStorage).filter((k) => k.startsWith('orvane.dropbox.'))))
        .toEqual([]);
      await page.evaluate(() => (window as unknown as W).run.stop());
    } finally {
      await context.close();
    }
  }, 60000);
});
