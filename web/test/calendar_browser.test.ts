// The calendar pane in Debian's chromium on a real data folder D that
// `orvane-runner` and `orvane-probe` wrote: a month with what falls due,
// a day's agenda, rows dated by a drop (read back from D), and the pane
// peeking in while a row is dragged with it hidden.
import { describe, expect, it } from 'vitest';
import { centre, drag } from './pointer';
import { dayOf } from './calendar_days';
import { folderCalls, openDesktopPage, pageOnFolder } from './desktop_page';
import { toast } from './page_parts';

const bench = pageOnFolder('orvane-calendar-');

const { run, probe, appTool: tool, idOf, participant } = folderCalls(() => bench);
const item = (id: string) => tool('get_item', { id }).item as { when: { due: { start: number; end: number } | null;
  available: { start: number } | null } };

describe('the calendar pane', () => {
  it('shows the month and a day, and dates a dropped row with Undo', async () => {
    participant('p-ana', 'Ana', 'human');
    run('orvane-runner', 'add', 'water the plants');
    const { context, page, errors } = await openDesktopPage(bench, '',
      { width: 1400, height: 900 });
    try {
      await page.locator('#calView').waitFor();
      const today = await dayOf(page, 0);
      const rentAt = today.start + 10 * 3600000;
      const rent = tool('create_item', { title: 'pay rent', due: { type: 'fixed', start: rentAt, end: rentAt } })
        .id as string;
      const plants = idOf('water the plants');
      // Another writer's item shows once the page has taken its facts in.
      const todayCell = page.locator(`.cal-day[data-day="${today.key}"]`);
      await expect.poll(() => todayCell.locator('.cal-dot').textContent(), { timeout: 10000 }).toBe('1');
      expect(await todayCell.getAttribute('aria-pressed')).toBe('true');
      const agenda = page.locator('#calAgenda');
      await expect.poll(() => agenda.locator('.cal-it .cal-open').textContent()).toContain('pay rent');
      expect(await agenda.locator('.cal-it .cal-time').textContent()).toMatch(/10:00/);

      // A day with nothing says so; a click on its row opens the item.
      const later = await dayOf(page, 3);
      await page.locator(`.cal-day[data-day="${later.key}"]`).click();
      await expect.poll(() => page.locator('#calNothing').textContent()).toBe('Nothing that day.');
      await page.locator('#calToday').click();
      await agenda.locator('.cal-it .cal-open').click();
      await expect.poll(() => page.locator('#paneI.open').count()).toBe(1);
      await page.keyboard.press('Escape');

      // A row without a date dropped on a day is due that whole day; Undo takes it back.
      await drag(page, await centre(page, '#taskList li.row .ttl >> text=water the plants'),
        await centre(page, `.cal-day[data-day="${later.key}"]`));
      await expect.poll(() => toast(page).textContent()).toMatch(/^Due: /);
      await expect.poll(() => item(plants).when.due).toEqual({ type: 'fixed', start: later.start, end: later.end });
      await page.locator('#toastAct').click();
      await expect.poll(() => item(plants).when.due).toBeNull();

      // A timed one keeps its time of day.
      const next = await dayOf(page, 1);
      await drag(page, await centre(page, '#taskList li.row .ttl >> text=pay rent'),
        await centre(page, `.cal-day[data-day="${next.key}"]`));
      await expect.poll(() => item(rent).when.due?.start).toBe(next.start + 10 * 3600000);

      // A frequency goal gets an instance planned that day, which Undo deletes.
      const goal = tool('create_item', { title: 'stretch', frequency: { count: 3, interval: 1, unit: 'week',
        carry_over: false } }).id as string;
      await page.locator('#taskList li.row .ttl >> text=stretch').waitFor({ timeout: 10000 });
      await drag(page, await centre(page, '#taskList li.row .ttl >> text=stretch'),
        await centre(page, `.cal-day[data-day="${later.key}"]`));
      await expect.poll(() => toast(page).textContent()).toMatch(/^Planned for /);
      const instances = () => (JSON.parse(`[${probe('store', bench.D, 'list').split('\n').join(',')}]`) as
        { id: string; title: string; deleted?: boolean }[]).filter((r) => r.title === 'stretch' && r.id !== goal);
      await expect.poll(() => instances().length).toBe(1);
      expect(item(instances()[0].id).when.due).toEqual({ type: 'fixed', start: later.start, end: later.end });
      expect(item(goal).when.due).toBeNull();
      await page.locator('#toastAct').click();
      await expect.poll(() => instances().length).toBe(0);

      // The month moves with its buttons.
      const month = await page.locator('#calMonth').textContent();
      await page.locator('#calNext').click();
      expect(await page.locator('#calMonth').textContent()).not.toBe(month);
      await page.locator('#calPrev').click();
      expect(await page.locator('#calMonth').textContent()).toBe(month);
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  }, 90000);

  it('peeks in while a row nears the right edge with the pane hidden, and closes again after a drop elsewhere',
    async () => {
      const { context, page, errors } = await openDesktopPage(bench, '',
        { width: 1400, height: 900 });
      try {
        await page.locator('#calView').waitFor();
        await page.locator('#tgRight').click();
        await expect.poll(() => page.locator('#paneR').isHidden()).toBe(true);
        const from = await centre(page, '#taskList li.row .ttl >> text=water the plants');
        // 100 px from the edge the pane shows (140 − 100) / 92 of its width.
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(from.x + 10, from.y + 10, { steps: 3 });
        await page.mouse.move(1300, 400, { steps: 8 });
        await expect.poll(() => page.locator('#paneR').evaluate((el) => Math.round(el.getBoundingClientRect().width)))
          .toBe(Math.round((40 / 92) * 360));
        // Back away: it goes out again; the drop on the list leaves it hidden.
        await page.mouse.move(from.x, from.y + 40, { steps: 4 });
        await page.mouse.up();
        await expect.poll(() => page.locator('#paneR').isHidden()).toBe(true);
        expect(await page.evaluate(() => localStorage.getItem('orvane-panels:right_state'))).toBe('"hidden"');

        // Into the last 48 px it opens whole, and a drop on a day keeps it open.
        const plants = idOf('water the plants');
        const today = await dayOf(page, 0);
        await drag(page, await centre(page, '#taskList li.row .ttl >> text=water the plants'), { x: 1390, y: 300 },
          async () => {
            await page.locator(`.cal-day[data-day="${today.key}"]`).waitFor();
            const cell = await centre(page, `.cal-day[data-day="${today.key}"]`);
            await page.mouse.move(cell.x, cell.y, { steps: 6 });
          });
        await expect.poll(() => item(plants).when.due?.start).toBe(today.start);
        await page.waitForTimeout(100);
        expect(await page.locator('#paneR').isVisible()).toBe(true);
        expect(await page.evaluate(() => localStorage.getItem('orvane-panels:right_state'))).toBe('"full"');
        expect(errors).toEqual([]);
      } finally {
        await context.close();
      }
    }, 90000);
});
