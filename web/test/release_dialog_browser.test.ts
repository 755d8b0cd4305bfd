// The launch dialog in Debian's chromium, the page's module served by Vite:
// the core's proposed number is chosen beforehand with its reason, another
// can be chosen, and without a proposal nothing is chosen and the launch
// waits for a number; a launch's line on its project; the next version's
// tickets and commits; a release read from a loopback GitHub when its
// screen opens and on its 30 s pace, and a failed step started again.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Ctx } from '../src/screens/context';
import { keepNextRelease } from '../src/screens/releases';
import { OrvaneStore } from '../src/store';
import { memoryBackend } from './fake_cloud';
import { loadTestCore } from './load_core';
import { viteLoopbackBench } from './vite_page';
import { githubCoreScript, relayGithubApi } from './loopback';


// Opens the dialog over `next` and answers what it resolved to.
async function open(page: Page, next: unknown): Promise<void> {
  await page.evaluate(`(async () => {
    const m = await import('/src/screens/releases.ts');
    window.launched = m.launchDialog(${JSON.stringify(next)});
  })()`);
  await page.locator('#rlLaunchDialog').waitFor();
}

// A loopback GitHub of two repositories' release readings: "ana/app"
// in CI, "ana/mill" whose candidate's gate run failed; it takes a rerun.
const githubSeen: string[] = [];
const shared = viteLoopbackBench((req, res) => {
  const url = req.url ?? '';
  githubSeen.push(req.method === 'GET' ? url : `${req.method} ${url}`);
  req.resume();
  const json = (v: unknown, status = 200) => res.writeHead(status, { 'Content-Type': 'application/json' })
    .end(JSON.stringify(v));
  if (req.method === 'POST' && url === '/repos/ana/mill/actions/runs/77/rerun-failed-jobs') return json({}, 201);
  const m = /^\/repos\/ana\/(app|mill)\/(.*)$/.exec(url);
  const v = m?.[1] === 'app' ? '1.4.0' : '2.1.0';
  const rest = m?.[2] ?? '';
  if (rest.startsWith('git/matching-refs/tags/')) return json([{ ref: `refs/tags/v${v}-rc.1`, object: { sha: 'b1' } }]);
  if (rest.startsWith('git/matching-refs/heads/release/')) {
    return json([{ ref: `refs/heads/release/${v}`, object: { sha: 'b1' } }]);
  }
  if (rest.startsWith('releases')) return json([]);
  if (m?.[1] === 'mill' && rest === 'actions/runs?per_page=30&branch=v2.1.0-rc.1') {
    return json({ total_count: 1, workflow_runs: [{ id: 77, name: 'Release gate', path: '.github/workflows/release-gate.yml',
      head_branch: 'v2.1.0-rc.1', head_sha: 'b1', event: 'push', status: 'completed', conclusion: 'failure',
      html_url: 'https://github.com/ana/mill/actions/runs/77', created_at: '2027-01-02T10:00:00Z',
      updated_at: '2027-01-02T10:05:00Z', run_attempt: 1 }] });
  }
  if (rest === 'actions/runs/77/jobs?per_page=100') {
    return json({ jobs: [{ name: 'tests', status: 'completed', conclusion: 'failure',
      html_url: 'https://github.com/ana/mill/actions/runs/77/job/1' }] });
  }
  if (rest.startsWith('actions/runs')) return json({ total_count: 0, workflow_runs: [] });
  json({ message: 'Not Found' }, 404);
});

// A release's section on a page holding a GitHub connection, the page's
// requests to GitHub's API carried to the loopback and its timers on a
// clock the test moves.
async function openRelease(repo: string, title: string): Promise<{ page: Page; seen: string[] }> {
  const page = await shared.site.browser.newPage();
  await page.clock.install();
  await page.route('https://api.github.com/**', relayGithubApi(shared.origin));
  await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
  await page.evaluate(`(async () => {
    const m = await import('/src/screens/releases.ts');${githubCoreScript()}
    const store = await OrvaneStore.open(await IdbBackend.open(${JSON.stringify(`orvane-release-${repo}`)}),
      { deviceId: 'dev-page', devices: ['dev-page'], core });
    store.set_author(await store.create_participant('human', 'Ana', ''));
    const project = await store.create_item('project', { title: 'Orvane app' });
    await store.set_field(project, 'github_repo', JSON.stringify(${JSON.stringify(repo)}));
    const id = await store.create_item('release', { title: ${JSON.stringify(title)}, projects: [project] });
    await saveGithubTokens(store, { access: 'gho_token', expires_at: Date.now() + 3600000, refresh: null, account: 'ana' });
    const host = document.body.appendChild(document.createElement('main'));
    const ctx = { store, state: { item: id }, openItem() {}, run: async (op) => ({ ok: true, value: await op() }),
      reload() { queueMicrotask(() => host.replaceChildren(m.releaseSection(ctx, store.get_item(id)) ?? '')); } };
    window.ctx = ctx;
    ctx.reload();
  })()`);
  return { page, seen: githubSeen };
}

