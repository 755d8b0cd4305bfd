// The header's search, the row menu and the toast in Debian's chromium on a
// real data folder D that orvane-probe fills: what a result row says, where
// the list sits, Enter before the debounce, a drag onto the calendar, a
// milestone cancelled from its row menu as another process reads it.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { itemTitle } from './page_parts';

const bench = pageOnFolder('orvane-search-');

const { entity: item, create, write, participant, tool: toolAs } = folderCalls(() => bench);
const tool = (name: string, args: unknown) => toolAs('p-ana', name, args);
const openPage = (viewport?: { width: number; height: number }) =>
  openDesktopPage(bench, '', viewport);
const box = (page: Page, selector: string) => page.locator(selector).evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
});

describe('search on a real folder', () => {
  it('words each result with its place, person and status, hides what the features hide, and sits under the field', async () => {
    participant('p-ana', 'Ana', 'human');
    participant('p-bot', 'Robo', 'agent');
    const ferns = tool('create_list', { name: 'Ferns', color: '#2a9d4b' }).id as string;
    const house = create('project', { title: 'fern house' });
    const water = create('task', { title: 'fern water', list: ferns });
    tool('update_item', { id: water, projects: [house], assignee: 'p-bot' });
    const repot = create('task', { title: 'fern repot' });
    write(repot, 'status', 'done');
    const trim = create('task', { title: 'fern trim' });
    write(trim, 'status', 'cancel');
    create('ticket', { title: 'fern ticket' });
    // Ana works on personal things; this one is tied to work.
    tool('set_context', { context: 'ctx-work', value: 'ctx-work-personal' });
    const mist = create('task', { title: 'fern mist' });
    tool('update_item', { id: mist, contexts: ['ctx-work-work'] });
    // Another writer's title: markup and a run far too long for a line.
    create('task', { title: `<img src=x onerror="window.hacked=1"> fern ${'y'.repeat(3000)}` });
    const short = (id: string) => item(id).short_id as string;

    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').waitFor();
      // A long sync's line holds the field's place, as the sync view leaves
      // it: Ctrl+K brings the field back and focuses it.
      await page.evaluate(() => {
        document.getElementById('hsearch')!.hidden = true;
        document.getElementById('hsync')!.hidden = false;
      });
      await page.locator('body').press('Control+k');
      expect(await page.locator('#hsearch').isVisible()).toBe(true);
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('q');
      await page.keyboard.type('fern');
      const res = page.locator('#qRes');
      await res.locator('.res-item').first().waitFor();
      // The list with its colour; the ticket is left out, software development being off.
      expect(await res.locator('.res-list .ttl').allTextContents()).toEqual(['Ferns']);
      expect(await res.locator('.res-list .dot').getAttribute('style')).toBe('background:#2a9d4b');
      const titles = await res.locator('.res-item .ttl').allTextContents();
      expect(titles.filter((t) => !t.startsWith('<img')).sort()).toEqual(['fern house', 'fern mist', 'fern repot', 'fern trim',
        'fern water']);
      expect(await res.locator('.res-item', { hasText: 'fern mist' }).locator('.outside').textContent())
        .toBe('Outside context: Domain');
      expect(await res.locator('.res-item', { hasText: 'fern water' }).locator('.outside').count()).toBe(0);
      expect(await res.locator('img').count()).toBe(0);
      expect(await page.evaluate(() => (window as { hacked?: number }).hacked)).toBe(undefined);
      expect(await res.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
      const row = (title: string) => res.locator('.res-item', { hasText: title });
      expect(await row('fern water').locator('.meta').textContent())
        .toBe(`${short(water)} · Ferns, fern house · Robo · Ready`);
      expect(await row('fern water').locator('.type').getAttribute('aria-label')).toBe('Task');
      expect(await row('fern repot').locator('.meta').textContent()).toBe(`${short(repot)} · Inbox · Done`);
      expect(await row('fern repot').getAttribute('class')).toContain('closed');
      expect(await row('fern trim').getAttribute('class')).toContain('canceled');

      // 6 px under the label, as wide as it but 440 at least, centred.
      const label = await box(page, '#hsearch');
      let list = await box(page, '#qRes');
      expect(list.top).toBeCloseTo(label.bottom + 6, 0);
      expect(list.width).toBeCloseTo(Math.max(label.width, 440), 0);
      expect((list.left + list.right) / 2).toBeCloseTo((label.left + label.right) / 2, 0);
      // A narrow, short window: the width less 16 from 8, at least 160 high.
      await page.setViewportSize({ width: 500, height: 240 });
      await expect.poll(() => box(page, '#qRes').then((b) => b.width)).toBe(484);
      list = await box(page, '#qRes');
      expect(list.left).toBe(8);
      const maxHeight = await res.evaluate((el) => getComputedStyle(el).maxHeight);
      const top = (await box(page, '#hsearch')).bottom + 6;
      expect(maxHeight).toBe(`${Math.max(160, Math.min(560, 240 - 12 - top))}px`);
      await page.setViewportSize({ width: 1400, height: 900 });
      // A click on a result opens it and empties the field.
      await row('fern repot').click();
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('fern repot');
      expect(await page.locator('#q').inputValue()).toBe('');

      // Typed fast, Enter before the debounce: the first result of the final text.
      await page.locator('#q').fill('');
      await page.locator('#q').pressSequentially('fern wat');
      await page.locator('#q').press('Enter');
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('fern water');
      expect(await page.locator('#q').inputValue()).toBe('');
      // A press outside hides the list; focusing the field again shows it.
      await page.locator('#q').fill('fern');
      await res.locator('.res-item').first().waitFor();
      await page.locator('#dvTitle').click();
      await res.waitFor({ state: 'hidden' });
      await page.locator('#q').focus();
      await res.waitFor({ state: 'visible' });
    });
  }, 60000);
});

