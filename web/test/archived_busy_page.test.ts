// An archived ticket whose rows only the cloud holds, opened on the built
// page in Debian's chromium on a real folder D connected to
// orvane-fake-cloud's Dropbox (through `orvane-desktop-commands D`) while a
// pass of the page runs past its archive reads: that pass cannot read it,
// so the page waits for its end and runs one that does.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import type { HttpRequest } from '../src/http';
import { cloudBench, farArchivedSketch, openConnectedDesktop, openShedWithoutArchiveCopy } from './cloud_desktop_page';
import { bin } from './desktop_page';

const shared = cloudBench('orvane-archived-busy-');

describe('an archived ticket opened while a pass runs', () => {
  it('is read by a pass after the running one, and shows its description', async () => {
    const { bench, cloud } = shared;
    const { D } = bench;
    const probe = (args: string[], input?: string) => execFileSync(bin('orvane-probe'), args,
      { encoding: 'utf8', input });
    const { far, shed, archive } = await farArchivedSketch(cloud);
    expect(archive.length).toBe(1);

    // The page's passes go through here: a blob download waits while
    // `held` stands, which the pass asks for after its archive reads.
    let held: Promise<void> | undefined;
    let release = () => undefined as void;
    let reached = () => undefined as void;
    const blobAsked = new Promise<void>((r) => (reached = r));
    const gated = { ...cloud, perform: async (r: HttpRequest) => {
      const arg = r.headers.find(([k]) => k.toLowerCase() === 'dropbox-api-arg')?.[1] ?? '';
      if (held && r.url.endsWith('/files/download') && arg.includes('"/blobs/')) {
        reached();
        await held;
      }
      return cloud.perform(r);
    } };
    const { page, commands, errors, close } = await openConnectedDesktop(bench, gated);
    try {
      await openShedWithoutArchiveCopy(page, D, archive);
      const child = page.locator('#dvLinked [data-group="children"] .lk-item', { hasText: 'old sketch' });
      await expect.poll(() => child.textContent()).toMatch(/old sketch · archived$/);

      // The other folder puts a file on the shed; the next pass fetches it
      // and is held there, past its archive reads.
      probe(['store', far, 'attach', shed, 'plan.txt'], 'four posts and a roof\n');
      cloud.runnerIn(far, 'sync');
      held = new Promise<void>((r) => (release = r));
      await page.locator('#settingsBtn').click();
      await page.locator('#cloudSyncNow').click();
      await blobAsked;
      await page.locator('#settingsClose').click();
      await expect.poll(() => page.locator('#hsync .msg').textContent()).toMatch(/^Syncing/);

      await child.click();
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('old sketch');
      await page.locator('#descLoading').waitFor();
      release();
      held = undefined;
      await page.locator('#descLoading').waitFor({ state: 'detached', timeout: 15000 });
      await page.locator('[data-part="description"]', { hasText: 'drawn on the back of a napkin' }).waitFor();
      // Read once more after the held pass's blob: by the pass run after it.
      const blob = commands.downloads.findIndex((p) => p.startsWith('/blobs/'));
      expect(blob).toBeGreaterThan(-1);
      expect(commands.downloads.slice(blob).filter((p) => p.endsWith(archive[0]))).toHaveLength(1);
      expect(errors).toEqual([]);
    } finally {
      release();
      await close();
    }
  }, 90000);
});
