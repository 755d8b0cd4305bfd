// The sidebar's groups, menus, counts and drops, and the board's order,
// spare and not-yet columns, in Debian's chromium on a real data folder D
// that `orvane-runner` and `orvane-probe` wrote; each change is read back
// from D as another process sees it.
import { describe, expect, it } from 'vitest';
import { centre, drag } from './pointer';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { pop, toast } from './page_parts';

const bench = pageOnFolder('orvane-sidebar-');

const { run, probe, entity, writeAll: write, appTool: tool, create, idOf } = folderCalls(() => bench);
const group = (id: string) => (tool('list_lists', {}).groups as { id: string; name: string; order: string }[])
  .find((g) => g.id === id);
const view = (id: string) => (tool('list_views', {}).views as { id: string; name: string; group: string | null }[])
  .find((v) => v.id === id)!;
const day = 86400000;

const openPage = (width: number) => openDesktopPage(bench, '', { width, height: 900 });



describe('the sidebar on a real folder', () => {
  it('draws groups, views, lists and projects with their counts, and acts through its menus and drops', async () => {
    write('p-ana', { kind: 'participant', name: 'Ana', type: 'human' });
    run('orvane-runner', 'add', 'buy milk');
    const errands = tool('create_list', { name: 'Errands' }).id as string;
    const chores = tool('create_list', { name: 'Chores' }).id as string;
    write('g-work', { kind: 'group', name: 'Work', order: 'b' });
    write('g-home', { kind: 'group', name: 'Home', order: 'c' });
    write(chores, { group: 'g-home' });
    write('v-one', { kind: 'view', name: 'Urgent view', filter: { priority: 'urgent' }, sort: 'due', order: 'b',
      group: 'g-work' });
    write('v-two', { kind: 'view', name: 'Second view', filter: {}, sort: 'due', order: 'c', group: 'g-work' });
    const garden = create('project', { title: 'Garden' });
    const beds = create('project', { title: 'Beds', projects: [garden] });
    const past = Date.now() - 2 * day;
    for (const title of ['late one', 'late two']) {
      tool('create_item', { title, list: errands, due: { type: 'fixed', start: past, end: past } });
    }
    // A triage candidate, with the triage feature off.
    create('triage', { title: 'maybe this', source: 'mail' });
    const milk = idOf('buy milk');

    await withPage(openPage(1400), async ({ page }) => {
      const side = page.locator('#sideScroll');
      await side.locator('.side-group').first().waitFor();
      const names = (sel: string) => side.locator(`${sel} .side-name`).allTextContents();
      // The core's order: the project has no key yet, so it comes first.
      expect(await names('.side-root')).toEqual(['Garden', 'Errands']);
      expect(await side.locator('.side-group h3 .group-fold').allTextContents()).toEqual(['Work', 'Home']);
      expect(await names('.side-group[data-group="g-work"]')).toEqual(['Urgent view', 'Second view']);
      expect(await names('.side-group[data-group="g-home"]')).toEqual(['Chores']);
      expect(await side.locator('[data-sel="triage:triage"]').count()).toBe(0);
      expect(await names('.side-fixed')).toEqual(['Inbox', 'Items', 'Agents', 'What\'s next', 'System']);
      await side.locator('[data-sel="items:next"]').click();
      expect(await page.locator('#title').textContent()).toBe('What\'s next');
      // Overdue counts, hidden at 0.
      await expect.poll(() => side.locator(`[data-count="list:${errands}"]`).textContent()).toBe('2');
      expect(await side.locator('[data-count="list:inbox"]').isHidden()).toBe(true);
      expect(await side.locator('[data-count="items:all"]').textContent()).toBe('2');

      // A folded group stays folded over a reload.
      await side.locator('.side-group[data-group="g-home"] .group-fold').click();
      await expect.poll(() => names('.side-group[data-group="g-home"]')).toEqual([]);
      await page.reload();
      await side.locator('.side-group').first().waitFor();
      expect(await page.evaluate(() => localStorage.getItem('orvane-panels:collapsed'))).toBe('["g-home"]');
      expect(await names('.side-group[data-group="g-home"]')).toEqual([]);
      await side.locator('.side-group[data-group="g-home"] .group-fold').click();

      // The first group has no "up"; renamed, then moved below Home.
      const groupMenu = (id: string) => side.locator(`.side-group[data-group="${id}"] .group-menu`).click();
      await groupMenu('g-work');
      expect(await pop(page).locator('.rm-entry').allTextContents())
        .toEqual(['New list', 'New view', 'Rename', 'Move down', 'Delete the group']);
      await pop(page).locator('[data-act="rename"]').click();
      await page.locator('#groupName').fill('Office');
      await page.locator('#groupName').press('Enter');
      await expect.poll(() => group('g-work')?.name).toBe('Office');
      await groupMenu('g-work');
      await pop(page).locator('[data-act="down"]').click();
      await expect.poll(() => side.locator('.side-group h3 .group-fold').allTextContents()).toEqual(['Home', 'Office']);
      expect(group('g-work')!.order > group('g-home')!.order).toBe(true);
      // Deleting a group asks first; its lists go to the root.
      await groupMenu('g-home');
      expect(await pop(page).locator('.rm-entry').allTextContents()).toEqual(['New list', 'New view', 'Rename',
        'Move down', 'Delete the group']);
      await pop(page).locator('[data-act="delete"]').click();
      await page.locator('dialog.confirm', { hasText: 'Its lists and views go to the root.' }).waitFor();
      await page.locator('dialog.confirm button[value=yes]').click();
      await expect.poll(() => toast(page).textContent()).toBe('Group “Home” deleted');
      await expect.poll(() => names('.side-root')).toEqual(['Garden', 'Errands', 'Chores']);
      expect(group('g-home')).toBeUndefined();

      // A view's menu: the first offers no "up"; renamed in place; moved to the root.
      const viewEntry = (id: string) => side.locator(`[data-sel="view:${id}"]`);
      await viewEntry('v-one').click({ button: 'right' });
      expect(await pop(page).locator('.rm-entry').allTextContents())
        .toEqual(['Edit', 'Rename', 'Edit the protocol', 'Move down', 'Move to', 'Delete the view']);
      await pop(page).locator('[data-act="rename"]').click();
      const field = side.locator('input.view-name');
      await field.fill('Hot');
      await field.press('Escape');
      await viewEntry('v-one').waitFor();
      expect(view('v-one').name).toBe('Urgent view');
      await viewEntry('v-one').click({ button: 'right' });
      await pop(page).locator('[data-act="rename"]').click();
      await field.fill('Hot');
      await field.press('Enter');
      await expect.poll(() => view('v-one').name).toBe('Hot');
      await viewEntry('v-one').click({ button: 'right' });
      await pop(page).locator('[data-act="move"]').click();
      expect(await pop(page).locator('.rm-entry').allTextContents()).toEqual(['Root', 'Office ✓']);
      await pop(page).locator('[data-act="to:"]').click();
      await expect.poll(() => view('v-one').group ?? null).toBe(null);
      await expect.poll(() => names('.side-root')).toEqual(['Garden', 'Errands', 'Chores', 'Hot']);
      await viewEntry('v-one').click();
      expect(await page.locator('#title').textContent()).toBe('Hot');
      // A changed setting of the view marks its entry until it is reset.
      await page.locator('#fbar [data-chip="sort"] .chip-open').click();
      await page.locator('#popover [data-act="layout:board"]').click();
      await page.keyboard.press('Escape');
      await viewEntry('v-one').locator('.side-dirty[aria-label="Changed, not saved"]').waitFor();
      await page.locator('#fReset').click();
      await expect.poll(() => viewEntry('v-one').locator('.side-dirty').count()).toBe(0);
      // Deleting a view asks first, saying its items stay.
      await viewEntry('v-two').click({ button: 'right' });
      await pop(page).locator('[data-act="delete"]').click();
      const ask = page.locator('dialog.confirm', { hasText: 'Delete the view « Second view »?' });
      expect(await ask.locator('p').textContent()).toBe('The items stay; only the view goes.');
      await ask.locator('button[value=yes]').click();
      await expect.poll(() => (tool('list_views', {}).views as { id: string }[]).some((v) => v.id === 'v-two'))
        .toBe(false);

      // The add menu makes a list at the root and shows it.
      await page.locator('#sideAddBottom').click();
      expect(await pop(page).locator('.rm-entry').allTextContents()).toEqual(['New list', 'New view', 'New group']);
      await pop(page).locator('[data-act="list"]').click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('New list 1');
      expect((tool('list_lists', {}) as { lists: { name: string }[] }).lists.map((l) => l.name))
        .toContain('New list 1');

      // The lists head's add button: a new group, last.
      await page.locator('#sideAdd').click();
      await pop(page).locator('[data-act="group"]').click();
      await expect.poll(() => side.locator('.side-group h3 .group-fold').allTextContents()).toEqual(['Office', 'New group']);
      expect((tool('list_lists', {}).groups as { name: string }[]).map((g) => g.name)).toEqual(['Office', 'New group']);

      // Rows dropped on a list, then on a project (with Undo).
      await side.locator('[data-sel="list:inbox"]').click();
      const milkRow = page.locator('#taskList li.row', { hasText: 'buy milk' });
      await milkRow.waitFor();
      await drag(page, await centre(page, '#taskList li.row .ttl'), await centre(page, `[data-sel="list:${errands}"]`));
      await expect.poll(() => toast(page).textContent()).toBe('Moved to Errands');
      await expect.poll(() => entity(milk).list).toBe(errands);
      await side.locator(`[data-sel="list:${errands}"]`).click();
      await page.locator('#taskList li.row', { hasText: 'buy milk' }).waitFor();
      const milkTitle = '#taskList li.row:has-text("buy milk") .ttl';
      await drag(page, await centre(page, milkTitle), await centre(page, `[data-sel="project:${garden}"]`));
      await expect.poll(() => toast(page).textContent()).toBe('Moved to Garden');
      await expect.poll(() => entity(milk).projects).toEqual([garden]);
      await page.locator('#toastAct').click();
      await expect.poll(() => entity(milk).projects).toEqual([]);
      // A project's row of the list takes a row as the sidebar's project does.
      const shed = create('project', { title: 'Shed', list: errands });
      const shedRow = `#taskList li.row[data-id="${shed}"]`;
      await page.locator(shedRow).waitFor();
      await drag(page, await centre(page, milkTitle), await centre(page, shedRow));
      await expect.poll(() => toast(page).textContent()).toBe('Moved to Shed');
      await expect.poll(() => entity(milk).projects).toEqual([shed]);
      await page.locator('#toastAct').click();
      await expect.poll(() => entity(milk).projects).toEqual([]);
      // A drop on nothing changes nothing.
      await page.locator(milkTitle).waitFor();
      await drag(page, await centre(page, milkTitle), { x: 700, y: 880 });
      await page.waitForTimeout(200);
      expect(entity(milk).list).toBe(errands);
      expect(await page.locator('#toast').isHidden()).toBe(true);

      // An opened sub-project marks its sidebar project.
      await page.evaluate((id) => localStorage.setItem('orvane-panels:sel', JSON.stringify({ type: 'project', id })), beds);
      await page.reload();
      await page.locator(`[data-sel="project:${garden}"][aria-current="true"]`).waitFor();
      expect(await page.locator('#title').textContent()).toBe('Beds');
    });
  }, 90000);

  it('makes views through the view form from the add and group menus, and edits a view and its protocol', async () => {
    write('g-team', { kind: 'group', name: 'Team', order: 'y' });
    const { context, page, errors } = await openPage(1400);
    const named = (name: string) => (tool('list_views', {}).views as
      { id: string; name: string; group: string | null; filter: unknown; sort: string; protocol: string | null }[])
      .find((v) => v.name === name);
    try {
      const side = page.locator('#sideScroll');
      const form = page.locator('#viewForm');
      await page.locator('#sideAddBottom').click();
      await pop(page).locator('[data-act="view"]').click();
      await form.locator('h2', { hasText: 'New view with a protocol…' }).waitFor();
      await form.locator('#qName').fill('Mornings');
      await form.locator('button[value=save]').click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('Mornings');
      expect(named('Mornings')).toMatchObject({ group: null, filter: { state: 'open' }, sort: 'due', protocol: null });

      // From a group's menu the view goes into that group, with a preset's protocol.
      await side.locator('.side-group[data-group="g-team"] .group-menu').click();
      await pop(page).locator('[data-act="view"]').click();
      await form.locator('#qName').fill('Team review');
      await form.locator('#qPreset').selectOption('decisions');
      const preset = await form.locator('#qProtocol').inputValue();
      await form.locator('button[value=save]').click();
      await expect.poll(() => named('Team review')?.group).toBe('g-team');
      expect(named('Team review')!.protocol).toBe(preset);
      await expect.poll(() => side.locator('.side-group[data-group="g-team"] .side-name').allTextContents())
        .toEqual(['Team review']);

      // A view's menu: the protocol entry opens the form on the protocol.
      const id = named('Mornings')!.id;
      await side.locator(`[data-sel="view:${id}"]`).click({ button: 'right' });
      await pop(page).locator('[data-act="protocol"]').click();
      await form.locator('h2', { hasText: 'Edit the view' }).waitFor();
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('qProtocol');
      await page.keyboard.type('Read the mail first.');
      await form.locator('button[value=save]').click();
      await expect.poll(() => named('Mornings')?.protocol).toBe('Read the mail first.');
      await side.locator(`[data-sel="view:${id}"]`).click({ button: 'right' });
      await pop(page).locator('[data-act="edit"]').click();
      expect(await form.locator('#qProtocol').inputValue()).toBe('Read the mail first.');
      await form.locator('#qName').fill('Early');
      await form.locator('button[value=save]').click();
      await expect.poll(() => named('Early')?.id).toBe(id);
      expect(named('Early')!.protocol).toBe('Read the mail first.');
      await expect.poll(() => side.locator(`[data-sel="view:${id}"] .side-name`).textContent()).toBe('Early');

      // Another writer deletes the view while it is edited: the refused save
      // keeps the form and what was typed.
      await side.locator(`[data-sel="view:${id}"]`).click({ button: 'right' });
      await pop(page).locator('[data-act="edit"]').click();
      await form.locator('#qName').fill('Late');
      write(id, { deleted: true });
      await side.locator(`[data-sel="view:${id}"]`).waitFor({ state: 'detached', timeout: 10000 });
      await form.locator('button[value=save]').click();
      await expect.poll(() => page.locator('#toastMsg').textContent()).toMatch(/view/i);
      expect(await form.isVisible()).toBe(true);
      expect(await form.locator('#qName').inputValue()).toBe('Late');
      expect(named('Late')).toBeUndefined();
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  }, 60000);
});

describe('the board on a real folder', () => {
  it('orders by drops, offers spare and not-yet columns, and drags by touch hold', async () => {
    for (const t of ['alpha', 'beta', 'gamma']) run('orvane-runner', 'add', t);
    const later = Date.now() + 3 * day;
    tool('create_item', { title: 'not before friday', available: { type: 'fixed', start: later, end: later } });
    create('milestone', { title: 'ship it' });
    const [alpha, beta, gamma] = ['alpha', 'beta', 'gamma'].map(idOf);
    await withPage(openPage(1660), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      // The board needs a list room of 1020: at 1019 the list keeps its sections.
      await page.setViewportSize({ width: 1659, height: 900 });
      await page.locator('#fbar [data-chip="sort"] .chip-open').click();
      await page.locator('#popover [data-act="layout:board"]').click();
      await page.keyboard.press('Escape');
      await page.locator('#taskList [data-sec="manual"]').waitFor();
      expect(await page.locator('#board').count()).toBe(0);
      await page.setViewportSize({ width: 1660, height: 900 });
      const card = (title: string) => `#board .card:has-text("${title}")`;
      await page.locator(card('gamma')).waitFor();
      const ready = '#board .col[data-status="ready"]';
      const ours = ['alpha', 'beta', 'gamma'];
      const medium = async (col: string) => (await page.locator(`${col} .band[data-band="medium"] .ttl`).allTextContents())
        .filter((t) => ours.includes(t));
      expect(await medium(ready)).toEqual(['alpha', 'beta', 'gamma']);
      // The open statuses no row has yet are spare columns; the unavailable row waits in its own.
      expect(await page.locator('#board .col.spare[data-status="in_progress"]').count()).toBe(1);
      const notYet = page.locator('#board .col.notyet');
      expect(await notYet.locator('.notyet-toggle').textContent()).toBe('Not available yet 1');
      expect(await notYet.locator('.card').count()).toBe(0);
      await notYet.locator('.notyet-toggle').click();
      await page.locator('#board .col.notyet .card', { hasText: 'not before friday' }).waitFor();

      // A column's count copies its short ids, one a line.
      await page.locator(`${ready} h3 .count`).click();
      await expect.poll(() => toast(page).textContent()).toBe('3 identifiers copied');
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
        await page.locator(`${ready} .card .sid`).evaluateAll((els) => els.map((e) => e.textContent).join('\n')));
      await page.locator('#toast').waitFor({ state: 'hidden' });

      // gamma dropped above alpha: only the order changes, no toast. The
      // drop line marks alpha's top while the drag waits there.
      const top = (await page.locator(card('alpha')).boundingBox())!;
      const lineAt = async () => {
        const b = await page.locator('.drop-line').boundingBox();
        return b && { top: Math.round(b.y + b.height / 2), left: Math.round(b.x), width: Math.round(b.width) };
      };
      await drag(page, await centre(page, card('gamma')), { x: top.x + top.width / 2, y: top.y + 3 }, async () => {
        expect(await lineAt()).toEqual({ top: Math.round(top.y), left: Math.round(top.x), width: Math.round(top.width) });
      });
      expect(await page.locator('.drop-line').count()).toBe(0);
      await expect.poll(() => medium(ready)).toEqual(['gamma', 'alpha', 'beta']);
      expect(await page.locator('#toast').isHidden()).toBe(true);
      const keys = [gamma, alpha, beta].map((id) => entity(id).order.inbox as string);
      expect([...keys].sort()).toEqual(keys);
      expect(entity(gamma).priority).toBe(null);

      // Into the high band: the priority, with Undo.
      await drag(page, await centre(page, card('beta')), await centre(page, `${ready} .band[data-band="high"]`));
      await expect.poll(() => toast(page).textContent()).toBe('Priority: High');
      await expect.poll(() => entity(beta).priority).toBe('high');
      await page.locator('#toastAct').click();
      await expect.poll(() => entity(beta).priority).toBe(null);

      const ship = idOf('ship it');
      const shipStatus = entity(ship).status;
      // A milestone: the spare columns it cannot take hide, the others tell why.
      await drag(page, await centre(page, card('ship it')), await centre(page, ready), async () => {
        await page.locator(`${ready} .reason`, { hasText: 'Its status follows its tickets' }).waitFor();
        expect(await page.locator('#board .col[data-status="in_progress"]').isHidden()).toBe(true);
        // A refused column shows no drop line.
        expect(await page.locator('.drop-line').count()).toBe(0);
      });
      await page.waitForTimeout(200);
      expect(await page.locator('#board .col[data-status="in_progress"]').isVisible()).toBe(true);
      expect(entity(ship).status).toBe(shipStatus);

      // A touch hold of 450 ms drags into a spare column; a finger that moves first scrolls instead.
      const touch = async (selector: string, to: { x: number; y: number }, holdMs: number, slip = 0) => {
        const from = await centre(page, `#board .card[data-id="${selector}"]`);
        await page.evaluate(async ({ selector, from, to, holdMs, slip }) => {
          const el = document.querySelector(selector)!;
          const ev = (type: string, p: { x: number; y: number }, on: EventTarget) => on.dispatchEvent(new PointerEvent(type,
            { bubbles: true, cancelable: true, pointerType: 'touch', isPrimary: true, button: 0, clientX: p.x, clientY: p.y }));
          ev('pointerdown', from, el);
          if (slip) ev('pointermove', { x: from.x + slip, y: from.y }, window);
          await new Promise((r) => setTimeout(r, holdMs));
          ev('pointermove', { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 }, window);
          ev('pointermove', to, window);
          ev('pointerup', to, window);
        }, { selector: `#board .card[data-id="${selector}"]`, from, to, holdMs, slip });
      };
      await page.locator('#board .col[data-status="in_progress"] h3').scrollIntoViewIfNeeded();
      const spare = await centre(page, '#board .col[data-status="in_progress"] h3');
      await touch(alpha, spare, 520, 12);
      await page.waitForTimeout(200);
      expect(entity(alpha).status).toBe('ready');
      await touch(alpha, spare, 300);
      await page.waitForTimeout(200);
      expect(entity(alpha).status).toBe('ready');
      await touch(alpha, spare, 520);
      await expect.poll(() => toast(page).textContent()).toBe('Moved to In progress');
      await expect.poll(() => entity(alpha).status).toBe('in_progress');

      // A column's add buttons: first or last there, with its status; none on a spare column.
      expect(await page.locator('#board .col.spare .col-add').count()).toBe(0);
      const add = async (label: string, title: string) => {
        await page.locator(`#board .col-add[aria-label="${label}"]`).click();
        await page.locator('#board .col-add-title').fill(title);
        await page.locator('#board .col-add-title').press('Enter');
        await page.locator(card(title)).waitFor();
        return idOf(title);
      };
      const first = await add('Ready: add an item at the top', 'first here');
      // beta keeps the key its drop into the high band gave it.
      expect(await medium(ready)).toEqual(['beta', 'gamma']);
      expect((await page.locator(`${ready} .band[data-band="medium"] .ttl`).allTextContents())[0]).toBe('first here');
      expect(entity(first)).toMatchObject({ type: 'task', status: 'ready', priority: 'medium' });
      const last = await add('In progress: add an item at the end', 'last there');
      // alpha went in at the column's head, into the urgent band: the only band there holding rows.
      expect(entity(alpha).priority).toBe('urgent');
      expect(entity(last)).toMatchObject({ type: 'task', status: 'in_progress', priority: 'urgent' });
      expect(entity(last).order.inbox > entity(alpha).order.inbox).toBe(true);
      // A title past 500 characters is refused whole, with the field kept.
      const count = () => probe('store', bench.D, 'list').split('\n').length;
      const before = count();
      await page.locator('#board .col-add[aria-label="Ready: add an item at the top"]').click();
      await page.locator('#board .col-add-title').fill('z'.repeat(501));
      await page.locator('#board .col-add-title').press('Enter');
      await expect.poll(() => toast(page).textContent()).toMatch(/^A title holds at most 500 characters; this one has 501/);
      expect(await page.locator('#board .col-add-title').inputValue()).toHaveLength(501);
      expect(count()).toBe(before);
    });
  }, 90000);

  it('places a row dragged within the manual order of a list, giving keys to the rows above', async () => {
    for (const t of ['one', 'two', 'three']) run('orvane-runner', 'add', t);
    const [one, two, three] = ['one', 'two', 'three'].map(idOf);
    await withPage(openPage(1400), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      const row = (t: string) => `#taskList [data-sec="manual"] li.row:has-text("${t}") .ttl`;
      const ours = async () => (await page.locator('#taskList [data-sec="manual"] li.row .ttl').allTextContents())
        .filter((t) => ['one', 'two', 'three'].includes(t));
      await page.locator(row('three')).waitFor();
      expect(await ours()).toEqual(['one', 'two', 'three']);
      const target = (await page.locator(row('one')).boundingBox())!;
      await drag(page, await centre(page, row('three')), { x: target.x + 20, y: target.y + 2 });
      await expect.poll(ours).toEqual(['three', 'one', 'two']);
      const keys = [three, one, two].map((id) => entity(id).order.inbox as string);
      expect([...keys].sort()).toEqual(keys);
      // Below a row's middle places it after that row.
      const mid = (await page.locator(row('one')).boundingBox())!;
      const oneRow = (await page.locator('#taskList [data-sec="manual"] li.row:has-text("one")').boundingBox())!;
      await drag(page, await centre(page, row('three')), { x: mid.x + 20, y: mid.y + mid.height - 3 }, async () => {
        // The drop line marks the bottom of the row it would follow.
        const b = (await page.locator('.drop-line').boundingBox())!;
        expect(Math.round(b.y + b.height / 2)).toBe(Math.round(oneRow.y + oneRow.height));
      });
      expect(await page.locator('.drop-line').count()).toBe(0);
      await expect.poll(ours).toEqual(['one', 'three', 'two']);
      expect(entity(three).order.inbox > entity(one).order.inbox).toBe(true);
      expect(await page.locator('#toast').isHidden()).toBe(true);
    });
  }, 60000);

  it('reorders a row under the next sort only among the rows of its rank', async () => {
    const ranks = tool('create_list', { name: 'Ranks' }).id as string;
    tool('create_item', { title: 'r-hot', list: ranks, priority: 'urgent' });
    for (const title of ['r-a', 'r-b', 'r-c']) tool('create_item', { title, list: ranks });
    const [a, c] = ['r-a', 'r-c'].map(idOf);
    await withPage(openPage(1400), async ({ page }) => {
      await page.locator(`[data-sel="list:${ranks}"]`).click();
      await page.locator('#fbar [data-chip="sort"] .chip-open').click();
      await page.locator('#popover [data-act="sort:next"]').click();
      await page.keyboard.press('Escape');
      const row = (t: string) => `#taskList [data-sec="next"] li.row:has-text("${t}")`;
      const shown = () => page.locator('#taskList [data-sec="next"] li.row .ttl').allTextContents();
      await expect.poll(shown).toEqual(['r-hot', 'r-a', 'r-b', 'r-c']);
      // Within the medium rows a drop places the row.
      const top = (await page.locator(row('r-a')).boundingBox())!;
      await drag(page, await centre(page, `${row('r-c')} .ttl`), { x: top.x + 20, y: top.y + 2 });
      await expect.poll(shown).toEqual(['r-hot', 'r-c', 'r-a', 'r-b']);
      expect(typeof entity(c).order[ranks]).toBe('string');
      // The urgent row is of another rank: dimmed while dragging, and it takes no drop.
      const keyOfA = entity(a).order?.[ranks];
      const hot = (await page.locator(row('r-hot')).boundingBox())!;
      await drag(page, await centre(page, `${row('r-a')} .ttl`), { x: hot.x + 20, y: hot.y + 2 }, async () => {
        expect(await page.locator(`${row('r-hot')}.refused`).count()).toBe(1);
        expect(await page.locator(`${row('r-b')}.refused`).count()).toBe(0);
      });
      await page.waitForTimeout(300);
      expect(await shown()).toEqual(['r-hot', 'r-c', 'r-a', 'r-b']);
      expect(entity(a).order?.[ranks]).toBe(keyOfA);
      expect(await page.locator('li.row.refused').count()).toBe(0);

      // From the right: the same rule within a status's section.
      await page.locator('#fbar [data-chip="sort"] .chip-open').click();
      await page.locator('#popover [data-act="sort:from_right"]').click();
      await page.keyboard.press('Escape');
      const inStatus = () => page.locator('#taskList [data-sec^="status:"] li.row .ttl').allTextContents();
      const rightRow = (t: string) => `#taskList [data-sec^="status:"] li.row:has-text("${t}")`;
      await expect.poll(inStatus).toEqual(['r-hot', 'r-c', 'r-a', 'r-b']);
      const first = (await page.locator(rightRow('r-c')).boundingBox())!;
      await drag(page, await centre(page, `${rightRow('r-b')} .ttl`), { x: first.x + 20, y: first.y + 2 }, async () => {
        expect(await page.locator(`${rightRow('r-hot')}.refused`).count()).toBe(1);
      });
      await expect.poll(inStatus).toEqual(['r-hot', 'r-b', 'r-c', 'r-a']);
      const keyOfB = entity(idOf('r-b')).order?.[ranks];
      const top2 = (await page.locator(rightRow('r-hot')).boundingBox())!;
      await drag(page, await centre(page, `${rightRow('r-a')} .ttl`), { x: top2.x + 20, y: top2.y + 2 });
      await page.waitForTimeout(300);
      expect(await inStatus()).toEqual(['r-hot', 'r-b', 'r-c', 'r-a']);
      expect(entity(idOf('r-b')).order?.[ranks]).toBe(keyOfB);
    });
  }, 60000);

  it('leaves the bridge statuses to the bridge for a ticket under a delivery project', async () => {
    const as = (name: string, args: unknown) => JSON.parse(probe('tool', bench.D, '--as', 'p-ana', name, JSON.stringify(args)));
    as('set_feature', { feature: 'software_development', enabled: true });
    const shop = as('create_item', { title: 'Shop', type: 'project' }).id as string;
    write(shop, { github_repo: 'o/r' });
    as('set_stavel', { id: shop, settings: { enabled: true, test_command: 'make test' } });
    const tix = as('create_item', { title: 'tix', type: 'ticket', projects: [shop] }).id as string;
    const rev = as('create_item', { title: 'rev', type: 'ticket', projects: [shop] }).id as string;
    write(rev, { status: 'in_review' });
    const before = entity(tix).status;
    await withPage(openPage(1660), async ({ page }) => {
      await page.evaluate((id) => localStorage.setItem('orvane-panels:sel', JSON.stringify({ type: 'project', id })), shop);
      await page.reload();
      await page.locator('#fbar [data-chip="sort"] .chip-open').click();
      await page.locator('#popover [data-act="layout:board"]').click();
      await page.keyboard.press('Escape');
      const card = `#board .card:has-text("tix")`;
      await page.locator(card).waitFor();
      const col = (status: string) => page.locator(`#board .col[data-status="${status}"]`);
      // While tix is dragged the bridge's column tells why it is refused, a spare one of the bridge's
      // is not offered; Escape drops nothing.
      const from = await centre(page, card);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x + 20, from.y + 20, { steps: 4 });
      await col('in_review').locator('.reason', { hasText: 'The QOR-STAVEL bridge moves items here' })
        .waitFor({ state: 'attached' });
      expect(await col('in_review').getAttribute('class')).toContain('refused');
      expect(await col('to_deploy').isHidden()).toBe(true);
      expect(await col('in_progress').getAttribute('class')).not.toContain('refused');
      await page.keyboard.press('Escape');
      await page.mouse.up();
      await page.waitForTimeout(300);
      expect(entity(tix).status).toBe(before);
      expect(await page.locator('#toast').isHidden()).toBe(true);
      expect(await col('in_review').locator('.reason').isHidden()).toBe(true);
      await drag(page, await centre(page, card), await centre(page, '#board .col[data-status="in_progress"] h3'));
      await expect.poll(() => entity(tix).status).toBe('in_progress');
      expect(await page.locator('#toastMsg').textContent()).toBe('Moved to In progress');
    });
  }, 60000);

  it('scrolls the board while a drag waits at its edge', async () => {
    const { context, page } = await openPage(1660);
    try {
      await page.locator('[data-sel="list:inbox"]').click();
      await page.locator('#fbar [data-chip="sort"] .chip-open').click();
      await page.locator('#popover [data-act="layout:board"]').click();
      await page.keyboard.press('Escape');
      const board = page.locator('#board');
      await board.locator('.card').first().waitFor();
      const sizes = await board.evaluate((b) => [b.scrollWidth, b.clientWidth]);
      expect(sizes[0]).toBeGreaterThan(sizes[1]);
      const box = (await board.boundingBox())!;
      await drag(page, await centre(page, '#board .card'), { x: box.x + box.width - 10, y: box.y + 60 }, async () => {
        await expect.poll(() => board.evaluate((b) => b.scrollLeft)).toBeGreaterThan(20);
        await page.keyboard.press('Escape');
      });
      expect(await page.locator('#toast').isHidden()).toBe(true);
    } finally {
      await context.close();
    }
  }, 60000);
});
