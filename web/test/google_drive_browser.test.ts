// Google Drive in Debian's chromium, the page's modules served by Vite over
// a real store on the page's IndexedDB: a stand-in of Google's Identity
// Services script answers the token requests the page makes, and Google's
// Drive and token hosts are carried to orvane-fake-cloud over HTTP.
// Connecting from the settings syncs; a token near its end pauses the sync
// until the person's next click or key (not Escape or a modifier).
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { googlePage, STAND_IN } from './google_page';
import { viteCloudBench } from './vite_page';

const shared = viteCloudBench();


type W = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
const requests = (page: Page) => page.evaluate(() => (window as unknown as W).tokenRequests.length as number);
const storedTokens = (page: Page) => page.evaluate(() => (window as unknown as W).store.cloud_tokens('google_drive'));

describe('Google Drive in chromium', () => {
  it('connects from the settings and syncs; a token near its end waits for a click or a key, then syncs again', async () => {
    const { page, close } = await googlePage(shared.site, shared.cloud, 'orvane-google-drive', `
        await window.store.create_item('task', { title: 'typed before Drive' });
        window.tokenAnswer = { access_token: 'token-1' };
        const line = document.createElement('span');
        line.id = 'hsync';
        const host = document.createElement('div');
        document.body.append(line, host);
        const { startCloudSync } = await import('/src/sync/sync_run.ts');
        const { cloudPart } = await import('/src/sync/sync_screens.ts');
        const { googlePart } = await import('/src/google/google_page.ts');
        window.run = await startCloudSync(window.store);
        const draw = () => host.replaceChildren(cloudPart(window.store, draw), googlePart(draw));
        draw();`);
    try {
      // The script was loaded ahead, outside any gesture.
      await page.waitForFunction(() => Array.isArray((window as unknown as W).tokenRequests));
      await page.getByRole('button', { name: 'Connect Google Drive' }).click();
      await page.locator('.cloud-connected', { hasText: 'Connected to Google Drive' }).waitFor();
      await page.locator('#hsync', { hasText: 'Synced' }).waitFor();
      expect(await page.evaluate(() => (window as unknown as W).tokenRequests)).toEqual([{
        client_id: '123456789012-web.apps.example', scope: 'https://www.googleapis.com/auth/drive.appdata', prompt: '' }]);
      // Google gave no lifetime: an hour.
      const first = await storedTokens(page);
      expect(Math.abs(first.expires_at - Date.now() - 3_600_000)).toBeLessThan(15_000);
      expect(first.refresh).toBeFalsy();
      expect((await shared.cloud.dump()).drive.files.length).toBeGreaterThan(0);

      for (const wake of ['mouse', 'touch'] as const) {
        await page.evaluate(async () => {
          const w = window as unknown as W;
          const t = await w.store.cloud_tokens('google_drive');
          await w.store.db.setMeta('google_drive_tokens', { ...t, expires_at: Date.now() + 100_000 });
          w.tokenAnswer = { access_token: 'token-1', expires_in: 3599 };
          await w.run.syncNow();
        });
        expect(await page.locator('#hsync').textContent()).toBe('Google Drive access must be approved again');
        await page.getByText('Google Drive access ran out: click or press a key to approve it again.').waitFor();
        const before = await requests(page);
        await page.keyboard.press('Escape');
        await page.keyboard.press('Shift');
        await page.keyboard.press('Control');
        await page.evaluate(() => document.dispatchEvent(new PointerEvent('pointerdown', { pointerType: 'touch' })));
        await page.waitForTimeout(200);
        expect(await requests(page)).toBe(before);
        if (wake === 'mouse') await page.mouse.click(5, 5);
        else await page.evaluate(() => document.dispatchEvent(new PointerEvent('pointerup', { pointerType: 'touch' })));
        await page.locator('#hsync', { hasText: 'Synced' }).waitFor();
        expect(await requests(page)).toBe(before + 1);
        const renewed = await storedTokens(page);
        expect(renewed.expires_at).toBeGreaterThan(Date.now() + 3_000_000);
        // One wake only: a further click asks nothing.
        await page.mouse.click(5, 5);
        await page.waitForTimeout(100);
        expect(await requests(page)).toBe(before + 1);
      }
      await page.evaluate(() => (window as unknown as W).run.stop());
    } finally {
      await close();
    }
  }, 60000);
});

