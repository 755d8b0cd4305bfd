// An archived ticket whose rows only the cloud holds, opened on the built
// page in Debian's chromium on a real folder D connected to
// orvane-fake-cloud's Dropbox through `orvane-desktop-commands D` (its
// http_execute carried to the fake): opening it starts a pass, which reads
// its archive, and the page then shows what the archive held.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { HttpRequest } from '../src/http';
import { bin, closePageOnFolder, DesktopCommands, openPageOnFolder, type PageOnFolder } from './desktop_page';
import { connectedFolder, type FakeCloud, lasting, startFakeCloud } from './fake_cloud';

let bench: PageOnFolder;
let cloud: FakeCloud;

const DROPBOX = /^https:\/\/(api|content|notify)\.dropboxapi\.com\//;

beforeAll(async () => {
  bench = await openPageOnFolder('orvane-archived-sync-');
  cloud = await startFakeCloud();
  // The change watch backs off instead of holding requests open.
  await cloud.control({ verb: 'longpoll', answer: 'backoff', backoff: 300 });
}, 60000);

afterAll(async () => {
  await closePageOnFolder(bench);
  cloud?.stop();
});

// The desktop's commands on D, Dropbox's requests carried to the fake (the
// downloads' paths recorded) and every other address without answer.
class CloudCommands extends DesktopCommands {
  readonly downloads: string[] = [];
  override invoke(cmd: string, args: unknown): Promise<unknown> {
    if (cmd !== 'http_execute') return super.invoke(cmd, args);
    const request = (args as { request: HttpRequest }).request;
    if (!DROPBOX.test(request.url)) return Promise.reject(new Error(`no response: ${request.url} is not in this test`));
    const arg = request.headers.find(([k]) => k.toLowerCase() === 'dropbox-api-arg')?.[1];
    if (request.url.endsWith('/files/download') && arg) this.downloads.push(JSON.parse(arg).path);
    return cloud.perform(request);
  }
}

describe('an archived ticket only the cloud holds', () => {
  it('is read from the cloud by a pass once opened, and shows its description', async () => {
    const { D, env } = bench;
    // Another folder plans the shed, archives its old sketch and syncs: the
    // sketch's rows are in an archive file of the cloud, in no log.
    const far = connectedFolder(cloud, 'F');
    const tool = (name: string, args: object) => JSON.parse(execFileSync(bin('orvane-probe'),
      ['tool', far, name, JSON.stringify(args)], { encoding: 'utf8' })) as { id: string };
    const shed = tool('create_item', { title: 'plan the shed' }).id;
    const sketch = tool('create_item', { title: 'old sketch', type: 'ticket', parent: shed,
      description: 'drawn on the back of a napkin' }).id;
    tool('archive_items', { ids: [sketch] });
    execFileSync(bin('orvane-probe'), ['store', far, 'archive-job', '--seal']);
    for (let i = 0; i < 2; i++) cloud.runnerIn(far, 'sync');
    const archive = Object.keys((await cloud.dump()).dropbox.files).filter((p) => p.startsWith(`archive/${sketch}/`));
    expect(archive.length).toBe(1);

    const viewport = { width: 1400, height: 900 };
    let context = await bench.browser.newContext({ viewport });
    let commands = new CloudCommands(D, env);
    try {
      // Ana starts on D, then D is connected to the fake's Dropbox.
      await commands.attach(context);
      let page = await context.newPage();
      await page.goto(`${bench.site.url}/?lang=en`);
      await page.locator('dialog input').fill('Ana');
      await page.locator('dialog input').press('Enter');
      await page.locator('#settingsBtn').waitFor();
      const storageState = await context.storageState();
      await context.close();
      await commands.close();
      const metaFile = path.join(D, 'desktop.json');
      fs.writeFileSync(metaFile, JSON.stringify({ ...JSON.parse(fs.readFileSync(metaFile, 'utf8')), cloud: 'dropbox',
        dropbox_tokens: lasting }));

      context = await bench.browser.newContext({ viewport, storageState });
      commands = new CloudCommands(D, env);
      await commands.attach(context);
      page = await context.newPage();
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(`${bench.site.url}/?lang=en`);
      await page.locator('#taskList li.row', { hasText: 'plan the shed' }).click({ timeout: 20000 });
      await page.locator('#hsync', { hasText: 'Synced' }).waitFor({ timeout: 20000 });
      // D holds the sketch's summary, not its rows; the copy of its archive
      // the pass kept is gone (as on a device that keeps none).
      const copy = path.join(D, archive[0]);
      expect(fs.existsSync(copy)).toBe(true);
      fs.rmSync(copy);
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
      await context.close();
      await commands.close();
    }
  }, 90000);
});
