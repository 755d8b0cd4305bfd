// The Discover list of a first start, in Debian's chromium on a fresh data
// folder through the desktop's commands: the "me" dialog answered, the list
// and its tasks in the sidebar and in `orvane-runner list`, in the page's
// language, and never seeded twice.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { bin, folderCalls, openDesktopPage, pageOnFolder, type PageOnFolder, withPage } from './desktop_page';

const bench = pageOnFolder('orvane-discover-');

// A fresh data folder of its own in the shared work folder.
const folder = (name: string): PageOnFolder => {
  const D = path.join(bench.work, name);
  return { ...bench, D, env: { ...bench.env, ORVANE_DATA_DIR: D } };
};
const runnerList = (b: PageOnFolder) => execFileSync(bin('orvane-runner'), ['list'], { env: b.env, encoding: 'utf8' });
// The seed's marker facts in the folder's journals: one per seed.
const markers = (b: PageOnFolder) => fs.readdirSync(path.join(b.D, 'facts')).filter((f) => f.endsWith('.jsonl'))
  .flatMap((f) => fs.readFileSync(path.join(b.D, 'facts', f), 'utf8').split('\n'))
  .filter((line) => line.includes('"discover_seeded"')).length;
const lists = (b: PageOnFolder) =>
  (folderCalls(() => b).tool('self', 'list_lists', {}).lists as { id: string; name: string }[]);

async function answerMe(page: Page, name: string) {
  const dialog = page.locator('dialog[open]');
  await dialog.locator('input').waitFor();
  await dialog.locator('input').fill(name);
  await dialog.locator('input').press('Enter');
}

async function openDiscover(page: Page, name: string) {
  const entry = page.locator('#sideScroll .side-entry', { hasText: name });
  await entry.waitFor();
  await entry.click();
  await expect.poll(() => page.locator('#taskList li.row .ttl').count()).toBe(6);
  return page.locator('#taskList li.row .ttl').allTextContents();
}

describe('the Discover list of a first start', () => {
  it('seeds it after the me dialog, shows it in the sidebar and to the runner, and never again', async () => {
    const b = folder('D-en');
    await withPage(openDesktopPage(b), async ({ page }) => {
      await answerMe(page, 'Ann');
      const titles = await openDiscover(page, 'Discover Orvane');
      expect(titles).toEqual(expect.arrayContaining(['Find anything with Ctrl+K', 'See this list as a board',
        'Check this task done, then Undo', 'Let an agent write: bind its key in Settings',
        'Connect a cloud to sync your devices', 'Plan your days in the calendar pane']));
    });
    const listed = runnerList(b);
    for (const title of ['Find anything with Ctrl+K', 'Plan your days in the calendar pane']) expect(listed).toContain(title);
    expect(lists(b).filter((l) => l.name === 'Discover Orvane')).toHaveLength(1);
    expect(markers(b)).toBe(1);

    // Reopened: no dialog, the same one list, nothing written again.
    const again = await openDesktopPage(b);
    try {
      const titles = await openDiscover(again.page, 'Discover Orvane');
      expect(titles).toHaveLength(6);
      expect(await again.page.locator('dialog[open]').count()).toBe(0);
      expect(await again.page.locator('#sideScroll .side-entry', { hasText: 'Orvane' }).count()).toBe(1);
      expect(again.errors).toEqual([]);
    } finally {
      await again.context.close();
    }
    expect(lists(b).filter((l) => l.name.includes('Orvane'))).toHaveLength(1);
    expect(markers(b)).toBe(1);
  });

  it('seeds it in French on a page in French', async () => {
    const b = folder('D-fr');
    await withPage(openDesktopPage(b, '?lang=fr'), async ({ page }) => {
      await answerMe(page, 'Léa');
      const titles = await openDiscover(page, 'Découvrir Orvane');
      expect(titles).toContain('Tout trouver avec Ctrl+K');
    });
    expect(runnerList(b)).toContain('Planifier vos journées dans le volet du calendrier');
    expect(lists(b).map((l) => l.name)).toContain('Découvrir Orvane');
  });
});
