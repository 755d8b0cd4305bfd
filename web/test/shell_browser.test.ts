// The page shell in Debian's chromium on a real data folder D: Home's
// activity feed of what others wrote, read back as marked in D, and the
// phone's strip of panes with its toggles, settling and swipe hint.
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';

const bench = pageOnFolder('orvane-shell-');

const { probe, writeAll: write, tool: toolAs } = folderCalls(() => bench);

// The read markers a participant's feed wrote, as D holds them.
const markers = (who: string) => fs.readdirSync(path.join(bench.D, 'facts')).filter((f) => f.endsWith('.jsonl'))
  .flatMap((f) => fs.readFileSync(path.join(bench.D, 'facts', f), 'utf8').split('\n'))
  .filter((l) => l.trim()).map((l) => JSON.parse(l) as { e: string; a: string; v: unknown })
  .filter((f) => f.e === who && f.a === 'feed_cursor');

async function openPage(width: number) {
  const { context, page, errors } = await openDesktopPage(bench, '', { width, height: 800 });
  await page.locator('#sideScroll [data-sel="list:inbox"]').waitFor();
  return { context, page, errors };
}

const feedTitles = (page: Page) => page.locator('#homeFeed .home-item .ttl').allTextContents();

describe('Home', () => {
  it('welcomes an empty folder, then shows what others changed and marks it read when left', async () => {
    write('p-ana', { kind: 'participant', name: 'Ana', type: 'human' });
    write('p-bo', { kind: 'participant', name: 'Bo', type: 'human' });
    await withPage(openPage(1400), async ({ page }) => {
      await page.locator('#brandBtn').click();
      await page.locator('.home-welcome h2', { hasText: 'Welcome' }).waitFor();
      expect(await page.locator('#title').textContent()).toBe('Home');

      const garden = toolAs('p-bo', 'create_item', { title: 'Garden', type: 'project' }).id as string;
      const seeds = toolAs('p-bo', 'create_item', { title: 'sow the seeds', projects: [garden] }).id as string;
      toolAs('p-bo', 'create_item', { title: 'fix the bike' });
      toolAs('p-bo', 'comment', { id: seeds, author: 'p-bo', text: 'bought them today' });
      await page.locator('#addTask').fill('my own task');
      await page.locator('#addTask').press('Enter');
      await page.locator('#brandBtn').click();
      // Ana's own changes stay hidden by default.
      await expect.poll(() => feedTitles(page), { timeout: 8000 }).toEqual(['Garden', 'sow the seeds', 'fix the bike']);
      const seedsEntry = page.locator('#homeFeed .home-entry', { hasText: 'sow the seeds' });
      expect(await seedsEntry.locator('.home-line strong').textContent()).toBe('Bo');
      expect(await seedsEntry.locator('.home-line').textContent()).toContain('commented');
      expect(await seedsEntry.locator('.home-new').textContent()).toBe('New');
      expect(await seedsEntry.locator('.home-excerpt').textContent()).toBe('bought them today');
      await seedsEntry.locator('.home-toggle', { hasText: /^\d+ changes$/ }).click();
      expect(await seedsEntry.locator('.home-changes li').first().textContent()).toBe('created the task');

      await page.locator('#homeHideMine').uncheck();
      await expect.poll(() => feedTitles(page)).toEqual(['Garden', 'sow the seeds', 'fix the bike', 'my own task']);
      expect(await page.evaluate(() => localStorage.getItem('orvane-panels:homeHideMine'))).toBe('false');
      await page.locator('#homeProject').selectOption({ label: 'Garden' });
      await expect.poll(() => feedTitles(page)).toEqual(['sow the seeds']);
      await page.locator('#homeProject').selectOption({ label: 'All projects' });

      // Leaving Home marks the feed read, in D.
      expect(markers('p-ana')).toEqual([]);
      await page.locator('#sideScroll [data-sel="list:inbox"]').click();
      await expect.poll(() => markers('p-ana').length).toBe(1);
      await page.locator('#brandBtn').click();
      await page.locator('#taskList .empty', { hasText: 'Nothing new' }).waitFor();
      // A page holds the core's default count of changes; "Load more" reads the next, a change of the
      // bar the first again.
      for (let i = 1; i <= 51; i++) toolAs('p-bo', 'create_item', { title: `chore ${i}` });
      await page.locator('#sideScroll [data-sel="list:inbox"]').click();
      await page.locator('#brandBtn').click();
      await page.locator('#homeMore', { hasText: 'Load more' }).waitFor({ timeout: 8000 });
      const shown = () => page.locator('#homeFeed .home-entry').count();
      const first = await shown();
      expect(first).toBeLessThan(51);
      for (let more = page.locator('#homeMore'); await more.count(); ) {
        const before = await shown();
        await more.click();
        await expect.poll(shown).toBeGreaterThan(before);
      }
      expect(await page.locator('#homeFeed .home-item .ttl').allTextContents())
        .toEqual(Array.from({ length: 51 }, (_, i) => `chore ${i + 1}`));
      await page.locator('#homeHideMine').check();
      await expect.poll(shown).toBe(first);

      // Leaving marked only the first page read: the next visit starts where it ended.
      await page.locator('#sideScroll [data-sel="list:inbox"]').click();
      await page.locator('#brandBtn').click();
      const next = page.locator('#homeFeed .home-item .ttl').first();
      await next.waitFor();
      expect(await next.textContent()).not.toBe('chore 1');
      const title = await next.textContent();
      await next.click();
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe(title);
    });
  }, 60000);
});

