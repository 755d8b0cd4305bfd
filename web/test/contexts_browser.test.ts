// The header's context button, its panel and banner, and the list editor,
// in Debian's chromium on a real data folder D that `orvane-probe` wrote;
// each change is read back from D as another process sees it.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { toast } from './page_parts';

const bench = pageOnFolder('orvane-contexts-');

const { writeAll: write, tool } = folderCalls(() => bench);
interface Ctx { id: string; name: string; icon: string; current?: string | null;
  values: { id: string; name: string }[] }
// As another person reads them: people share one current value.
const contexts = () => tool('p-bo', 'list_contexts').contexts as Ctx[];
interface List { id: string; name: string; color: string; contexts: string[]; group: string | null; order: string }
// The live lists as the tools read them: a deleted one is gone.
const listOf = (id: string) => (tool('p-bo', 'list_lists').lists as List[]).find((l) => l.id === id);
const current = (id: string) => contexts().find((c) => c.id === id)?.current ?? null;
const rows = (page: Page) => page.locator('#taskList li.row .ttl').allTextContents();
const panel = (page: Page) => page.locator('#ctxPanel');
const section = (page: Page, id: string) => panel(page).locator(`[data-ctx="${id}"]`);

beforeAll(() => {
  write('p-ana', { kind: 'participant', name: 'Ana', type: 'human' });
  write('p-bo', { kind: 'participant', name: 'Bo', type: 'human' });
});

