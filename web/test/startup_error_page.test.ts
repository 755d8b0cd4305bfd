// A start that fails, on the built page in Debian's chromium on a real
// folder D through `orvane-desktop-commands D`: a device file of D's
// journal that cannot be read (a link to itself) fails the first read of
// the facts, and the page says so in its language in place of its screens
// and logs it;
// once the file is readable again the page starts.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bin, closePageOnFolder, openDesktopPage, openPageOnFolder, type PageOnFolder } from './desktop_page';

let bench: PageOnFolder;

beforeAll(async () => {
  bench = await openPageOnFolder('orvane-startup-error-');
}, 60000);

afterAll(() => closePageOnFolder(bench));

describe('a start that fails', () => {
  it('shows the error in the page’s language in place of the screens, and starts once the folder reads', async () => {
    execFileSync(bin('orvane-runner'), ['add', 'buy milk'], { env: bench.env });
    const loop = path.join(bench.D, 'facts', 'looped.jsonl');
    fs.symlinkSync('looped.jsonl', loop);
    const why = `journal: ${loop}: Too many levels of symbolic links`;
    for (const [lang, said] of [['en', `Startup error: ${why}`], ['fr', `Erreur au démarrage : ${why}`]]) {
      const { context, page, errors, commands } = await openDesktopPage(bench, `?lang=${lang}`);
      const logged: string[] = [];
      page.on('console', (m) => void (m.type() === 'error' && logged.push(m.text())));
      try {
        await expect.poll(() => page.locator('body').textContent(), { timeout: 15000 }).toBe(said);
        // Logged too (heard from a start after the listener is there).
        await page.reload();
        await expect.poll(() => logged.some((t) => t.includes('Too many levels of symbolic links'))).toBe(true);
        await expect.poll(() => page.locator('body').textContent()).toBe(said);
        expect(await page.locator('#settingsBtn, #taskList, [aria-busy]').count()).toBe(0);
        expect(errors).toEqual([]);
      } finally {
        await context.close();
        await commands.close();
      }
    }

    fs.rmSync(loop);
    const { context, page, errors, commands } = await openDesktopPage(bench, '?lang=en');
    try {
      await page.locator('dialog input').fill('Ana');
      await page.locator('dialog input').press('Enter');
      await page.locator('#taskList li.row', { hasText: 'buy milk' }).waitFor({ timeout: 15000 });
      expect(errors).toEqual([]);
    } finally {
      await context.close();
      await commands.close();
    }
  }, 60000);
});
