// The item page's editors, the row menu with its snooze presets and the
// close dialog in Debian's chromium on a real data folder D, each click
// read back from D as another process sees it.
import { describe, expect, it } from 'vitest';
import { snoozeUntil } from '../src/ui/snooze';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { itemTitle, pop, rowOf, toast } from './page_parts';

const bench = pageOnFolder('orvane-items-');

const { run, entity: item, gone, idOf, create, write, participant } = folderCalls(() => bench);

const openPage = (query = '') => openDesktopPage(bench, query);

describe('snooze presets', () => {
  it.each([
    ['hour', new Date(2027, 0, 6, 22, 30), new Date(2027, 0, 6, 23, 30)],
    ['tomorrow', new Date(2027, 0, 6, 22, 30), new Date(2027, 0, 7, 8, 0)],
    // 3 January 2027 is a Sunday, the 4th a Monday.
    ['next_week', new Date(2027, 0, 3, 12, 0), new Date(2027, 0, 4, 8, 0)],
    ['next_week', new Date(2027, 0, 4, 7, 0), new Date(2027, 0, 11, 8, 0)],
    ['month', new Date(2027, 0, 31, 9, 0), new Date(2027, 1, 28, 8, 0)],
    ['month', new Date(2028, 0, 31, 9, 0), new Date(2028, 1, 29, 8, 0)],
    ['month', new Date(2027, 11, 15, 9, 0), new Date(2028, 0, 15, 8, 0)],
  ] as const)('%s from %s', (preset, now, want) => expect(snoozeUntil(preset, now).getTime()).toBe(want.getTime()));
});

