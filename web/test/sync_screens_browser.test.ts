// The sync screens and the browser's alarms in Debian's chromium, the
// page's modules served by Vite over a real store on the page's IndexedDB:
// Dropbox's hosts are carried to orvane-fake-cloud over HTTP, where a
// runner folder synced its own task first. Connecting probes the cloud and
// asks before merging; the header shows the pass; a pass that stops on an
// answer shows its card, whose "Try again" syncs once the cloud answers.
// Also the browser's own alarms and the releases dialog's notes.
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { connectedFolder, lasting, routeToFake } from './fake_cloud';
import { viteCloudBench } from './vite_page';

const shared = viteCloudBench();


async function pageWithStore(context: BrowserContext, db: string, lang = 'en'): Promise<Page> {
  await context.route(/^https:\/\/(api|content|notify)\.dropboxapi\.com\//, routeToFake(shared.cloud));
  const page = await context.newPage();
  await page.goto(`${shared.site.url}/test/blank.html?lang=${lang}`);
  await page.evaluate(`(async () => {
    const { loadCore } = await import('/src/core.ts');
    const { OrvaneStore } = await import('/src/store.ts');
    const { IdbBackend } = await import('/src/storage/idb.ts');
    window.store = await OrvaneStore.open(await IdbBackend.open(${JSON.stringify(db)}),
      { deviceId: 'dev-page', devices: ['dev-page'], core: await loadCore('/core/') });
  })()`);
  return page;
}

const titles = (page: Page) => page.evaluate(() => (window as unknown as { store: { list_items(f: object, s: string):
  { title: string }[] } }).store.list_items({}, 'order').map((r) => r.title));

describe('the sync screens in chromium', () => {
  it('probes, asks before merging, connects and syncs; a stopped pass shows its card, "Try again" and the settings sync', async () => {
    const folder = connectedFolder(shared.cloud, 'F');
    shared.cloud.runnerIn(folder, 'add', 'from the other folder');
    shared.cloud.runnerIn(folder, 'sync');
    const context = await shared.site.browser.newContext();
    const page = await pageWithStore(context, 'orvane-sync-screens');
    try {
      await page.evaluate(`(async () => {
        await window.store.create_item('task', { title: 'typed on this device' });
        const paneC = document.createElement('section');
        paneC.id = 'paneC';
        const line = document.createElement('span');
        line.id = 'hsync';
        const search = document.createElement('label');
        search.id = 'hsearch';
        const q = document.createElement('input');
        q.id = 'q';
        search.append(q);
        document.body.append(search, line, paneC);
        const { startCloudSync } = await import('/src/sync/sync_run.ts');
        const { connectCloudFlow } = await import('/src/sync/sync_screens.ts');
        window.run = await startCloudSync(window.store);
        window.said = [];
        window.connecting = connectCloudFlow(window.store, 'dropbox', ${JSON.stringify(lasting)},
          { say: (m) => window.said.push(m) });
      })()`);
      // The merge question names what each side holds.
      const question = page.locator('dialog.confirm');
      await question.locator('h2', { hasText: 'Merge with what Dropbox holds?' }).waitFor();
      expect(await question.locator('p').textContent()).toMatch(
        /^Dropbox already holds \d+ items written by .+; this device holds 1\. Connecting merges both: nothing is deleted\.$/);
      // The probe stored nothing: not connected while the person decides.
      expect(await page.evaluate(() => (window as unknown as { store: { connected_cloud(): Promise<unknown> } })
        .store.connected_cloud())).toBeNull();
      await question.getByRole('button', { name: 'Merge', exact: true }).click();
      expect(await page.evaluate(() => (window as unknown as { connecting: Promise<boolean> }).connecting)).toBe(true);
      expect(await page.evaluate(() => (window as unknown as { said: string[] }).said)).toEqual([
        'Reading what Dropbox already holds…', 'Connected to Dropbox.']);

      await page.evaluate(() => void (window as unknown as { run: { syncNow(): Promise<unknown> } }).run.syncNow());
      await page.locator('#hsync', { hasText: 'Synced' }).waitFor();
      expect(await titles(page)).toEqual(expect.arrayContaining(['from the other folder', 'typed on this device']));

      // The cloud answers every listing with 500: the pass stops, its card says where.
      await shared.cloud.control({ verb: 'fault', match: 'list_folder', status: 500, body: '{"error_summary":"boom/"}' });
      await page.evaluate(() => void (window as unknown as { run: { syncNow(): Promise<unknown> } }).run.syncNow());
      const card = page.locator('#syncCard');
      await card.waitFor();
      expect(await card.locator('h2').textContent()).toBe('Sync stopped');
      const lines = await card.locator('p').allTextContents();
      expect(lines[0]).toBe('Dropbox answered with an error');
      expect(lines).toContain('HTTP answer 500');
      expect(lines.some((l) => /^During the listing of /.test(l))).toBe(true);
      expect(await page.locator('#hsync').textContent()).toMatch(/^Sync failed: /);

      await shared.cloud.control({ verb: 'clear' });
      shared.cloud.runnerIn(folder, 'add', 'after the failure');
      shared.cloud.runnerIn(folder, 'sync');
      await card.getByRole('button', { name: 'Try again' }).click();
      await page.locator('#hsync', { hasText: 'Synced' }).waitFor();
      expect(await card.isHidden()).toBe(true);
      expect(await titles(page)).toContain('after the failure');

      // A pass that lasts over 2 s takes the empty search field's place: its
      // listing is held at the fake until the test has seen it syncing.
      const hits = (await shared.cloud.dump()).faults_hit as number;
      await shared.cloud.control({ verb: 'fault', match: 'list_folder', do: 'hold', count: 1 });
      await page.evaluate(() => void (window as unknown as { run: { syncNow(): Promise<unknown> } }).run.syncNow());
      await page.locator('#hsearch').waitFor({ state: 'hidden' });
      expect(await page.locator('#hsync').textContent()).toMatch(/^Syncing/);
      // Released once held: a release before the hold would not reach it.
      await expect.poll(async () => (await shared.cloud.dump()).faults_hit).toBe(hits + 1);
      await shared.cloud.control({ verb: 'release' });
      await page.locator('#hsearch').waitFor({ state: 'visible' });
      expect(await page.locator('#hsync').textContent()).toBe('Synced');

      // The settings' cloud part: the cloud, the last pass, Sync now, Disconnect.
      await page.evaluate(`(async () => {
        const { cloudPart } = await import('/src/sync/sync_screens.ts');
        const host = document.createElement('div');
        host.id = 'settingsHost';
        document.body.append(host);
        const draw = () => host.replaceChildren(cloudPart(window.store, draw));
        draw();
      })()`);
      const part = page.locator('#cloudSection');
      await part.locator('.cloud-connected', { hasText: 'Connected to Dropbox' }).waitFor();
      expect(await part.locator('.cloud-last').textContent()).toMatch(/^Last sync .+ · Synced$/);
      shared.cloud.runnerIn(folder, 'add', 'synced on demand');
      shared.cloud.runnerIn(folder, 'sync');
      await part.getByRole('button', { name: 'Sync now' }).click();
      await expect.poll(() => titles(page)).toContain('synced on demand');
      await part.getByRole('button', { name: 'Disconnect' }).click();
      await part.getByText('No cloud connected: this device keeps its data to itself.').waitFor();
      expect(await page.evaluate(() => (window as unknown as { store: { connected_cloud(): Promise<unknown> } })
        .store.connected_cloud())).toBeNull();
      await page.evaluate(() => (window as unknown as { run: { stop(): void } }).run.stop());
    } finally {
      await context.close();
    }
  }, 60000);

  it('connects nothing when the person declines the merge, asked in French', async () => {
    const context = await shared.site.browser.newContext();
    const page = await pageWithStore(context, 'orvane-sync-decline', 'fr');
    try {
      await page.evaluate(`(async () => {
        await window.store.create_item('task', { title: 'mine only' });
        const { connectCloudFlow } = await import('/src/sync/sync_screens.ts');
        window.said = [];
        window.connecting = connectCloudFlow(window.store, 'dropbox', ${JSON.stringify(lasting)},
          { say: (m) => window.said.push(m) });
      })()`);
      const question = page.locator('dialog.confirm');
      await question.locator('h2', { hasText: 'Fusionner avec ce que Dropbox contient ?' }).waitFor();
      expect(await question.locator('p').textContent()).toMatch(
        /^Dropbox contient déjà \d+ éléments écrits par .+ ; cet appareil en contient 1\. Connecter fusionne les deux : rien n’est supprimé\.$/);
      await question.getByRole('button', { name: 'Annuler', exact: true }).click();
      expect(await page.evaluate(() => (window as unknown as { connecting: Promise<boolean> }).connecting)).toBe(false);
      expect(await page.evaluate(() => (window as unknown as { said: string[] }).said).then((s) => s.at(-1)))
        .toBe('Pas connecté : rien n’a changé.');
      expect(await page.evaluate(() => (window as unknown as { store: { connected_cloud(): Promise<unknown> } })
        .store.connected_cloud())).toBeNull();
      expect(await titles(page)).toEqual(['mine only']);
    } finally {
      await context.close();
    }
  }, 60000);
});

describe('browser alarms in chromium', () => {
  it('shows an alert due a minute ago once, as a notification tagged with its key', async () => {
    // Playwright grants the permission; the page's Notification is recorded.
    const context = await shared.site.browser.newContext({ permissions: ['notifications'] });
    await context.addInitScript(() => {
      const shown: unknown[] = [];
      (window as unknown as { shown: unknown[] }).shown = shown;
      const Real = window.Notification;
      window.Notification = class extends Real {
        constructor(title: string, options?: NotificationOptions) {
          super(title, options);
          shown.push({ title, body: options?.body, tag: options?.tag });
        }
      } as typeof Notification;
    });
    const page = await pageWithStore(context, 'orvane-alarms');
    try {
      const due = Date.now() + 4 * 60_000;
      const item = (await page.evaluate(`(async () => {
        const id = await window.store.create_item('task', { title: 'call the plumber',
          due: { type: 'fixed', start: ${due}, end: ${due} } });
        await window.store.add_alert(id, 5);
        const { startAlarms, notifyPart } = await import('/src/alarms/alarm_run.ts');
        window.alarms = startAlarms(window.store, undefined, () => undefined);
        document.body.append(notifyPart());
        return { id, short: window.store.get_item(id).short_id };
      })()`)) as { id: string; short: string };
      await page.locator('#notifyOn').check();
      const key = `${item.id}@${due - 5 * 60_000}`;
      await expect.poll(() => page.evaluate(() => (window as unknown as { shown: unknown[] }).shown))
        .toEqual([{ title: 'call the plumber', body: `${item.short} · in 5 min`, tag: key }]);
      await page.evaluate(() => (window as unknown as { alarms: { tick(): Promise<void> } }).alarms.tick());
      expect(await page.evaluate(() => (window as unknown as { shown: unknown[] }).shown)).toHaveLength(1);
      expect(JSON.parse((await page.evaluate(() => localStorage.getItem('orvane-panels:notified')))!)).toEqual([key]);
    } finally {
      await context.close();
    }
  }, 60000);
});

describe('the releases dialog in chromium', () => {
  it('groups the notes up to this version with long dates, switches their language, hints a reload in a browser, and says when the notes cannot be read', async () => {
    const context = await shared.site.browser.newContext();
    const page = await context.newPage();
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      const doc = { releases: [
        { version: '0.36.0', date: '2026-11-05', entries: [{ shells: ['web'], en: 'Boards drag', fr: 'Les tableaux glissent' }] },
        { version: '0.37.0', date: '2026-12-24', entries: [{ shells: ['web'], en: 'Alarms', fr: 'Alarmes' }] },
        { version: '0.38.0', date: '2027-02-01', entries: [{ shells: ['web'], en: 'Not yet', fr: 'Pas encore' }] },
      ], unreleased: [] };
      // The core reads the notes; the document stands in for the built-in one.
      await page.evaluate(`(async () => {
        const { loadCore } = await import('/src/core.ts');
        const core = await loadCore('/core/');
        const { releasesDialog, updateInfo } = await import('/src/updates/releases_dialog.ts');
        Object.assign(updateInfo, { state: () => 'update', core: { changelog_embedded: () => ${JSON.stringify(JSON.stringify(doc))},
          changelog_releases_up_to: (d, v) => core.changelog_releases_up_to(d, v) } });
        releasesDialog().open();
      })()`);
      const dialog = page.locator('#releasesDialog');
      await dialog.waitFor();
      expect(await dialog.locator('.rel-release h3').allTextContents()).toEqual(['0.37.0 · December 24, 2026',
        '0.36.0 · November 5, 2026']);
      expect(await dialog.locator('.rel-release li').allTextContents()).toEqual(['Alarms', 'Boards drag']);
      await dialog.getByRole('button', { name: 'FR' }).click();
      expect(await dialog.locator('.rel-release li').allTextContents()).toEqual(['Alarmes', 'Les tableaux glissent']);
      expect(await dialog.locator('.rel-current p').textContent()).toBe('Reload the page to use the new version.');
      expect(await dialog.locator('#relReload').textContent()).toBe('Reload');
      // A click on the backdrop closes it.
      await page.mouse.click(2, 2);
      expect(await dialog.isVisible()).toBe(false);

      // Notes the core cannot read: the dialog says so and stays usable.
      await page.reload();
      await page.evaluate(`(async () => {
        const { releasesDialog, updateInfo } = await import('/src/updates/releases_dialog.ts');
        Object.assign(updateInfo, { state: () => 'current', core: { changelog_embedded: () => '{"releases": 1}',
          changelog_releases_up_to: () => { throw new Error('file: not a list'); } } });
        releasesDialog().open();
      })()`);
      expect(await dialog.locator('.rel-error').textContent()).toBe('The release notes cannot be read.');
      expect(await dialog.locator('.rel-badge').textContent()).toBe('Up to date');
    } finally {
      await context.close();
    }
  }, 60000);
});
