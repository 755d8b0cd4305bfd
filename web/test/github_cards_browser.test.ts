// The GitHub cards of an item's links in Debian's chromium, the page's
// module served by Vite and its requests to GitHub's API carried to a
// loopback GitHub: a pull request's and an issue's state, a branch, the
// merge of an open pull request, and a refused token dropping the
// connection with its toast.
import { describe, expect, it } from 'vitest';
import { viteLoopbackBench } from './vite_page';
import { githubCoreScript, relayGithubApi } from './loopback';

let refuse = false;
const seen: string[] = [];

const shared = viteLoopbackBench((req, res) => {
  req.resume();
  req.on('end', () => {
    const url = req.url ?? '';
    seen.push(`${req.method} ${url}`);
    const json = (status: number, v: unknown) => res.writeHead(status, { 'Content-Type': 'application/json' })
      .end(JSON.stringify(v));
    if (refuse) return json(401, { message: 'Bad credentials' });
    if (url === '/repos/ana/app/pulls/7') {
      return json(200, { title: 'feat: dark mode', html_url: 'https://github.com/ana/app/pull/7', state: 'open',
        draft: false, user: { login: 'bob' } });
    }
    if (url === '/repos/ana/app/issues/3') {
      return json(200, { title: 'It crashes', html_url: 'https://github.com/ana/app/issues/3', state: 'closed' });
    }
    if (url === '/repos/ana/app/pulls/7/merge') return json(200, { merged: true });
    json(404, { message: 'Not Found' });
  });
});

describe('the GitHub cards of an item', () => {
  it('shows the links\' states, merges an open pull request, and drops a refused connection', async () => {
    const page = await shared.site.browser.newPage();
    // The page's own fetch of GitHub's API, answered by the loopback GitHub.
    await page.route('https://api.github.com/**', relayGithubApi(shared.origin));
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      await page.evaluate(`(async () => {${githubCoreScript()}
        const cards = await import('/src/github/link_cards.ts');
        const store = await OrvaneStore.open(await IdbBackend.open('orvane-gh-cards'),
          { deviceId: 'dev-page', devices: ['dev-page'], core });
        store.set_author(await store.create_participant('human', 'Ana', ''));
        const id = await store.create_item('ticket', { title: 'Dark mode' });
        await store.add_web_link(id, 'https://github.com/ana/app/pull/7', '');
        await store.add_web_link(id, 'https://github.com/ana/app/issues/3', '');
        await store.add_web_link(id, 'https://github.com/ana/app/tree/feat/dark', '');
        await store.add_web_link(id, 'https://github.com/ana/app/tree/wip%zz', '');
        await saveGithubTokens(store, { access: 'gho_token', expires_at: Date.now() + 3600000, refresh: null, account: 'ana' });
        window.store = store;
        const host = document.body.appendChild(document.createElement('main'));
        const ctx = { store, reload() { host.replaceChildren(cards.githubCards(ctx, store.get_item(id)) ?? ''); },
          openItem() {} };
        window.ctx = ctx;
        ctx.reload();
        // The settings' GitHub section beside the cards.
        const { githubSection } = await import('/src/screens/github_section.ts');
        const settings = document.body.appendChild(document.createElement('aside'));
        window.drawSettings = () => settings.replaceChildren(githubSection(ctx, window.drawSettings, false));
        window.drawSettings();
      })()`);
      await page.locator('#ghState[data-state="connected"]', { hasText: 'ana' }).waitFor();
      const pull = page.locator('.gh-card[data-kind="pull"]');
      await pull.locator('.gh-state.gh-open').waitFor();
      expect(await pull.locator('a').textContent()).toBe('ana/app#7');
      expect(await pull.locator('.gh-title').textContent()).toBe('feat: dark mode');
      expect(await pull.locator('.gh-by').textContent()).toBe('by bob');
      await page.locator('.gh-card[data-kind="issue"] .gh-state.gh-closed').waitFor();
      expect(await page.locator('.gh-card[data-kind="issue"] .gh-state').textContent()).toBe('Closed');
      // A branch's name as written when it does not decode.
      expect(await page.locator('.gh-card[data-kind="branch"] a').allTextContents()).toEqual(['feat/dark', 'wip%zz']);
      expect(await page.locator('.gh-card[data-kind="issue"] .gh-merge').count()).toBe(0);

      await pull.locator('.gh-merge').click();
      expect(await page.locator('dialog.confirm h2').textContent()).toBe('Merge ana/app#7?');
      await page.locator('dialog.confirm button[value="yes"]').click();
      await page.locator('#toastMsg', { hasText: 'ana/app#7 merged.' }).waitFor();
      expect(seen).toContain('PUT /repos/ana/app/pulls/7/merge');

      // Read again with a token GitHub refuses now.
      refuse = true;
      await page.evaluate(`(async () => {
        (await import('/src/github/connect.ts')).clearGithubReadings();
        window.ctx.reload();
      })()`);
      await page.locator('#toastMsg', { hasText: 'The GitHub connection no longer works' }).waitFor();
      await page.locator('.gh-card[data-kind="pull"] .gh-state', { hasText: 'Connect GitHub in the settings' }).waitFor();
      expect(await page.evaluate(`(async () => (await import('/src/github/connect.ts')).githubTokens(window.store))()`))
        .toBeNull();
      expect(await pull.locator('.gh-merge').count()).toBe(0);
      // The settings no longer call it connected.
      await page.evaluate('window.drawSettings()');
      await page.locator('#ghState[data-state="off"]').waitFor();
      expect(await page.locator('#gh-on').textContent()).toBe('Connect GitHub');
    } finally {
      refuse = false;
      await page.close();
    }
  }, 30000);
});
