// Focus mode and full screen on the built page in Debian's chromium, on a
// real folder D through `orvane-desktop-commands D`: a person starts, extends,
// works through and leaves a focus; one another writer starts shows up, and
// its end screen answers; what the page wrote is read back from D.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { itemTitle } from './page_parts';

const { probe, participant, create } = folderCalls(() => bench);
interface Status { focus: { domain: string; until: number | null; finished: boolean } | null;
  items: { item: { title: string; status: string }; done: boolean; active: boolean }[] }
const status = (): Status => JSON.parse(probe('tool', bench.D, 'focus_status'));
const task = (title: string, extra: Record<string, unknown>) =>
  create('task', { title, ...extra });
const rowTitles = (page: Page) => page.locator('#focusList .frow .ttl').allTextContents();
const MIN = 60000;

// One page on D for the body; the page raised no error.
async function onPage(query: string, body: (page: Page) => Promise<void>): Promise<void> {
  await withPage(openDesktopPage(bench, query), async ({ page }) => {
    await body(page);
  });
}

const bench = pageOnFolder('orvane-focus-');

beforeAll(() => {
  participant('p-ana', 'Ana', 'human');
  task('write the report', { contexts: ['ctx-work-work'], estimated_minutes: 20 });
  task('file the invoices', { contexts: ['ctx-work-work'] });
  task('answer the survey', { contexts: ['ctx-work-work'], estimated_minutes: 25 });
  task('sweep the yard', { contexts: ['ctx-work-chores'] });
}, 60000);

describe('focus mode', () => {
  it('starts on a domain from the header, shows what fits and the time left, extends, completes and leaves', async () => {
    await onPage('', async (page) => {
      await page.locator('#paneC').waitFor();
      expect(await page.locator('#focusBtn').getAttribute('aria-label')).toBe('Focus mode (Ctrl Shift F)');
      // The key opens the start dialog; Escape closes it with nothing written.
      await page.keyboard.press('Control+Shift+F');
      await page.locator('#focusStart').waitFor();
      expect(await page.locator('#cxDomains label').allTextContents()).toEqual([' Work', ' Personal', ' Chores']);
      await page.keyboard.press('Escape');
      await page.locator('#focusStart').waitFor({ state: 'detached' });

      // A duration that is not a whole number of minutes is refused in place.
      await page.locator('#focusBtn').click();
      for (const bad of ['0', '1.5', '-3', 'soon']) {
        await page.locator('#cxCustom').fill(bad);
        await page.locator('#cxStart').click();
        expect(await page.locator('#cxError').textContent()).toBe('A focus lasts a whole number of minutes, at least one.');
      }
      expect(status().focus).toBeNull();

      await page.locator('#cxDomains label', { hasText: 'Work' }).click();
      await page.locator('#cxMinutes label', { hasText: '50 min' }).click();
      const started = Date.now();
      await page.locator('#cxStart').click();
      await page.locator('#focusMode').waitFor();
      expect(await page.locator('#focusStart').count()).toBe(0);
      expect(await page.locator('#focusTitle').textContent()).toBe('Focus: Work');
      // 20 minutes and an unestimated half hour fill the fifty; the chores stay out.
      expect(await rowTitles(page)).toEqual(['write the report', 'file the invoices']);
      expect(await page.locator('#focusList .frow.active .ttl').textContent()).toBe('write the report');
      expect(await page.locator('#focusTime').textContent()).toMatch(/^(49|50):\d\d left$/);
      for (const hidden of ['#paneC', '#paneL', '#paneR', '#q', '#brandBtn']) {
        expect(await page.locator(hidden).isVisible(), hidden).toBe(false);
      }
      expect(await page.locator('#focusBtn').getAttribute('aria-pressed')).toBe('true');
      let s = status();
      expect(s.focus?.domain).toBe('ctx-work-work');
      expect(s.focus!.until! - started).toBeGreaterThan(49 * MIN);
      expect(s.focus!.until! - Date.now()).toBeLessThanOrEqual(50 * MIN);
      expect(s.items.map((r) => r.item.title)).toEqual(['write the report', 'file the invoices']);

      // A row opens its item beside the list.
      await page.locator('#focusList .ttl', { hasText: 'file the invoices' }).click();
      await expect.poll(() => itemTitle(page)).toBe('file the invoices');

      // A done row stays, crossed: the survey's 25 minutes do not fit in what is left.
      await page.locator('#focusList .frow', { hasText: 'write the report' }).locator('.check').click();
      await page.locator('#focusList .frow.done', { hasText: 'write the report' }).waitFor();
      await expect.poll(() => rowTitles(page)).toEqual(['write the report', 'file the invoices']);
      s = status();
      expect(s.items.find((r) => r.item.title === 'write the report')).toMatchObject({ done: true });
      expect(await page.locator('#focusProgress').textContent()).toBe('1 of 2 done');

      // Extending sets a new end from now and makes room for the survey.
      await page.locator('#focusExtend').click();
      await page.locator('#popover .rm-entry', { hasText: 'End in 60 minutes' }).click();
      await expect.poll(() => rowTitles(page)).toEqual(['write the report', 'file the invoices', 'answer the survey']);
      s = status();
      expect(s.focus!.until! - Date.now()).toBeGreaterThan(58 * MIN);
      await expect.poll(() => page.locator('#focusTime').textContent()).toMatch(/^(59|60):\d\d left$/);
      await page.locator('#focusExtend').click();
      await page.locator('#popover .rm-entry', { hasText: 'No time limit' }).click();
      await expect.poll(() => page.locator('#focusTime').textContent()).toBe('No time limit');
      expect(status().focus?.until).toBeNull();

      await page.locator('#focusExit').click();
      await page.locator('#focusMode').waitFor({ state: 'hidden' });
      await page.locator('#toastMsg', { hasText: 'Focus ended' }).waitFor();
      for (const shown of ['#paneC', '#paneL', '#paneR', '#q', '#brandBtn']) {
        expect(await page.locator(shown).isVisible(), shown).toBe(true);
      }
      expect(status().focus).toBeNull();
    });
  }, 90000);

  it('follows a focus other writers start and leave, and answers its end screen', async () => {
    await onPage('?lang=fr', async (page) => {
      await page.locator('#paneC').waitFor();
      probe('tool', bench.D, '--as', 'p-ana', 'enter_focus', JSON.stringify({ domain: 'ctx-work-chores' }));
      await page.locator('#focusMode').waitFor({ timeout: 10000 });
      expect(await page.locator('#focusTitle').textContent()).toBe('Concentration : Corvées');
      expect(await page.locator('#focusTime').textContent()).toBe('Sans limite de temps');
      expect(await rowTitles(page)).toEqual(['sweep the yard']);
      probe('tool', bench.D, '--as', 'p-ana', 'exit_focus');
      await page.locator('#focusMode').waitFor({ state: 'hidden', timeout: 10000 });

      // A focus whose end has passed waits for an answer.
      probe('tool', bench.D, '--now', String(Date.now() - 5 * MIN), '--as', 'p-ana', 'enter_focus',
        JSON.stringify({ domain: 'ctx-work-work', minutes: 2 }));
      await page.locator('#focusEnd').waitFor({ timeout: 10000 });
      expect(await page.locator('#faTitle').textContent()).toBe('Le temps est écoulé');
      expect(await page.locator('#focusTime').textContent()).toBe('Reste 0:00');
      await page.locator('#faMore').click();
      await page.locator('#focusEnd').waitFor({ state: 'detached' });
      const s = status();
      expect(s.focus?.finished).toBe(false);
      expect(s.focus!.until! - Date.now()).toBeGreaterThan(14 * MIN);
      await expect.poll(() => page.locator('#focusTime').textContent()).toMatch(/^Reste 1[45]:\d\d$/);
      await page.locator('#focusExit').click();
      await page.locator('#focusMode').waitFor({ state: 'hidden' });
      expect(status().focus).toBeNull();
    });
  }, 90000);
});

