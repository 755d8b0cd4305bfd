// The centre pane's more button and the agents overview's rows, in Debian's
// chromium on a real data folder D that `orvane-probe` wrote; each change is
// read back from D as another process sees it.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';

const bench = pageOnFolder('orvane-more-');

const { writeAll: write, entity, create, tool } = folderCalls(() => bench);
interface List { id: string; name: string; group: string | null; order: string }
const listOf = (id: string) => (tool('p-ana', 'list_lists').lists as List[]).find((l) => l.id === id);
const entries = (page: Page) => page.locator('#popover .rm-entry').allTextContents();
const focusedAct = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('data-act') ?? null);
const focusedId = (page: Page) => page.evaluate(() => document.activeElement?.id ?? null);

beforeAll(() => {
  write('p-ana', { kind: 'participant', name: 'Ana', type: 'human' });
});

describe('the centre pane\'s more button and the agents overview on a real folder', () => {
  it('offers the selected list\'s, view\'s and project\'s own menu, by keys and clicks, and hides where there is none',
    async () => {
      const office = tool('p-ana', 'create_list', { name: 'Office' }).id as string;
      const home = tool('p-ana', 'create_list', { name: 'Home' }).id as string;
      write('g-later', { kind: 'group', name: 'Later', order: 'y' });
      write('v-soon', { kind: 'view', name: 'Soon', filter: {}, sort: 'due', order: 'z', group: 'g-later' });
      const garden = create('project', { title: 'Garden' });
      write('p-bot', { kind: 'participant', name: 'Bot', type: 'agent' });
      await withPage(openDesktopPage(bench), async ({ page }) => {
        const side = page.locator('#sideScroll');
        const more = page.locator('#moreBtn');
        const sel = (key: string) => side.locator(`[data-sel="${key}"]`);
        await sel(`list:${office}`).waitFor();
        // The Inbox has no menu of its own.
        expect(await page.locator('#title').textContent()).toBe('Inbox');
        expect(await more.isHidden()).toBe(true);

        // A list: the sidebar's list menu, opened from the keyboard, its first entry focused.
        await sel(`list:${office}`).click();
        await expect.poll(() => more.isVisible()).toBe(true);
        expect(await more.getAttribute('aria-label')).toBe('Actions of “Office”');
        await sel(`list:${office}`).click({ button: 'right' });
        const fromSidebar = await entries(page);
        await page.keyboard.press('Escape');
        await expect.poll(() => page.locator('#popover').count()).toBe(0);
        await more.focus();
        await page.keyboard.press('Enter');
        await page.locator('#moreMenu').waitFor();
        expect(await entries(page)).toEqual(fromSidebar);
        expect(fromSidebar).toEqual(['Edit the list…', 'Move up', 'Move down', 'Move to', 'Delete the list']);
        await expect.poll(() => focusedAct(page)).toBe('edit');
        // Escape closes it and gives the focus back to the button.
        await page.keyboard.press('Escape');
        await expect.poll(() => page.locator('#popover').count()).toBe(0);
        expect(await focusedId(page)).toBe('moreBtn');
        // A press outside closes it; the button again closes it too.
        await more.click();
        await page.locator('#moreMenu').waitFor();
        await page.locator('#title').click();
        await expect.poll(() => page.locator('#popover').count()).toBe(0);
        await more.click();
        await page.locator('#moreMenu').waitFor();
        await more.click();
        await expect.poll(() => page.locator('#popover').count()).toBe(0);

        // Its entries act as in the sidebar: one place down, into a group, the editor, the deletion.
        await more.click();
        await page.locator('#popover [data-act="down"]').click();
        await expect.poll(() => side.locator('.side-root .side-name').allTextContents())
          .toEqual(['Garden', 'Home', 'Office']);
        await expect.poll(() => listOf(office)!.order > listOf(home)!.order).toBe(true);
        await more.click();
        await page.locator('#popover [data-act="move"]').click();
        await page.locator('#popover [data-act="to:g-later"]').click();
        await expect.poll(() => listOf(office)?.group).toBe('g-later');
        await more.click();
        await page.locator('#popover [data-act="edit"]').click();
        await page.locator('#ledit').waitFor();
        expect(await page.locator('#leName').inputValue()).toBe('Office');
        await more.click();
        await page.locator('#popover [data-act="delete"]').click();
        await page.locator('dialog.confirm', { hasText: 'Delete the list “Office”?' }).locator('button[value=yes]').click();
        await expect.poll(() => listOf(office)).toBe(undefined);
        await expect.poll(() => page.locator('#title').textContent()).toBe('Inbox');
        expect(await more.isHidden()).toBe(true);

        // A view: the view's menu.
        await sel('view:v-soon').click();
        await expect.poll(() => more.isVisible()).toBe(true);
        await sel('view:v-soon').click({ button: 'right' });
        const viewMenu = await entries(page);
        await page.keyboard.press('Escape');
        await more.click();
        await page.locator('#moreMenu').waitFor();
        expect(await entries(page)).toEqual(viewMenu);
        expect(viewMenu).toContain('Delete the view');
        await page.locator('#popover [data-act="delete"]').click();
        await page.locator('dialog.confirm').locator('button[value=yes]').click();
        await expect.poll(() => (tool('p-ana', 'list_views').views as { id: string }[]).some((v) => v.id === 'v-soon'))
          .toBe(false);

        // A project: the actions its rows offer, here its priority.
        await sel(`project:${garden}`).click();
        await expect.poll(() => page.locator('#title').textContent()).toBe('Garden');
        await more.click();
        await page.locator('#moreMenu').waitFor();
        expect(await entries(page)).toEqual(expect.arrayContaining(['Copy the identifier', 'Move to ›', 'Status ›', 'Delete']));
        await page.locator('#popover [data-act="prio:high"]').click();
        await expect.poll(() => entity(garden).priority).toBe('high');

        // No menu for all items, the agents, one agent, what's next, Home.
        for (const key of ['items:all', 'agents:all', 'agent:p-bot', 'items:next']) {
          await sel(key).click();
          await expect.poll(() => more.isHidden(), { message: key }).toBe(true);
        }
        await sel(`project:${garden}`).click();
        await expect.poll(() => more.isVisible()).toBe(true);
        await page.locator('#brandBtn').click();
        await expect.poll(() => more.isHidden()).toBe(true);
      });
    });

  it('names the project opened from a list\'s summary, in French with ?lang=fr', async () => {
    const desk = tool('p-ana', 'create_list', { name: 'Bureau' }).id as string;
    const shed = create('project', { title: 'Abri', list: desk });
    tool('p-ana', 'create_item', { title: 'peindre la porte', projects: [shed] });
    await withPage(openDesktopPage(bench, '?lang=fr'), async ({ page }) => {
      const more = page.locator('#moreBtn');
      await page.locator(`#sideScroll [data-sel="list:${desk}"]`).click();
      await expect.poll(() => more.getAttribute('aria-label')).toBe('Actions de « Bureau »');
      await more.click();
      expect((await entries(page))[0]).toBe('Modifier la liste…');
      await page.keyboard.press('Escape');
      await page.locator(`#taskList li.summary[data-id="${shed}"]`).click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('Abri');
      expect(await more.getAttribute('aria-label')).toBe('Actions de « Abri »');
      await more.click();
      await page.locator('#popover [data-act="prio:low"]').click();
      await expect.poll(() => entity(shed).priority).toBe('low');
    });
  });

  it('opens an agent\'s own entry from its row of the agents overview, by a click or Enter', async () => {
    write('p-scribe', { kind: 'participant', name: 'Scribe', type: 'agent' });
    write('p-porter', { kind: 'participant', name: 'Porter', type: 'agent' });
    tool('p-ana', 'create_item', { title: 'draft the notes', assignee: 'p-scribe' });
    tool('p-ana', 'create_item', { title: 'carry the boxes', assignee: 'p-porter' });
    await withPage(openDesktopPage(bench), async ({ page }) => {
      const side = page.locator('#sideScroll');
      const rows = () => page.locator('#taskList li.row .ttl').allTextContents();
      await side.locator('[data-sel="agents:all"]').click();
      const row = (id: string) => page.locator(`#taskList .agent-row[data-id="${id}"] .agent-open`);
      await row('p-scribe').click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('Scribe');
      expect(await side.locator('[data-sel="agent:p-scribe"]').getAttribute('aria-current')).toBe('true');
      await expect.poll(() => rows()).toEqual(['draft the notes']);

      await side.locator('[data-sel="agents:all"]').click();
      await row('p-porter').focus();
      await page.keyboard.press('Enter');
      await expect.poll(() => page.locator('#title').textContent()).toBe('Porter');
      expect(await side.locator('[data-sel="agent:p-porter"]').getAttribute('aria-current')).toBe('true');
      await expect.poll(() => rows()).toEqual(['carry the boxes']);
    });
  });
});
