// The calendar's day by the hour, its holidays and Orvane's own events, the
// planning screen and the life balance, in Debian's chromium on a real data
// folder D that `orvane-runner` and `orvane-probe` wrote; what a drop or a
// typed target changed is read back from D.
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { centre, drag } from './pointer';
import { dayOf } from './calendar_days';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { toast } from './page_parts';

const bench = pageOnFolder('orvane-calviews-');

const { run, probe, appTool: tool, idOf, write, participant } = folderCalls(() => bench);
type Span = { type: string; start: number; end: number; period?: string } | null;
const item = (id: string) => tool('get_item', { id }).item as { when: { due: Span; available: Span };
  estimated_minutes: number | null };
// Scrolled into the pane's view; a redraw may replace it meanwhile.
async function reveal(page: Page, selector: string): Promise<void> {
  for (let i = 0; ; i++) {
    try {
      await page.locator(selector).scrollIntoViewIfNeeded({ timeout: 2000 });
      return;
    } catch (e) {
      if (i > 4) throw e;
    }
  }
}
const open = (query = '') => openDesktopPage(bench, query, { width: 1400, height: 900 });

// The values D's fact files hold for an entity's attribute, oldest first.
function factsOf(e: string, a: string): unknown[] {
  const found: { ts: number; v: unknown }[] = [];
  const dir = path.join(bench.D, 'facts');
  for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.jsonl'))) {
    for (const line of fs.readFileSync(path.join(dir, name), 'utf8').split('\n')) {
      if (!line.trim()) continue;
      const f = JSON.parse(line) as { e: string; a: string; v: unknown; ts: number };
      if (f.e === e && f.a === a) found.push({ ts: f.ts, v: f.v });
    }
  }
  return found.sort((x, y) => x.ts - y.ts).map((f) => f.v);
}
const lastFact = (e: string, a: string): unknown => factsOf(e, a).at(-1);


beforeAll(() => {
  participant('p-ana', 'Ana', 'human');
  run('orvane-runner', 'add', 'call the plumber');
}, 60000);

