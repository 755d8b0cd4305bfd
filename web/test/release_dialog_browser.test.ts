// The launch dialog in Debian's chromium, the page's module served by Vite:
// the core's proposed number is chosen beforehand with its reason, another
// can be chosen, and without a proposal nothing is chosen and the launch
// waits for a number.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Ctx } from '../src/screens/context';
import { keepNextRelease } from '../src/screens/releases';
import { OrvaneStore } from '../src/store';
import { memoryBackend } from './fake_cloud';
import { loadTestCore } from './load_core';
import { startVitePage } from './vite_page';

let browser: Browser;
let site: Awaited<ReturnType<typeof startVitePage>>;
let viteUrl: string;

beforeAll(async () => {
  site = await startVitePage();
  browser = site.browser;
  viteUrl = site.url;
}, 60000);
afterAll(async () => {
  await site?.close();
});

// Opens the dialog over `next` and answers what it resolved to.
async function open(page: Page, next: unknown): Promise<void> {
  await page.evaluate(`(async () => {
    const m = await import('/src/screens/releases.ts');
    window.launched = m.launchDialog(${JSON.stringify(next)});
  })()`);
  await page.locator('#rlLaunchDialog').waitFor();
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

    const page = await browser.newPage();
    try {
      await page.goto(`${viteUrl}/test/blank.html?lang=en`);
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
      await page.goto(`${viteUrl}/test/blank.html?lang=fr`);
      await open(page, next);
      expect(await dialog.locator('h2').textContent()).toBe('Lancer la prochaine version ?');
      expect(await dialog.locator('#rlLaunchGo').textContent()).toBe('Lancer 1.4.0');
      expect(await dialog.locator('input:checked + span').textContent()).toBe('Mineure · 1.4.0');
    } finally {
      await page.close();
    }
  }, 30000);

  it('offers the production release\'s pulls, refuses typed text that is not PR numbers, and answers the pulls chosen', async () => {
    const page = await browser.newPage();
    const openPatch = (patch: unknown) => page.evaluate(`(async () => {
      const m = await import('/src/screens/releases.ts');
      window.patched = m.patchDialog(${JSON.stringify(patch)});
    })()`);
    try {
      await page.goto(`${viteUrl}/test/blank.html?lang=en`);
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
});
