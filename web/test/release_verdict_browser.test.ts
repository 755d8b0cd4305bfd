// A person's QA verdict on a candidate in Debian's chromium on a real data
// folder D: each finding the bridge filed judged one by one, the request
// read back from D, and a request the runner refused letting a new one go;
// a finding filed twice or taken back; a project's delivery settings, the
// set-up check and a feature's flag row.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';

const bench = pageOnFolder('orvane-verdict-');

const { probe, tool, write, create, participant } = folderCalls(() => bench);
const panelOf = (step: string) => JSON.parse(probe('release', bench.D, 'panel', JSON.stringify({ step })));
async function confirm(page: Page, title: string) {
  expect(await page.locator('dialog.confirm h2').textContent()).toBe(title);
  await page.locator('dialog.confirm .actions button').last().click();
}

describe('the QA verdict panel', () => {
  it('judges each finding, sends them with the call, and lets a new request go once one is refused', async () => {
    participant('p-ana', 'Ana', 'human');
    participant('p-bridge', 'qor-stavel', 'service');
    tool('p-ana', 'set_feature', { feature: 'software_development', enabled: true });
    const project = create('project', { title: 'Shop' });
    write(project, 'github_repo', 'ana/shop');
    tool('p-ana', 'set_stavel', { id: project, settings: { enabled: true, product: null, test_command: 'make test',
      owner: 'p-ana', owner_github: null, coordinator: null, coordinators_github: [], fix_assignee: null,
      human_reviewer: null, review_angles: [], release_angles: [] } });
    const release = create('release', { title: 'v2.0.0', projects: [project] });
    const step = '01a2d83e-eeee-8001-b976-91246db266f1';
    for (const [attr, value] of [['kind', 'item'], ['type', 'release_step'], ['title', 'Consolidation of v2.0.0-rc.1'],
      ['status', 'ready'], ['parent', release], ['release_step', { kind: 'consolidation', candidate: 'v2.0.0-rc.1' }]] as const) {
      write(step, attr, value);
    }
    // The bridge's findings: two of this candidate, one of another; one typed by a person counts for nothing.
    const finding = (as: string, title: string, line: string) => {
      const id = tool(as, 'create_item', { title, description: `Seen.\nqor-stavel:finding ${line}` }).id as string;
      write(id, 'parent', release);
    };
    finding('p-bridge', 'Contrast too low', 'candidate=v2.0.0-rc.1 angle=ux id=ux-1');
    finding('p-bridge', 'Token in the log', 'candidate=v2.0.0-rc.1 angle=security id=security-1 blocking=true');
    finding('p-bridge', 'Old finding', 'candidate=v2.0.0-rc.0 angle=ux id=ux-9');
    finding('p-ana', 'Typed by hand', 'candidate=v2.0.0-rc.1 angle=ux id=ux-2');

    await withPage(openDesktopPage(bench), async ({ page }) => {
      await page.goto(`${bench.site.url}/?item=${JSON.parse(probe('store', bench.D, 'get', step)).short_id}`);
      const panel = page.locator('#vdPanel');
      await panel.waitFor();
      const rows = panel.locator('.vd-finding');
      expect(await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-finding'))))
        .toEqual(['security/security-1', 'ux/ux-1']);
      expect(await rows.first().textContent()).toContain('Token in the log (reported blocking)');
      expect(await rows.first().locator('label').allTextContents())
        .toEqual(['Accept as blocking', 'Accept as non-blocking', 'Reject']);

      // Nothing chosen, a rejection without its reason, a blocking finding under a GO: each is listed.
      await panel.locator('input[value="go"]').check();
      await panel.locator('#vdReason').fill('ready to ship');
      await panel.locator('#vdBetween').fill('the login flow across angles');
      await panel.locator('#vdSend').click();
      expect(await panel.locator('.vd-problems li').allTextContents())
        .toEqual(['security-1 has no decision.', 'ux-1 has no decision.']);
      const sec = rows.first();
      const ux = rows.nth(1);
      await sec.locator('input[value="blocking"]').check();
      await ux.locator('input[value="rejected"]').check();
      expect(await ux.locator('.vd-why').isVisible()).toBe(true);
      await panel.locator('#vdSend').click();
      expect(await panel.locator('.vd-problems li').allTextContents()).toEqual([
        'GO refused: security-1 is accepted as blocking.', 'ux-1 is rejected without a reason.']);

      // A hold with the blocking finding and the rejection's reason goes.
      await panel.locator('input[value="hold"]').check();
      await ux.locator('.vd-why').fill('the theme covers it');
      await panel.locator('#vdSend').click();
      await confirm(page, 'Refuse the GO to v2.0.0-rc.1?');
      await panel.locator('.vd-req[data-state="sent"]').waitFor();
      const sent = panelOf(step).request;
      expect([sent.call, sent.by, sent.status]).toEqual(['hold', 'p-ana', 'sent']);
      // The document the runner will post carries each judgment as given.
      const doc = JSON.parse(probe('release', bench.D, 'document', JSON.stringify({ request: sent.id })));
      expect([doc.schema, doc.candidate, doc.verdict]).toEqual(['qor-stavel/qa-verdict/1', 'v2.0.0-rc.1', 'hold']);
      expect(doc.between_angles).toBe('ready to ship\n\nChecked between the angles: the login flow across angles');
      expect(doc.findings).toEqual([
        { angle: 'security', id: 'security-1', decision: 'accepted', blocking: true },
        { angle: 'ux', id: 'ux-1', decision: 'rejected', blocking: false, reason: 'the theme covers it' }]);
      expect(await panel.locator('#vdSend').isDisabled()).toBe(true);

      // The runner refuses it: its message shows and a new request may go.
      write(sent.id, 'result', { ok: false, message: 'the gate is red' });
      await panel.locator('.vd-req[data-state="refused"]').waitFor({ timeout: 8000 });
      expect(await panel.locator('.vd-req').textContent()).toBe('Verdict refused: the gate is red');
      expect(await panel.locator('#vdSend').isDisabled()).toBe(false);
      for (const r of [sec, ux]) await r.locator('input[value="non_blocking"]').check();
      await panel.locator('input[value="go"]').check();
      await panel.locator('#vdReason').fill('fixed on the branch');
      await panel.locator('#vdBetween').fill('the login flow again');
      await panel.locator('#vdSend').click();
      await confirm(page, 'Give the GO to v2.0.0-rc.1?');
      await expect.poll(() => panelOf(step).request.call).toBe('go');
      expect(panelOf(step).request.status).toBe('sent');
    });
  }, 60000);
});

describe('findings the bridge filed twice or took back', () => {
  it('sends a pair listed twice once when judged alike, and drops the choice of a finding no longer listed', async () => {
    participant('p-ana', 'Ana', 'human');
    participant('p-bridge', 'qor-stavel', 'service');
    tool('p-ana', 'set_feature', { feature: 'software_development', enabled: true });
    const project = create('project', { title: 'Mill' });
    write(project, 'github_repo', 'ana/mill');
    tool('p-ana', 'set_stavel', { id: project, settings: { enabled: true, product: null, test_command: 'make test',
      owner: 'p-ana', owner_github: null, coordinator: null, coordinators_github: [], fix_assignee: null,
      human_reviewer: null, review_angles: [], release_angles: [] } });
    const release = create('release', { title: 'v4.0.0', projects: [project] });
    const step = '01a2d83e-dddd-8001-b976-91246db266f1';
    for (const [attr, value] of [['kind', 'item'], ['type', 'release_step'], ['title', 'Consolidation of v4.0.0-rc.1'],
      ['status', 'ready'], ['parent', release], ['release_step', { kind: 'consolidation', candidate: 'v4.0.0-rc.1' }]] as const) {
      write(step, attr, value);
    }
    const finding = (title: string, line: string) => {
      const id = tool('p-bridge', 'create_item', { title, description: `Seen.\nqor-stavel:finding ${line}` }).id as string;
      write(id, 'parent', release);
      return id;
    };
    finding('Slow start', 'candidate=v4.0.0-rc.1 angle=perf id=perf-1');
    finding('Slow start again', 'candidate=v4.0.0-rc.1 angle=perf id=perf-1');
    const taken = finding('Odd colour', 'candidate=v4.0.0-rc.1 angle=ux id=ux-1');

    await withPage(openDesktopPage(bench), async ({ page }) => {
      await page.goto(`${bench.site.url}/?item=${JSON.parse(probe('store', bench.D, 'get', step)).short_id}`);
      const panel = page.locator('#vdPanel');
      const rows = panel.locator('.vd-finding');
      await expect.poll(() => rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-finding'))), { timeout: 10000 })
        .toEqual(['perf/perf-1', 'perf/perf-1', 'ux/ux-1']);
      await rows.nth(0).locator('input[value="non_blocking"]').check();
      await rows.nth(1).locator('input[value="rejected"]').check();
      await rows.nth(1).locator('.vd-why').fill('seen before');
      await rows.nth(2).locator('input[value="blocking"]').check();
      await panel.locator('input[value="hold"]').check();
      await panel.locator('#vdReason').fill('too slow');
      await panel.locator('#vdBetween').fill('start-up on both angles');
      await panel.locator('#vdSend').click();
      expect(await panel.locator('.vd-problems li').allTextContents())
        .toEqual(['perf-1 of perf is listed twice with two different judgments: give both the same.']);

      // The bridge takes ux-1 back meanwhile: its choice is said once, then dropped.
      write(taken, 'parent', project);
      await expect.poll(() => rows.count(), { timeout: 8000 }).toBe(2);
      await rows.nth(1).locator('input[value="non_blocking"]').check();
      await panel.locator('#vdSend').click();
      expect(await panel.locator('.vd-problems li').allTextContents())
        .toEqual(['ux-1 is no longer among the candidate’s findings: its choice is dropped.']);
      await panel.locator('#vdSend').click();
      await confirm(page, 'Refuse the GO to v4.0.0-rc.1?');
      await expect.poll(() => panelOf(step).request?.status).toBe('sent');
      const doc = JSON.parse(probe('release', bench.D, 'document', JSON.stringify({ request: panelOf(step).request.id })));
      expect(doc.findings).toEqual([{ angle: 'perf', id: 'perf-1', decision: 'accepted', blocking: false }]);
    });
  }, 60000);
});

describe('the delivery settings and a feature flag', () => {
  it('saves the settings as typed, keeps what the form does not show, shows the check under way, and asks a flag change', async () => {
    participant('p-ana', 'Ana', 'human');
    participant('p-robo', 'Robo', 'agent');
    tool('p-ana', 'set_feature', { feature: 'software_development', enabled: true });
    const project = create('project', { title: 'Garden app' });
    write(project, 'github_repo', 'ana/garden');
    tool('p-ana', 'set_stavel', { id: project, settings: { enabled: false, product: null, test_command: null,
      owner: 'p-ana', owner_github: 'ana-gh', coordinator: null, coordinators_github: [], fix_assignee: null,
      human_reviewer: null, review_angles: [], release_angles: [] } });
    const stavel = () => JSON.parse(probe('release', bench.D, 'stavel', JSON.stringify({ project })));
    const feature = create('feature', { title: 'Dark mode' });
    write(feature, 'flag', 'dark-mode');
    write(feature, 'flag_state', { provider: 'posthog', key: 'dark-mode', id: '7', active: false,
      audience: [{ kind: 'group', id: '3', name: 'beta', rollout: 50 }], url: null });

    await withPage(openDesktopPage(bench), async ({ page }) => {
      const short = (id: string) => JSON.parse(probe('store', bench.D, 'get', id)).short_id as string;
      await page.goto(`${bench.site.url}/?item=${short(project)}`);
      const form = page.locator('#stSection');
      await form.waitFor({ timeout: 10000 });
      expect(await form.locator('h3').textContent()).toBe('Delivery process');
      expect(await page.locator('#stOwner').inputValue()).toBe('p-ana');
      await page.locator('#stEnabled').check();
      await page.locator('#stFix').selectOption('p-robo');
      await page.locator('#stTest').fill('make check');
      await page.locator('#stReview').fill('security, ux, security,  ');
      await page.locator('#stSave').click();
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Delivery settings saved');
      const s = stavel().settings;
      expect([s.enabled, s.owner, s.fix_assignee, s.test_command, s.review_angles, s.owner_github])
        .toEqual([true, 'p-ana', 'p-robo', 'make check', ['security', 'ux'], 'ana-gh']);
      // A set-up the runner has not checked yet is being checked: no second ask.
      expect(stavel().checking).toBe(true);
      await expect.poll(() => page.locator('#stState').textContent()).toBe('Checking…');
      expect(await page.locator('#stCheck').isDisabled()).toBe(true);

      // The feature's flag as the service reported it; turning it on is asked of the runner.
      await page.goto(`${bench.site.url}/?item=${short(feature)}`);
      const flag = page.locator('#flagSection');
      await flag.waitFor({ timeout: 10000 });
      expect(await page.locator('#flagState').textContent()).toBe('off');
      expect(await flag.locator('.flag-aud li').allTextContents()).toEqual(['Group beta (50 %)']);
      await page.locator('#flagOn').click();
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Change asked of the runner');
      const asked = JSON.parse(probe('store', bench.D, 'get', feature)).flag_request;
      expect(asked).toMatchObject({ active: true, audience: { kind: 'everyone' } });
      await page.locator('#flagPending').waitFor();
    });
  }, 60000);
});

describe('every delivery setting and the set-up check', () => {
  it('saves all of the settings as chosen, refuses a bad one whole, and shows the runner\'s answer to a check', async () => {
    participant('p-ana', 'Ana', 'human');
    participant('p-bea', 'Bea', 'human');
    participant('p-robo', 'Robo', 'agent');
    participant('p-qs', 'qor-stavel', 'agent');
    participant('p-svc', 'Mailer', 'service');
    tool('p-ana', 'set_feature', { feature: 'software_development', enabled: true });
    const project = create('project', { title: 'Bakery' });
    write(project, 'github_repo', 'ana/bakery');
    tool('p-ana', 'set_stavel', { id: project, settings: { enabled: false, product: null, test_command: null,
      owner: 'p-ana', owner_github: null, coordinator: null, coordinators_github: ['octo'], fix_assignee: null,
      human_reviewer: null, review_angles: [], release_angles: ['ux'], coordinator_assignees: { octo: 'p-robo' },
      release_angle_reviewers: { ux: 'p-bea' } } });
    const stavel = () => JSON.parse(probe('release', bench.D, 'stavel', JSON.stringify({ project })));
    // The runner's answer: its bridge's report of the checks over the settings as they stand.
    const answer = (checks: { name: string; state: string; detail: string }[]) =>
      probe('release', bench.D, 'doctor', JSON.stringify({ project, checks }));
    answer([{ name: 'config file', state: 'ok', detail: 'present' },
      { name: 'rulesets', state: 'missing', detail: 'no ruleset on main' }]);

    await withPage(openDesktopPage(bench), async ({ page }) => {
      await page.goto(`${bench.site.url}/?item=${JSON.parse(probe('store', bench.D, 'get', project)).short_id}`);
      const form = page.locator('#stSection');
      await form.waitFor({ timeout: 10000 });
      // People and agents only: neither the delivery process's own agent nor a service.
      expect(await page.locator('#stFix option').allTextContents()).toEqual(['Nobody', 'Ana', 'Bea', 'Robo']);
      expect(await page.locator('#stOwner option').allTextContents()).toEqual(['Nobody', 'Ana', 'Bea']);
      // What is stored shows in its rows.
      expect(await page.locator('#stCoordAssignees label').allTextContents())
        .toEqual(['Consolidation of the PRs octo approves goes toNobodyAnaBeaRobo']);
      expect(await page.locator('#stCoordAssignees select').inputValue()).toBe('p-robo');
      expect(await page.locator('#stAngleReviewers select').inputValue()).toBe('p-bea');
      expect(await page.locator('#stDoctor li').allTextContents())
        .toEqual(['config file · ok · present', 'rulesets · missing · no ruleset on main']);
      expect(await page.locator('#stState').textContent()).toBe('The set-up is not complete yet.');

      await page.locator('#stEnabled').check();
      await page.locator('#stCoOwners label', { hasText: 'Bea' }).locator('input').check();
      await page.locator('#stOwnerGh').fill('@ana-gh');
      await page.locator('#stCoordinatorsGh').fill('@octo, hubot[bot]');
      await page.locator('#stCoordAssignees label[data-name="hubot[bot]"] select').selectOption('p-bea');
      await page.locator('#stAutomation').selectOption('p-robo');
      await page.locator('#stWorkflow').selectOption('p-robo');
      await page.locator('#stEscalation').selectOption('p-bea');
      await page.locator('#stNoteWriter').selectOption('p-robo');
      await page.locator('#stNoteReviewer').selectOption('p-bea');
      await page.locator('#stReviewer').fill('bea-gh');
      await page.locator('#stTest').fill('make test');
      await page.locator('#stReview').fill('security');
      await page.locator('#stRelease').fill('ux, perf');
      await page.locator('#stAngleReviewers label[data-name="perf"] select').selectOption('p-robo');
      // A product that is no key is refused, and nothing of the form is written.
      await page.locator('#stProduct').fill('Bad Name');
      await page.locator('#stSave').click();
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Invalid value for “stavel_product”.');
      expect(stavel().settings.enabled).toBe(false);
      await page.locator('#stProduct').fill('bakery');
      await page.locator('#stSave').click();
      await expect.poll(() => stavel().settings.enabled).toBe(true);
      expect(stavel().settings).toEqual({ enabled: true, product: 'bakery', test_command: 'make test', owner: 'p-ana',
        co_owners: ['p-bea'], owner_github: 'ana-gh', coordinator: null, coordinators_github: ['octo', 'hubot[bot]'],
        coordinator_assignees: { octo: 'p-robo', 'hubot[bot]': 'p-bea' }, fix_assignee: null,
        automation_assignee: 'p-robo', automation_workflow_assignee: 'p-robo', escalation_assignee: 'p-bea',
        release_note_writer: 'p-robo', release_note_reviewer: 'p-bea', human_reviewer: 'bea-gh',
        review_angles: ['security'], release_angles: ['ux', 'perf'], release_angle_reviewers: { ux: 'p-bea', perf: 'p-robo' } });

      // "Check the set-up": asked of the runner, under way until its answer, then the answer.
      answer([{ name: 'config file', state: 'ok', detail: 'present' },
        { name: 'rulesets', state: 'missing', detail: 'no ruleset on main' }]);
      await expect.poll(() => page.locator('#stCheck').isDisabled(), { timeout: 8000 }).toBe(false);
      await page.locator('#stCheck').click();
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Check asked of the runner');
      expect(stavel().checking).toBe(true);
      await expect.poll(() => page.locator('#stState').textContent()).toBe('Checking…');
      expect(await page.locator('#stCheck').isDisabled()).toBe(true);
      answer([{ name: 'config file', state: 'ok', detail: 'present' }, { name: 'rulesets', state: 'ok', detail: 'main' }]);
      await expect.poll(() => page.locator('#stState').textContent(), { timeout: 8000 }).toBe('The set-up is complete.');
      expect(await page.locator('#stDoctor li').allTextContents()).toEqual(['config file · ok · present', 'rulesets · ok · main']);
      expect(await page.locator('#stCheck').isDisabled()).toBe(false);
      expect(stavel().checking).toBe(false);
    });
  }, 60000);
});

describe('a release\'s history', () => {
  it('sits folded in the release\'s own section with its count, and opens there', async () => {
    participant('p-ana', 'Ana', 'human');
    const project = create('project', { title: 'Orchard app' });
    write(project, 'github_repo', 'ana/orchard');
    const release = create('release', { title: 'Release v3.1.0', projects: [project] });
    tool('p-ana', 'comment', { id: release, text: 'cut on Monday' });
    await withPage(openDesktopPage(bench), async ({ page }) => {
      await page.goto(`${bench.site.url}/?item=${JSON.parse(probe('store', bench.D, 'get', release)).short_id}`);
      const fold = page.locator('#rlRelease #tlFold');
      await fold.waitFor({ timeout: 10000 });
      expect(await page.locator('#dvPage > .timeline').count()).toBe(0);
      const count = await fold.locator('.tl > li').count();
      expect(count).toBeGreaterThan(1);
      expect(await fold.locator('summary').textContent()).toBe(`History · ${count}`);
      expect(await fold.locator('.tl-cmt', { hasText: 'cut on Monday' }).isVisible()).toBe(false);
      await fold.locator('summary').click();
      await fold.locator('.tl-cmt', { hasText: 'cut on Monday' }).waitFor();
      // Written from the page, the comment lands in the same fold, still open.
      await page.locator('#cmtText').fill('tagged');
      await page.locator('#cmtText').press('Control+Enter');
      await fold.locator('.tl-cmt', { hasText: 'tagged' }).waitFor();
      expect(await fold.locator('summary').textContent()).toBe(`History · ${count + 1}`);
    });
  }, 60000);
});
