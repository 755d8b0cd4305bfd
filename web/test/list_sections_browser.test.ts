// The centre list's sections, rows and filter bar in Debian's chromium on a
// real data folder D: items written by the runner's tools, each click read
// back from D as another process sees it.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { pop, rowOf, sortChip } from './page_parts';

const bench = pageOnFolder('orvane-lists-');

const { probe, appTool: tool, entity: item, gone, write, participant } = folderCalls(() => bench);
const views = () => tool('list_views', {}).views as
  { id: string; name: string; filter: Record<string, unknown>; sort: string; protocol: string | null }[];
const sections = (page: Page) => page.locator('#taskList section.sec').evaluateAll((ss) =>
  ss.map((s) => [s.getAttribute('data-sec'), s.querySelector('h3')?.firstElementChild?.textContent,
    [...s.querySelectorAll(':scope > ul > li .ttl')].map((t) => t.textContent)]));

const DAY = 86_400_000;
const dayAt = (offset: number) => {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() + offset);
  return d.getTime();
};
const wholeDay = (offset: number) => ({ type: 'fixed', start: dayAt(offset), end: dayAt(offset) + DAY - 1 });

const openPage = (width = 1400) => openDesktopPage(bench, '', { width, height: 900 });

describe('the list\'s sections and rows on a real folder', () => {
  let ids: Record<string, string>;

  beforeAll(() => {
    participant('p-ana', 'Ana', 'human');
    const make = (title: string, more: Record<string, unknown> = {}) => (tool('create_item', { title, ...more }) as { id: string }).id;
    ids = {
      yesterday: make('water the ferns', { due: wholeDay(-1), priority: 'urgent' }),
      old: make('file the taxes', { due: wholeDay(-15) }),
      today: make('buy bread', { due: wholeDay(0) }),
      week: make('call grandma', { due: wholeDay(7) }),
      month: make('book the dentist', { due: wholeDay(8) }),
      later: make('renew the passport', { due: wholeDay(31) }),
      none: make('read a book'),
      busy: make('paint the fence'),
      stretch: make('stretch', { frequency: { count: 3, interval: 1, unit: 'week', carry_over: false },
        estimated_minutes: 90 }),
    };
    tool('set_status', { id: ids.busy, status: 'in_progress' });
    probe('tool', bench.D, '--as', 'p-ana', 'comment', JSON.stringify({ id: ids.none, text: 'a good one' }));
  });

  it('cuts all items into due buckets, keeps a completed row in its place, and copies a section\'s ids', async () => {
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="items:all"]').click();
      await rowOf(page, 'water the ferns').waitFor();
      expect(await sections(page)).toEqual([
        ['prog', 'In progress', ['paint the fence']],
        ['over', 'Overdue', ['file the taxes', 'water the ferns']],
        ['today', 'Today', ['buy bread']],
        ['w', 'Next 7 days', ['call grandma']],
        ['m', 'Next 30 days', ['book the dentist']],
        ['later', 'Later', ['renew the passport']],
        ['nodate', 'No due date', ['read a book', 'stretch']],
      ]);
      expect(await page.locator('#subtitle').textContent()).toBe('2 overdue');
      const ferns = rowOf(page, 'water the ferns');
      expect(await ferns.getAttribute('class')).toContain('over');
      expect(await ferns.locator('.facts .fact').allTextContents()).toEqual(['Urgent', '1 day ago', 'Inbox']);
      // Fifteen days back reads as its date, not as days ago.
      expect(await rowOf(page, 'file the taxes').locator('.fact.due').textContent()).not.toMatch(/ago/);
      expect(await rowOf(page, 'paint the fence').locator('.fact.prog').textContent()).toBe('In progress');
      expect(await rowOf(page, 'read a book').locator('.fact.comments').textContent()).toBe('💬 1');
      expect(await rowOf(page, 'stretch').locator('.fact.goal').textContent()).toMatch(/^0\/3 \(.+ – .+\)$/);
      expect(await rowOf(page, 'stretch').locator('.fact.estimate').textContent()).toBe('≈ 1 h 30');
      expect(await page.locator('#fCount').textContent()).toBe('9 items');
      expect(await page.locator('#fbar .all-open').textContent()).toBe('Everything open');

      // Completing keeps the row in Today, marked done, until another entry is chosen;
      // then it is gone, as all items shows open ones.
      await rowOf(page, 'buy bread').locator('.check').click();
      await expect.poll(() => item(ids.today).status).toBe('done');
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Done');
      const kept = page.locator('section[data-sec="today"] li.row', { hasText: 'buy bread' });
      await expect.poll(() => kept.getAttribute('class')).toContain('done');
      await page.locator('[data-sel="list:inbox"]').click();
      await page.locator('[data-sel="items:all"]').click();
      await page.locator('section[data-sec="today"]').waitFor({ state: 'detached' });
      expect(await rowOf(page, 'buy bread').count()).toBe(0);

      // The count of a section copies its short ids, one per line.
      await page.locator('section[data-sec="over"] .sec-count').click();
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('2 identifiers copied');
      const shorts = [ids.old, ids.yesterday].map((id) => item(id).short_id);
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(shorts.join('\n'));

      // Due, latest first.
      await sortChip(page, 'sort:due_desc');
      expect((await sections(page)).map((s) => s[0])).toEqual(['prog', 'later', 'm', 'w', 'over', 'nodate']);
      expect(await page.locator('#fbar .modified').textContent()).toBe('modified, not saved');
      await sortChip(page, 'sort:due');
      expect(await page.locator('#fbar .modified').count()).toBe(0);
    });
  }, 60000);

  it('filters by chips with counts, sorts by status with folds, and saves, renames and deletes a view', async () => {
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="items:all"]').click();
      await rowOf(page, 'water the ferns').waitFor();

      // The priority chip: each option with its count; Urgent alone leaves one row.
      await page.locator('#fbar [data-chip="prio"] .chip-open').click();
      expect(await pop(page).locator('.pop-opt').evaluateAll((os) => os.map((o) => o.textContent)))
        .toEqual(['Urgent1', 'High0', 'Medium0', 'Low0']);
      await pop(page).locator('[data-act="prio:urgent"]').click();
      await expect.poll(() => page.locator('#taskList li.row .ttl').allTextContents()).toEqual(['water the ferns']);
      expect(await pop(page).locator('[data-act="prio:urgent"]').getAttribute('aria-pressed')).toBe('true');
      await page.keyboard.press('Escape');
      expect(await page.locator('#fbar [data-chip="prio"] .chip-value').textContent()).toBe('Urgent');
      expect(await page.locator('#fbar .modified').count()).toBe(1);

      // Saved as a new view: stored in D with its filter and sort, then shown.
      await page.locator('#fSave').click();
      expect(await pop(page).locator('.view-summary').textContent()).toBe('Priority: Urgent');
      await pop(page).locator('.view-name').fill('Hot\u0007stuff');
      await pop(page).locator('[data-act="save:new"]').click();
      await expect.poll(() => views().map((v) => [v.name, v.filter.priorities, v.sort]))
        .toEqual([['Hot stuff', ['urgent'], 'due']]);
      const view = views()[0];
      await expect.poll(() => page.locator('#title').textContent()).toBe('Hot stuff');
      expect(await page.locator('#fbar .modified').count()).toBe(0);

      // The view changed, then saved onto itself.
      await sortChip(page, 'sort:title');
      expect((await sections(page))[0].slice(0, 2)).toEqual(['title', 'A to Z']);
      await page.locator('#fSave').click();
      await pop(page).locator('[data-act="save:view"]').click();
      await expect.poll(() => views()[0].sort).toBe('title');
      await expect.poll(() => page.locator('#fbar .modified').count()).toBe(0);

      // Rename: a blank name stores nothing, a new one is stored.
      await page.locator('#fRename').click();
      await pop(page).locator('.view-name').fill('   ');
      await pop(page).locator('[data-act="rename"]').click();
      await page.locator('#fRename').click();
      await pop(page).locator('.view-name').fill('Fires');
      await pop(page).locator('[data-act="rename"]').click();
      await expect.poll(() => views()[0].name).toBe('Fires');

      // Deleting asks, then shows all items.
      await page.locator('#fDelete').click();
      await page.locator('dialog.confirm', { hasText: 'Delete the view « Fires »?' }).waitFor();
      await page.locator('dialog.confirm button[value=yes]').click();
      await expect.poll(() => views().map((v) => v.id)).not.toContain(view.id);
      await expect.poll(() => page.locator('#title').textContent()).toBe('Items');

      // By status: one section per status, in group order; a fold is kept in the panels.
      await sortChip(page, 'sort:from_right');
      expect((await sections(page)).map((s) => s[1])).toEqual(['Ready', 'In progress']);
      await page.locator('section[data-sec="status:ready"] .sec-toggle').click();
      await expect.poll(() => page.locator('section[data-sec="status:ready"] li.row').count()).toBe(0);
      expect(await page.evaluate(() => localStorage.getItem('orvane-panels:folded_statuses'))).toBe('["items|ready"]');
      await page.locator('section[data-sec="status:ready"] .sec-toggle').click();
      await expect.poll(() => page.locator('section[data-sec="status:ready"] li.row').count()).toBe(7);

      // The status chip: ticking Done too shows the done rows, open.
      await page.locator('#fbar [data-chip="state"] .chip-open').click();
      expect(await pop(page).locator('.opt-label').allTextContents()).toEqual(expect.arrayContaining(['Ready', 'In progress',
        'Done', 'Decision needed', 'Snoozed']));
      await pop(page).locator('[data-act="status:done"]').click();
      await page.keyboard.press('Escape');
      expect(await page.locator('#fbar [data-chip="state"] .chip-value').textContent()).toBe('Open + Done');
      await page.locator('section[data-sec="done"] li.row', { hasText: 'buy bread' }).waitFor();
      await page.locator('#fbar [data-chip="state"] .chip-clear').click();
      await page.locator('section[data-sec="done"]').waitFor({ state: 'detached' });
      // The assignee chip: nobody is assigned yet, so "Nobody" keeps every row.
      await page.locator('#fbar [data-chip="who"] .chip-open').click();
      const nobody = pop(page).locator('[data-act="who:nobody"]');
      const all = await page.locator('#taskList li.row').count();
      expect(await nobody.locator('.opt-count').textContent()).toBe(String(all));
      await nobody.click();
      await page.keyboard.press('Escape');
      expect(await page.locator('#fbar [data-chip="who"] .chip-value').textContent()).toBe('Nobody');
      expect(await page.locator('#taskList li.row').count()).toBe(all);
      await page.locator('#fbar [data-chip="who"] .chip-clear').click();

      // The maximum takes digits only and cuts the list, counted "of" the whole.
      await sortChip(page, 'sort:due');
      const whole = Number((await page.locator('#fCount').textContent())!.split(' ')[0]);
      await page.locator('#fbar [data-chip="sort"] .chip-open').click();
      await pop(page).locator('.flt-max').fill('2x');
      await pop(page).locator('.flt-max').press('Tab');
      await expect.poll(() => page.locator('#fCount').textContent()).toBe(`2 of ${whole}`);
      expect(await page.locator('#taskList section.sec:not([data-sec="done"]) li.row').count()).toBe(2);
      expect(await page.locator('#fbar [data-chip="max"]').textContent()).toBe('At most 2');
      await pop(page).locator('.flt-max').fill('');
      await pop(page).locator('.flt-max').press('Tab');
      await expect.poll(() => page.locator('#fCount').textContent()).toBe(`${whole} items`);
      await page.keyboard.press('Escape');

      // The due chip's calendar: the same day clicked twice is that whole day.
      const target = new Date(dayAt(7));
      await page.locator('#fbar [data-chip="due"] .chip-open').click();
      if (target.getMonth() !== new Date().getMonth()) await pop(page).locator('[data-act="month:1"]').click();
      const cell = pop(page).locator(`[data-act="day:${target.getTime()}"]`);
      await cell.click();
      expect(await pop(page).locator('.cal .hint').textContent()).toBe('Click the last day (or the same day again).');
      await cell.click();
      await expect.poll(() => page.locator('#taskList li.row .ttl').allTextContents()).toEqual(['call grandma']);
      expect(await pop(page).locator('.cal .hint').textContent()).toBe('Range chosen; click a day to start again.');
      await page.keyboard.press('Escape');
      expect(await page.locator('#fbar [data-chip="due"] .chip-value').textContent())
        .toBe(target.toLocaleDateString('en', { day: 'numeric', month: 'short' }));
      await page.locator('#fbar [data-chip="due"] .chip-clear').click();
      await rowOf(page, 'water the ferns').waitFor();

      // A chip that matches nothing says so; clearing all brings the rows back.
      await page.locator('#fbar [data-chip="due"] .chip-open').click();
      await pop(page).locator('[data-act="due:none"]').click();
      await page.keyboard.press('Escape');
      await page.locator('#fbar [data-chip="prio"] .chip-open').click();
      await pop(page).locator('[data-act="prio:low"]').click();
      await page.keyboard.press('Escape');
      await page.locator('#taskList p.empty', { hasText: 'Nothing matches these filters.' }).waitFor();
      await page.locator('#fClear').click();
      await rowOf(page, 'water the ferns').waitFor();
      expect(await page.locator('#fbar .modified').count()).toBe(0);
    });
  }, 60000);

  it('makes a view with a protocol from a preset, edits it, and tells of a change made on another device', async () => {
    const before = views().length;
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="items:all"]').click();
      await rowOf(page, 'water the ferns').waitFor();
      await page.locator('#fSave').click();
      await pop(page).locator('[data-act="save:queue"]').click();
      const form = page.locator('#viewForm');
      await form.locator('h2', { hasText: 'New view with a protocol…' }).waitFor();
      await form.locator('#qName').fill('  ');
      await form.locator('button[value=save]').click();
      expect(await form.locator('#qProblem').textContent()).toBe('Give the view a name.');
      expect(views().length).toBe(before);
      await form.locator('#qName').fill('Standup');
      await form.locator('#qPreset').selectOption('decisions');
      expect(await form.locator('#qFollows').textContent()).toBe('Follows the preset « Decisions ».');
      const preset = await form.locator('#qProtocol').inputValue();
      expect(preset).toMatch(/^Decisions:/);
      await form.locator('button[value=save]').click();
      await expect.poll(() => views().find((v) => v.name === 'Standup')?.protocol).toBe(preset);
      await expect.poll(() => page.locator('#title').textContent()).toBe('Standup');

      await page.locator('#fEdit').click();
      await form.locator('h2', { hasText: 'Edit the view' }).waitFor();
      await form.locator('#qProtocol').fill('Only the fires.');
      expect(await form.locator('#qFollows').textContent()).toBe('');
      await form.locator('button[value=save]').click();
      await expect.poll(() => views().find((v) => v.name === 'Standup')?.protocol).toBe('Only the fires.');

      // Another device changes it: the next load of the page says so, once.
      const standup = views().find((v) => v.name === 'Standup')!;
      probe('store', bench.D, '--device', 'dev-other', 'write', standup.id, 'protocol', JSON.stringify('Fires and floods.'));
      await page.reload();
      await page.locator('#toastMsg', { hasText: 'The protocol of « Standup » changed on another device.' })
        .waitFor({ timeout: 8000 });
      await page.reload();
      await rowOf(page, 'water the ferns').waitFor();
      await page.waitForTimeout(300);
      expect(await page.locator('#toastMsg', { hasText: 'The protocol of' }).isVisible()).toBe(false);
    });
  }, 60000);

  it('switches a task between ready and in progress by a long press, and hides software items with their feature', async () => {
    tool('set_feature', { feature: 'software_development', enabled: true, participant: 'p-ana' });
    const bug = (tool('create_item', { title: 'the login bug', type: 'bug' }) as { id: string }).id;
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="items:all"]').click();
      await rowOf(page, 'the login bug').waitFor();
      const press = async (title: string) => {
        const box = (await rowOf(page, title).locator('.check').boundingBox())!;
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        await page.waitForTimeout(600);
        await page.mouse.up();
      };
      await press('read a book');
      await expect.poll(() => item(ids.none).status).toBe('in_progress');
      await expect.poll(() => rowOf(page, 'read a book').getAttribute('class')).toContain('flash');
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('In progress');
      await page.locator('section[data-sec="prog"] li.row', { hasText: 'read a book' }).waitFor();
      await press('read a book');
      await expect.poll(() => item(ids.none).status).toBe('ready');
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Back to ready');
      // The press's own click completed nothing.
      expect(await rowOf(page, 'read a book').getAttribute('class')).toContain('open');

      // A milestone is never checked from its row: it shows how many of its items are closed.
      const ship = (tool('create_item', { title: 'ship v1', type: 'milestone', due: wholeDay(-1) }) as { id: string }).id;
      const notes = (tool('create_item', { title: 'write notes', parent: ship }) as { id: string }).id;
      tool('create_item', { title: 'tag the release', parent: ship });
      const milestone = rowOf(page, 'ship v1');
      await milestone.waitFor({ timeout: 8000 });
      await expect.poll(() => milestone.locator('.check.readonly').getAttribute('title'), { timeout: 8000 })
        .toBe('0/2 closed');
      expect(await milestone.locator('.ms-status').textContent()).toMatch(/ · 0 of 2$/);
      expect(await milestone.locator('.ms-status').getAttribute('class')).toBe('ms-status danger');
      expect(await milestone.locator('.fact.children').count()).toBe(0);
      await milestone.locator('.check').click();
      tool('set_status', { id: notes, status: 'done', participant: 'p-ana' });
      await expect.poll(() => milestone.locator('.check.readonly').getAttribute('title'), { timeout: 8000 })
        .toBe('1/2 closed');
      expect(await milestone.locator('.ms-status').textContent()).toMatch(/ · 1 of 2$/);
      expect(item(ship).status).toBe('open');
      await page.locator('#dvBack').click();

      // Deleting from the row menu asks, folds the row away and says so.
      const junk = (tool('create_item', { title: 'old junk' }) as { id: string }).id;
      await rowOf(page, 'old junk').waitFor({ timeout: 8000 });
      await rowOf(page, 'old junk').locator('.more').click();
      await pop(page).locator('[data-act="delete"]').click();
      const ask = page.locator('dialog.confirm');
      expect(await ask.locator('h2').textContent()).toBe('Delete « old junk »?');
      await ask.locator('button.danger').click();
      await expect.poll(() => rowOf(page, 'old junk').getAttribute('class')).toContain('folding');
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Item deleted');
      await expect.poll(() => gone(junk)).toBe(true);
      await rowOf(page, 'old junk').waitFor({ state: 'detached' });

      // Another process turns the feature off: the bug leaves all items.
      tool('set_feature', { feature: 'software_development', enabled: false, participant: 'p-ana' });
      await rowOf(page, 'the login bug').waitFor({ state: 'detached', timeout: 8000 });
      expect(item(bug).deleted).toBe(false);
      await page.locator('#fbar [data-chip="types"] .chip-open').click();
      expect(await pop(page).locator('.opt-label').allTextContents()).toEqual(['Task', 'Milestone', 'Project']);
      await page.keyboard.press('Escape');
    });
  }, 60000);

  it('tells the age of the agents\' scores under the smart sort and shows each row\'s score', async () => {
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="items:all"]').click();
      await rowOf(page, 'water the ferns').waitFor();
      await sortChip(page, 'sort:next');
      expect((await sections(page))[0].slice(0, 2)).toEqual(['next', "What's next"]);
      expect(await page.locator('#smartLine').count()).toBe(0);

      // With the feature on, "what's next" reads the agents' scores.
      tool('set_feature', { feature: 'smart_next', enabled: true, participant: 'p-ana' });
      await expect.poll(() => page.locator('#smartLine').textContent(), { timeout: 8000 })
        .toBe('No agent has scored these items yet. Set up an agent');
      tool('set_smart_score', { id: ids.yesterday, score: 80, reason: 'It is late.', participant: 'p-ana' });
      const zone = rowOf(page, 'water the ferns').locator('.score-zone');
      await expect.poll(() => zone.locator('.score').textContent(), { timeout: 8000 }).toBe('80');
      expect(await zone.locator('.score').getAttribute('aria-label')).toBe('Score 80 out of 100');
      expect(await zone.locator('.score-reason').textContent()).toBe('It is late.');
      expect(await zone.locator('.score-when').textContent()).toMatch(/^Smart next · /);
      expect(await page.locator('#smartLine').getAttribute('class')).toBe('smart-line');
      expect(await page.locator('#smartLine').textContent()).toMatch(/^The agents' scores were updated .+ Set up an agent$/);
      tool('set_feature', { feature: 'smart_next', enabled: false, participant: 'p-ana' });
      await page.locator('#smartLine').waitFor({ state: 'detached', timeout: 8000 });
      await sortChip(page, 'sort:due');
    });
  }, 60000);

  it('shows the sections and chips in French, with the short chip texts on a narrow screen', async () => {
    const { context, page, commands } = await openDesktopPage(bench, '?lang=fr', { width: 560, height: 900 });
    try {
      await page.locator('[data-sel="items:all"]').click();
      await rowOf(page, 'water the ferns').waitFor();
      expect((await sections(page)).map((s) => s[1])).toEqual(expect.arrayContaining(['En cours', 'En retard', '7 prochains jours',
        '30 prochains jours', 'Plus tard', 'Sans échéance']));
      expect(await rowOf(page, 'water the ferns').locator('.fact.due').textContent()).toBe('il y a 1 jour');
      // The phone strip lays the side panes over the list here: the chip is pressed directly.
      await page.locator('#fbar [data-chip="prio"] .chip-open').dispatchEvent('click');
      expect(await pop(page).getAttribute('class')).toBe('popover sheet');
      await pop(page).locator('[data-act="prio:urgent"]').click();
      await pop(page).locator('[data-act="prio:medium"]').click();
      await pop(page).locator('[data-act="close"]').click();
      expect(await page.locator('#fbar [data-chip="prio"] .chip-value').textContent()).toBe('Urgente+Moy.');
      expect(await page.locator('#fbar .modified').textContent()).toBe('modifié, non enregistré');
    } finally {
      await context.close();
      await commands.close();
    }
  }, 60000);

  it('shows a list\'s projects as summaries, opens one, draws the tree and saves the sort on the list', async () => {
    const list = (tool('create_list', { name: 'Garden' }) as { id: string }).id;
    const beds = (tool('create_item', { title: 'raised beds', type: 'project', list }) as { id: string }).id;
    const seeds = (tool('create_item', { title: 'sow the seeds', list, projects: [beds], due: wholeDay(-2) }) as { id: string }).id;
    tool('create_item', { title: 'buy compost', list, projects: [beds] });
    tool('create_item', { title: 'mow the lawn', list, due: wholeDay(3) });
    await withPage(openPage(), async ({ page }) => {
      await page.locator(`[data-sel="list:${list}"]`).click();
      await rowOf(page, 'mow the lawn').waitFor();
      expect(await sections(page)).toEqual([['projects', 'Projects', ['raised beds']], ['manual', 'Manual order', ['mow the lawn']]]);
      const summary = page.locator('li.row.summary', { hasText: 'raised beds' });
      expect(await summary.locator('.open-count').textContent()).toBe('2 open');
      expect(await summary.getAttribute('class')).toContain('over');
      expect(await page.locator('#subtitle').textContent()).toBe('1 overdue');

      // Under the due sort the summary sits at the top of its bucket.
      await sortChip(page, 'sort:due');
      expect(await sections(page)).toEqual([['over', 'Overdue', ['raised beds']], ['w', 'Next 7 days', ['mow the lawn']]]);

      // Stored on the list: a fresh page over D reads the sort from the folder.
      await page.locator('#fSave').click();
      await pop(page).locator('[data-act="save:list"]').click();
      await expect.poll(() => page.locator('#fbar .modified').count()).toBe(0);

      await summary.click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('raised beds');
      expect(await page.locator('#taskList li.row .ttl').allTextContents()).toEqual(['sow the seeds', 'buy compost']);
      // Inside, the project chip offers that project alone, locked; the place names the projects only.
      await page.locator('#fbar [data-chip="proj"] .chip-open').click();
      expect(await pop(page).locator('.pop-opt').evaluateAll((os) => os.map((o) =>
        [o.textContent, (o as HTMLButtonElement).disabled, o.getAttribute('aria-pressed')]))).toEqual([['raised beds', true, 'true']]);
      // Escape closes the popover alone; the project stays opened.
      await page.keyboard.press('Escape');
      expect(await page.locator('#title').textContent()).toBe('raised beds');
      expect(await page.locator('#fbar [data-chip="proj"]').getAttribute('class')).toBe('chip');
      expect(await rowOf(page, 'sow the seeds').locator('.fact.place').textContent()).toBe('raised beds');
      // Assigned to Ana from another process: the row shows her.
      tool('update_item', { id: seeds, assignee: 'p-ana', participant: 'p-ana' });
      await expect.poll(() => rowOf(page, 'sow the seeds').locator('.fact.who').textContent(), { timeout: 8000 }).toBe('AAna');
      // The back button sits in the sub-bar before the title, the filter bar above the rows.
      expect(await page.locator('#paneC .subbar > #hBack + #title').count()).toBe(1);
      expect(await page.locator('#taskScroll > #fbar + #taskList').count()).toBe(1);
      await page.locator('#hBack').click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('Garden');
      // With nothing else open, Escape goes back from the project as the back button does.
      await summary.click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('raised beds');
      await page.keyboard.press('Escape');
      await expect.poll(() => page.locator('#title').textContent()).toBe('Garden');
      expect(await page.locator('#hBack').count()).toBe(0);

      // The tree: the project as a folder with its items indented, folded by its button.
      await sortChip(page, 'depth:tree');
      expect((await sections(page))[0]).toEqual(['tree', 'Tree', ['mow the lawn', 'raised beds', 'sow the seeds', 'buy compost']]);
      const folder = page.locator('li.row.folder', { hasText: 'raised beds' });
      expect(await folder.locator('.open-count').textContent()).toBe('2 open');
      expect(await rowOf(page, 'sow the seeds').getAttribute('style')).toBe('--depth:1');
      await folder.locator('.fold').click();
      await expect.poll(() => page.locator('section[data-sec="tree"] li.row .ttl').allTextContents())
        .toEqual(['mow the lawn', 'raised beds']);
      expect(item(seeds).status).toBe('ready');

      // The manual order where the list can be ordered says how.
      await sortChip(page, 'depth:first_level');
      await sortChip(page, 'sort:order');
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Drag a row to reorder this list');
      expect(await page.locator('#taskList li.row.manual .ttl').allTextContents()).toEqual(['mow the lawn']);
    });
    const opened = await openPage();
    try {
      const { page } = opened;
      await page.locator(`[data-sel="list:${list}"]`).click();
      await rowOf(page, 'mow the lawn').waitFor();
      expect((await sections(page)).map((s) => s[0])).toEqual(['over', 'w']);
      expect(await page.locator('#fbar .modified').count()).toBe(0);
      expect(await page.locator('#fbar [data-chip="sort"] .chip-value').textContent()).toBe('Due date');

      // All items through the list chip: the Inbox and the root lists, then only Garden.
      await page.locator('[data-sel="items:all"]').click();
      await rowOf(page, 'water the ferns').waitFor();
      await page.locator('#fbar [data-chip="list"] .chip-open').click();
      expect(await pop(page).locator('.opt-label').allTextContents()).toEqual(['Inbox', 'Garden', 'System']);
      await pop(page).locator(`[data-act="list:${list}"]`).click();
      await page.keyboard.press('Escape');
      expect(await page.locator('#fbar [data-chip="list"] .chip-value').textContent()).toBe('Garden');
      // A list named by the filter shows its projects as summaries, by due date.
      expect(await sections(page)).toEqual([['over', 'Overdue', ['raised beds']], ['w', 'Next 7 days', ['mow the lawn']]]);
    } finally {
      await opened.context.close();
      await opened.commands.close();
    }
  }, 60000);
});

