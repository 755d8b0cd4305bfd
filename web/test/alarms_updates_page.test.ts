// Alarms and the releases dialog on the built page in Debian's chromium,
// on a real folder D (items written by orvane-probe): the desktop path over
// `orvane-desktop-commands D` hands the desktop the next alarms and keeps
// what it showed; the version button opens the releases dialog with what shells.json says.
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { DesktopCommands, folderCalls, pageOnFolder } from './desktop_page';

const bench = pageOnFolder('orvane-alarms-page-');

const SHELLS = 'https://releases.orvane.app/updates/shells.json';

const { entity, create, write } = folderCalls(() => bench);

// A task due at `due` with an alert `offset` minutes before.
function alerted(title: string, due: number, offset: number): { id: string; short: string } {
  const id = create('task', { title, due: { type: 'fixed', start: due, end: due } });
  write(id, `alert/due:${offset}`, true);
  return { id, short: entity(id).short_id as string };
}

// The desktop's commands, with the alarms each notify_schedule handed over.
// With `downloaded`, the desktop's updater has that version ready, and
// installing is only recorded.
class RecordingCommands extends DesktopCommands {
  readonly schedules: { group: string; alarms: { key: string; at: number; title: string; body: string; url: string }[] }[] = [];
  downloaded: string | null = null;
  installs = 0;
  override invoke(cmd: string, args: unknown): Promise<unknown> {
    if (cmd === 'notify_schedule') this.schedules.push(JSON.parse(JSON.stringify(args)));
    if (cmd === 'update_check' && this.downloaded) return Promise.resolve(this.downloaded);
    if (cmd === 'update_install' && this.downloaded) return Promise.resolve(++this.installs && null);
    return super.invoke(cmd, args);
  }
}