describe('contexts and the list editor on a real folder', () => {
  it('chooses a context from the header, narrows the lists under a banner, shows what lies outside, and clears it', async () => {
    tool('p-ana', 'create_item', { title: 'write the report', contexts: ['ctx-work-work'] });
    tool('p-ana', 'create_item', { title: 'sort the socks', contexts: ['ctx-work-personal'] });
    tool('p-ana', 'create_item', { title: 'buy milk' });
    await withPage(openDesktopPage(bench), async ({ page }) => {
      await page.locator('#taskList li.row', { hasText: 'buy milk' }).waitFor();
      const button = page.locator('#ctxBtn');
      expect(await button.textContent()).toBe('No context');
      expect(await page.locator('#ctxBanner').isHidden()).toBe(true);

      await button.click();
      await panel(page).waitFor();
      expect(await panel(page).locator('.ctx-sec h3').allTextContents()).toEqual(['📍 Place', '☀ Weather', '💼 Domain']);
      expect(await section(page, 'ctx-work').locator('.ctx-value').allTextContents())
        .toEqual(['Any', 'Work', 'Personal', 'Chores']);
      expect(await section(page, 'ctx-work').locator('[aria-pressed="true"]').textContent()).toBe('Any');
      await section(page, 'ctx-work').locator('[data-value="ctx-work-personal"]').click();
      await expect.poll(() => current('ctx-work')).toBe('ctx-work-personal');
      await expect.poll(() => section(page, 'ctx-work').locator('[aria-pressed="true"]').textContent()).toBe('Personal');
      await section(page, 'ctx-weather').locator('[data-value="ctx-weather-rain"]').click();
      await expect.poll(() => current('ctx-weather')).toBe('ctx-weather-rain');
      await page.locator('#ctxClose').click();
      await expect.poll(() => panel(page).count()).toBe(0);

      // The button names the chosen values; the banner says what the lists leave out.
      await expect.poll(() => button.textContent()).toBe('Rain · Personal');
      const banner = page.locator('#ctxBanner');
      expect(await banner.locator('.ctx-names').textContent()).toBe('Context: Rain · Personal');
      expect(await banner.locator('.ctx-hidden').textContent()).toBe('1 item outside it hidden');
      await expect.poll(() => rows(page)).not.toContain('write the report');
      expect(await rows(page)).toEqual(expect.arrayContaining(['sort the socks', 'buy milk']));

      // Shown on asking, the row outside names the context it lies outside of.
      await page.locator('#ctxOutside').click();
      const outside = page.locator('#taskList li.row', { hasText: 'write the report' });
      await outside.waitFor();
      expect(await outside.getAttribute('class')).toMatch(/\boutside\b/);
      expect(await outside.textContent()).toContain('Outside context: Domain');
      expect(await page.locator('#ctxOutside').textContent()).toBe('Hide them');
      await page.locator('#ctxOutside').click();
      await expect.poll(() => rows(page)).not.toContain('write the report');

      // Any clears one context from the panel; the banner's button clears the rest.
      await button.click();
      await section(page, 'ctx-weather').locator('[data-value=""]').click();
      await expect.poll(() => current('ctx-weather')).toBe(null);
      await page.locator('#ctxClose').click();
      await expect.poll(() => button.textContent()).toBe('Personal');
      await page.locator('#ctxBannerClear').click();
      await expect.poll(() => current('ctx-work')).toBe(null);
      await expect.poll(() => banner.isHidden()).toBe(true);
      expect(await button.textContent()).toBe('No context');
      await expect.poll(() => rows(page)).toContain('write the report');
    });
  });

  it('adds, renames and deletes contexts and values, refusing a blank or huge name whole', async () => {
    await withPage(openDesktopPage(bench, '?lang=en'), async ({ page }) => {
      await page.locator('#ctxBtn').click();
      await page.locator('#ctxEdit').click();
      await panel(page).locator('#ctxNewContext').fill('Energy');
      await panel(page).locator('#ctxNewContext').press('Enter');
      await expect.poll(() => contexts().find((c) => c.name === 'Energy')?.icon).toBe('tag');
      const energy = contexts().find((c) => c.name === 'Energy')!.id;
      const field = panel(page).locator(`#ctxNew_${energy}`);
      await field.fill('Tired');
      await field.press('Enter');
      await expect.poll(() => contexts().find((c) => c.id === energy)?.values.map((v) => v.name)).toEqual(['Tired']);
      await expect.poll(() => field.inputValue()).toBe('');

      // Renamed in place with Enter; the built-in value keeps its id.
      const sunny = section(page, 'ctx-weather').locator('[data-value="ctx-weather-sunny"] input.ctx-name');
      await sunny.fill('Bright');
      await sunny.press('Enter');
      await expect.poll(() => contexts().find((c) => c.id === 'ctx-weather')?.values[0].name).toBe('Bright');

      // A blank name: the core refuses it; a huge one never leaves the page.
      const rain = () => section(page, 'ctx-weather').locator('[data-value="ctx-weather-rain"] input.ctx-name');
      await rain().fill('   ');
      await rain().press('Enter');
      await expect.poll(() => toast(page).textContent()).toBe('Invalid value for “name”.');
      await expect.poll(() => rain().inputValue()).toBe('Rain');
      await rain().fill('r'.repeat(201));
      await rain().press('Enter');
      await expect.poll(() => toast(page).textContent())
        .toBe('A name holds at most 200 characters; this one has 201. Nothing was saved.');
      expect(await rain().inputValue()).toBe('Rain');
      await field.fill('');
      await field.press('Enter');
      await expect.poll(() => toast(page).textContent()).toBe('Invalid value for “name”.');
      expect(contexts().find((c) => c.id === 'ctx-weather')?.values.map((v) => v.name)).toEqual(['Bright', 'Rain']);
      expect(contexts().find((c) => c.id === energy)?.values.map((v) => v.name)).toEqual(['Tired']);

      // The weather's values and the built-in contexts cannot go; the rest go after asking.
      expect(await section(page, 'ctx-weather').locator('button.danger').count()).toBe(0);
      expect(await section(page, 'ctx-work').locator('[data-delete-context]').count()).toBe(0);
      await section(page, energy).locator('li button.danger').click();
      await page.locator('dialog.confirm', { hasText: 'Delete the value “Tired”?' }).locator('button[value=yes]').click();
      await expect.poll(() => contexts().find((c) => c.id === energy)?.values.length).toBe(0);
      await section(page, energy).locator('[data-delete-context]').click();
      await page.locator('dialog.confirm button[value=no]').click();
      expect(contexts().some((c) => c.id === energy)).toBe(true);
      await section(page, energy).locator('[data-delete-context]').click();
      await page.locator('dialog.confirm', { hasText: 'Delete the context “Energy”?' }).locator('button[value=yes]').click();
      await expect.poll(() => contexts().some((c) => c.id === energy)).toBe(false);
      await expect.poll(() => section(page, energy).count()).toBe(0);
    });
  });

  it('edits a list from the sidebar\'s menu: name, colour, contexts, place and group, and deletes it after asking', async () => {
    const office = tool('p-ana', 'create_list', { name: 'Office' }).id as string;
    const home = tool('p-ana', 'create_list', { name: 'Home' }).id as string;
    write('g-later', { kind: 'group', name: 'Later', order: 'y' });
    tool('p-ana', 'create_item', { title: 'file the invoices', list: office });
    await withPage(openDesktopPage(bench), async ({ page }) => {
      const side = page.locator('#sideScroll');
      const entryOf = (id: string) => side.locator(`[data-sel="list:${id}"]`);
      await entryOf(office).waitFor();
      const rootNames = () => side.locator('.side-root .side-name').allTextContents();
      expect(await rootNames()).toEqual(['Office', 'Home']);

      // The list's menu: its editor, and the moves.
      await entryOf(office).click({ button: 'right' });
      expect(await page.locator('#popover .rm-entry').allTextContents())
        .toEqual(['Edit the list…', 'Move down', 'Move to', 'Delete the list']);
      await page.locator('#popover [data-act="down"]').click();
      await expect.poll(() => rootNames()).toEqual(['Home', 'Office']);
      expect(listOf(office)!.order > listOf(home)!.order).toBe(true);
      await entryOf(office).click({ button: 'right' });
      await page.locator('#popover [data-act="edit"]').click();
      const editor = page.locator('#ledit');
      await editor.waitFor();
      expect(await page.locator('#title').textContent()).toBe('Office');
      expect(await page.locator('#leName').inputValue()).toBe('Office');

      // Renamed; a blank name refused by the core, a huge one by the page, neither stored.
      // Control characters typed or pasted become blanks.
      await page.locator('#leName').fill('Work\u0007desk');
      await page.locator('#leName').press('Enter');
      await expect.poll(() => listOf(office)?.name).toBe('Work desk');
      await expect.poll(() => entryOf(office).locator('.side-name').textContent()).toBe('Work desk');
      await page.locator('#leName').fill(' \t ');
      await page.locator('#leName').press('Enter');
      await expect.poll(() => toast(page).textContent()).toBe('Invalid value for “name”.');
      await page.locator('#leName').fill('w'.repeat(300));
      await page.locator('#leRename').click();
      await expect.poll(() => toast(page).textContent())
        .toBe('A name holds at most 200 characters; this one has 300. Nothing was saved.');
      expect(listOf(office)?.name).toBe('Work desk');

      // Its colour.
      await page.locator('#leColor').fill('#aa3300');
      await expect.poll(() => listOf(office)?.color).toBe('#aa3300');
      await expect.poll(() => entryOf(office).locator('.side-mark').evaluate((e) => getComputedStyle(e).backgroundColor))
        .toBe('rgb(170, 51, 0)');

      // A context on the list: its items follow it; a context elsewhere leaves them out.
      await page.locator('#leAddCtx').selectOption('ctx-work-work');
      await expect.poll(() => listOf(office)?.contexts).toEqual(['ctx-work-work']);
      await expect.poll(() => editor.locator('.le-ctx').allTextContents()).toEqual(['Domain: Work×']);
      expect(await page.locator('#leAddCtx option[value="ctx-work-work"]').count()).toBe(0);
      await page.locator('#taskList li.row', { hasText: 'file the invoices' }).waitFor();
      tool('p-bo', 'set_context', { context: 'ctx-work', value: 'ctx-work-chores' });
      await expect.poll(() => page.locator('#ctxBtn').textContent(), { timeout: 10000 }).toBe('Chores');
      await expect.poll(() => rows(page)).not.toContain('file the invoices');
      expect(await page.locator('#ctxBanner .ctx-hidden').textContent()).toBe('1 item outside it hidden');
      tool('p-bo', 'set_context', { context: 'ctx-work', value: null });
      await expect.poll(() => rows(page), { timeout: 10000 }).toContain('file the invoices');
      await editor.locator('.le-ctx-x').click();
      await expect.poll(() => listOf(office)?.contexts).toEqual([]);
      await expect.poll(() => editor.locator('.le-none').textContent()).toBe('None: the list follows every context.');

      // One place up, then into a group and back to the root.
      expect(await page.locator('#leDown').isDisabled()).toBe(true);
      await page.locator('#leUp').click();
      await expect.poll(() => rootNames()).toEqual(['Work desk', 'Home']);
      expect(await page.locator('#leUp').isDisabled()).toBe(true);
      await page.locator('#leGroup').selectOption('g-later');
      await expect.poll(() => listOf(office)?.group).toBe('g-later');
      await expect.poll(() => side.locator('[data-group="g-later"] .side-name').allTextContents()).toEqual(['Work desk']);
      expect(await page.locator('#leGroup').inputValue()).toBe('g-later');

      // Deleted after asking: a No keeps it; its items go to the Inbox.
      await page.locator('#leDelete').click();
      await page.locator('dialog.confirm', { hasText: 'Its items go to the Inbox.' }).locator('button[value=no]').click();
      expect(listOf(office)?.name).toBe('Work desk');
      await page.locator('#leDelete').click();
      await page.locator('dialog.confirm', { hasText: 'Delete the list “Work desk”?' }).locator('button[value=yes]').click();
      await expect.poll(() => listOf(office)).toBe(undefined);
      // The toast follows the write's answer, which may come after D holds it.
      await expect.poll(() => toast(page).textContent()).toBe('List “Work desk” deleted');
      await expect.poll(() => editor.isHidden()).toBe(true);
      await expect.poll(() => page.locator('#title').textContent()).toBe('Inbox');
      await expect.poll(() => rows(page)).toContain('file the invoices');
      expect(await entryOf(office).count()).toBe(0);
    });
  });

  it('speaks French with ?lang=fr: the button, the banner, the panel and the list editor', async () => {
    const desk = tool('p-ana', 'create_list', { name: 'Bureau' }).id as string;
    tool('p-ana', 'create_item', { title: 'ranger le bureau', list: desk, contexts: ['ctx-work-work'] });
    tool('p-bo', 'set_context', { context: 'ctx-work', value: 'ctx-work-chores' });
    await withPage(openDesktopPage(bench, '?lang=fr'), async ({ page }) => {
      await page.locator('#ctxBanner .ctx-names').waitFor();
      expect(await page.locator('#ctxBtn').textContent()).toBe('Chores');
      expect(await page.locator('#ctxBanner').textContent())
        .toMatch(/^Contexte : Chores\d+ éléments? hors contexte masqués?Les afficherEffacer le contexte$/);
      await page.locator('#ctxBtn').click();
      expect(await panel(page).locator('h2').textContent()).toBe('Contextes');
      expect(await section(page, 'ctx-work').locator('.ctx-value').first().textContent()).toBe('Tous');
      expect(await page.locator('#ctxEdit').textContent()).toBe('Modifier les contextes');
      await page.locator('#ctxClear').click();
      await expect.poll(() => current('ctx-work')).toBe(null);
      await page.locator('#ctxClose').click();
      await page.locator(`#sideScroll [data-sel="list:${desk}"]`).click({ button: 'right' });
      expect(await page.locator('#popover .rm-entry').first().textContent()).toBe('Modifier la liste…');
      await page.locator('#popover [data-act="edit"]').click();
      expect(await page.locator('#leTitle').textContent()).toBe('Modifier la liste');
      expect(await page.locator('#ledit .le-none').textContent()).toBe('Aucun : la liste suit tous les contextes.');
      expect(await page.locator('label[for="leGroup"]').textContent()).toBe('Groupe');
    });
  });
});