describe('the calendar views', () => {
  it('shows a day by the hour with what lasts all day above, and dates a row dropped on an hour with Undo',
    async () => {
      await withPage(open(), async ({ page }) => {
        await page.locator('#calView').waitFor();
        const today = await dayOf(page, 0);
        const tomorrow = await dayOf(page, 1);
        const at930 = today.start + 9.5 * 3600000;
        tool('create_item', { title: 'dentist', due: { type: 'fixed', start: at930, end: at930 } });
        tool('create_item', { title: 'pay rent', due: { type: 'fixed', start: today.start, end: today.end } });
        // Due to become available yesterday: listed, and dated by that alone.
        const yesterday = today.start - 86400000;
        const mow = tool('create_item', { title: 'mow the lawn',
          available: { type: 'fixed', start: yesterday, end: yesterday } }).id as string;
        // An event of Orvane's with an expected date, and one the weather's
        // first-frost task dates.
        write('ev-fair', 'kind', 'event');
        write('ev-fair', 'name', 'Street fair');
        probe('store', bench.D, 'write', 'ev-fair', 'source', '{"kind":"manual"}');
        write('ev-fair', 'estimate', { start: today.start, end: today.end, confidence: 0.6 });
        const frost = tool('create_item', { title: 'frost watch' }).id as string;
        probe('store', bench.D, 'write', frost, 'script', '{"function":"weatherkit.first_frost","params":{}}');
        write(frost, 'result', { date: today.start + 3600000, confidence: 0.8 });
        write('ev-frost', 'kind', 'event');
        write('ev-frost', 'name', 'First frost');
        write('ev-frost', 'source', { task: frost });

        // The month marks the weather's day; the day opens by the hour.
        const cell = page.locator(`.cal-day[data-day="${today.key}"]`);
        await expect.poll(() => cell.locator('.cal-wx').count(), { timeout: 10000 }).toBe(1);
        await page.locator('#calHours').click();
        const band = page.locator('#calAllDay');
        await expect.poll(() => band.textContent()).toContain('pay rent');
        const marks = await band.locator('.cal-mark').allTextContents();
        expect(marks).toContain('Expected: Street fair · 60 % likely');
        expect(marks).toContain('Weather: First frost · 80 % likely');
        const nine = page.locator('#calHoursList li[data-hour="9"]');
        expect(await nine.textContent()).toMatch(/9:30.*dentist/);
        expect(await band.textContent()).not.toContain('dentist');

        // A row dropped on 14:00 is due then; Undo takes it back.
        const plumber = idOf('call the plumber');
        const hour = '#calHoursList li[data-hour="14"]';
        await reveal(page, hour);
        await drag(page, await centre(page, '#taskList li.row .ttl >> text=call the plumber'), await centre(page, hour));
        await expect.poll(() => toast(page).textContent()).toMatch(/^Due: .*(14:00|2:00 PM)/);
        const at14 = today.start + 14 * 3600000;
        await expect.poll(() => item(plumber).when.due).toEqual({ type: 'fixed', start: at14, end: at14 });
        await expect.poll(() => page.locator(`${hour} .cal-it`).textContent()).toContain('call the plumber');
        await page.locator('#toastAct').click();
        await expect.poll(() => item(plumber).when.due).toBeNull();

        // A row of the day drags to another hour.
        const dentist = idOf('dentist');
        const at16 = today.start + 16 * 3600000;
        await drag(page, await centre(page, '#calHoursList li[data-hour="9"] .cal-it .ttl'),
          await centre(page, '#calHoursList li[data-hour="16"]'));
        await expect.poll(() => item(dentist).when.due).toEqual({ type: 'fixed', start: at16, end: at16 });

        // A search result dropped on an hour is due then.
        await page.locator('body').press('Control+k');
        await page.keyboard.type('plumber');
        const result = page.locator('#qRes .res-item', { hasText: 'call the plumber' });
        await result.waitFor();
        await reveal(page, '#calHoursList li[data-hour="11"]');
        await result.dragTo(page.locator('#calHoursList li[data-hour="11"]'));
        const at11 = today.start + 11 * 3600000;
        await expect.poll(() => item(plumber).when.due).toEqual({ type: 'fixed', start: at11, end: at11 });
        tool('update_item', { id: plumber, due: null });
        await expect.poll(() => page.locator('#calHoursList li[data-hour="11"] .cal-it').count(), { timeout: 10000 })
          .toBe(0);

        // Dated only by its availability: that moves, with an hour's estimate.
        await reveal(page, hour);
        await drag(page, await centre(page, '#taskList li.row .ttl >> text=mow the lawn'), await centre(page, hour));
        await expect.poll(() => toast(page).textContent()).toMatch(/^Available from /);
        // The date and the estimate land in one write: the read that sees one sees the other.
        let read = item(mow);
        await expect.poll(() => (read = item(mow)).when.available).toEqual({ type: 'fixed', start: at14, end: at14 });
        expect(read.estimated_minutes).toBe(60);
        expect(read.when.due).toBeNull();
        await page.locator('#toastAct').click();
        await expect.poll(() => (read = item(mow)).when.available?.start).toBe(yesterday);
        expect(read.estimated_minutes).toBeNull();

        // The day moves with its buttons, and goes back to the month.
        await page.locator('#calDayNext').click();
        expect(await page.locator('#calDay').getAttribute('data-day')).toBe(tomorrow.key);
        expect(await page.locator('#calBandEmpty').textContent()).toBe('Nothing all day.');
        await page.locator('#calDayPrev').click();
        expect(await page.locator('#calDay').getAttribute('data-day')).toBe(today.key);
        await page.locator('#calBackMonth').click();
        await page.locator('#calMonth').waitFor();
        // A row of the day's agenda drags to another day of the month.
        const rent = idOf('pay rent');
        await drag(page, await centre(page, '#calAgenda .cal-it .ttl >> text=pay rent'),
          await centre(page, `.cal-day[data-day="${tomorrow.key}"]`));
        await expect.poll(() => item(rent).when.due).toEqual({ type: 'fixed', start: tomorrow.start, end: tomorrow.end });
        // A double click on a day of the month opens it by the hour.
        await page.locator(`.cal-day[data-day="${tomorrow.key}"]`).dblclick();
        expect(await page.locator('#calDay').getAttribute('data-day')).toBe(tomorrow.key);
        await page.locator('#calBackMonth').click();
      });
    }, 90000);

  it('moves a milestone dated only by its availability to an hour without the estimate it cannot take', async () => {
    await withPage(open(), async ({ page }) => {
      await page.locator('#calView').waitFor();
      const today = await dayOf(page, 0);
      const yesterday = today.start - 86400000;
      const kickoff = tool('create_item', { title: 'kickoff', type: 'milestone',
        available: { type: 'fixed', start: yesterday, end: yesterday } }).id as string;
      await page.locator('#calHours').click();
      const hour = '#calHoursList li[data-hour="15"]';
      await reveal(page, hour);
      await drag(page, await centre(page, '#taskList li.row .ttl >> text=kickoff'), await centre(page, hour));
      await expect.poll(() => toast(page).textContent()).toMatch(/^Available from /);
      const at15 = today.start + 15 * 3600000;
      await expect.poll(() => item(kickoff).when.available).toEqual({ type: 'fixed', start: at15, end: at15 });
      expect(item(kickoff).estimated_minutes).toBeNull();
      await page.locator('#toastAct').click();
      await expect.poll(() => item(kickoff).when.available?.start).toBe(yesterday);
      await page.locator('#calBackMonth').click();
    });
  }, 60000);

  it('marks the next Valentine’s Day as a holiday, named in the page’s language', async () => {
    await withPage(open('?lang=fr'), async ({ page }) => {
      await page.locator('#calView').waitFor();
      const day = await page.evaluate(() => {
        const now = new Date();
        const y = now.getMonth() > 1 || (now.getMonth() === 1 && now.getDate() > 14) ? now.getFullYear() + 1
          : now.getFullYear();
        return { key: `${y}-02-14`, months: (y - now.getFullYear()) * 12 + 1 - now.getMonth() };
      });
      for (let i = 0; i < day.months; i++) await page.locator('#calNext').click();
      const cell = page.locator(`.cal-day[data-day="${day.key}"]`);
      expect(await cell.getAttribute('class')).toContain('holiday');
      expect(await cell.getAttribute('aria-label')).toContain('Saint-Valentin');
      await cell.click();
      expect(await page.locator('#calAgenda .cal-holiday').textContent()).toBe('FêteSaint-Valentin');
      await page.locator('#calHours').click();
      expect(await page.locator('#calAllDay .cal-holiday').textContent()).toBe('Saint-Valentin');
      expect(await page.locator('#calBackMonth').textContent()).toBe('Mois');
      await page.locator('#calBackMonth').click();
      await page.locator('#calToday').click();
    });
  }, 90000);

  it('grows into the planning screen, re-dates rows dropped on a day or a period with Undo, and shrinks back',
    async () => {
      await withPage(open(), async ({ page }) => {
        await page.locator('#calView').waitFor();
        const today = await dayOf(page, 0);
        await page.locator('#calPlan').click();
        const planning = page.locator('#planning');
        await planning.waitFor();
        expect(await page.evaluate(() => document.documentElement.classList.contains('planning-full'))).toBe(true);
        expect(await page.locator('#planDays .plan-day').count()).toBe(7);
        expect(await page.locator(`#planDays .plan-day[data-day="${today.key}"] .plan-row`).allTextContents())
          .toEqual([expect.stringContaining('dentist')]);
        const undated = page.locator('#planUndated .plan-row');
        await expect.poll(() => undated.allTextContents()).toEqual(expect.arrayContaining(
          [expect.stringContaining('call the plumber')]));

        // Onto a day of the planning: due that whole day.
        const plumber = idOf('call the plumber');
        const week = await page.evaluate(() => {
          const now = new Date();
          const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() + 6) % 7));
          return { start: monday.getTime(), end: new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + 7)
            .getTime() - 1 };
        });
        // A day of this week other than today, so the drop changes something.
        const other = await dayOf(page, (new Date(today.start).getDay() + 6) % 7 === 6 ? -1 : 1);
        await drag(page, await centre(page, '#planUndated .plan-row >> text=call the plumber'),
          await centre(page, `#planDays .plan-day[data-day="${other.key}"]`));
        await expect.poll(() => toast(page).textContent()).toMatch(/^Due: /);
        await expect.poll(() => item(plumber).when.due).toEqual({ type: 'fixed', start: other.start, end: other.end });
        await expect.poll(() => page.locator(`#planDays .plan-day[data-day="${other.key}"]`).textContent())
          .toContain('call the plumber');

        // Onto this week's period: planned for the week as a whole.
        await drag(page, await centre(page, `#planDays .plan-day[data-day="${other.key}"] .plan-row >> text=call the plumber`),
          await centre(page, '#planPeriods .plan-period[data-period="week"]'));
        await expect.poll(() => toast(page).textContent()).toBe('Planned: This week');
        await expect.poll(() => item(plumber).when.due).toEqual({ type: 'fixed', start: week.start, end: week.end,
          period: 'week' });
        await expect.poll(() => page.locator('#planPeriods .plan-period[data-period="week"] .plan-row').textContent())
          .toContain('call the plumber');
        await page.locator('#toastAct').click();
        await expect.poll(() => item(plumber).when.due).toEqual({ type: 'fixed', start: other.start, end: other.end });

        // Two weeks, and the span moves with its buttons.
        await page.locator('.plan-span[data-span="14"]').click();
        expect(await page.locator('#planDays .plan-day').count()).toBe(14);
        const range = await page.locator('#planRange').textContent();
        await page.locator('#planNext').click();
        expect(await page.locator('#planRange').textContent()).not.toBe(range);
        await page.locator('#planToday').click();
        expect(await page.locator('#planRange').textContent()).toBe(range);

        // Escape leaves it; the calendar toggle shrinks it back to the pane first.
        await page.keyboard.press('Escape');
        await expect.poll(() => planning.count()).toBe(0);
        expect(await page.evaluate(() => document.documentElement.classList.contains('planning-full'))).toBe(false);
        await page.locator('#calPlan').click();
        await planning.waitFor();
        await page.locator('#tgRight').click();
        await expect.poll(() => planning.count()).toBe(0);
        expect(await page.locator('#paneR').isVisible()).toBe(true);
        tool('update_item', { id: plumber, due: null });
      });
    }, 90000);

  it('lists the assistant’s and a shared calendar with when each was read, and a switch hides its events',
    async () => {
      await withPage(open(), async ({ page }) => {
        await page.locator('#calView').waitFor();
        const today = await dayOf(page, 0);
        const hour = 3600000;
        // The window begins with the day shown, so the 11:00 event lies in it
        // whatever the time of day the test runs at.
        const start = today.start;
        tool('replace_assistant_calendar', { start, end: start + 14 * 86400000, events: [
          { id: 'a1', title: 'Team sync', start: today.start + 11 * hour, end: today.start + 11.5 * hour }] });
        write('shared-calendar:fam', 'snapshot', { updated_at: Date.now() - 2 * hour,
          start: today.start - 86400000, end: today.start + 14 * 86400000, device: 'dev-z', shared: true,
          calendar: { id: 'fam', name: 'Family', source: 'apple', color: '#aa3355' },
          events: [{ id: 'f1', calendar: 'fam', title: 'Dinner at Mum’s', start: today.start + 19 * hour,
            end: today.start + 21 * hour }] });
        const ai = page.locator('#calList li[data-calendar="assistant-calendar"]');
        const fam = page.locator('#calList li[data-calendar="fam"]');
        await expect.poll(() => ai.locator('.cal-src-name').textContent(), { timeout: 10000 }).toBe('Assistant’s calendar');
        expect(await ai.locator('.cal-src-note').textContent()).toBe('Read this minute');
        await expect.poll(() => fam.locator('.cal-src-note').textContent()).toBe('Shared by another device, 2 hours ago');
        await page.locator('#calToday').click();
        const agenda = page.locator('#calAgenda');
        await expect.poll(() => agenda.locator('.cal-ev .cal-ttl').allTextContents())
          .toEqual(expect.arrayContaining(['Team sync', 'Dinner at Mum’s']));

        // The switch is a fact every device reads: the events leave the pane.
        await fam.locator('input.cal-on').uncheck();
        await expect.poll(() => agenda.locator('.cal-ev .cal-ttl').allTextContents()).not.toContain('Dinner at Mum’s');
        expect(lastFact('settings', 'calendar/apple/fam')).toBe(false);
        expect(await agenda.locator('.cal-ev .cal-ttl').allTextContents()).toContain('Team sync');
        await fam.locator('input.cal-on').check();
        await expect.poll(() => agenda.locator('.cal-ev .cal-ttl').allTextContents()).toContain('Dinner at Mum’s');
      });
    }, 90000);

  it('shows the week’s done items by list against the targets typed, and refuses one out of range', async () => {
    const garden = tool('create_list', { name: 'Garden' }).id as string;
    const weed = tool('create_item', { title: 'weed the beds', list: garden }).id as string;
    tool('mark_done', { id: weed });
    const bins = tool('create_item', { title: 'take out the bins' }).id as string;
    tool('mark_done', { id: bins });
    await withPage(open(), async ({ page }) => {
      const row = page.locator(`#balRows .bal-row[data-list="${garden}"]`);
      await expect.poll(() => row.locator('.bal-done').textContent(), { timeout: 10000 }).toBe('1 done · 50 %');
      expect(await page.locator('#balRows .bal-row[data-list=""] .bal-name').textContent()).toBe('No list');
      expect(await page.locator('#balPane .bal-sub').textContent()).toBe('2 things done in the last 7 days');

      await row.locator('.bal-target').fill('80');
      await row.locator('.bal-target').press('Enter');
      await expect.poll(() => lastFact(garden, 'balance_target')).toBe(80);
      await expect.poll(() => row.locator('.bal-gap').textContent()).toBe('30 % below target');

      await row.locator('.bal-target').fill('150');
      await row.locator('.bal-target').press('Enter');
      await expect.poll(() => toast(page).textContent()).toBe('Invalid value for “target”.');
      expect(lastFact(garden, 'balance_target')).toBe(80);
      await expect.poll(() => row.locator('.bal-target').inputValue()).toBe('80');
      // A field emptied keeps showing the target it cannot take away.
      await row.locator('.bal-target').fill('');
      await row.locator('.bal-target').press('Enter');
      expect(await row.locator('.bal-target').inputValue()).toBe('80');
      expect(lastFact(garden, 'balance_target')).toBe(80);

      // A frequency goal shows how far it is this period.
      tool('create_item', { title: 'stretch', frequency: { count: 3, interval: 1, unit: 'week', carry_over: false } });
      const goal = page.locator('#balGoals .bal-goal-row', { hasText: 'stretch' });
      await expect.poll(() => goal.locator('.bal-done').textContent(), { timeout: 10000 }).toMatch(/^0\/3 by /);
      expect(await page.locator('#balPane .bal-goals-title').textContent()).toBe('Goals this period');
    });
  }, 90000);

  it('keeps a target being typed, its focus and caret, when another writer’s facts draw the pane again', async () => {
    const errands = tool('create_list', { name: 'Errands' }).id as string;
    tool('mark_done', { id: tool('create_item', { title: 'post the parcel', list: errands }).id });
    await withPage(open(), async ({ page }) => {
      const row = page.locator(`#balRows .bal-row[data-list="${errands}"]`);
      await expect.poll(() => row.locator('.bal-done').textContent(), { timeout: 10000 }).toMatch(/^1 done /);
      const doneOutside = async (title: string, count: number) => {
        tool('mark_done', { id: tool('create_item', { title, list: errands }).id });
        await expect.poll(() => row.locator('.bal-done').textContent()).toMatch(new RegExp(`^${count} done `));
      };
      // The keyboard, not the field's locator: what is typed goes where the focus is.
      await row.locator('.bal-target').fill('4');
      await doneOutside('return the books', 2);
      await page.keyboard.type('0');
      await page.keyboard.press('Enter');
      await expect.poll(() => lastFact(errands, 'balance_target')).toBe(40);
      await expect.poll(() => row.locator('.bal-target').inputValue()).toBe('40');
      // Typed whole before the pane is drawn again, and only then Enter.
      await row.locator('.bal-target').fill('60');
      await doneOutside('water the plants', 3);
      await page.keyboard.press('Enter');
      await expect.poll(() => lastFact(errands, 'balance_target')).toBe(60);
      // Nothing half-typed was stored on the way.
      expect(factsOf(errands, 'balance_target')).toEqual([40, 60]);
    });
  }, 90000);
});
