// The blocking "Update required" dialog on the built page in Debian's
// chromium: a page once told "required" opens blocked, the dialog cannot be
// dismissed, the page's keys are held back, and "Update now" reloads.
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { browserPath, serveDist } from './desktop_page';
import { nameMe } from './page_parts';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveDist>>;

beforeAll(async () => {
  site = await serveDist();
  browser = await chromium.launch({ executablePath: browserPath(), headless: true,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'] });
}, 60000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

describe('the required-update dialog', () => {
  it('opens blocked from the remembered flag, refuses Escape and the page\'s keys, and reloads on Update now', async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      await context.addInitScript(() => localStorage.setItem('required-update:0.37.0', 'yes'));
      const page = await context.newPage();
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(`${site.url}/`);
      await page.locator('#welcomeLocal').click();
      await nameMe(page, 'Ana');
      const dialog = page.locator('#requiredUpdate');
      await dialog.waitFor();
      expect(await dialog.locator('h2').textContent()).toBe('Update required');
      expect(await dialog.locator('p').first().textContent()).toBe(
        'To keep your data safe, install the update before continuing.');
      await page.keyboard.press('Escape');
      expect(await dialog.evaluate((d) => (d as HTMLDialogElement).open)).toBe(true);
      await page.keyboard.press('Control+k');
      expect(await page.evaluate(() => document.activeElement?.id)).not.toBe('q');
      expect(await page.evaluate(() => localStorage.getItem('required-update:0.37.0'))).toBe('yes');

      await Promise.all([page.waitForEvent('load'), dialog.locator('#reqUpdateNow').click()]);
      await page.locator('#requiredUpdate').waitFor();
      expect(await page.locator('#requiredUpdate').evaluate((d) => (d as HTMLDialogElement).open)).toBe(true);
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  }, 30000);
});
