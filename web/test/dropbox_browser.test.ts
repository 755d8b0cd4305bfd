// Dropbox's browser sign-in in Debian's chromium, the page's modules served
// by Vite over a real store on the page's IndexedDB: the person clicks
// "Connect Dropbox", the page leaves for Dropbox's authorize page
// (orvane-fake-cloud's, which grants the code for the challenge it was
// shown once the person clicks "Allow"), comes back with the code and its
// state, connects and syncs what another folder's runner pushed. Chromium
// reaches Dropbox's real host names at the fake over TLS: its resolver maps
// them to the fake, and it accepts the fake's certificate by its key.
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { connectedFolder } from './fake_cloud';
import { viteCloudBench } from './vite_page';

const dropboxHosts = ['www.dropbox.com', 'api.dropboxapi.com', 'content.dropboxapi.com', 'notify.dropboxapi.com'];
const shared = viteCloudBench({ tlsHosts: dropboxHosts, blankRoot: true, args: (cloud) => [
  `--host-resolver-rules=${dropboxHosts.map((h) => `MAP ${h} 127.0.0.1:${cloud.tls!.port}`).join(', ')}`,
  `--ignore-certificate-errors-spki-list=${cloud.tls!.spki}`] });

type W = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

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
      if (key === 'dropbox_cloud_state' && value) window.trace.push('state');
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
    const other = connectedFolder(shared.cloud, 'other');
    shared.cloud.runnerIn(other, 'add', 'pushed by the other folder');
    shared.cloud.runnerIn(other, 'sync');
    const context: BrowserContext = await shared.site.browser.newContext();
    const page = await context.newPage();
    // Every address the page asked for outside its own origin.
    const hosts = new Set<string>();
    const asked: URL[] = [];
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.origin !== shared.site.url) hosts.add(u.origin);
      asked.push(u);
    });
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      await open(page, 'orvane-dropbox-browser');
      await page.getByRole('button', { name: 'Connect Dropbox' }).click();
      await page.getByRole('link', { name: 'Allow' }).click();
      await page.waitForURL((u) => u.pathname === '/' && u.searchParams.has('code'));
      const authorize = asked.find((u) => u.origin + u.pathname === 'https://www.dropbox.com/oauth2/authorize')!;
      const q = authorize.searchParams;
      expect([q.get('response_type'), q.get('code_challenge_method'), q.get('token_access_type'),
        q.get('redirect_uri')]).toEqual(['code', 'S256', 'offline', `${shared.site.url}/`]);
      expect(q.get('state')).toMatch(/^[A-Za-z0-9_-]{64}$/);
      // The return carries the state the page sent.
      expect(new URL(page.url()).searchParams.get('state')).toBe(q.get('state'));

      await open(page, 'orvane-dropbox-browser');
      await page.locator('#hsync', { hasText: 'Synced' }).waitFor({ timeout: 20000 });
      // Back where the sign-in left from, the return's fields gone.
      expect(page.url()).toBe(`${shared.site.url}/test/blank.html?lang=en`);
      await page.locator('.cloud-connected', { hasText: 'Connected to Dropbox' }).waitFor();
      const titles = await page.evaluate(() => ((window as unknown as W).store.list_items({ state: 'open' }) as
        { title: string }[]).map((r) => r.title));
      expect(titles).toContain('pushed by the other folder');
      const stored = await page.evaluate(async () => (window as unknown as W).store.db.getMeta('dropbox_cloud_state'));
      expect(JSON.parse(stored).cursor).toBeTruthy();
      // The state is saved after the answers, not only at the pass's end.
      const trace = await page.evaluate(() => (window as unknown as W).trace as string[]);
      // (the connection's clearing of the state is not a save)
      expect(trace.indexOf('state')).toBeGreaterThan(trace.indexOf('answer'));
      expect(trace.indexOf('state')).toBeLessThan(trace.lastIndexOf('answer'));
      // Dropbox's own addresses reached the fake, none other left the page.
      expect([...hosts].sort()).toEqual(expect.arrayContaining(
        ['https://api.dropboxapi.com', 'https://content.dropboxapi.com', 'https://www.dropbox.com']));
      expect([...hosts].filter((h) => !/^https:\/\/(www\.dropbox\.com|(api|content|notify)\.dropboxapi\.com)$/.test(h)))
        .toEqual([]);
      const forms = (await shared.cloud.dump()).token_forms as string[];
      expect(forms.some((f) => f.includes('grant_type=authorization_code') && f.includes('code=d-1'))).toBe(true);
      // The sign-in's records are gone from the tab's session.
      expect(await page.evaluate(() => Object.keys(sessionStorage).filter((k) => k.startsWith('orvane.dropbox.'))))
        .toEqual([]);
      await page.evaluate(() => (window as unknown as W).run.stop());
    } finally {
      await context.close();
    }
  }, 60000);

  it('refuses a return whose state is not the one it sent, exchanging nothing and connecting nothing', async () => {
    const context: BrowserContext = await shared.site.browser.newContext();
    const page = await context.newPage();
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      await open(page, 'orvane-dropbox-forged');
      await page.getByRole('button', { name: 'Connect Dropbox' }).click();
      // Dropbox's Allow, its state swapped for another's.
      const allow = new URL(await page.getByRole('link', { name: 'Allow' }).getAttribute('href') ?? '',
        'https://www.dropbox.com');
      allow.searchParams.set('state', 'x'.repeat(64));
      const forms = ((await shared.cloud.dump()).token_forms as string[]).length;
      await page.goto(allow.href);
      await page.waitForURL((u) => u.pathname === '/' && u.searchParams.get('state') === 'x'.repeat(64));
      await open(page, 'orvane-dropbox-forged');
      await page.locator('.cloud-part', { hasText: 'The Dropbox connection expired: start again.' }).waitFor();
      expect(await page.locator('.cloud-connected').count()).toBe(0);
      expect(((await shared.cloud.dump()).token_forms as string[]).length).toBe(forms);
      expect(await page.evaluate(async () => (window as unknown as W).store.db.getMeta('cloud'))).toBeUndefined();
      await page.evaluate(() => (window as unknown as W).run.stop());
    } finally {
      await context.close();
    }
  }, 60000);
});
