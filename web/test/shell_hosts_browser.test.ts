// The shell's hosts on the built page in Debian's chromium, on a real folder
// D through `orvane-desktop-commands D`: the phone's layer over the centre,
// the search field's key hint and clear button, and the view form drafted
// at the top of the list.
import { beforeAll, describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { itemTitle as opened, pop, rowOf } from './page_parts';

const { probe, participant, create, write } = folderCalls(() => bench);
const views = () => (JSON.parse(probe('tool', bench.D, 'list_views', '{}')) as { views: { name: string }[] }).views;

const bench = pageOnFolder('orvane-hosts-');

beforeAll(() => {
  participant('p-ana', 'Ana', 'human');
  for (let i = 1; i <= 40; i++) {
    create('task', { title: `chore ${String(i).padStart(2, '0')}` });
  }
}, 60000);


describe('on a phone', () => {
  it('a tap on the layer over the centre only brings it back, wherever the centre had scrolled; a view drafted from the lists shows in the centre', async () => {
    await withPage(openDesktopPage(bench, '', { width: 800, height: 700 }), async ({ page }) => {
      const strip = page.locator('#strip');
      const left = () => strip.evaluate((s) => s.scrollLeft);
      await rowOf(page, 'chore 40').waitFor();
      await expect.poll(left).toBe(280);
      const layer = page.locator('#catch');
      expect(await layer.isVisible()).toBe(false);
      await page.locator('#taskScroll').evaluate((c) => c.scrollTo({ top: 500 }));
      // The row in the middle of the centre's view.
      const mid = 400;
      const title = await page.evaluate((y) => document.elementFromPoint(400, y)?.closest('li.row')
        ?.querySelector('.ttl')?.textContent ?? '', mid);
      expect(title).toMatch(/^chore \d\d$/);

      await page.locator('#tgLeft').click();
      await expect.poll(left).toBe(0);
      // The layer covers the centre, its list scrolled or not.
      expect(await layer.isVisible()).toBe(true);
      const [cover, pane] = await Promise.all([layer.boundingBox(), page.locator('#paneC').boundingBox()]);
      expect(cover!.y).toBeCloseTo(pane!.y, 0);
      expect(cover!.height).toBeCloseTo(pane!.height, 0);
      // A tap on that row under it opens nothing: the centre comes back, as it was scrolled.
      await page.mouse.click(600, mid);
      await expect.poll(left).toBe(280);
      expect(await layer.isVisible()).toBe(false);
      expect(await page.locator('#taskScroll').evaluate((c) => c.scrollTop)).toBe(500);
      expect(await page.locator('#dvTitle').count()).toBe(0);
      // With the centre in view the same tap reaches the row.
      await page.mouse.click(400, mid);
      await expect.poll(() => opened(page)).toBe(title);
      // The calendar's toggle closes the item over it first, then shows the calendar.
      const max = await strip.evaluate((s) => s.scrollWidth - s.clientWidth);
      await page.locator('#tgRight').click();
      await page.locator('#dvTitle').waitFor({ state: 'detached' });
      await expect.poll(left).toBe(max);
      expect(await page.locator('#tgRight').getAttribute('aria-pressed')).toBe('true');
      expect(await layer.isVisible()).toBe(true);
      await page.locator('#tgRight').click();
      await expect.poll(left).toBe(280);

      // From the lists a new view's form is drafted in the centre, which comes into view.
      await page.locator('#tgLeft').click();
      await expect.poll(left).toBe(0);
      await page.locator('#sideAddBottom').click();
      await pop(page).locator('[data-act="view"]').click();
      const form = page.locator('#taskScroll > #qdraft > #viewForm');
      await form.locator('h2', { hasText: 'New view with a protocol…' }).waitFor();
      await expect.poll(left).toBe(280);
      expect(await layer.isVisible()).toBe(false);
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('qName');
      expect(await page.locator('#taskScroll').evaluate((c) => c.scrollTop)).toBe(0);
      await form.locator('button[value=cancel]').click();
      await page.locator('#viewForm').waitFor({ state: 'detached' });
      expect(await page.locator('#qdraft').isHidden()).toBe(true);
    });
  }, 60000);
});

describe('the side toggles', () => {
  it('hide and show the side panes from 960 up, stored, with the list width the grip stored; a phone shows both panes whatever is stored', async () => {
    await withPage(openDesktopPage(bench), async ({ page }) => {
      await rowOf(page, 'chore 01').waitFor();
      const root = (cls: string) => page.evaluate((c) => document.documentElement.classList.contains(c), cls);
      const stored = (key: string) => page.evaluate((k) => localStorage.getItem(`orvane-panels:${k}`), key);
      const width = (id: string) => page.locator(`#${id}`).evaluate((el) => Math.round(el.getBoundingClientRect().width));
      await page.locator('#tgLeft').click();
      expect(await root('m-hidden')).toBe(true);
      expect(await page.locator('#paneL').isHidden()).toBe(true);
      expect(await page.locator('#tgLeft').getAttribute('aria-pressed')).toBe('false');
      expect(await stored('menu')).toBe('"hidden"');
      await page.locator('#tgRight').click();
      expect(await root('r-hidden')).toBe(true);
      expect(await stored('right_state')).toBe('"hidden"');
      // Both hidden at 1400: a room of 1400, the list 480 at the most.
      expect(await width('paneC')).toBe(480);
      // The grip's keys store the width at once; a reload keeps it; Home goes back to automatic.
      await page.locator('#listGrip').focus();
      await page.keyboard.press('Shift+ArrowRight');
      expect(await stored('list_w')).toBe('544');
      await page.reload();
      await rowOf(page, 'chore 01').waitFor();
      expect(await width('paneC')).toBe(544);
      expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--list-w'))).toBe('544px');
      await page.locator('#listGrip').focus();
      await page.keyboard.press('Home');
      expect(await stored('list_w')).toBe('null');
      expect(await width('paneC')).toBe(480);

      // An item opened and closed in the medium layout leaves the calendar hidden.
      await page.setViewportSize({ width: 1200, height: 900 });
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.mode)).toBe('medium');
      await rowOf(page, 'chore 03').locator('.ttl').click();
      await expect.poll(() => opened(page)).toBe('chore 03');
      await page.locator('#dvBack').click();
      await page.locator('#dvTitle').waitFor({ state: 'detached' });
      expect(await page.locator('#paneR').isHidden()).toBe(true);

      // On a phone the stored states do not hide the panes.
      await page.setViewportSize({ width: 800, height: 900 });
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.mode)).toBe('phone');
      expect([await root('m-hidden'), await root('r-hidden')]).toEqual([false, false]);
      expect([await width('paneL'), await width('paneR')]).toEqual([280, 360]);
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.locator('#tgLeft').click();
      await page.locator('#tgRight').click();
      expect([await root('m-hidden'), await root('r-hidden')]).toEqual([false, false]);
      expect([await stored('menu'), await stored('right_state')]).toEqual(['"full"', '"full"']);
    });
  }, 60000);
});