describe('full screen', () => {
  it('puts the whole page in full screen and back from the header, and Escape ends it before closing the item', async () => {
    await onPage('', async (page) => {
      const button = page.locator('#fsBtn');
      await button.waitFor();
      expect(await button.getAttribute('aria-label')).toBe('Full screen');
      await button.click();
      await expect.poll(() => page.evaluate(() => document.fullscreenElement === document.documentElement)).toBe(true);
      await expect.poll(() => button.getAttribute('aria-label')).toBe('Leave full screen');
      expect(await button.getAttribute('aria-pressed')).toBe('true');
      await button.click();
      await expect.poll(() => page.evaluate(() => document.fullscreenElement)).toBeNull();
      await expect.poll(() => button.getAttribute('aria-label')).toBe('Full screen');

      // Escape ends full screen first; the open item stays.
      await page.locator('[data-sel="items:all"]').click();
      await page.locator('#taskList li.row', { hasText: 'sweep the yard' }).locator('.ttl').click();
      await expect.poll(() => itemTitle(page)).toBe('sweep the yard');
      await button.click();
      await expect.poll(() => button.getAttribute('aria-pressed')).toBe('true');
      await page.keyboard.press('Escape');
      await expect.poll(() => page.evaluate(() => document.fullscreenElement)).toBeNull();
      expect(await page.locator('#dvTitle').inputValue()).toBe('sweep the yard');
      await page.keyboard.press('Escape');
      await page.locator('#dvTitle').waitFor({ state: 'detached' });
    });
  }, 60000);
});
