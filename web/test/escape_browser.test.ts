// Escape on the built page in Debian's chromium, on a real folder D through
// `orvane-desktop-commands D`: each press undoes the innermost step only.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { itemTitle } from './page_parts';

const { probe, participant, create, write } = folderCalls(() => bench);

const bench = pageOnFolder('orvane-escape-');

beforeAll(() => {
  participant('p-ana', 'Ana', 'human');
}, 60000);

const full = (page: Page) => page.evaluate(() => document.documentElement.classList.contains('item-full'));

describe('Escape', () => {
  it('closes the picker alone, then ends full screen, goes back to the item a link left, then closes the item', async () => {
    const gate = create('task', { title: 'mend the gate' });
    const hinge = create('task', { title: 'oil the hinge' });
    const hingeId = (JSON.parse(probe('store', bench.D, 'get', hinge)) as { short_id: string }).short_id;
    write(gate, 'description', `First ${hingeId}.`);
    await withPage(openDesktopPage(bench), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      await page.locator('#taskList li.row', { hasText: 'mend the gate' }).locator('.ttl').click();
      await expect.poll(() => itemTitle(page)).toBe('mend the gate');
      await page.locator('#dvFull').click();
      await page.locator('#paneC').waitFor({ state: 'hidden' });

      await page.locator('#dvPage [data-link]').first().click();
      await page.locator('#picker').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('#picker').waitFor({ state: 'detached' });
      expect(await full(page)).toBe(true);

      await page.keyboard.press('Escape');
      await page.locator('#paneC').waitFor();
      expect(await full(page)).toBe(false);
      expect(await page.locator('#dvTitle').inputValue()).toBe('mend the gate');
      expect(await page.locator('#dvFull').getAttribute('aria-label')).toBe('Full screen');

      // An item opened from another one goes back to it, by Escape or Back.
      const title = () => itemTitle(page);
      const link = page.locator('[data-part="description"] a.sid-link', { hasText: hingeId });
      await link.click();
      await expect.poll(title).toBe('oil the hinge');
      await page.keyboard.press('Escape');
      await expect.poll(title).toBe('mend the gate');
      await link.click();
      await expect.poll(title).toBe('oil the hinge');
      await page.locator('#dvBack').click();
      await expect.poll(title).toBe('mend the gate');

      await page.keyboard.press('Escape');
      await page.locator('#dvTitle').waitFor({ state: 'detached' });
      expect(await page.locator('#itemEmpty').isVisible()).toBe(true);
      expect(await page.locator('#itemEmptyIc').isVisible()).toBe(true);
      // The floating add button is a phone's only.
      expect(await page.locator('#fab').isVisible()).toBe(false);
    });
  }, 60000);
});
