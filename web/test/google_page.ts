// Google in chromium for the page's modules served by Vite: a stand-in of
// Google's Identity Services script, and Google's API and token hosts
// carried to orvane-fake-cloud.
import type { Browser, Page } from 'playwright-core';
import { type FakeCloud, routeToFake } from './fake_cloud';

// Google's script as the calls it takes: each token request is recorded in
// window.tokenRequests and answered with window.tokenAnswer.
export const STAND_IN = `window.tokenRequests = [];
window.google = { accounts: { oauth2: { initTokenClient(config) {
  return { requestAccessToken(options) {
    window.tokenRequests.push({ client_id: config.client_id, scope: config.scope, ...options });
    setTimeout(() => config.callback(window.tokenAnswer), 0);
  } };
} } } };`;

// A page on the fake's Google hosts and the stand-in script, with the
// store, Google's set-up and a web client id; `more` runs after in the page.
export async function googlePage(site: { url: string; browser: Browser }, cloud: FakeCloud, db: string,
                                 more: string): Promise<{ page: Page; close(): Promise<void> }> {
  const context = await site.browser.newContext();
  await context.route(/^https:\/\/(www|oauth2)\.googleapis\.com\//, routeToFake(cloud));
  await context.route('https://accounts.google.com/gsi/client',
    (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: STAND_IN }));
  const page = await context.newPage();
  await page.goto(`${site.url}/test/blank.html?lang=en`);
  await page.evaluate(`(async () => {
    const { loadCore } = await import('/src/core.ts');
    const { OrvaneStore } = await import('/src/store.ts');
    const { IdbBackend } = await import('/src/storage/idb.ts');
    const { googleSetup } = await import('/src/google/setup.ts');
    googleSetup.clients = { web: '123456789012-web.apps.example' };
    window.store = await OrvaneStore.open(await IdbBackend.open(${JSON.stringify(db)}),
      { deviceId: ${JSON.stringify(db)}, devices: [${JSON.stringify(db)}], core: await loadCore('/core/') });
    ${more}
  })()`);
  return { page, close: () => context.close() };
}
