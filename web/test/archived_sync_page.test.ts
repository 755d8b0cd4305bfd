// An archived ticket whose rows only the cloud holds, opened on the built
// page in Debian's chromium on a real folder D connected to
// orvane-fake-cloud's Dropbox through `orvane-desktop-commands D` (its
// http_execute carried to the fake): opening it starts a pass, which reads
// its archive, and the page then shows what the archive held.
import { describe, expect, it } from 'vitest';
import { cloudBench, farArchivedSketch, openConnectedDesktop, openShedWithoutArchiveCopy } from './cloud_desktop_page';

const shared = cloudBench('orvane-archived-sync-');

describe('an archived ticket only the cloud holds', () => {
  it('is read from the cloud by a pass once opened, and shows its description', async () => {
    const { bench, cloud } = shared;
    const { D } = bench;
    // Another folder archived a ticket: its rows are in the cloud, in no log.
    const { archive } = await farArchivedSketch(cloud);
    expect(archive.length).toBe(1);

    const { page, commands, errors, close } = await openConnectedDesktop(bench, cloud);
    try {
      await openShedWithoutArchiveCopy(page, D, archive);
      const before = commands.downloads.filter((p) => p.endsWith(archive[0])).length;

      const child = page.locator('#dvLinked [data-group="children"] .lk-item', { hasText: 'old sketch' });
      await expect.poll(() => child.textContent()).toMatch(/old sketch · archived$/);
      await child.click();
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('old sketch');
      await page.locator('#dvArchived').waitFor();
      // Opening it started a pass that read its archive from the cloud.
      await page.locator('#descLoading').waitFor({ state: 'detached', timeout: 15000 });
      await page.locator('[data-part="description"]', { hasText: 'drawn on the back of a napkin' }).waitFor();
      expect(commands.downloads.filter((p) => p.endsWith(archive[0]))).toHaveLength(before + 1);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  }, 90000);
});