describe('the launch dialog in chromium', () => {
  it('chooses the proposed number with its reason, launches the one chosen, and waits for a number without a proposal', async () => {
    const store = await OrvaneStore.open(memoryBackend(), { core: await loadTestCore() });
    const commit = (title: string) => ({ sha: title, title, message: title, author: 'ana', date: 1, url: 'https://x', pr: null });
    const next = keepNextRelease({ store } as unknown as Ctx, 'p', { repo: 'ana/app', default_branch: 'main',
      releases: [{ tag: 'v1.3.0', name: 'v1.3.0', url: 'https://x', published_at: 1, prerelease: false }],
      release_branch: null, base: 'v1.3.0', changelog_folder: false, truncated: false, fetched_at: 1,
      commits: [commit('fix: a crash'), commit('feat: dark mode')] });
    store.core.delete();

    const page = await shared.site.browser.newPage();
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      await open(page, next);
      const dialog = page.locator('#rlLaunchDialog');
      expect(await dialog.locator('h2').textContent()).toBe('Launch the next version?');
      expect(await dialog.locator('label.rl-bump span').allTextContents()).toEqual(['Patch · 1.3.1', 'Minor · 1.4.0',
        'Major · 2.0.0']);
      expect(await dialog.locator('label.rl-bump small').allTextContents()).toEqual([
        'Nothing new for the user, only fixes.', 'Something new for the user.', 'A big step, your call.']);
      expect(await dialog.locator('input:checked').getAttribute('data-bump')).toBe('minor');
      expect(await dialog.locator('.rl-why').textContent()).toBe('Proposed: a PR of these tickets is a « feat ».');
      expect(await dialog.locator('#rlLaunchGo').textContent()).toBe('Launch 1.4.0');
      await dialog.locator('input[data-bump="major"]').check();
      expect(await dialog.locator('#rlLaunchGo').textContent()).toBe('Launch 2.0.0');
      await dialog.locator('#rlLaunchGo').click();
      expect(await page.evaluate('window.launched')).toBe('2.0.0');

      await open(page, { ...next, version_options: { ...next.version_options, proposed: null, why: 'nothing' } });
      expect(await dialog.locator('input:checked').count()).toBe(0);
      expect(await dialog.locator('.rl-why').textContent()).toBe('No commit counts for the rule: choose a number.');
      expect(await dialog.locator('#rlLaunchGo').isDisabled()).toBe(true);
      await page.keyboard.press('Escape');
      expect(await page.evaluate('window.launched')).toBe(null);

      // The same dialog in French.
      await page.goto(`${shared.site.url}/test/blank.html?lang=fr`);
      await open(page, next);
      expect(await dialog.locator('h2').textContent()).toBe('Lancer la prochaine version ?');
      expect(await dialog.locator('#rlLaunchGo').textContent()).toBe('Lancer 1.4.0');
      expect(await dialog.locator('input:checked + span').textContent()).toBe('Mineure · 1.4.0');
    } finally {
      await page.close();
    }
  }, 30000);

  it('offers the production release\'s pulls, refuses typed text that is not PR numbers, and answers the pulls chosen', async () => {
    const page = await shared.site.browser.newPage();
    const openPatch = (patch: unknown) => page.evaluate(`(async () => {
      const m = await import('/src/screens/releases.ts');
      window.patched = m.patchDialog(${JSON.stringify(patch)});
    })()`);
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      await openPatch({ production: 'v1.3.0', version: '1.3.1', pulls: [{ number: 4, title: 'fix: a crash', tickets: [] }] });
      const dialog = page.locator('#rlPatchDialog');
      expect(await dialog.locator('h2').textContent()).toBe('Launch a patch of v1.3.0?');
      expect(await dialog.locator('label.rl-pull').textContent()).toBe(' #4 fix: a crash');
      await dialog.locator('#rlPatchOther').fill('12, x');
      await dialog.locator('#rlPatchGo').click();
      expect(await dialog.locator('[role=alert]').textContent()).toBe('PR numbers only, comma-separated.');
      await dialog.locator('#rlPatchOther').fill('12, 15');
      expect(await dialog.locator('#rlPatchGo').textContent()).toBe('Launch patch 1.3.1');
      await dialog.locator('#rlPatchGo').click();
      expect(await page.evaluate('window.patched')).toEqual([4, 12, 15]);

      await openPatch({ production: 'v1.3.0', version: '1.3.1', pulls: [] });
      expect(await dialog.locator('p').first().textContent()).toBe('No PR in the reading: type their numbers.');
    } finally {
      await page.close();
    }
  }, 30000);

  it('lists the next version\'s tickets with their readiness, the commits without ticket and the dependency bot\'s', async () => {
    const page = await shared.site.browser.newPage();
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      await page.evaluate(`(async () => {
        const m = await import('/src/screens/releases.ts');
        const { loadCore } = await import('/src/core.ts');
        const { OrvaneStore } = await import('/src/store.ts');
        const { IdbBackend } = await import('/src/storage/idb.ts');
        const store = await OrvaneStore.open(await IdbBackend.open('orvane-next-card'),
          { deviceId: 'dev-page', devices: ['dev-page'], core: await loadCore('/core/') });
        store.set_author(await store.create_participant('human', 'Ana', ''));
        await store.set_feature('software_development', true);
        const project = await store.create_item('project', { title: 'Shop' });
        await store.set_field(project, 'github_repo', JSON.stringify('ana/shop'));
        const ticket = await store.create_item('ticket', { title: 'dark mode',
          description: '- [x] theme\\n- [ ] icons\\n- [ ] docs\\n\\n## Post-deploy\\n\\n- [ ] watch the errors' });
        const code = store.get_item(ticket).short_id;
        window.opened = [];
        const ctx = { store, reload() {}, openItem(id) { window.opened.push(id); }, run: async (op) => ({ ok: true, value: await op() }) };
        window.ticket = ticket;
        const commit = (title, author, sha) => ({ sha, title, message: title, author, date: 1,
          url: 'https://github.com/ana/shop/commit/' + sha, pr: null });
        const next = m.keepNextRelease(ctx, project, { repo: 'ana/shop', default_branch: 'main', releases: [],
          release_branch: null, base: null, changelog_folder: false, truncated: false, fetched_at: 1,
          commits: [commit('feat: dark mode (' + code + ')', 'ana', 'a1'), commit('chore: tidy the readme', 'ana', 'b2'),
            commit('build(deps): bump vite', 'dependabot[bot]', 'c3')] });
        document.body.replaceChildren(m.projectReleases(ctx, store.get_item(project), true, next));
      })()`);
      const card = page.locator('.rl-next');
      await card.waitFor();
      const code = await page.evaluate('document.querySelector(".rl-tickets .sid").textContent') as string;
      expect(await card.locator('.rl-tickets li').allTextContents())
        .toEqual([`${code} dark mode 1/3 to close post deploy 0/1`]);
      expect(await card.locator('.rl-unlinked h5').textContent()).toBe('No ticket');
      expect(await card.locator('.rl-unlinked li').allTextContents()).toEqual(['chore: tidy the readme']);
      expect(await card.locator('.rl-unlinked a').getAttribute('href')).toBe('https://github.com/ana/shop/commit/b2');
      expect(await card.locator('.rl-dependabot li').allTextContents()).toEqual(['build(deps): bump vite']);
      expect(await card.locator('p', { hasText: 'Nothing new' }).count()).toBe(0);
      await card.locator('.rl-ticket').click();
      expect(await page.evaluate('window.opened')).toEqual([await page.evaluate('window.ticket')]);
    } finally {
      await page.close();
    }
  }, 30000);

  it('reads a release from GitHub when its screen opens with a connection, then every 30 s while shown and open', async () => {
    const { page, seen } = await openRelease('ana/app', 'Release v1.4.0');
    try {
      const section = page.locator('#rlRelease');
      await section.locator('.rl-banner[data-phase="ci"]').waitFor({ timeout: 10000 });
      const firstRead = await section.locator('.rl-read').textContent();
      expect(firstRead).toMatch(/^Read on GitHub at .+ · read again every 30 s/);
      // Redrawn, it reads nothing more until its 30 s pace.
      const tags = () => seen.filter((u) => u.startsWith('/repos/ana/app/git/matching-refs/tags/')).length;
      expect(tags()).toBe(1);
      await page.evaluate('window.ctx.reload()');
      await section.locator('.rl-banner[data-phase="ci"]').waitFor();
      await page.clock.runFor(20_000);
      expect(tags()).toBe(1);
      await page.clock.runFor(11_000);
      await expect.poll(() => tags()).toBe(2);
      // The reading ends in the redraw that sets the next pace (its time
      // shown): hidden before then, the page would have no pace pending.
      await expect.poll(() => section.locator('.rl-read').textContent()).not.toBe(firstRead);
      // A hidden page skips its reading; shown again, the next pace reads.
      await page.evaluate(`Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' })`);
      await page.clock.runFor(31_000);
      await page.waitForTimeout(200);
      expect(tags()).toBe(2);
      await page.evaluate(`Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' })`);
      await page.clock.runFor(31_000);
      await expect.poll(() => tags()).toBe(3);
      // The screen closed: no reading any more.
      await page.evaluate('window.ctx.state.item = null');
      await page.clock.runFor(65_000);
      await page.waitForTimeout(200);
      expect(tags()).toBe(3);
    } finally {
      await page.close();
    }
  }, 30000);

  it('names a failed step, starts its run again, and reads the release again 5 s later', async () => {
    const { page, seen } = await openRelease('ana/mill', 'v2.1.0');
    try {
      const banner = page.locator('#rlRelease .rl-banner[data-phase="failed"]');
      await banner.waitFor({ timeout: 10000 });
      expect(await banner.locator('strong').textContent()).toBe('The step « Release CI » failed.');
      expect(await banner.locator('p').textContent()).toBe('Run the step again once its cause is fixed.');
      const tags = () => seen.filter((u) => u.startsWith('/repos/ana/mill/git/matching-refs/tags/')).length;
      expect(tags()).toBe(1);
      await page.locator('#rlRerun').click();
      await page.locator('#toastMsg', { hasText: 'Step started again: read again in 5 s.' }).waitFor();
      expect(seen).toContain('POST /repos/ana/mill/actions/runs/77/rerun-failed-jobs');
      await page.clock.runFor(5_100);
      await expect.poll(() => tags()).toBe(2);
    } finally {
      await page.close();
    }
  }, 30000);

  it('shows a launch\'s line on the project and holds the Launch button back until the launch fails', async () => {
    const page = await shared.site.browser.newPage();
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      const draw = (launch: { version: string; at: number } | null) => page.evaluate(`(async () => {
        const m = await import('/src/screens/releases.ts');
        if (!window.ctx) {
          const { loadCore } = await import('/src/core.ts');
          const { OrvaneStore } = await import('/src/store.ts');
          const { IdbBackend } = await import('/src/storage/idb.ts');
          const store = await OrvaneStore.open(await IdbBackend.open('orvane-launch-line'),
            { deviceId: 'dev-page', devices: ['dev-page'], core: await loadCore('/core/') });
          store.set_author(await store.create_participant('human', 'Ana', ''));
          await store.set_feature('software_development', true);
          const project = await store.create_item('project', { title: 'Shop' });
          await store.set_field(project, 'github_repo', JSON.stringify('ana/shop'));
          window.ctx = { store, reload() {}, openItem() {}, run: async (op) => ({ ok: true, value: await op() }) };
          window.project = store.get_item(project);
          const commit = { sha: 'a', title: 'feat: dark mode', message: 'feat: dark mode', author: 'ana', date: 1,
            url: 'https://x', pr: null };
          window.next = m.keepNextRelease(window.ctx, project, { repo: 'ana/shop', default_branch: 'main', releases: [],
            release_branch: null, base: null, changelog_folder: false, truncated: false, fetched_at: 1, commits: [commit] });
        }
        const launch = ${JSON.stringify(launch)};
        if (launch) m.startLaunch({ project: window.project.id, version: launch.version, requested_at: launch.at }, 'ana/shop');
        document.body.replaceChildren(m.projectReleases(window.ctx, window.project, true, window.next));
      })()`);
      await draw(null);
      await page.locator('#rlLaunch').waitFor();
      expect(await page.locator('#rlLaunchLine').count()).toBe(0);

      await draw({ version: '0.1.0', at: Date.now() });
      const line = page.locator('#rlLaunchLine');
      expect(await line.getAttribute('data-state')).toBe('launching');
      expect(await line.locator('strong').textContent()).toBe('Launching 0.1.0…');
      expect(await page.locator('#rlLaunch').count()).toBe(0);
      expect(await page.locator('.rl-next .hint').textContent()).toBe(
        await page.evaluate(`(async () => (await import('/src/texts.ts')).translate('rl.heldByCycle'))()`));

      // No branch after three minutes: failed, and the Launch button is back.
      await draw({ version: '0.1.0', at: Date.now() - 3 * 60_000 - 1000 });
      expect(await line.getAttribute('data-state')).toBe('failed');
      expect(await line.locator('p').textContent()).toBe('No branch after 3 minutes. The Launch button comes back.');
      await page.locator('#rlLaunch').waitFor();
    } finally {
      await page.close();
    }
  }, 30000);
});