describe('the row menu, the close dialog and the item page\'s editors on a real folder', () => {
  it('changes priority, snoozes with Undo, moves, deletes after asking, and closes open work as chosen', async () => {
    run('orvane-runner', 'add', 'buy milk');
    run('orvane-runner', 'add', 'call the plumber');
    participant('p-ana', 'Ana', 'human');
    const garden = create('project', { title: 'Garden' });
    const pack = create('task', { title: 'pack the boxes' });
    const tape = create('task', { title: 'buy tape' });
    write(tape, 'parent', pack);
    const milk = idOf('buy milk');
    const plumber = idOf('call the plumber');
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      await rowOf(page, 'buy milk').waitFor();
      const menu = async (title: string) => {
        await rowOf(page, title).locator('.more').click();
        await pop(page).waitFor();
      };

      // Priority: High, then High again clears it.
      await menu('buy milk');
      expect(await pop(page).locator('.rm-entry').allTextContents()).toEqual(['Copy the identifier', 'Copy the link',
        'Move to ›', 'Assign to ›', 'Snooze ›', 'Date ›', 'Urgent', 'High', 'Medium', 'Low', 'Status ›', 'Delete']);
      await pop(page).locator('[data-act="prio:high"]').click();
      await expect.poll(() => item(milk).priority).toBe('high');
      await pop(page).waitFor({ state: 'detached' });
      await menu('buy milk');
      expect(await pop(page).locator('[data-act="prio:high"]').getAttribute('aria-current')).toBe('true');
      await pop(page).locator('[data-act="prio:high"]').click();
      await expect.poll(() => item(milk).priority).toBe(null);
      // The folder holds it before the page has its answer and closes the menu;
      // a click on ⋯ while it still shows would close it.
      await pop(page).waitFor({ state: 'detached' });

      // The same key again closes it; Escape closes it too.
      await menu('buy milk');
      await rowOf(page, 'buy milk').locator('.more').click();
      await pop(page).waitFor({ state: 'detached' });
      await menu('buy milk');
      await page.keyboard.press('Escape');
      await pop(page).waitFor({ state: 'detached' });

      // Snooze until tomorrow 8:00 with Undo, which wakes it.
      await menu('buy milk');
      await pop(page).locator('[data-act="sub:snooze"]').click();
      expect(await pop(page).locator('.rm-entry').count()).toBe(6);
      const before = Date.now();
      await pop(page).locator('[data-act="snz:tomorrow"]').click();
      await expect.poll(() => item(milk).snooze?.until).toBe(snoozeUntil('tomorrow', new Date(before)).getTime());
      await expect.poll(() => toast(page).textContent()).toMatch(/^Snoozed until /);
      await page.locator('#toastAct').click();
      await expect.poll(() => item(milk).snooze).toBe(null);

      // Assign to Ana, then complete it from the status submenu, with Undo.
      await menu('buy milk');
      await pop(page).locator('[data-act="sub:assign"]').click();
      expect(await pop(page).locator('.rm-entry, .rm-head').allTextContents()).toEqual(['‹ Back', 'Nobody ✓', 'People', 'Ana']);
      await pop(page).locator('[data-act="who:p-ana"]').click();
      await expect.poll(() => item(milk).assignee).toBe('p-ana');
      await pop(page).waitFor({ state: 'detached' });
      await menu('buy milk');
      await pop(page).locator('[data-act="sub:status"]').click();
      await pop(page).locator('[data-act="st:done"]').click();
      await expect.poll(() => item(milk).status).toBe('done');
      await expect.poll(() => toast(page).textContent()).toBe('Done');
      await page.locator('#toastAct').click();
      await expect.poll(() => item(milk).status).toBe('ready');

      // Move to: the search hides what does not match, headings with it.
      await menu('buy milk');
      await pop(page).locator('[data-act="sub:move"]').click();
      await pop(page).locator('.rm-search').pressSequentially('GÁRD');
      await expect.poll(() => pop(page).locator('.rm-entry, .rm-head').allTextContents())
        .toEqual(['‹ Back', 'Projects', 'Garden']);
      await pop(page).locator(`[data-act="proj:${garden}"]`).click();
      await expect.poll(() => item(milk).projects).toEqual([garden]);
      await expect.poll(() => toast(page).textContent()).toBe('Moved to Garden');

      // Delete asks first; Cancel keeps it.
      await menu('call the plumber');
      await pop(page).locator('[data-act="delete"]').click();
      const ask = page.locator('dialog.confirm');
      expect(await ask.locator('h2').textContent()).toBe('Delete « call the plumber »?');
      await ask.locator('button', { hasText: 'Cancel' }).click();
      expect(item(plumber).deleted).toBe(false);
      await menu('call the plumber');
      await pop(page).locator('[data-act="delete"]').click();
      await page.locator('dialog.confirm button.danger').click();
      await expect.poll(() => gone(plumber)).toBe(true);
      await rowOf(page, 'call the plumber').waitFor({ state: 'detached' });

      // Checking an item with an open child asks; Cancel leaves it open,
      // "Complete everything" closes it with its child.
      await rowOf(page, 'pack the boxes').locator('.check').click();
      const close = page.locator('#closeDialog');
      expect(await close.locator('.close-children li').allTextContents()).toEqual([`${item(tape).short_id} buy tape`]);
      await close.locator('button', { hasText: 'Cancel' }).click();
      await close.waitFor({ state: 'detached' });
      expect(item(pack).status).toBe('ready');
      await rowOf(page, 'pack the boxes').locator('.check').click();
      await close.locator('button', { hasText: 'Complete everything' }).click();
      await expect.poll(() => item(pack).status).toBe('done');
      expect(item(tape).status).toBe('done');
      await expect.poll(() => toast(page).textContent()).toBe('Done, with all its open work');
    });
  }, 60000);

  it('edits tags, duration and alerts on the item page and copies all of it as Markdown', async () => {
    const task = create('task', { title: 'mow the lawn', description: 'front and back' });
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      await rowOf(page, 'mow the lawn').click();
      await page.locator('#dvFields').waitFor();

      // Tags: a leading "#" is dropped, an existing tag and a blank add nothing, a comma takes the text.
      const tag = page.locator('#edTag');
      await tag.fill('#garden');
      await tag.press('Enter');
      await expect.poll(() => item(task).tags).toEqual(['garden']);
      await page.locator('#edTag').fill('garden');
      await page.locator('#edTag').press('Enter');
      await page.locator('#edTag').fill('   ');
      await page.locator('#edTag').press('Enter');
      await page.locator('#edTag').pressSequentially('weekly,');
      await expect.poll(() => item(task).tags).toEqual(['garden', 'weekly']);
      await page.locator('[data-field="tags"] .chip-x[aria-label="Remove weekly"]').click();
      await expect.poll(() => item(task).tags).toEqual(['garden']);

      // Duration: a choice stores it, the same one again clears it.
      const hour = page.locator('[data-field="dur"] [data-min="60"]');
      expect(await page.locator('[data-field="dur"] button').allTextContents())
        .toEqual(['≈ 15 min', '≈ 30 min', '≈ 1 h', '≈ 2 h', '≈ half a day', '≈ a day']);
      await hour.click();
      await expect.poll(() => item(task).estimated_minutes).toBe(60);
      await page.locator('[data-field="dur"] [data-min="60"][aria-pressed="true"]').click();
      await expect.poll(() => item(task).estimated_minutes).toBe(null);
      await page.locator('[data-field="dur"] [data-min="120"]').click();
      await expect.poll(() => item(task).estimated_minutes).toBe(120);

      // Alerts wait for a due time; once the runner's side gives one, 1440 reads "1 day before".
      expect(await page.locator('[data-field="alerts"] .hint').textContent()).toBe('Give it a due time first.');
      expect(await page.locator('[data-field="alerts"] [data-min="30"]').isDisabled()).toBe(true);
      const due = new Date(Date.now() + 3 * 86_400_000);
      due.setHours(10, 0, 0, 0);
      write(task, 'due', { type: 'fixed', start: due.getTime(), end: due.getTime() });
      const day = page.locator('[data-field="alerts"] [data-min="1440"]');
      await expect.poll(() => day.isDisabled(), { timeout: 8000 }).toBe(false);
      expect(await day.textContent()).toBe('1 day before');
      await day.click();
      await expect.poll(() => (item(task).alerts as { offset_min: number }[]).map((a) => a.offset_min)).toEqual([1440]);
      await page.locator('[data-field="alerts"] [data-min="0"]').click();
      await expect.poll(() => (item(task).alerts as unknown[]).length).toBe(2);
      await page.locator('[data-field="alerts"] .next').waitFor();

      // A typed snooze time that cannot be read says so and stores nothing.
      await page.locator('#edSnoozeSet').click();
      expect(await page.locator('[data-field="snooze"] .error').isVisible()).toBe(true);
      expect(item(task).snooze).toBe(null);

      await page.locator('#dvMore').click();
      expect(await pop(page).locator('.rm-entry').allTextContents()).toEqual(['Copy the identifier', 'Copy the link',
        'Copy as Markdown', 'Snooze…', 'Delete the item']);
      await pop(page).locator('[data-act="copyMd"]').click();
      await expect.poll(() => toast(page).textContent()).toBe('Copied as Markdown');
      const md = await page.evaluate(() => navigator.clipboard.readText());
      const lines = md.split('\n');
      expect(lines[0]).toBe(`# ${item(task).short_id} — mow the lawn`);
      expect(lines).toContain('- **Alerts:** At the time, 1 day before');
      expect(lines).toContain('- **Duration:** ≈ 2 h');
      expect(lines).toContain('- **Tags:** #garden');
      expect(lines.some((l) => l.startsWith('- **Due:** '))).toBe(true);
      expect(lines).toContain('## Timeline');
      expect(lines.filter((l) => / — \*\*Ana\*\* /.test(l)).length).toBeGreaterThan(3);
      expect(md.endsWith('\n')).toBe(true);
    });
  }, 60000);

  it('links items through the picker: the last opened first, loops and links already made disabled', async () => {
    const paint = create('task', { title: 'paint the fence' });
    const sand = create('task', { title: 'sand the fence' });
    const prime = create('task', { title: 'prime the fence' });
    write(prime, `blocked_by/${paint}`, true);
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      await rowOf(page, 'sand the fence').click();
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('sand the fence');
      await rowOf(page, 'paint the fence').click();
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('paint the fence');
      await page.locator('[data-link="blocked_by"]').click();
      const picker = page.locator('#picker');
      expect(await picker.locator('h2').textContent()).toBe(`${item(paint).short_id} is blocked by…`);
      expect(await page.locator('#pkHint').textContent()).toBe('Recent items');
      const cands = picker.locator('.pk-cand');
      expect(await cands.first().getAttribute('data-id')).toBe(sand);
      expect(await cands.evaluateAll((b) => b.map((x) => x.getAttribute('data-id')))).not.toContain(paint);
      const loop = picker.locator(`.pk-cand[data-id="${prime}"]`);
      expect(await loop.isDisabled()).toBe(true);
      expect(await loop.locator('.pk-why').textContent()).toBe(' would close a loop');
      await page.locator('#pkQ').fill('PRÏME');
      expect(await cands.count()).toBe(1);
      expect(await page.locator('#pkHint').isHidden()).toBe(true);
      await page.locator('#pkQ').fill('no such thing');
      expect(await picker.locator('li.empty').textContent()).toBe('No results');
      await page.locator('#pkQ').fill('sand');
      await picker.locator(`.pk-cand[data-id="${sand}"]`).click();
      await expect.poll(() => item(paint).relations.blocked_by).toEqual([sand]);
      await expect.poll(() => toast(page).textContent()).toBe(`Link added: ${item(sand).short_id}`);
      await page.locator('[data-link="blocked_by"]').click();
      expect(await picker.locator(`.pk-cand[data-id="${sand}"] .pk-why`).textContent()).toBe(' already linked');
      // Escape from a candidate closes the picker and leaves the item open.
      await picker.locator('.pk-cand:not([disabled])').first().focus();
      await page.keyboard.press('Escape');
      await page.locator('#pkBack').waitFor({ state: 'detached' });
      expect(await page.locator('#dvTitle').inputValue()).toBe('paint the fence');
    });
  }, 60000);

  it('edits a project\'s colour, prefix and repository; a bad Sentry project is refused with nothing stored', async () => {
    const orchard = create('project', { title: 'Orchard' });
    const short = item(orchard).short_id as string;
    await withPage(openPage(`?item=${short}`), async ({ page }) => {
      await expect.poll(() => itemTitle(page)).toBe('Orchard');
      expect(await page.locator('[data-field="dur"]').count()).toBe(0);
      await page.locator('[data-color="#30a46c"]').click();
      await expect.poll(() => item(orchard).color).toBe('#30a46c');
      await page.locator('[data-color="auto"]').click();
      await expect.poll(() => item(orchard).color).toBe(null);
      await page.locator('#ed_prefix').fill('or');
      await page.locator('#ed_prefix').press('Enter');
      await expect.poll(() => item(orchard).prefix).toBe('OR');
      await expect.poll(() => page.locator('#ed_prefix').inputValue()).toBe('OR');
      await expect.poll(() => page.locator('[data-hint="prefix"]').textContent())
        .toBe(`Current identifier: ${item(orchard).short_id}`);
      await page.locator('#ed_github_repo').fill('ana/app');
      await page.locator('#ed_github_repo').press('Enter');
      await expect.poll(() => item(orchard).github_repo).toBe('ana/app');
      await page.locator('#ed_sentry_project').fill('no slash');
      await page.locator('#ed_sentry_project').press('Enter');
      await expect.poll(() => toast(page).textContent()).toMatch(/\S/);
      expect(item(orchard).sentry_project).toBe(null);
      // The refused text stays in the field for the person to mend.
      expect(await page.locator('#ed_sentry_project').inputValue()).toBe('no slash');
    });
  }, 60000);

  it('changes the type, sets and clears the due date, and repeats with counts held to their ranges', async () => {
    const roses = create('task', { title: 'water the roses' });
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      await rowOf(page, 'water the roses').click();
      await page.locator('#dvFields').waitFor();

      // Type: a ticket and back, the status buttons following the type.
      await page.locator('#edType').selectOption('ticket');
      await expect.poll(() => item(roses).type).toBe('ticket');
      await expect.poll(() => page.locator('#edType').inputValue()).toBe('ticket');
      await page.locator('#edType').selectOption('task');
      await expect.poll(() => item(roses).type).toBe('task');

      // Due: a day alone is the whole day; with a time, that instant; clearing removes it.
      const day = new Date(2027, 2, 10).getTime();
      await page.locator('#edDueDate').fill('2027-03-10');
      await expect.poll(() => item(roses).when.due).toEqual({ type: 'fixed', start: day, end: day + 86_400_000 - 1 });
      await page.locator('#edDueTime').fill('09:30');
      const nine = new Date(2027, 2, 10, 9, 30).getTime();
      await expect.poll(() => item(roses).when.due).toEqual({ type: 'fixed', start: nine, end: nine });
      await page.locator('#edDueClear').click();
      await expect.poll(() => item(roses).when.due).toBe(null);

      // Repeat: the presets; an item without a due time gets today first.
      expect(await page.locator('[data-field="rec"] [data-rec]').allTextContents()).toEqual(['None', 'Every day',
        'Every week', 'Every month', 'Every year', 'Every year, on an event (link an event first)']);
      expect(await page.locator('[data-rec="event"]').isDisabled()).toBe(true);
      await page.locator('[data-rec="week"]').click();
      await expect.poll(() => item(roses).recurrence)
        .toEqual({ interval: 1, unit: 'week', base: 'due', end: { type: 'never' } });
      const today = new Date();
      const start = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
      expect(item(roses).when.due).toEqual({ type: 'fixed', start, end: start + 86_400_000 - 1 });
      await page.locator('[data-rec="week"][aria-pressed="true"]').waitFor();

      // A custom interval: 0 and text count as 1, above 99 as 99.
      for (const [typed, want] of [['3', 3], ['0', 1], ['7', 7], ['abc', 1], ['150', 99]] as const) {
        await page.locator('#edRecN').fill(typed);
        await page.locator('#edRecN').press('Enter');
        await expect.poll(() => item(roses).recurrence.interval).toBe(want);
        await expect.poll(() => page.locator('#edRecN').inputValue()).toBe(String(want));
        // Redrawn once the write is answered: the next count goes to the new field.
        await expect.poll(() => page.locator('[data-rec="week"]').getAttribute('aria-pressed')).toBe(String(want === 1));
      }
      await page.locator('#edRecUnit').selectOption('month');
      await expect.poll(() => item(roses).recurrence).toEqual({ interval: 99, unit: 'month', base: 'due', end: { type: 'never' } });

      // From completion, then an end after 10 times by default, 5000 held to 999, and until a day.
      await page.locator('#edRecBase').check();
      await expect.poll(() => item(roses).recurrence.base).toBe('completion');
      await page.locator('#edRecEnd').selectOption('after_n');
      await expect.poll(() => item(roses).recurrence.end).toEqual({ type: 'after_n', n: 10 });
      await page.locator('#edRecCount').fill('5000');
      await page.locator('#edRecCount').press('Enter');
      await expect.poll(() => item(roses).recurrence.end).toEqual({ type: 'after_n', n: 999 });
      await page.locator('#edRecEnd').selectOption('until');
      const month = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 31).getTime() - 1;
      await expect.poll(() => item(roses).recurrence.end).toEqual({ type: 'until', date: month });
      await page.locator('#edRecUntil').fill('2027-06-30');
      await expect.poll(() => item(roses).recurrence.end).toEqual({ type: 'until', date: new Date(2027, 6, 1).getTime() - 1 });
      expect(item(roses).recurrence.base).toBe('completion');

      // Hours on a due day without a clock time say so; None clears the rule.
      await page.locator('#edRecUnit').selectOption('hour');
      await expect.poll(() => item(roses).recurrence.unit).toBe('hour');
      expect(await page.locator('[data-hint="subDaily"]').textContent())
        .toBe('A repeat in minutes or hours needs a due time with a clock time.');
      await page.locator('[data-rec="none"]').click();
      await expect.poll(() => item(roses).recurrence).toBe(null);

      // A frequency goal once the rule is gone: set, counts held to 1..99, changes stored at once, cleared.
      await page.locator('#edFreqCount').fill('0');
      await page.locator('#edFreqN').fill('abc');
      await page.locator('#edFreqSet').click();
      await expect.poll(() => item(roses).frequency).toMatchObject({ count: 1, interval: 1, unit: 'week', carry_over: false });
      await expect.poll(() => page.locator('[data-hint="goal"]').textContent()).toMatch(/^0\/1 \(.+ – .+\)$/);
      await page.locator('#edFreqCount').fill('500');
      await page.locator('#edFreqCount').press('Enter');
      await expect.poll(() => item(roses).frequency?.count).toBe(99);
      await page.locator('#edFreqCarry').check();
      await expect.poll(() => item(roses).frequency?.carry_over).toBe(true);
      expect(await page.locator('[data-field="rec"] [data-rec]').count()).toBe(6);
      await page.locator('#edFreqClear').click();
      await expect.poll(() => item(roses).frequency).toBe(null);
    });
  }, 60000);

  it('sets availability by a date, before the due time or after an event, and repeats yearly on that event', async () => {
    const due = new Date(Date.now() + 5 * 86_400_000);
    due.setHours(10, 0, 0, 0);
    const card = create('task', { title: 'send the card' });
    write(card, 'due', { type: 'fixed', start: due.getTime(), end: due.getTime() });
    write('ev-birthday', 'kind', 'event');
    write('ev-birthday', 'name', 'Ana\'s birthday');
    await withPage(openPage(), async ({ page }) => {
      const avail = () => item(card).when.available;
      await page.locator('[data-sel="list:inbox"]').click();
      await rowOf(page, 'send the card').click();
      await page.locator('#dvFields').waitFor();
      expect(await page.locator('[data-field="avail"] [data-tab]').allTextContents())
        .toEqual(['A date', 'Before the due time', 'After an event']);

      // A date is that day at midnight; emptying it clears.
      await page.locator('#edAvailDate').fill('2027-03-01');
      const first = new Date(2027, 2, 1).getTime();
      await expect.poll(avail).toEqual({ type: 'fixed', start: first, end: first });
      await page.locator('#edAvailDate').fill('');
      await expect.poll(avail).toBe(null);

      // Before the due time: a positive count follows the due time; 0 clears.
      await page.locator('[data-tab="due"]').click();
      await page.locator('#edAvailN').fill('2');
      await page.locator('#edAvailN').press('Enter');
      await expect.poll(avail).toMatchObject({ type: 'reference', item: card, output: 'due', offset_ms: -2 * 86_400_000 });
      await page.locator('#edAvailUnit').selectOption('hour');
      await expect.poll(() => avail()?.offset_ms).toBe(-2 * 3_600_000);
      expect(await page.locator('#edAvailN').inputValue()).toBe('2');
      await page.locator('#edAvailN').fill('0');
      await page.locator('#edAvailN').press('Enter');
      await expect.poll(avail).toBe(null);

      // After an event: the wait is on it, and the yearly event preset opens up.
      expect(await page.locator('[data-rec="event"]').isDisabled()).toBe(true);
      await page.locator('[data-tab="event"]').click();
      await page.locator('[data-event="ev-birthday"]').click();
      await expect.poll(() => (item(card).waiting_for as { event: string }[]).map((w) => w.event)).toEqual(['ev-birthday']);
      const yearly = page.locator('[data-rec="event"]');
      await expect.poll(() => yearly.isDisabled()).toBe(false);
      expect(await yearly.textContent()).toBe('Every year, on the linked event');
      await yearly.click();
      await expect.poll(() => item(card).recurrence).toEqual({ interval: 1, unit: 'year', base: 'due', end: { type: 'never' } });
      await page.locator('[data-event="ev-birthday"][aria-pressed="true"]').click();
      await expect.poll(() => (item(card).waiting_for as unknown[]).length).toBe(0);

      // "Available now" clears a set time.
      await page.locator('[data-tab="date"]').click();
      await page.locator('#edAvailDate').fill('2027-03-01');
      await expect.poll(() => avail()?.start).toBe(first);
      await page.locator('#edAvailNow').click();
      await expect.poll(avail).toBe(null);
    });
  }, 60000);

  it('assigns from the avatar\'s menu: a participant, anyone of a type, an archived holder still listed', async () => {
    const hedge = create('task', { title: 'trim the hedge' });
    const people: [string, Record<string, unknown>][] = [
      ['p-ana', { kind: 'participant', name: 'Ana', type: 'human' }],
      ['p-bo', { kind: 'participant', name: 'Bo', type: 'human', archived: true }],
      ['p-scribe', { kind: 'participant', name: 'Scribe', type: 'agent' }],
    ];
    for (const [id, attrs] of people) {
      for (const [k, v] of Object.entries(attrs)) write(id, k, v);
    }
    const { context, page, errors } = await openPage();
    const entries = () => pop(page).locator('.rm-entry').allTextContents();
    const choose = async (act: string) => {
      await page.locator('#dvWho').click();
      await pop(page).waitFor();
      await pop(page).locator(`[data-act="${act}"]`).click();
      await pop(page).waitFor({ state: 'detached' });
    };
    try {
      await page.locator('[data-sel="list:inbox"]').click();
      await rowOf(page, 'trim the hedge').click();
      await page.locator('#dvWho').waitFor();
      expect(await page.locator('#dvWho').getAttribute('aria-label')).toBe('Assigned to: any person');
      await page.locator('#dvWho').click();
      expect(await entries()).toEqual(['any person ✓', 'Ana', 'any agent', 'Scribe']);
      await pop(page).locator('[data-act="who:p-scribe"]').click();
      await expect.poll(() => item(hedge).assignee).toBe('p-scribe');
      expect(item(hedge).executor).toEqual({ type: 'agent' });
      await expect.poll(() => page.locator('#dvWho').getAttribute('aria-label')).toBe('Assigned to: Scribe');

      // Anyone of the agents: no assignee, the executor kept.
      await choose('any:agent');
      await expect.poll(() => item(hedge).assignee).toBe(null);
      expect(item(hedge).executor).toEqual({ type: 'agent' });
      await choose('any:human');
      await expect.poll(() => item(hedge).executor).toEqual({ type: 'human' });
      expect(item(hedge).assignee).toBe(null);

      // Bo is archived: listed only while holding the item.
      write(hedge, 'assignee', 'p-bo');
      await expect.poll(() => page.locator('#dvWho').getAttribute('aria-label'), { timeout: 8000 }).toBe('Assigned to: Bo');
      await page.locator('#dvWho').click();
      expect(await entries()).toEqual(['any person', 'Ana', 'Bo ✓', 'any agent', 'Scribe']);
      // The current assignee again only closes the menu.
      await pop(page).locator('[data-act="who:p-bo"]').click();
      await pop(page).waitFor({ state: 'detached' });
      expect(item(hedge).assignee).toBe('p-bo');
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  }, 60000);

  it('archives a ticket from the page\'s menu, notes it, and restores it', async () => {
    const leak = create('ticket', { title: 'fix the leak' });
    await withPage(openPage(`?item=${item(leak).short_id}`), async ({ page }) => {
      await expect.poll(() => itemTitle(page)).toBe('fix the leak');
      await page.locator('#dvMore').click();
      await pop(page).locator('[data-act="archive"]').click();
      await expect.poll(() => item(leak).archived).toBe(true);
      await expect.poll(() => page.locator('#dvArchived').textContent().catch(() => '')).toBe('This item is archived.');
      await page.locator('#dvMore').click();
      expect(await pop(page).locator('[data-act="archive"]').count()).toBe(0);
      await pop(page).locator('[data-act="restore"]', { hasText: 'Restore' }).click();
      await expect.poll(() => item(leak).archived).toBe(false);
      await page.locator('#dvArchived').waitFor({ state: 'detached' });
    });
  }, 60000);

  it('shows the row menu and the close dialog in French with ?lang=fr', async () => {
    const tidy = create('task', { title: 'ranger' });
    const cellar = create('task', { title: 'la cave' });
    write(cellar, 'parent', tidy);
    const { context, page } = await openPage('?lang=fr');
    try {
      await page.locator('[data-sel="list:inbox"]').click();
      await rowOf(page, 'ranger').locator('.more').click();
      await pop(page).locator('[data-act="sub:snooze"]').click();
      expect((await pop(page).locator('.rm-entry').allTextContents()).map((t) => t.split(' ')[0]))
        .toEqual(['‹', 'Dans', 'Demain', 'La', 'Dans', 'Autre']);
      await page.keyboard.press('Escape');
      await rowOf(page, 'ranger').locator('.check').click();
      expect(await page.locator('#closeDialog h2').textContent()).toBe('Travail encore ouvert');
      expect(await page.locator('#closeDialog .close-children p').textContent()).toBe('Éléments enfants ouverts :');
      await page.locator('#closeDialog button', { hasText: 'Fermer quand même' }).click();
      await expect.poll(() => item(tidy).status).toBe('done');
      expect(item(cellar).status).toBe('ready');
      await rowOf(page, 'la cave').click();
      await page.locator('#dvFields').waitFor();
      expect(await page.locator('[data-field="rec"] [data-rec]').allTextContents()).toEqual(['Aucune', 'Tous les jours',
        'Toutes les semaines', 'Tous les mois', 'Tous les ans', 'Tous les ans, à un événement (lier d’abord un événement)']);
      expect(await page.locator('[data-field="avail"] [data-tab]').allTextContents())
        .toEqual(['Une date', 'Avant l’échéance', 'Après un événement']);
      expect(await page.locator('#dvWho').getAttribute('aria-label')).toBe('Assigné à : n’importe quelle personne');
    } finally {
      await context.close();
    }
  }, 60000);
});
