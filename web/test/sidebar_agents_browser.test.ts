// The sidebar's agent entries, its releases entry and the triage entry's
// coming and going, in Debian's chromium on a real data folder D that
// `orvane-runner` and `orvane-probe` wrote; each change is read back from D
// as another process sees it.
import { describe, expect, it } from 'vitest';
import { centre, drag } from './pointer';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { toast } from './page_parts';

const bench = pageOnFolder('orvane-side-agents-');

const { run, probe, entity, writeAll: write, tool, create } = folderCalls(() => bench);
const day = 86400000;



describe('the sidebar\'s agents, releases and triage entries on a real folder', () => {
  it('lists each agent with its mark and count, assigns a row dropped on one with Undo, and selects its items', async () => {
    write('p-ana', { kind: 'participant', name: 'Ana', type: 'human' });
    write('p-scribe', { kind: 'participant', name: 'scribe', type: 'agent', color: '#aa3300' });
    write('p-old', { kind: 'participant', name: 'Old bot', type: 'agent', archived: true });
    write('p-robo', { kind: 'participant', name: 'Robo', type: 'agent', color: 'red;background:url(x)' });
    run('orvane-runner', 'add', 'water the plants');
    const past = Date.now() - 2 * day;
    tool('p-ana', 'create_item', { title: 'late report', assignee: 'p-scribe', due: { type: 'fixed', start: past, end: past } });
    const plants = entity(JSON.parse(`[${probe('store', bench.D, 'list').split('\n').join(',')}]`)
      .find((r: { title: string }) => r.title === 'water the plants').id);

    await withPage(openDesktopPage(bench), async ({ page }) => {
      const side = page.locator('#sideScroll');
      const scribe = side.locator('[data-sel="agent:p-scribe"]');
      await scribe.waitFor();
      // Live agents only, under the agents entry, each with its colour and initial.
      expect(await side.locator('.side-fixed .side-name').allTextContents())
        .toEqual(['Inbox', 'Items', 'Agents', 'Robo', 'scribe', 'What\'s next', 'System']);
      expect(await scribe.locator('.side-mark').textContent()).toBe('S');
      expect(await scribe.locator('.side-mark').evaluate((e) => getComputedStyle(e).backgroundColor)).toBe('rgb(170, 51, 0)');
      // A colour that is no "#" hex colour reaches no style.
      expect(await side.locator('[data-sel="agent:p-robo"] .side-mark').evaluate((e) => (e as HTMLElement).style.background))
        .toBe('transparent');
      await expect.poll(() => side.locator('[data-count="agent:p-scribe"]').textContent()).toBe('1');
      expect(await side.locator('[data-count="agent:p-robo"]').isHidden()).toBe(true);

      // A row dropped on an agent is assigned to it; Undo takes it back.
      await page.locator('#taskList li.row', { hasText: 'water the plants' }).waitFor();
      const row = '#taskList li.row:has-text("water the plants") .ttl';
      await drag(page, await centre(page, row), await centre(page, '[data-sel="agent:p-robo"]'));
      await expect.poll(() => toast(page).textContent()).toBe('Assigned to Robo');
      await expect.poll(() => entity(plants.id).assignee).toBe('p-robo');
      await page.locator('#toastAct').click();
      await expect.poll(() => entity(plants.id).assignee ?? null).toBe(null);
      await expect.poll(() => entity(plants.id).executor).toEqual(plants.executor);
      // Dropped again and kept: the agent's entry lists it, the agents entry stays marked.
      await drag(page, await centre(page, row), await centre(page, '[data-sel="agent:p-robo"]'));
      await expect.poll(() => entity(plants.id).assignee).toBe('p-robo');
      await side.locator('[data-sel="agent:p-robo"]').click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('Robo');
      await page.locator('#taskList li.row', { hasText: 'water the plants' }).waitFor();
      expect(await side.locator('[data-sel="agents:all"]').getAttribute('aria-current')).toBe('true');
      expect(await side.locator('[data-sel="agent:p-robo"]').getAttribute('aria-current')).toBe('true');
      // An agent archived by another process: its entry goes, the selection falls back to the agents.
      write('p-robo', { archived: true });
      await side.locator('[data-sel="agent:p-robo"]').waitFor({ state: 'detached', timeout: 8000 });
      await expect.poll(() => page.locator('#title').textContent()).toBe('Agents');
    });
  }, 60000);

  it('assigns a board card dropped on an agent', async () => {
    run('orvane-runner', 'add', 'feed the cat');
    const cat = JSON.parse(`[${probe('store', bench.D, 'list').split('\n').join(',')}]`)
      .find((r: { title: string }) => r.title === 'feed the cat').id as string;
    await withPage(openDesktopPage(bench, '', { width: 1660, height: 900 }), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      await page.locator('#fbar [data-chip="sort"] .chip-open').click();
      await page.locator('#popover [data-act="layout:board"]').click();
      await page.keyboard.press('Escape');
      const card = '#board .card:has-text("feed the cat")';
      await page.locator(card).waitFor();
      await drag(page, await centre(page, card), await centre(page, '[data-sel="agent:p-scribe"]'));
      await expect.poll(() => toast(page).textContent()).toBe('Assigned to scribe');
      await expect.poll(() => entity(cat).assignee).toBe('p-scribe');
    });
  }, 60000);

  it('shows the releases entry with software development on, scoped by project, and cleared by the entry', async () => {
    write('p-ana', { kind: 'participant', name: 'Ana', type: 'human' });
    const shop = create('project', { title: 'Shop' });
    write(shop, { github_repo: 'ana/shop' });
    const garden = create('project', { title: 'Garden' });
    write(garden, { github_repo: 'ana/garden' });
    create('project', { title: 'No repo' });
    create('release', { title: 'v1.2.0', projects: [shop] });
    const gardenRelease = create('release', { title: 'v0.3.0', projects: [garden] });
    write(gardenRelease, { status: 'done' });

    await withPage(openDesktopPage(bench), async ({ page }) => {
      const side = page.locator('#sideScroll');
      await side.locator('[data-sel="agents:all"]').waitFor();
      expect(await side.locator('[data-sel="releases:all"]').count()).toBe(0);
      tool('p-ana', 'set_feature', { feature: 'software_development', enabled: true });
      const entry = side.locator('[data-sel="releases:all"]');
      await entry.waitFor({ timeout: 8000 });
      expect(await entry.textContent()).toBe('Releases');
      await entry.click();
      await expect.poll(() => page.locator('#title').textContent()).toBe('Releases');
      // Every project with a repository, without GitHub what the store knows.
      const projects = page.locator('#taskList .rl-project');
      await expect.poll(() => projects.locator('h2').allTextContents()).toEqual(['Shop', 'Garden']);
      const shopPart = page.locator(`#taskList .rl-project[data-project="${shop}"]`);
      expect(await shopPart.locator('#rlConnect').isVisible()).toBe(true);
      expect(await shopPart.locator('[data-group="rl.inFlight"] li .rl-open').allTextContents()).toEqual(['v1.2.0']);
      expect(await shopPart.locator('[data-group="rl.inFlight"] .rl-banner').getAttribute('data-phase')).toBe('cut');
      expect(await page.locator(`.rl-project[data-project="${garden}"] [data-group="rl.published"] li`)
        .allTextContents()).toEqual(['v0.3.0']);

      // Scoped to one project, then the entry clears the scope.
      await page.locator('#rlScope').selectOption(garden);
      await expect.poll(() => projects.locator('h2').allTextContents()).toEqual(['Garden']);
      expect(await entry.getAttribute('aria-current')).toBe('true');
      await entry.click();
      await expect.poll(() => projects.locator('h2').allTextContents()).toEqual(['Shop', 'Garden']);
      expect(await page.locator('#rlScope').inputValue()).toBe('all');
      // A release opens on the item's side with its banner.
      await shopPart.locator('.rl-open', { hasText: 'v1.2.0' }).click();
      await page.locator('#rlRelease .rl-banner[data-phase="cut"]').waitFor();

      // The switch turned off elsewhere: the entry goes and the screen falls back to all items.
      tool('p-ana', 'set_feature', { feature: 'software_development', enabled: false });
      await entry.waitFor({ state: 'detached', timeout: 8000 });
      await expect.poll(() => page.locator('#title').textContent()).toBe('Items');
    });
  }, 60000);

  it('slides the triage entry in when a candidate comes and out when triage empties', async () => {
    write('p-ana', { kind: 'participant', name: 'Ana', type: 'human' });
    write('p-bot', { kind: 'participant', name: 'Robo', type: 'agent' });
    tool('p-ana', 'set_feature', { feature: 'triage', enabled: true });
    await withPage(openDesktopPage(bench), async ({ page }) => {
      const side = page.locator('#sideScroll');
      await side.locator('[data-sel="agents:all"]').waitFor();
      expect(await side.locator('[data-sel="triage:triage"]').count()).toBe(0);
      // Each triage entry the sidebar draws, with its classes, as it is drawn.
      await page.evaluate(() => {
        const seen: string[] = [];
        (window as unknown as { triageSeen: string[] }).triageSeen = seen;
        new MutationObserver((changes) => {
          for (const c of changes) {
            for (const n of c.addedNodes) {
              const e = n instanceof Element ? n.querySelector('[data-sel="triage:triage"]') : null;
              if (e) seen.push(e.className);
            }
          }
        }).observe(document.getElementById('sideScroll')!, { childList: true, subtree: true });
      });
      const seen = () => page.evaluate(() => (window as unknown as { triageSeen: string[] }).triageSeen);
      const candidate = tool('p-bot', 'create_item', { title: 'a mail to sort', type: 'triage', source: 'email' }).id;
      await side.locator('[data-sel="triage:triage"]').waitFor({ timeout: 8000 });
      expect((await seen())[0]).toBe('side-entry side-coming');
      // A plain redraw does not slide it again.
      await side.locator('[data-sel="items:all"]').click();
      await expect.poll(async () => (await seen()).length).toBeGreaterThan(1);
      expect((await seen()).slice(1).every((c) => c === 'side-entry')).toBe(true);

      // The candidate rejected by another process: the entry slides out, then is gone.
      const before = (await seen()).length;
      write(candidate, { status: 'rejected' });
      await side.locator('[data-sel="triage:triage"]').waitFor({ state: 'detached', timeout: 8000 });
      expect((await seen()).slice(before)).toEqual(['side-entry side-leaving']);
      expect(entity(candidate).status).toBe('rejected');
    });
  }, 60000);
});
