// Google Tasks on the built page in Debian's chromium, on a real folder D
// through `orvane-desktop-commands D`, whose HTTP worker carries Google's API
// host to orvane-fake-cloud over TLS. The account's access is stored (this
// build has no Google client to sign in with); Ana chooses a list in the
// settings, and its tasks are in the page's list and in the runner's.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bin, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { startTlsFake, type TlsFake } from './tls_fake';

const bench = pageOnFolder('orvane-google-tasks-page-');
let fake: TlsFake;

// Google's API host is the fake's, reached over TLS.
beforeAll(async () => {
  fake = await startTlsFake();
  bench.env = { ...bench.env, ORVANE_TEST_CA_FILE: path.join(fake.work, 'cert.pem'),
    ORVANE_TEST_CONNECT_TO: `www.googleapis.com:443:127.0.0.1:${fake.port}` };
}, 60000);

afterAll(() => {
  fake?.stop();
});

const runner = (...args: string[]) => execFileSync(bin('orvane-runner'), args, { env: bench.env, encoding: 'utf8' });

describe('Google Tasks on the built page', () => {
  it('imports the list Ana chooses in the settings into her list, once', async () => {
    runner('add', 'water the plants');
    fake.control({ verb: 'tasks', page: 1, lists: [{ id: 'L1', title: 'Groceries' }, { id: 'L2', title: 'Work' }],
      tasks: { L1: [{ id: 'g1', title: 'Buy milk', notes: 'two litres', due: '2027-03-01T00:00:00.000Z' },
        { id: 'g2', title: 'Bread', status: 'completed' }], L2: [] } });
    await withPage(openDesktopPage(bench, '?lang=en'), async ({ page, commands }) => {
      const me = page.locator('dialog input');
      await me.fill('Ana');
      await me.press('Enter');
      await page.locator('#taskList li.row', { hasText: 'water the plants' }).waitFor();
      await commands.invoke('meta_set', { key: 'google_tasks_tokens', value: { access: 'token-1',
        expires_at: Date.now() + 86_400_000, refresh: 'r', account: null } });

      await page.locator('#settingsBtn').click();
      const section = page.locator('#googleTasks');
      const chooser = section.getByLabel('List imported');
      await chooser.locator('option', { hasText: 'Work' }).waitFor({ state: 'attached' });
      await chooser.selectOption({ label: 'Groceries' });
      await section.getByRole('status').getByText('Last import: 2 created, 0 already imported, 0 skipped.').waitFor();
      await section.getByRole('button', { name: 'Import now' }).waitFor();
      await page.locator('#settingsClose').click();

      await page.locator('#taskList li.row', { hasText: 'Buy milk' }).waitFor();
      const listed = runner('list');
      expect(listed).toMatch(/\[ready\] +Buy milk/);
      expect(listed).toMatch(/\[done\] +Bread/);  // done in Google, done here
      expect(listed).toMatch(/\[ready\] +water the plants/);
      expect(await commands.invoke('meta_get', { key: 'google_tasks_import' }))
        .toEqual({ on: true, list: 'L1', list_title: 'Groceries' });

      // Imported again from the settings: nothing new in the folder.
      await page.locator('#settingsBtn').click();
      await section.getByRole('button', { name: 'Import now' }).click();
      await section.getByRole('status').getByText('Last import: 0 created, 2 already imported, 0 skipped.').waitFor();
      expect(runner('list').split('Buy milk').length).toBe(2);
      expect(fake.dump().tasks_requests).toEqual([
        '/tasks/v1/users/@me/lists?maxResults=100', '/tasks/v1/users/@me/lists?maxResults=100&pageToken=1',
        '/tasks/v1/lists/L1/tasks?maxResults=100&showCompleted=true&showHidden=true',
        '/tasks/v1/lists/L1/tasks?maxResults=100&showCompleted=true&showHidden=true&pageToken=1',
        '/tasks/v1/lists/L1/tasks?maxResults=100&showCompleted=true&showHidden=true',
        '/tasks/v1/lists/L1/tasks?maxResults=100&showCompleted=true&showHidden=true&pageToken=1']);
    });
  }, 60000);
});
