// A project's screen and its sort in Debian's chromium on a real data folder
// D: opened from a list, it keeps the sort chosen there; a sort saved on the
// project is the one a fresh page shows.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder } from './desktop_page';
import { nameMe, pop, sortChip } from './page_parts';

const bench = pageOnFolder('orvane-project-sort-');

const { appTool: tool } = folderCalls(() => bench);
const titles = (page: Page) => page.locator('#taskList li.row .ttl').allTextContents();
const sortShown = (page: Page) => page.locator('#fbar [data-chip="sort"] .chip-value').textContent();

const DAY = 86_400_000;
const dueIn = (days: number) => {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  return { type: 'fixed', start: d.getTime() + days * DAY, end: d.getTime() + (days + 1) * DAY - 1 };
};

describe('a project\'s screen', () => {
  it('opens in the sort chosen on the screen it was opened from, and in the sort saved on it', async () => {
    const list = tool('create_list', { name: 'Garden' }).id;
    const beds = tool('create_item', { title: 'raised beds', type: 'project', list }).id;
    // Due in one order, titled in another.
    tool('create_item', { title: 'sow the seeds', list, projects: [beds], due: dueIn(9) });
    tool('create_item', { title: 'buy compost', list, projects: [beds] });
    tool('create_item', { title: 'add mulch', list, projects: [beds], due: dueIn(2) });
    let { context, page, errors, commands } = await openDesktopPage(bench, '?lang=en');
    try {
      await nameMe(page, 'Ana');
      await page.locator(`[data-sel="list:${list}"]`).click();
      const summary = page.locator('li.row.summary', { hasText: 'raised beds' });
      await summary.waitFor();
      expect(await sortShown(page)).toBe('Manual order');
      await summary.click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('raised beds');
      expect(await sortShown(page)).toBe('Manual order');
      await page.locator('#hBack').click();

      // The list sorted by title, not saved: the project opened from it is too, as its own default.
      await sortChip(page, 'sort:title');
      await summary.click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('raised beds');
      expect(await sortShown(page)).toBe('Title');
      expect(await titles(page)).toEqual(['add mulch', 'buy compost', 'sow the seeds']);
      expect(await page.locator('#fbar .modified').count()).toBe(0);

      // Saved on the project (a root), the due sort is the project's own.
      await sortChip(page, 'sort:due');
      await page.locator('#fSave').click();
      await pop(page).locator('[data-act="save:list"]').click();
      await expect.poll(() => page.locator('#fbar .modified').count()).toBe(0);
      expect(await sortShown(page)).toBe('Due date');
      expect(errors).toEqual([]);
    } finally {
      await context.close();
      await commands.close();
    }

    // A fresh page over D: opened from the list in its manual order, the project shows its saved sort.
    ({ context, page, errors, commands } = await openDesktopPage(bench, '?lang=en'));
    try {
      await page.locator(`[data-sel="list:${list}"]`).click();
      await page.locator('li.row.summary', { hasText: 'raised beds' }).click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('raised beds');
      expect(await sortShown(page)).toBe('Due date');
      expect(await titles(page)).toEqual(['add mulch', 'sow the seeds', 'buy compost']);
      expect(errors).toEqual([]);
    } finally {
      await context.close();
      await commands.close();
    }
  }, 90000);
});
