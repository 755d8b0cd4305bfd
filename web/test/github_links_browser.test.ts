// An item's pull requests and branches found on GitHub and linked, in
// Debian's chromium on the whole page, its requests to GitHub's API carried
// to a loopback GitHub: the item page searches when it shows the ticket,
// links the pull request naming its short id and the branch carrying it in
// its project's repository, shows their cards, searches no more than once
// in 30 s, and a refused token drops the connection.
import { describe, expect, it } from 'vitest';
import { viteLoopbackBench } from './vite_page';
import { githubCoreScript, relayGithubApi } from './loopback';

let refuse = false;
const seen: string[] = [];

const shared = viteLoopbackBench((req, res) => {
  req.resume();
  req.on('end', () => {
    const url = new URL(req.url ?? '/', 'http://x');
    seen.push(`${req.method} ${url.pathname}`);
    const json = (status: number, v: unknown) => res.writeHead(status, { 'Content-Type': 'application/json' })
      .end(JSON.stringify(v));
    if (refuse) return json(401, { message: 'Bad credentials' });
    if (url.pathname === '/search/issues') {
      // The short id between the query's quotes.
      const shortId = /"([^"]+)"/.exec(url.searchParams.get('q') ?? '')?.[1] ?? '';
      return json(200, { total_count: 2, incomplete_results: false, items: [
        { number: 7, title: `${shortId}: dark mode`, state: 'open', draft: false, body: '',
          html_url: 'https://github.com/ana/app/pull/7', pull_request: { merged_at: null } },
        { number: 8, title: `${shortId}0 is another ticket`, state: 'open', draft: false, body: '',
          html_url: 'https://github.com/ana/app/pull/8', pull_request: { merged_at: null } }] });
    }
    if (url.pathname === '/repos/ana/app/branches') {
      return json(200, [{ name: 'main', commit: { sha: 'a' } }, { name: 'feat/dark', commit: { sha: 'b' } },
        { name: `feat/${seenShortId.toLowerCase()}-dark`, commit: { sha: 'c' } }]);
    }
    if (url.pathname === '/repos/ana/app/pulls/7') {
      return json(200, { title: 'feat: dark mode', html_url: 'https://github.com/ana/app/pull/7', state: 'open',
        draft: false, user: { login: 'bob' } });
    }
    json(404, { message: 'Not Found' });
  });
});

let seenShortId = '';
const count = (what: string) => seen.filter((s) => s === what).length;

describe('an item\'s pull requests and branches from GitHub', () => {
  it('links what names the item once, shows its cards, searches again only after 30 s, and drops a refused token', async () => {
    const page = await shared.site.browser.newPage();
    await page.route('https://api.github.com/**', relayGithubApi(shared.origin));
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      seenShortId = await page.evaluate(`(async () => {${githubCoreScript()}
        const store = await OrvaneStore.open(await IdbBackend.open('orvane-gh-links'),
          { deviceId: 'dev-page', devices: ['dev-page'], core });
        store.set_author(await store.create_participant('human', 'Ana', ''));
        await store.set_feature('software_development', true);
        const project = await store.create_item('project', { title: 'App' });
        await store.set_field(project, 'github_repo', JSON.stringify('ana/app'));
        const id = await store.create_item('ticket', { title: 'Dark mode' });
        await store.add_project(id, project);
        await saveGithubTokens(store, { access: 'gho_token', expires_at: Date.now() + 3600000, refresh: null, account: 'ana' });
        window.store = store;
        window.itemId = id;
        return store.get_item(id).short_id;
      })()`) as string;
      await page.evaluate(`(async () => {
        const { startScreens } = await import('/src/screens/app.ts');
        window.screens = startScreens(window.store, 'browser');
        window.screens.openLink('orvane://item/${seenShortId}');
      })()`);

      const pull = page.locator('#dvPage .gh-card[data-kind="pull"]');
      await pull.locator('.gh-state.gh-open').waitFor();
      expect(await pull.locator('a').textContent()).toBe('ana/app#7');
      expect(await pull.locator('.gh-title').textContent()).toBe('feat: dark mode');
      const branch = page.locator('#dvPage .gh-card[data-kind="branch"] a');
      await branch.waitFor();
      expect(await branch.allTextContents()).toEqual([`feat/${seenShortId.toLowerCase()}-dark`]);
      const links = () => page.evaluate('window.store.get_item(window.itemId).web_links.map((l) => l.url)');
      expect(await links()).toEqual([`https://github.com/ana/app/tree/feat/${seenShortId.toLowerCase()}-dark`,
        'https://github.com/ana/app/pull/7']);
      expect([count('GET /search/issues'), count('GET /repos/ana/app/branches')]).toEqual([1, 1]);

      // Shown again and again within 30 s: nothing more is searched.
      for (let i = 0; i < 3; i++) {
        await page.evaluate(`window.screens.openLink('orvane://item/${seenShortId}'); window.screens.reload()`);
        await page.waitForTimeout(200);
      }
      expect([count('GET /search/issues'), count('GET /repos/ana/app/branches')]).toEqual([1, 1]);

      // 31 s later the item is searched again; what it has stays linked once.
      await page.evaluate(`(() => {
        const real = Date.now.bind(Date);
        Date.now = () => real() + 31_000;
        window.screens.reload();
      })()`);
      await expect.poll(() => count('GET /repos/ana/app/branches')).toBe(2);
      expect(count('GET /search/issues')).toBe(2);
      expect((await links() as string[]).length).toBe(2);

      // Another 31 s on, GitHub refuses the token: the connection is dropped.
      refuse = true;
      await page.evaluate(`(() => {
        const real = Date.now;
        Date.now = () => real() + 31_000;
        window.screens.reload();
      })()`);
      await page.locator('#toastMsg', { hasText: 'The GitHub connection no longer works' }).waitFor();
      expect(await page.evaluate(`(async () => (await import('/src/github/connect.ts')).githubTokens(window.store))()`))
        .toBeNull();
    } finally {
      refuse = false;
      await page.close();
    }
  }, 60000);
});
