// The welcome screen when Google Drive can be connected, in chromium on the
// page's modules (Google's script replaced by a stand-in, Google's hosts
// carried to orvane-fake-cloud): the clouds' points and note, a refused
// sign-in shown with the button enabled again, then a connection that
// closes the screen.
import { describe, expect, it } from 'vitest';
import { routeToFake } from './fake_cloud';
import { viteCloudBench } from './vite_page';

const shared = viteCloudBench();

const STAND_IN = `window.google = { accounts: { oauth2: { initTokenClient(config) {
  return { requestAccessToken() { setTimeout(() => config.callback(window.tokenAnswer), 0); } };
} } } };`;

describe('the welcome screen with Google Drive', () => {
  it('offers both clouds, shows a refusal, and closes once Drive is connected', async () => {
    const context = await shared.site.browser.newContext();
    await context.route(/^https:\/\/(www|oauth2)\.googleapis\.com\//, routeToFake(shared.cloud));
    await context.route('https://accounts.google.com/gsi/client',
      (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: STAND_IN }));
    try {
      const page = await context.newPage();
      await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
      await page.evaluate(`(async () => {
        const { loadCore } = await import('/src/core.ts');
        const { OrvaneStore } = await import('/src/store.ts');
        const { IdbBackend } = await import('/src/storage/idb.ts');
        const { googleSetup } = await import('/src/google/setup.ts');
        const { startGoogle } = await import('/src/google/google_page.ts');
        const { connectDrive, driveConfigured } = await import('/src/google/drive.ts');
        const { pageSync } = await import('/src/sync/sync_screens.ts');
        const { welcomeScreen } = await import('/src/welcome/welcome.ts');
        googleSetup.clients = { web: '123456789012-web.apps.example' };
        window.tokenAnswer = { error: 'access_denied', error_description: 'The person said no' };
        window.store = await OrvaneStore.open(await IdbBackend.open('orvane-welcome-drive'),
          { deviceId: 'dev-w', devices: ['dev-w'], core: await loadCore('/core/') });
        await startGoogle(window.store);
        window.answer = welcomeScreen({ dropbox: false, localOnly: false, inDesktop: false,
          drive: driveConfigured() ? { connect: async () => {
            const ok = await connectDrive(false);
            if (!ok && pageSync.message) throw new Error(pageSync.message);
            return ok;
          } } : undefined });
      })()`);
      const welcome = page.locator('#welcome');
      expect(await welcome.locator('.welcome-points li').nth(1).textContent())
        .toBe('With Dropbox or Google Drive, your devices sync with each other.');
      expect(await welcome.locator('.welcome-note').last().textContent())
        .toBe('Orvane only reaches its own folder in your cloud.');
      const button = page.locator('#welcomeDrive');
      await button.click();
      await welcome.locator('[role=alert]', { hasText: 'The person said no' }).waitFor();
      expect(await button.isEnabled()).toBe(true);

      await page.evaluate(() => ((window as unknown as Record<string, unknown>).tokenAnswer = { access_token: 'token-1' }));
      await button.click();
      expect(await page.evaluate(() => (window as unknown as { answer: Promise<string> }).answer)).toBe('cloud');
      expect(await page.locator('#welcome').count()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { store: { connected_cloud(): Promise<unknown> } })
        .store.connected_cloud())).toBe('google_drive');
    } finally {
      await context.close();
    }
  }, 60000);
});