describe('Google calendars in chromium', () => {
  it('connects an account, shows its calendars to choose from, asks again when its access ran out, and forgets it', async () => {
    const tomorrow = Date.now() + 86_400_000;
    await shared.cloud.control({ verb: 'calendar', calendars: [
      { id: 'ana@example.org', summary: 'Ana', primary: true, backgroundColor: '#3366ff' },
      { id: 'team@group.example', summary: 'Team' }],
    events: { 'ana@example.org': [{ id: 'e1', summary: 'Dentist', start: { dateTime: new Date(tomorrow).toISOString() },
      end: { dateTime: new Date(tomorrow + 1_800_000).toISOString() } }], 'team@group.example': [] } });
    const { page, close } = await googlePage(shared.site, shared.cloud, 'orvane-google-calendars', `
        const { startGoogle } = await import('/src/google/google_page.ts');
        const { calendarsPart, refreshCalendars } = await import('/src/google/calendars.ts');
        await startGoogle(window.store);
        window.refreshCalendars = () => refreshCalendars(window.store);
        window.tokenAnswer = { access_token: 'token-1', expires_in: 3599 };
        const host = document.createElement('div');
        document.body.append(host);
        window.draw = () => host.replaceChildren(calendarsPart(window.store, window.draw));
        window.draw();`);
    try {
      await page.getByText('No Google calendar connected.').waitFor();
      await page.getByRole('button', { name: 'Connect a Google calendar' }).click();
      const account = page.locator('.gcal-account[data-account="ana@example.org"]');
      await account.waitFor();
      expect(await page.evaluate(() => (window as unknown as W).tokenRequests)).toEqual([{
        client_id: '123456789012-web.apps.example', scope: 'https://www.googleapis.com/auth/calendar.readonly',
        prompt: 'select_account' }]);
      expect(await account.locator('li').allTextContents()).toEqual([' Ana', ' Team']);
      const events = await page.evaluate(() => (window as unknown as W).store.list_events(Date.now(),
        Date.now() + 3 * 86_400_000).filter((e: { calendar: string }) => e.calendar.startsWith('google:')));
      expect(events.map((e: { id: string; title: string }) => `${e.id} ${e.title}`)).toEqual(['e1 Dentist']);
      await account.getByLabel('Team').uncheck();
      await expect.poll(() => page.evaluate(() => (window as unknown as W).store.calendar_active('google',
        'google:team@group.example'))).toBe(false);

      // The account's token runs out: the next reading marks it, and
      // approving again asks Google for that account without a chooser.
      await page.evaluate(async () => {
        const w = window as unknown as W;
        const accounts = await w.store.db.getMeta('google_tokens');
        accounts[0].tokens.expires_at = Date.now() + 1000;
        await w.store.db.setMeta('google_tokens', accounts);
        await w.refreshCalendars();
        w.draw();
      });
      await account.getByRole('button', { name: 'Approve again' }).click();
      await account.getByRole('button', { name: 'Approve again' }).waitFor({ state: 'detached' });
      expect((await page.evaluate(() => (window as unknown as W).tokenRequests)).at(-1)).toEqual({
        client_id: '123456789012-web.apps.example', scope: 'https://www.googleapis.com/auth/calendar.readonly',
        prompt: '', login_hint: 'ana@example.org' });
      await page.locator('.gcal-account[data-account="ana@example.org"]').waitFor();

      await page.getByRole('button', { name: 'Forget this account' }).click();
      await page.getByText('No Google calendar connected.').waitFor();
      expect(await page.evaluate(() => (window as unknown as W).store.list_calendars()
        .filter((c: { source: string }) => c.source === 'google'))).toEqual([]);
    } finally {
      await close();
    }
  }, 60000);
});

describe('Google\'s script', () => {
  it('is loaded once for all callers; a failed load is tried again, a script without Google\'s object is refused', async () => {
    const context = await shared.site.browser.newContext();
    let served = 0;
    let answer: 'fail' | 'empty' | 'real' = 'fail';
    await context.route('https://accounts.google.com/gsi/client', (r) => {
      served++;
      if (answer === 'fail') return r.abort();
      return r.fulfill({ status: 200, contentType: 'text/javascript', body: answer === 'real' ? STAND_IN : '' });
    });
    const page = await context.newPage();
    try {
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      const load = (n: number): Promise<string[]> => page.evaluate(`(async () => {
        const { loadGoogleIdentity } = await import('/src/google/identity.ts');
        const all = await Promise.allSettled(Array.from({ length: ${n} }, () => loadGoogleIdentity()));
        return all.map((a) => (a.status === 'fulfilled' ? 'ok' : a.reason.message));
      })()`);
      expect(await load(2)).toEqual(['Google Identity Services unreachable', 'Google Identity Services unreachable']);
      expect(served).toBe(1);
      answer = 'empty';
      expect(await load(1)).toEqual(['Google Identity Services unavailable']);
      // The script loaded: that answer stands, and nothing is fetched again.
      answer = 'real';
      expect(await load(1)).toEqual(['Google Identity Services unavailable']);
      expect(served).toBe(2);
      expect(await page.locator('script[src="https://accounts.google.com/gsi/client"]').count()).toBe(1);
    } finally {
      await context.close();
    }
  });
});