async function asAna(context: BrowserContext): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${bench.site.url}/?lang=en`);
  // D's person is asked once; later pages take her.
  const me = page.locator('dialog input');
  await page.locator('dialog input, #settingsBtn').first().waitFor();
  if (await me.count()) {
    await me.fill('Ana');
    await me.press('Enter');
  }
  await page.locator('#settingsBtn').waitFor();
  return page;
}

async function turnAlarmsOn(page: Page): Promise<void> {
  await page.locator('#settingsBtn').click();
  const box = page.locator('#notifyOn');
  expect(await box.isChecked()).toBe(false);
  await box.check();
  await page.waitForFunction(() => localStorage.getItem('orvane-panels:notify') === 'true');
  await page.locator('#settingsClose').click();
}

describe('alarms and releases on the built page', () => {
  it('hands the desktop an alert due in 2 min under its key and link, and keeps the key it notified', async () => {
    const soon = Date.now() + 120_000;
    const water = alerted('water the plants', soon, 0);
    const commands = new RecordingCommands(bench.D, bench.env);
    const context = await bench.browser.newContext({ viewport: { width: 1400, height: 900 }, bypassCSP: true });
    try {
      await commands.attach(context);
      // A newer version for this shell: the badge says an update exists.
      await context.route(SHELLS, (r) => r.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ shells: { windows: { latest: '0.38.0' } } }) }));
      const page = await asAna(context);
      // Off by default: the desktop is handed an empty list.
      await expect.poll(() => commands.schedules.length).toBeGreaterThan(0);
      expect(commands.schedules.every((s) => s.group === 'items' && s.alarms.length === 0)).toBe(true);

      await turnAlarmsOn(page);
      const key = `${water.id}@${soon}`;
      const items = () => commands.schedules.filter((s) => s.group === 'items').at(-1);
      await expect.poll(() => items()?.alarms.map((a) => a.key)).toEqual([key]);
      expect(items()!.alarms[0]).toEqual({ key, at: soon, title: 'water the plants',
        body: `${water.short} · it's time`, url: `orvane://item/${water.short}` });

      // The desktop showed it: never scheduled again.
      await page.evaluate((k) => (window as unknown as { __orvaneEvent(e: string, p: unknown): void })
        .__orvaneEvent('notified', k), key);
      expect(JSON.parse((await page.evaluate(() => localStorage.getItem('orvane-panels:notified')))!)).toEqual([key]);

      // The version button: the version, the badge, and the dialog's notes.
      const foot = page.locator('.rel-foot');
      await foot.locator('.rel-badge', { hasText: 'Update available' }).waitFor();
      await page.locator('#versionBtn', { hasText: 'Version 0.37.0' }).click();
      const dialog = page.locator('#releasesDialog');
      await dialog.locator('h2', { hasText: 'Releases' }).waitFor();
      expect(await dialog.locator('.rel-current span').allTextContents()).toEqual(['Version 0.37.0', 'Update available']);
      expect(await dialog.locator('.rel-current p').textContent()).toBe('The update downloads in the background.');
      expect(await dialog.locator('.rel-empty').textContent()).toBe('No release notes.');
      await dialog.locator('#relClose').click();
      expect(await dialog.isVisible()).toBe(false);

      // Turning alarms off clears both of the desktop's groups.
      const before = commands.schedules.length;
      await page.locator('#settingsBtn').click();
      await page.locator('#notifyOn').uncheck();
      await expect.poll(() => commands.schedules.slice(before).filter((s) => s.alarms.length === 0)
        .map((s) => s.group).sort()).toEqual(expect.arrayContaining(['items', 'nodes']));
    } finally {
      await context.close();
      await commands.close();
    }
  }, 60000);

  it('offers a downloaded update to install and restart, in the foot and in the dialog', async () => {
    const commands = new RecordingCommands(bench.D, bench.env);
    commands.downloaded = '0.38.1';
    const context = await bench.browser.newContext({ viewport: { width: 1400, height: 900 }, bypassCSP: true });
    try {
      await commands.attach(context);
      await context.route(SHELLS, (r) => r.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ shells: { windows: { latest: '0.38.1' } } }) }));
      const page = await asAna(context);
      const restart = page.locator('.rel-foot .rel-restart');
      await restart.waitFor();
      expect(await restart.textContent()).toBe('Update available — Restart');
      expect(await restart.getAttribute('title')).toBe('Install version 0.38.1 and restart');
      await page.locator('#versionBtn').click();
      const dialog = page.locator('#releasesDialog');
      expect(await dialog.locator('.rel-current p').textContent()).toBe('Version 0.38.1 is downloaded.');
      await dialog.locator('.rel-restart').click();
      await expect.poll(() => commands.installs).toBe(1);
    } finally {
      await context.close();
      await commands.close();
    }
  }, 60000);

  it('blocks a version the shells document requires to update, says when the desktop has nothing ready, and lifts on "current"', async () => {
    const commands = new RecordingCommands(bench.D, bench.env);
    let shells = { shells: { windows: { minimum: '0.40.0', latest: '0.40.0' } } };
    let asked = 0;
    const context = await bench.browser.newContext({ viewport: { width: 1400, height: 900 }, bypassCSP: true });
    try {
      await commands.attach(context);
      await context.route(SHELLS, (r) => {
        asked++;
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(shells) });
      });
      const page = await asAna(context);
      const blocked = page.locator('#requiredUpdate');
      await blocked.waitFor();
      expect(await blocked.locator('h2').textContent()).toBe('Update required');
      expect(await page.evaluate(() => localStorage.getItem('required-update:0.37.0'))).toBe('yes');
      // The page's keys stay shut: Ctrl+K does not reach the search.
      await page.keyboard.press('Control+k');
      expect(await page.evaluate(() => document.activeElement?.id)).not.toBe('q');
      // The desktop has no update downloaded: the button says so and comes back.
      await blocked.locator('#reqUpdateNow').click();
      await blocked.locator('.req-status', { hasText: 'The update is not ready yet: try again in a moment.' }).waitFor();
      expect(await blocked.locator('#reqUpdateNow').isDisabled()).toBe(false);
      expect(commands.installs).toBe(0);

      // The document now says this version is current: the next page starts
      // blocked from the flag, then the check lifts it.
      shells = { shells: { windows: { minimum: '0.30.0', latest: '0.37.0' } } };
      const before = asked;
      await page.reload();
      await page.locator('#settingsBtn').waitFor();
      await expect.poll(() => page.evaluate(() => localStorage.getItem('required-update:0.37.0'))).toBe(null);
      await blocked.waitFor({ state: 'hidden' });
      expect(asked).toBe(before + 1);
      expect(await page.locator('.rel-foot .rel-badge').textContent()).toBe('Up to date');
    } finally {
      await context.close();
      await commands.close();
    }
  }, 60000);
});
