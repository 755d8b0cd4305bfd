// Triage, suggested changes and the release screens in Debian's chromium on
// a real data folder D: an agent's candidates and suggestion (written by the
// agent tools through orvane-probe), a project's releases, and what Ana's
// clicks leave in D as another process reads it.
import { describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { toast } from './page_parts';

const bench = pageOnFolder('orvane-triage-');

const { run, probe, tool, entity: item, create, write, participant, idOf } = folderCalls(() => bench);


describe('triage, suggestions and releases on a real folder', () => {
  it('triages the candidates, applies a suggestion, shows a project\'s releases and sends a person\'s verdict', async () => {
    run('orvane-runner', 'add', 'buy milk');
    participant('p-bot', 'Robo', 'agent');
    // Ana is D's person, so the page takes her at start; the features are
    // switched on with her tool, Settings having no feature switches yet.
    participant('p-ana', 'Ana', 'human');
    tool('p-ana', 'set_feature', { feature: 'triage', enabled: true });
    tool('p-ana', 'set_feature', { feature: 'software_development', enabled: true });
    tool('p-ana', 'set_feature', { feature: 'claude_sessions', enabled: true });
    const newsletter = tool('p-bot', 'create_item', { title: 'read the newsletter', type: 'triage', source: 'email' }).id;
    const passport = tool('p-bot', 'create_item', { title: 'renew the passport', type: 'triage', source: 'email' }).id;
    const invoice = tool('p-bot', 'create_item', { title: 'old invoice', type: 'triage', source: 'email' }).id;
    const milk = idOf('buy milk');
    tool('p-bot', 'suggest_change', { id: milk, field: 'priority', value: 'high', reason: 'the fridge is empty' });
    const boxes = tool('p-bot', 'create_item', { title: 'pack the boxes', type: 'project', description: '- [ ] tape\n- [x] boxes' }).id;
    tool('p-bot', 'suggest_change', { id: boxes, field: 'status', value: 'done', reason: 'moved already' });
    const project = create('project', { title: 'Orvane app' });
    write(project, 'github_repo', 'ana/app');
    tool('p-ana', 'set_stavel', { id: project, settings: { enabled: true, product: null, test_command: 'make test',
      owner: 'p-ana', owner_github: null, coordinator: null, coordinators_github: [], fix_assignee: null,
      human_reviewer: null, review_angles: [], release_angles: [] } });
    const held = create('release', { title: 'v1.4.0', projects: [project] });
    tool('p-ana', 'update_item', { id: held, tags: ['Hold'] });
    const ticket = create('ticket', { title: 'dark mode', description: 'Goal: night' });
    write(ticket, 'parent', held);
    const next = create('release', { title: 'v1.5.0', projects: [project] });
    const old = create('release', { title: 'v1.3.0', projects: [project] });
    write(old, 'status', 'done');

    // The consolidation step of the held release's second candidate, as
    // the delivery bridge writes it.
    const step = '01a2d83e-ffff-8001-b976-91246db266f1';
    for (const [attr, value] of [['kind', 'item'], ['type', 'release_step'], ['title', 'Consolidation of v1.4.0-rc.2'],
      ['status', 'ready'], ['parent', held], ['release_step', { kind: 'consolidation', candidate: 'v1.4.0-rc.2' }]] as const) {
      write(step, attr, value);
    }

    await withPage(openDesktopPage(bench), async ({ page, commands }) => {
      await page.locator('[data-sel="triage:triage"]').click();

      // The suggestion's card: its author, its change, accepted by Ana.
      const card = page.locator('.sug-card', { hasText: 'buy milk' });
      await card.waitFor();
      expect(await page.locator('#sugSection h3').textContent()).toBe('Suggested changes 2');
      expect(await card.locator('.sug-by').textContent()).toBe('Robo · 1 suggestion');
      expect(await card.locator('.sug-change').getAttribute('aria-label')).toBe('Priority: none → High');
      await card.locator('.sug-accept').click();
      await expect.poll(() => toast(page).textContent()).toBe('Change applied');
      expect(item(milk).priority).toBe('high');

      // Done on a project with an open box asks first, then closes it anyway.
      await page.locator('.sug-card', { hasText: 'pack the boxes' }).locator('.sug-accept').click();
      const ask = page.locator('dialog.confirm');
      expect(await ask.locator('h2').textContent()).toBe('Work still open');
      await ask.locator('button', { hasText: 'Close anyway' }).click();
      await expect.poll(() => item(boxes).status).toBe('done');
      expect(await toast(page).textContent()).toBe('Change applied');
      await page.locator('#sugSection').waitFor({ state: 'detached' });

      // Accept as a ticket: the four types, software development being on.
      const row = (title: string) => page.locator('#taskList li.tri', { hasText: title });
      await row('read the newsletter').locator('.tri-accept').click();
      expect(await page.locator('#popover [data-act^="accept:"]').allTextContents()).toEqual(['Task', 'Ticket', 'Bug', 'Project']);
      await page.locator('#popover [data-act="accept:ticket"]').click();
      await expect.poll(() => toast(page).textContent()).toBe('Accepted as Ticket');
      expect(item(newsletter).type).toBe('ticket');
      await row('read the newsletter').waitFor({ state: 'detached' });

      // Reject with a reason chosen twice (cleared), chosen again, a note, Ctrl+Enter.
      await row('renew the passport').locator('.tri-reject').click();
      const dialog = page.locator('#triReject');
      expect(await dialog.locator('.tri-title').textContent()).toBe('renew the passport');
      expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.reason)).toBe('not_mine');
      await dialog.locator('[data-reason="ignore"]').click();
      await dialog.locator('[data-reason="ignore"]').click();
      expect(await dialog.locator('[aria-pressed="true"]').count()).toBe(0);
      await dialog.locator('[data-reason="not_mine"]').click();
      await dialog.locator('#triNote').fill('  my sister\'s  ');
      await dialog.locator('#triNote').press('Control+Enter');
      await expect.poll(() => toast(page).textContent()).toBe('Candidate rejected');
      const rejected = item(passport);
      expect([rejected.status, rejected.triage_reason_code, rejected.triage_reason]).toEqual(['rejected', 'not_mine',
        'my sister\'s']);

      await row('old invoice').locator('.tri-done').click();
      await expect.poll(() => toast(page).textContent()).toBe('Marked as already done');
      expect(item(invoice).triage_reason_code).toBe('already_done');
      await page.locator('#taskList .empty', { hasText: 'No candidates to triage' }).waitFor();

      // The project's releases without GitHub: what the store knows, by state.
      const code = item(project).short_id as string;
      await page.goto(`${bench.site.url}/?item=${code}`);
      const list = page.locator('#rlList');
      await list.waitFor();
      expect(await list.locator('#rlConnect').textContent()).toBe('Without GitHub the next versions cannot be read: ' +
        'connect it in Settings. The releases Orvane knows stay here.');
      expect(await list.locator('[data-group="rl.inFlight"] li .rl-open').allTextContents()).toEqual(['v1.4.0', 'v1.5.0']);
      // Each card in flight names its phase: the "Hold" tag holds the first.
      expect(await list.locator('[data-group="rl.inFlight"] li .rl-banner strong').allTextContents())
        .toEqual(['GO held', 'Cut']);
      expect(await list.locator('[data-group="rl.published"] li').allTextContents()).toEqual(['v1.3.0']);

      // The release tagged "Hold" is held; Ana abandons it after the warning.
      await list.locator('button', { hasText: 'v1.4.0' }).click();
      const release = page.locator('#rlRelease');
      await release.waitFor();
      expect(await release.locator('.rl-banner').getAttribute('data-phase')).toBe('held');
      expect(await release.locator('.rl-banner strong').textContent()).toBe('GO held');
      await release.locator('#rlAbandon').click();
      await page.locator('dialog.confirm button.danger').click();
      await release.locator('.rl-abandon[data-state="sent"]').waitFor();
      expect(await release.locator('.rl-abandon').textContent()).toBe(
        'Request sent to the runner. It will run by its next tick.');
      // The release's ticket has no note yet; Ana writes it into the ticket.
      const note = release.locator('#rlNotes li', { hasText: 'dark mode' });
      expect(await note.locator('.rl-note').textContent()).toBe('Missing Release note section.');
      await note.locator('.rl-note-edit').click();
      await note.locator('.rl-note-text').fill('EN: Dark mode\nFR: Mode sombre');
      await note.locator('.rl-note-save').click();
      await note.locator('pre.rl-note').waitFor();
      expect(await note.locator('pre.rl-note').textContent()).toBe('EN: Dark mode\nFR: Mode sombre');
      expect(item(ticket).description).toBe('Goal: night\n\n## Release note\n\nEN: Dark mode\nFR: Mode sombre\n');

      // The request is in D: a second one is refused there.
      let second = '';
      try {
        probe('release', bench.D, '--as', 'p-ana', 'abandon', JSON.stringify({ release: held }));
      } catch (e) {
        second = String((e as { stdout?: string }).stdout);
      }
      expect(second).toContain('an abandon request is already pending');

      // Ana's verdict on the candidate: refused until complete, then sent
      // after the confirmation, and in D as the runner will read it.
      await page.goto(`${bench.site.url}/?item=${item(step).short_id as string}`);
      const panel = page.locator('#vdPanel');
      await panel.waitFor();
      await panel.locator('#vdSend').click();
      expect(await panel.locator('.vd-problems li').allTextContents()).toEqual([
        'Choose GO or no GO and write the reason.', 'Write what was checked between the angles.']);
      await panel.locator('input[value="go"]').check();
      await panel.locator('#vdReason').fill('the candidate passes');
      await panel.locator('#vdBetween').fill('the upgrade path');
      await panel.locator('#vdSend').click();
      expect(await page.locator('dialog.confirm h2').textContent()).toBe('Give the GO to v1.4.0-rc.2?');
      await page.locator('dialog.confirm .actions button').last().click();
      await panel.locator('.vd-req[data-state="sent"]').waitFor();
      expect(await panel.locator('.vd-req').textContent()).toBe('Verdict requested: waiting for the runner.');
      expect(await panel.locator('#vdSend').isDisabled()).toBe(true);
      const request = JSON.parse(probe('release', bench.D, 'panel', JSON.stringify({ step }))).request;
      expect([request.call, request.by, request.status, request.candidate]).toEqual(['go', 'p-ana', 'sent', 'v1.4.0-rc.2']);
      expect(request.reason).toBe('the candidate passes\n\nChecked between the angles: the upgrade path');

      // This build carries no GitHub client id: the settings say so.
      await page.locator('#settingsBtn').click();
      expect(await page.locator('#ghState').textContent()).toBe('GitHub is not available here.');

      // Holding the GO of a release in flight tags it, and the banner says so.
      await page.locator('#settingsClose').click();
      await page.goto(`${bench.site.url}/?item=${item(next).short_id as string}`);
      await page.locator('#rlRelease .rl-banner[data-phase="cut"]').waitFor();
      await page.locator('#rlHold').click();
      await page.locator('#rlRelease .rl-banner[data-phase="held"]').waitFor();
      expect(item(next).tags).toEqual(['hold']);
      expect(await page.locator('#rlHold').count()).toBe(0);

      // The agent sessions' mirror opens from the sidebar in the desktop.
      await page.locator('#mirrorBtn').click();
      await page.locator('dialog', { hasText: 'No session yet.' }).waitFor();

      // A page that runs as the agent Robo offers no verdict.
      const agent = await bench.browser.newContext({ viewport: { width: 1400, height: 900 } });
      try {
        await commands.attach(agent);
        await agent.addInitScript(() => localStorage.setItem('orvane-panels:me', JSON.stringify('p-bot')));
        const robo = await agent.newPage();
        await robo.goto(`${bench.site.url}/?item=${item(step).short_id as string}`);
        await robo.locator('#vdPanel #vdWho').waitFor();
        expect(await robo.locator('#vdWho').textContent()).toBe(
          'Only a person gives a QA verdict: an agent cannot send it.');
        expect(await robo.locator('#vdSend').count()).toBe(0);
        // Nor does it decide on a suggestion.
        tool('p-bot', 'suggest_change', { id: milk, field: 'title', value: 'buy oat milk', reason: 'preference' });
        await robo.goto(`${bench.site.url}/`);
        await robo.locator('[data-sel="triage:triage"]').click();
        await robo.locator('.sug-card .sug-accept').click();
        await expect.poll(() => robo.locator('#toastMsg').textContent()).toBe(
          'Choose who you are first: only a person decides on a suggestion.');
        expect(item(milk).title).toBe('buy milk');
      } finally {
        await agent.close();
      }
    });
  }, 60000);

  it('words each suggested value by its field, in English and French, and keeps Escape in the Accept popover', async () => {
    const desk = create('task', { title: 'tidy the desk' });
    const due = new Date(2027, 2, 5, 12, 0).getTime();
    const long = `a   b\n\n c ${'x'.repeat(200)}`;
    for (const [field, value] of [['estimated_minutes', 90], ['executor', 'agent'], ['due', { type: 'fixed', start: due,
      end: due }], ['recurrence', { interval: 2, unit: 'week', base: 'completion' }], ['description', long]] as const) {
      tool('p-bot', 'suggest_change', { id: desk, field, value, reason: '<b>seen</b> in the mail' });
    }
    // Two copies of one chore, one of them under way: only a merge on its card.
    const left = create('task', { title: 'water the fern' });
    const right = create('task', { title: 'fern watering' });
    write(right, 'status', 'in_progress');
    tool('p-bot', 'suggest_merge', { keep: left, merged: right, reason: 'the same chore', participant: 'p-bot' });
    const mail = tool('p-bot', 'create_item', { title: 'sort the mail', type: 'triage', source: 'email' }).id;
    const coupon = tool('p-bot', 'create_item', { title: 'old coupon', type: 'triage', source: 'email' }).id;

    await withPage(openDesktopPage(bench), async ({ page }) => {
      await page.locator('[data-sel="triage:triage"]').click();
      const card = page.locator('.sug-card', { hasText: 'tidy the desk' });
      await card.waitFor();
      const changes = await card.locator('.sug-change').allTextContents();
      const dueText = new Intl.DateTimeFormat(await page.evaluate(() => document.documentElement.lang || 'en'),
        { dateStyle: 'medium' }).format(due);
      expect(changes).toEqual(['Estimate: none → 1 h 30', 'executor: any person → any agent', `Due: none → ${dueText}`,
        'recurrence: none → every 2 week(s) · from completion',
        `Description: none → a b c ${'x'.repeat(139 - 6)}…`]);
      // The reason is text: the tags show as written.
      expect(await card.locator('.sug-reason').first().textContent()).toBe('<b>seen</b> in the mail');
      expect(await card.locator('.sug-reason b').count()).toBe(0);
      // A card of merges only: no Accept all; the side under way is flagged.
      const merge = page.locator('.sug-card', { hasText: 'water the fern' });
      expect(await merge.locator('.sug-all').count()).toBe(0);
      expect(await merge.locator('[data-side="sug.merge.absorbed"] .warn').textContent()).toBe(
        'Work is in progress on this item.');
      expect(await merge.locator('[data-side="sug.merge.keep"] .warn').count()).toBe(0);

      // Accept opens the page's popover: Escape closes it and nothing else,
      // the same button closes it again, a type accepts.
      const candidate = page.locator('#taskList li.tri', { hasText: 'sort the mail' });
      expect(await candidate.locator('.src').textContent()).toBe('email · Inbox');
      expect(await candidate.locator('.tri-type .type').getAttribute('aria-label')).toBe('Triage');
      const accept = candidate.locator('.tri-accept');
      await accept.click();
      await page.locator('#popover [data-act="accept:task"]').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('#popover').waitFor({ state: 'detached' });
      expect(await page.locator('[data-sel="triage:triage"]').getAttribute('aria-current')).toBe('true');
      await accept.click();
      await page.locator('#popover').waitFor();
      await accept.click();
      await page.locator('#popover').waitFor({ state: 'detached' });
      await accept.click();
      await page.locator('#popover [data-act="accept:task"]').click();
      await expect.poll(() => item(mail).type).toBe('task');
      // Rejected with no reason and no note: neither is sent.
      const coupons = page.locator('#taskList li.tri', { hasText: 'old coupon' });
      // A press on the dimming layer closes the dialog and sends nothing.
      await coupons.locator('.tri-reject').click();
      await page.locator('#triReject').waitFor();
      await page.mouse.click(5, 5);
      await page.locator('#triReject').waitFor({ state: 'detached' });
      expect(item(coupon).status).toBe('proposed');
      await coupons.locator('.tri-reject').click();
      await page.locator('#triReject #triNote').fill('   ');
      await page.locator('#triReject button[type="submit"]').click();
      await expect.poll(() => item(coupon).status).toBe('rejected');
      expect([item(coupon).triage_reason_code ?? null, item(coupon).triage_reason ?? null]).toEqual([null, null]);

      // The same card in French, the dictionary's own spacing around the colon.
      await page.goto(`${bench.site.url}/?lang=fr`);
      await page.locator('[data-sel="triage:triage"]').click();
      await card.waitFor();
      expect(await card.locator('.sug-change').first().textContent()).toBe('Estimation : aucun → 1 h 30');
    });
  }, 60000);
});