describe('the header', () => {
  it('hints the search key, clears the field by its button, and Ctrl+K hides the sync line and selects the text', async () => {
    await withPage(openDesktopPage(bench), async ({ context, page }) => {
      await rowOf(page, 'chore 01').waitFor();
      const hint = page.locator('#qKey');
      const clear = page.locator('#qClear');
      const q = page.locator('#q');
      expect(await hint.textContent()).toBe('Ctrl K');
      expect(await hint.isVisible()).toBe(true);
      expect(await clear.isVisible()).toBe(false);
      // The sync line holds its words and its bar, hidden until a pass counts facts.
      expect(await page.locator('#hsync > .msg').count()).toBe(1);
      expect(await page.locator('#hsync > progress').isHidden()).toBe(true);

      await q.click();
      await page.keyboard.type('chore 1');
      await page.locator('#qRes .res-item').first().waitFor();
      expect(await hint.isVisible()).toBe(false);
      expect(await clear.isVisible()).toBe(true);
      expect(await clear.getAttribute('aria-label')).toBe('Clear the search');
      await clear.click();
      expect(await q.inputValue()).toBe('');
      expect(await page.locator('#qRes').isHidden()).toBe(true);
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('q');
      expect(await hint.isVisible()).toBe(true);
      expect(await clear.isVisible()).toBe(false);

      // Ctrl+K from the list: the sync line gives way, the field's text is selected.
      await page.keyboard.type('chore');
      await page.locator('#qRes .res-item').first().waitFor();
      await q.evaluate((el) => (el as HTMLInputElement).blur());
      await page.evaluate(() => {
        const line = document.getElementById('hsync')!;
        line.querySelector('.msg')!.textContent = 'Syncing…';
        line.hidden = false;
      });
      await page.keyboard.press('Control+k');
      expect(await page.locator('#hsync').isHidden()).toBe(true);
      expect(await page.evaluate(() => {
        const el = document.activeElement as HTMLInputElement;
        return [el.id, el.selectionStart, el.selectionEnd];
      })).toEqual(['q', 0, 5]);
      // With Alt or Shift it is no search key.
      await q.evaluate((el) => (el as HTMLInputElement).blur());
      await page.keyboard.press('Control+Shift+k');
      expect(await page.evaluate(() => document.activeElement?.id)).not.toBe('q');

      // On an Apple system the hint reads ⌘K and Cmd+K searches.
      await context.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' }));
      await page.reload();
      await rowOf(page, 'chore 01').waitFor();
      expect(await hint.textContent()).toBe('⌘K');
      await page.keyboard.press('Meta+k');
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('q');
    });
  }, 60000);
});

