// The header's sync line in Debian's chromium, the page's modules served by
// Vite over a real store on the page's IndexedDB, Dropbox's hosts carried
// to orvane-fake-cloud: while a pass receives the facts a runner folder
// pushed, the line's bar counts them with its words; once synced the bar goes.
import { describe, expect, it } from 'vitest';
import { connectedFolder, lasting, routeToFake } from './fake_cloud';
import { viteCloudBench } from './vite_page';

const shared = viteCloudBench();

describe('the sync line', () => {
  it('shows the facts received so far on its bar during a pass, and hides the bar once synced', async () => {
    const folder = connectedFolder(shared.cloud, 'F');
    for (let i = 1; i <= 5; i++) shared.cloud.runnerIn(folder, 'add', `pushed ${i}`);
    shared.cloud.runnerIn(folder, 'sync');
    const context = await shared.site.browser.newContext();
    try {
      await context.route(/^https:\/\/(api|content|notify)\.dropboxapi\.com\//, routeToFake(shared.cloud));
      const page = await context.newPage();
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      await page.evaluate(`(async () => {
        const { loadCore } = await import('/src/core.ts');
        const { OrvaneStore } = await import('/src/store.ts');
        const { IdbBackend } = await import('/src/storage/idb.ts');
        window.store = await OrvaneStore.open(await IdbBackend.open('orvane-sync-line'),
          { deviceId: 'dev-page', devices: ['dev-page'], core: await loadCore('/core/') });
        const { connectCloudFlow, syncLine } = await import('/src/sync/sync_screens.ts');
        const paneC = document.createElement('section');
        paneC.id = 'paneC';
        document.body.append(syncLine(), paneC);
        const { startCloudSync } = await import('/src/sync/sync_run.ts');
        window.run = await startCloudSync(window.store);
        window.connect = () => connectCloudFlow(window.store, 'dropbox', ${JSON.stringify(lasting)},
          { ask: async () => true });
      })()`);
      const line = page.locator('#hsync');
      const bar = line.locator('progress');
      expect(await bar.isHidden()).toBe(true);

      await page.evaluate(() => (window as unknown as { connect(): Promise<unknown> }).connect());
      await page.evaluate(() => void (window as unknown as { run: { syncNow(): Promise<unknown> } }).run.syncNow());
      await line.locator('.msg', { hasText: 'Synced' }).waitFor({ timeout: 20000 });
      expect(await bar.isHidden()).toBe(true);

      // More from the folder: every state the line goes through in the next pass is kept.
      for (let i = 6; i <= 10; i++) shared.cloud.runnerIn(folder, 'add', `pushed ${i}`);
      shared.cloud.runnerIn(folder, 'sync');
      await page.evaluate(() => {
        const line = document.getElementById('hsync')!;
        const bar = line.querySelector('progress')!;
        const seen: { shown: boolean; value: number; max: number; words: string }[] = [];
        (window as unknown as { seen: typeof seen }).seen = seen;
        new MutationObserver(() => seen.push({ shown: !line.hidden && !bar.hidden, value: bar.value, max: bar.max,
          words: line.querySelector('.msg')!.textContent ?? '' }))
          .observe(line, { subtree: true, attributes: true, childList: true, characterData: true });
      });
      await page.evaluate(() => (window as unknown as { run: { syncNow(): Promise<unknown> } }).run.syncNow());
      const seen = await page.evaluate(() => (window as unknown as { seen: { shown: boolean; value: number; max: number;
        words: string }[] }).seen);
      // While receiving, the bar counts the facts with the words.
      const receiving = seen.filter((s) => s.shown);
      expect(receiving.length).toBeGreaterThan(0);
      for (const s of receiving) {
        expect(s.max).toBeGreaterThan(0);
        expect(s.words).toBe(`Syncing: receiving ${s.value}/${s.max}…`);
      }
      expect(seen.at(-1)).toMatchObject({ shown: false, words: 'Synced' });
      expect(await bar.isHidden()).toBe(true);
      expect(await line.textContent()).toBe('Synced');
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  }, 60000);
});