describe('a row\'s due date that follows an event, and the board\'s own marks', () => {
  it('names the event and the date it resolves to, or that its date is unknown; the board marks overdue and due soon', async () => {
    participant('p-ana', 'Ana', 'human');
    const start = new Date();
    start.setDate(start.getDate() + 20);
    start.setHours(14, 30, 0, 0);
    for (const [attr, v] of [['kind', 'event'], ['name', 'Harvest'], ['source', { kind: 'manual' }],
      ['estimate', { start: start.getTime(), end: start.getTime(), confidence: 0.9 }]] as const) {
      write('ev-harvest', attr, v);
    }
    write('ev-frost', 'kind', 'event');
    write('ev-frost', 'name', 'Frost');
    const make = (title: string, more: Record<string, unknown> = {}) => (tool('create_item', { title, ...more }) as { id: string }).id;
    const apples = make('store the apples');
    write(apples, 'due', { type: 'reference', item: 'ev-harvest', output: 'result' });
    const beds = make('cover the beds');
    write(beds, 'due', { type: 'reference', item: 'ev-frost', output: 'result' });
    // Following another item: its date once that item has one.
    const jars = make('label the jars');
    write(jars, 'due', { type: 'reference', item: apples, output: 'due' });
    write('ev-rain', 'kind', 'event');
    write('ev-rain', 'name', 'Rain');
    write('ev-rain', 'estimate', { start: dayAt(-2), end: dayAt(-1) - 1, confidence: 1 });
    participant('p-porter', 'Porter', 'agent');
    const chairs = make('bring in the chairs');
    write(chairs, 'due', { type: 'reference', item: 'ev-rain', output: 'result' });
    make('wash the windows', { due: wholeDay(-1) });
    make('sweep the porch', { due: wholeDay(2) });
    make('oil the hinges', { due: wholeDay(3) });
    await withPage(openPage(1660), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      const due = (id: string) => page.locator(`#taskList li.row[data-id="${id}"] .fact.due`);
      await due(apples).waitFor();
      const when = await page.evaluate((t) => new Intl.DateTimeFormat('en',
        { day: 'numeric', month: 'short', hour: 'numeric', minute: '2-digit' }).format(t), start.getTime());
      expect(await due(apples).textContent()).toBe(`Harvest · ${when}`);
      expect(await due(beds).textContent()).toBe('Frost · date unknown');
      expect(await due(jars).textContent()).toBe(`store the apples · ${when}`);
      // Under the due sort such a row sits in the bucket of the date it
      // resolves to, overdue when that lies behind; an unknown one has none.
      await sortChip(page, 'sort:due');
      const secOf = async (title: string) => (await sections(page)).find(([, , rows]) =>
        (rows as string[]).includes(title))?.[0];
      await expect.poll(() => secOf('bring in the chairs')).toBe('over');
      expect(await due(chairs).textContent()).toBe('Rain · 2 days ago');
      expect(await secOf('store the apples')).toBe('m');
      expect(await secOf('label the jars')).toBe('m');
      expect(await secOf('cover the beds')).toBe('nodate');
      expect((await rowOf(page, 'bring in the chairs').getAttribute('class'))!.split(' ')).toContain('over');
      // The agents overview counts it overdue for its agent too.
      write(chairs, 'assignee', 'p-porter');
      await page.locator('[data-sel="agents:all"]').click();
      await expect.poll(() => page.locator('#taskList .agent-row[data-id="p-porter"]').textContent(), { timeout: 8000 })
        .toBe('PPorter1 open item1 overdue›');
      await page.locator('[data-sel="list:inbox"]').click();
      // Another process dates the frost: the row reads the new date.
      const frost = dayAt(5);
      write('ev-frost', 'estimate', { start: frost, end: frost + DAY - 1, confidence: 1 });
      const day = await page.evaluate((t) => new Intl.DateTimeFormat('en', { day: 'numeric', month: 'short' }).format(t), frost);
      await expect.poll(() => due(beds).textContent(), { timeout: 8000 })
        .toBe(`Frost · ${day}`);
      expect(await secOf('cover the beds')).toBe('w');

      // On the board a card carries the row's facts, overdue or due soon
      // (within the end of the day after tomorrow) first.
      await page.locator('#fbar [data-chip="sort"] .chip-open').click();
      await page.locator('#popover [data-act="layout:board"]').click();
      await page.keyboard.press('Escape');
      const facts = (title: string) => page.locator('#board .card').filter({ has: page.locator('.ttl', { hasText: title }) })
        .locator('.facts .fact').allTextContents();
      await page.locator('#board .card', { hasText: 'sweep the porch' }).waitFor();
      const dayOf = (offset: number) => page.evaluate((t) => new Intl.DateTimeFormat('en', { day: 'numeric', month: 'short' })
        .format(t), dayAt(offset));
      expect(await facts('wash the windows')).toEqual(['Overdue', '1 day ago']);
      expect(await facts('sweep the porch')).toEqual(['Due soon', await dayOf(2)]);
      expect(await facts('oil the hinges')).toEqual([await dayOf(3)]);
      expect(await facts('store the apples')).toEqual([`Harvest · ${when}`]);
    });
  }, 60000);
});