describe('the view draft', () => {
  it('sits above the filter bar, and leaves by Escape without closing the item, by Cancel or by another screen (which shows its list from the top), writing nothing', async () => {
    await withPage(openDesktopPage(bench), async ({ page }) => {
      const before = views().length;
      await page.locator('[data-sel="items:all"]').click();
      await rowOf(page, 'chore 02').locator('.ttl').click();
      await expect.poll(() => opened(page)).toBe('chore 02');
      const form = page.locator('#qdraft > #viewForm');
      const draft = async () => {
        await page.locator('#fSave').click();
        await pop(page).locator('[data-act="save:queue"]').click();
        await form.waitFor();
      };
      await draft();
      // The draft, the add field, the filter bar, then the rows.
      expect(await page.locator('#taskScroll > *').evaluateAll((els) => els.map((e) => e.id)))
        .toEqual(['qdraft', 'addForm', 'fbar', 'taskList']);
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('qName');
      // A reload of the list (a write elsewhere) keeps the draft and what was typed.
      await form.locator('#qName').fill('Mornings');
      create('task', { title: 'from elsewhere' });
      await rowOf(page, 'from elsewhere').waitFor({ timeout: 8000 });
      expect(await form.locator('#qName').inputValue()).toBe('Mornings');

      await page.keyboard.press('Escape');
      await form.waitFor({ state: 'detached' });
      expect(await opened(page)).toBe('chore 02');

      await draft();
      await form.locator('button[value=cancel]').click();
      await form.waitFor({ state: 'detached' });

      // Another screen drops the draft and shows its list from the top.
      await draft();
      const scroller = page.locator('#taskScroll');
      await scroller.evaluate((el) => el.scrollTo({ top: 300 }));
      expect(await scroller.evaluate((el) => el.scrollTop)).toBe(300);
      await page.locator('[data-sel="list:inbox"]').click();
      await form.waitFor({ state: 'detached' });
      expect(await scroller.evaluate((el) => el.scrollTop)).toBe(0);
      expect(await page.locator('#qdraft').isHidden()).toBe(true);
      expect(views().length).toBe(before);
    });
  }, 60000);
});

describe('item links', () => {
  it('routes a same-host item link inside the page, leaves a modified click to the browser, routes an item path under folders on a history move, and names a code that fits several items', async () => {
    const create = (title: string) => probe('store', bench.D, 'create', 'task', JSON.stringify({ title }));
    const short = (id: string) => (JSON.parse(probe('store', bench.D, 'get', id)) as { short_id: string }).short_id;
    const gate = create('mend the gate');
    const hinge = create('oil the hinge');
    write(gate, 'description', `See [the hinge](${bench.site.url}/garden/shed/task/${short(hinge)}/).`);
    await withPage(openDesktopPage(bench), async ({ context, page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      await rowOf(page, 'mend the gate').locator('.ttl').click();
      await expect.poll(() => opened(page)).toBe('mend the gate');
      const link = page.locator('[data-part="description"] a', { hasText: 'the hinge' });
      // A click with a modifier is the browser's: a new tab, this page unchanged.
      const [tab] = await Promise.all([context.waitForEvent('page'), link.click({ modifiers: ['Control'] })]);
      await tab.close();
      expect(await opened(page)).toBe('mend the gate');
      await link.click();
      await expect.poll(() => opened(page)).toBe('oil the hinge');
      expect(new URL(page.url()).pathname).toBe(`/task/${short(hinge)}`);
      expect(context.pages()).toHaveLength(1);

      // A move in the history to an item path under folders, with any item word, in lower case.
      await page.evaluate((code) => {
        history.pushState(null, '', `/a/b/ticket/${code}/`);
        history.pushState(null, '', '/');
      }, short(gate).toLowerCase());
      await page.goBack();
      await expect.poll(() => opened(page)).toBe('mend the gate');
      expect(new URL(page.url()).pathname).toBe(`/task/${short(gate)}`);

      // These two ids' codes share their first four characters, BSET: that code names both, a longer one either.
      for (const [id, title] of [['t-twin-1387', 'first twin'], ['t-twin-1887', 'second twin']]) {
        for (const [attr, v] of [['kind', 'item'], ['type', 'task'], ['status', 'ready'], ['title', title]]) {
          write(id, attr, v);
        }
      }
      expect([short('t-twin-1387'), short('t-twin-1887')]).toEqual(['TD-BSETS', 'TD-BSETN']);
      await page.goto(`${bench.site.url}/?item=bset`);
      await expect.poll(() => page.locator('#toastMsg').textContent().catch(() => ''), { timeout: 8000 })
        .toBe('bset matches several tasks: give a longer code');
      expect(new URL(page.url()).search).toBe('');
      await page.goto(`${bench.site.url}/?item=BSETN`);
      await expect.poll(() => opened(page), { timeout: 8000 }).toBe('second twin');
    });
  }, 60000);
});