describe('the phone strip', () => {
  it('shows the centre first, goes to a side pane by its toggle, settles a scroll and hints once', async () => {
    await withPage(openPage(800), async ({ page }) => {
      const strip = page.locator('#strip');
      const left = () => strip.evaluate((s) => s.scrollLeft);
      const max = await strip.evaluate((s) => s.scrollWidth - s.clientWidth);
      expect(await page.evaluate(() => document.documentElement.dataset.mode)).toBe('phone');
      await expect.poll(left).toBe(280);
      await expect.poll(() => page.locator('#toastMsg').textContent().catch(() => ''))
        .toBe('Swipe left or right to switch panels');
      expect(await page.evaluate(() => localStorage.getItem('orvane-panels:hinted'))).toBe('true');

      const sideOpen = () => page.evaluate(() => document.documentElement.classList.contains('side-open'));
      await page.locator('#tgLeft').click();
      await expect.poll(left).toBe(0);
      expect(await sideOpen()).toBe(true);
      expect(await page.locator('#tgLeft').getAttribute('aria-pressed')).toBe('true');
      await page.locator('#tgLeft').click();
      await expect.poll(left).toBe(280);
      expect(await sideOpen()).toBe(false);
      await page.locator('#tgRight').click();
      await expect.poll(left).toBe(max);
      expect(await page.locator('#tgRight').getAttribute('aria-pressed')).toBe('true');
      // Escape brings the centre back.
      await page.keyboard.press('Escape');
      await expect.poll(left).toBe(280);
      // The floating button brings the add field back into view, focused.
      await page.locator('#fab').click();
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('addTask');

      // A scroll settles: on the lists when more than half of them shows,
      // on the calendar likewise, else back on the centre.
      for (const [to, settled] of [[100, 0], [200, 280], [max - 100, max], [max - 250, 280]]) {
        await strip.evaluate((s, x) => s.scrollTo({ left: x }), to);
        await expect.poll(left).toBe(settled);
      }
      // A tap on the centre while the lists show brings the centre back.
      await page.locator('#tgLeft').click();
      await expect.poll(left).toBe(0);
      await page.mouse.click(700, 400);
      await expect.poll(left).toBe(280);

      // A row dragged to the screen's left edge brings the lists, to drop it on one.
      const errands = toolAs('p-ana', 'create_list', { name: 'Errands' }).id as string;
      const entry = page.locator(`#sideScroll [data-sel="list:${errands}"]`);
      await entry.waitFor({ state: 'attached', timeout: 8000 });
      const bike = page.locator('#taskList li.row', { hasText: 'fix the bike' }).locator('.ttl');
      const from = (await bike.boundingBox())!;
      await page.mouse.move(from.x + 10, from.y + 5);
      await page.mouse.down();
      await page.mouse.move(from.x + 30, from.y + 10, { steps: 3 });
      await page.mouse.move(4, from.y + 10, { steps: 6 });
      await expect.poll(left).toBe(0);
      const to = (await entry.boundingBox())!;
      await page.mouse.move(to.x + 20, to.y + to.height / 2, { steps: 6 });
      await page.mouse.up();
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Moved to Errands');
      const listOf = (title: string) => (JSON.parse(probe('store', bench.D, 'list').split('\n')
        .find((l) => l.includes(title))!) as { list: string | null }).list;
      await expect.poll(() => listOf('fix the bike')).toBe(errands);

      // The hint shows once.
      await page.reload();
      await page.locator('#sideScroll [data-sel="list:inbox"]').waitFor();
      await page.waitForTimeout(1000);
      expect(await page.locator('#toast').isHidden()).toBe(true);
    });
  }, 60000);
});

describe('the layout by the window\'s width', () => {
  it('is wide from 1400, medium from 960, a phone below; a stored menu value it does not know reads as shown', async () => {
    await withPage(openPage(1400), async ({ page }) => {
      const mode = () => page.evaluate(() => document.documentElement.dataset.mode);
      const width = (id: string) => page.evaluate((i) => Math.round(document.getElementById(i)!.getBoundingClientRect().width), id);
      expect(await mode()).toBe('wide');
      for (const [w, m] of [[1399, 'medium'], [960, 'medium'], [959, 'phone'], [1400, 'wide']] as const) {
        await page.setViewportSize({ width: w, height: 800 });
        await expect.poll(mode).toBe(m);
      }
      // 1400 less the lists (280) and the calendar (360): a room of 760, the list 320 at the least.
      expect([await width('paneL'), await width('paneC'), await width('paneI'), await width('paneR')])
        .toEqual([280, 320, 440, 360]);
      await page.evaluate(() => localStorage.setItem('orvane-panels:menu', '"sideways"'));
      await page.reload();
      await page.locator('#sideScroll [data-sel="list:inbox"]').waitFor();
      expect(await width('paneL')).toBe(280);
      expect(await page.locator('#tgLeft').getAttribute('aria-pressed')).toBe('true');
    });
  }, 60000);
});
