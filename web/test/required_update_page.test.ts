// A version once told to update, on the built page in Debian's chromium on
// a real folder D connected to orvane-fake-cloud's Dropbox through
// `orvane-desktop-commands D`: with the shells document out of reach the
// remembered block holds, its dialog cannot be dismissed and no pass runs
// until the document says "current";
// on a local-only address the document is never asked for.
import { describe, expect, it } from 'vitest';
import { cloudBench, openConnectedDesktop } from './cloud_desktop_page';
import { launchOnLocalName } from './desktop_page';
import { connectedFolder } from './fake_cloud';
import { nameMe } from './page_parts';

const shared = cloudBench('orvane-required-page-');
const SHELLS = 'https://releases.orvane.app/updates/shells.json';

describe('a remembered required update', () => {
  it('opens blocked, stays blocked when the shells document cannot be fetched and refuses the passes, until "current" lifts it', async () => {
    const { cloud } = shared;
    const far = connectedFolder(cloud, 'F');
    cloud.runnerIn(far, 'add', 'sweep the porch');
    cloud.runnerIn(far, 'sync');
    let asked = 0;
    let reachable = false;
    const { page, commands, errors, close } = await openConnectedDesktop(shared.bench, cloud, { bypassCSP: true,
      prepare: async (context) => {
        // Told once, before this page's first load.
        await context.addInitScript(() => {
          if (sessionStorage.getItem('seeded')) return;
          sessionStorage.setItem('seeded', '1');
          localStorage.setItem('required-update:0.37.0', 'yes');
        });
        await context.route(SHELLS, (r) => {
          asked++;
          return reachable ? r.fulfill({ status: 200, contentType: 'application/json',
            body: JSON.stringify({ shells: { windows: { minimum: '0.30.0', latest: '0.37.0' } } }) })
            : r.abort('internetdisconnected');
        });
      } });
    try {
      const blocked = page.locator('#requiredUpdate');
      await blocked.waitFor({ timeout: 20000 });
      expect(await blocked.locator('h2').textContent()).toBe('Update required');
      // The start-up pass asked, could not read the document, and was refused.
      await page.locator('#hsync .msg', { hasText: 'Update required' }).waitFor({ timeout: 20000 });
      expect(asked).toBeGreaterThan(0);
      await page.keyboard.press('Escape');
      expect(await blocked.isVisible()).toBe(true);
      await page.waitForTimeout(500);
      // Only the change watch's long poll, which reads nothing of the folder.
      expect(commands.requests.filter((u) => !u.endsWith('/list_folder/longpoll'))).toEqual([]);
      expect(await page.locator('#taskList li.row', { hasText: 'sweep the porch' }).count()).toBe(0);
      expect(await page.evaluate(() => localStorage.getItem('required-update:0.37.0'))).toBe('yes');

      // The document is back and says this version is current: on the next
      // page, still remembering the block, the check lifts it and a pass runs.
      reachable = true;
      await page.reload();
      await page.locator('#taskList li.row', { hasText: 'sweep the porch' }).waitFor({ timeout: 20000 });
      expect(await page.evaluate(() => localStorage.getItem('required-update:0.37.0'))).toBe(null);
      expect(await blocked.isVisible()).toBe(false);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  }, 90000);
});

describe('on a local-only address', () => {
  it('never asks for the shells document: a remembered block stays, and without one nothing is shown', async () => {
    const { local, origin } = await launchOnLocalName(shared.bench.site.url);
    let asked = 0;
    try {
      for (const remembered of [true, false]) {
        const context = await local.newContext({ viewport: { width: 1400, height: 900 }, bypassCSP: true });
        await context.route(SHELLS, (r) => {
          asked++;
          return r.fulfill({ status: 200, contentType: 'application/json',
            body: JSON.stringify({ shells: { web: { minimum: '0.30.0', latest: '0.37.0' } } }) });
        });
        if (remembered) await context.addInitScript(() => localStorage.setItem('required-update:0.37.0', 'yes'));
        const page = await context.newPage();
        const errors: string[] = [];
        page.on('pageerror', (e) => errors.push(e.message));
        await page.goto(`${origin}/?lang=en`);
        await page.locator('#welcomeLocal').click();
        await nameMe(page, 'Ana');
        const blocked = page.locator('#requiredUpdate');
        if (remembered) {
          await blocked.waitFor({ timeout: 20000 });
          expect(await page.evaluate(() => localStorage.getItem('required-update:0.37.0'))).toBe('yes');
        } else {
          await page.locator('#addTask').waitFor();
          await page.waitForTimeout(500);
          expect(await blocked.count()).toBe(0);
          expect(await page.locator('.rel-foot .rel-badge').count()).toBe(0);
        }
        expect(errors).toEqual([]);
        await context.close();
      }
      expect(asked).toBe(0);
    } finally {
      await local.close();
    }
  }, 60000);
});
