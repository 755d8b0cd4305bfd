// A project's next version read from a loopback GitHub by the page itself,
// in Debian's chromium over the real module: the Launch dialog opens with
// the number the reading proposes chosen, and launching asks GitHub for
// the cut of that number.
import http from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { listenLoopback, relayGithubApi } from './loopback';
import { startVitePage } from './vite_page';

let site: Awaited<ReturnType<typeof startVitePage>>;
let github: http.Server;
let githubOrigin = '';
const seen: string[] = [];
const posted: { url: string; body: string }[] = [];

beforeAll(async () => {
  site = await startVitePage();
  github = http.createServer((req, res) => {
    const url = req.url ?? '';
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push(req.method === 'GET' ? url : `${req.method} ${url}`);
      const json = (v: unknown, status = 200) => res.writeHead(status, { 'Content-Type': 'application/json' })
        .end(JSON.stringify(v));
      if (req.method === 'POST') {
        posted.push({ url, body });
        return res.writeHead(204).end();
      }
      if (url === '/repos/ana/app') return json({ default_branch: 'main' });
      if (url === '/repos/ana/app/releases?per_page=100') {
        return json([{ tag_name: 'v1.3.0', name: 'v1.3.0', html_url: 'https://github.com/ana/app/releases/tag/v1.3.0',
          published_at: '2026-12-01T10:00:00Z', prerelease: false, draft: false }]);
      }
      if (url === '/repos/ana/app/git/matching-refs/heads/release/') return json([]);
      if (url === '/repos/ana/app/compare/v1.3.0...main?per_page=250') {
        const commit = (sha: string, message: string) => ({ sha, html_url: `https://github.com/ana/app/commit/${sha}`,
          author: { login: 'ana' }, commit: { message, committer: { date: '2026-12-10T10:00:00Z' } } });
        return json({ total_commits: 2, commits: [commit('a1', 'fix: a crash'), commit('b2', 'feat: dark mode')] });
      }
      json({ message: 'Not Found' }, 404);
    });
  });
  githubOrigin = await listenLoopback(github);
}, 60000);
afterAll(async () => {
  await site?.close();
  github?.close();
});

describe('the next version read from GitHub', () => {
  it('opens the Launch dialog on the proposed number and asks GitHub to cut the one launched', async () => {
    const page = await site.browser.newPage();
    try {
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.route('https://api.github.com/**', relayGithubApi(githubOrigin));
      await page.goto(`${site.url}/test/blank.html?lang=en`);
      await page.evaluate(`(async () => {
        const m = await import('/src/screens/releases.ts');
        const { loadCore } = await import('/src/core.ts');
        const { OrvaneStore } = await import('/src/store.ts');
        const { IdbBackend } = await import('/src/storage/idb.ts');
        const { saveGithubTokens } = await import('/src/github/connect.ts');
        const core = await loadCore('/core/');
        // A test build carries no OAuth client id: GitHub counts as available here.
        core.github_client_id = () => 'Iv1.0123456789abcdefghij';
        const store = await OrvaneStore.open(await IdbBackend.open('orvane-accept-launch'),
          { deviceId: 'dev-page', devices: ['dev-page'], core });
        store.set_author(await store.create_participant('human', 'Ana', ''));
        await store.set_feature('software_development', true);
        const project = await store.create_item('project', { title: 'Orvane app' });
        await store.set_field(project, 'github_repo', JSON.stringify('ana/app'));
        await saveGithubTokens(store, { access: 'gho_token', expires_at: Date.now() + 3600000, refresh: null,
          account: 'ana' });
        const host = document.body.appendChild(document.createElement('main'));
        const ctx = { store, state: { item: project }, openItem() {}, run: async (op) => ({ ok: true, value: await op() }),
          reload() { queueMicrotask(() => host.replaceChildren(
            m.projectReleases(ctx, store.get_item(project), true, m.nextReleaseOf(project)) ?? '')); } };
        ctx.reload();
      })()`);
      const launch = page.locator('#rlList .rl-next #rlLaunch');
      await launch.waitFor({ timeout: 10000 });
      expect(seen.slice(0, 4)).toEqual(['/repos/ana/app', '/repos/ana/app/releases?per_page=100',
        '/repos/ana/app/git/matching-refs/heads/release/', '/repos/ana/app/compare/v1.3.0...main?per_page=250']);
      expect(await page.locator('#rlList .rl-unlinked li').allTextContents()).toEqual(['fix: a crash', 'feat: dark mode']);
      await launch.click();
      const dialog = page.locator('#rlLaunchDialog');
      await dialog.waitFor();
      expect(await dialog.locator('input:checked').getAttribute('data-bump')).toBe('minor');
      expect(await dialog.locator('input:checked + span').textContent()).toBe('Minor · 1.4.0');
      expect(await dialog.locator('.rl-why').textContent()).toBe('Proposed: a PR of these tickets is a « feat ».');
      await dialog.locator('#rlLaunchGo').click();
      await expect.poll(() => posted.length, { timeout: 10000 }).toBe(1);
      expect(posted[0].url).toBe('/repos/ana/app/actions/workflows/release-cut.yml/dispatches');
      expect(JSON.parse(posted[0].body)).toMatchObject({ ref: 'main', inputs: { version: '1.4.0' } });
      expect(errors).toEqual([]);
    } finally {
      await page.close();
    }
  }, 30000);
});