describe('a search result dragged onto the calendar', () => {
  it('dates the item on the day it is dropped on, and the list hides', async () => {
    participant('p-ana', 'Ana', 'human');
    const bill = create('task', { title: 'pay the gas bill' });
    await withPage(openPage(), async ({ page }) => {
      await page.locator('#calView').waitFor();
      const key = await page.evaluate(() => {
        const d = new Date();
        d.setDate(d.getDate() + 2);
        return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
      });
      await page.locator('body').press('Control+k');
      await page.keyboard.type('gas bill');
      const row = page.locator('#qRes .res-item', { hasText: 'pay the gas bill' });
      await row.waitFor();
      expect(await row.getAttribute('draggable')).toBe('true');
      await row.dragTo(page.locator(`.cal-day[data-day="${key}"]`));
      await expect.poll(() => (item(bill).when as { due?: { start: number } } | null)?.due?.start ?? null).not.toBe(null);
      const start = new Date((item(bill).when as { due: { start: number } }).due.start);
      const [y, m, d] = key.split('-').map(Number);
      expect([start.getFullYear(), start.getMonth() + 1, start.getDate()]).toEqual([y, m, d]);
      expect(await page.locator('#qRes').isHidden()).toBe(true);
    });
  }, 60000);
});

describe('the row menu and the toast', () => {
  it('offers a milestone its own status and Canceled, and a replaced toast loses its Undo', async () => {
    const goal = create('milestone', { title: 'stone one' });
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="items:all"]').click();
      const row = page.locator('#taskList li.row', { hasText: 'stone one' });
      await row.locator('.more').click();
      // The root's priority row: the four priorities, the current one again clearing it.
      expect(await page.locator('#popover .rm-prio [data-act]').evaluateAll((els) => els.map((e) => e.getAttribute('data-act'))))
        .toEqual(['prio:urgent', 'prio:high', 'prio:medium', 'prio:low']);
      await page.locator('#popover [data-act="sub:status"]').click();
      expect(await page.locator('#popover [data-act^="st:"]').allTextContents()).toEqual(['Open ✓', 'Canceled']);
      await page.locator('#popover [data-act="st:cancel"]').click();
      await expect.poll(() => item(goal).status).toBe('cancel');

      // A toast with Undo replaced by another loses its Undo: only the second is taken back.
      const first = create('task', { title: 'undo one' });
      const second = create('task', { title: 'undo two' });
      const rowOf = (title: string) => page.locator('#taskList li.row', { hasText: title });
      await page.locator('[data-sel="list:inbox"]').click();
      await rowOf('undo one').locator('.check').click();
      await expect.poll(() => item(first).status).toBe('done');
      await rowOf('undo two').locator('.check').click();
      await expect.poll(() => item(second).status).toBe('done');
      await page.locator('#toastAct').click();
      await expect.poll(() => item(second).status).toBe('ready');
      expect(item(first).status).toBe('done');
      expect(await page.locator('#toast').isHidden()).toBe(true);

      // Snooze, other date: the item's page with its snooze editor at hand.
      create('task', { title: 'snooze me later' });
      await rowOf('snooze me later').locator('.more').click();
      await page.locator('#popover [data-act="sub:snooze"]').click();
      await page.locator('#popover [data-act="open"]').click();
      await expect.poll(() => itemTitle(page), { timeout: 10000 }).toBe('snooze me later');
      await expect.poll(() => page.evaluate(() => !!document.activeElement?.closest('[data-field="snooze"]'))).toBe(true);
    });
  }, 60000);
});
