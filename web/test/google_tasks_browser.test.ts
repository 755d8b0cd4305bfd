// Google Tasks in Debian's chromium, the page's modules served by Vite over
// a real store on the page's IndexedDB: a stand-in of Google's Identity
// Services script answers the token request, and Google's API host is
// carried to orvane-fake-cloud, which serves the task lists and tasks by
// pages. The person connects from the settings' section, chooses a list,
// and its tasks are the store's, each once; a token that ran out asks for
// approval again.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { googlePage } from './google_page';
import { viteCloudBench } from './vite_page';

const shared = viteCloudBench();

type W = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
interface Row { title: string; status: string; description: string | null; source: string | null; source_url: string | null }

// The store's items as the list reads them.
const rows = (page: Page) => page.evaluate(() => {
  const all = (window as unknown as W).store.list_items({}, 'title') as Row[];
  return all.map((i) => `${i.title} [${i.status}] ${i.source_url ?? ''}`).sort();
});

describe('Google Tasks in chromium', () => {
  it('connects, chooses a list and imports its tasks once; a token that ran out asks again', async () => {
    await shared.cloud.control({ verb: 'tasks', page: 2, lists: [{ id: 'L1', title: 'Groceries' }, { id: 'L2', title: 'Work' },
      { id: 'L3', title: 'Garden' }], tasks: {
      L1: [{ id: 'g1', title: 'Buy milk', notes: 'two litres', due: '2027-03-01T00:00:00.000Z', status: 'needsAction' },
        { id: 'g2', title: 'Bread', status: 'completed' }, { id: 'g3', title: '', status: 'needsAction' }],
      L2: [{ id: 'w1', title: 'Send the invoice' }], L3: [] } });
    const { page, close } = await googlePage(shared.site, shared.cloud, 'orvane-google-tasks', `
        const { startGoogle } = await import('/src/google/google_page.ts');
        const { tasksPart } = await import('/src/google/tasks.ts');
        const { afterWrites } = await import('/src/ui/run.ts');
        await startGoogle(window.store);
        window.afterWrites = 0;
        afterWrites.push(() => window.afterWrites++);
        window.tokenAnswer = { access_token: 'token-1', expires_in: 3599 };
        const host = document.createElement('div');
        document.body.append(host);
        window.draw = () => host.replaceChildren(tasksPart(window.store, window.draw));
        window.draw();`);
    try {
      const section = page.locator('#googleTasks');
      await section.getByText('No Google Tasks account connected.').waitFor();
      await section.getByRole('button', { name: 'Connect Google Tasks' }).click();
      const chooser = section.getByLabel('List imported');
      await chooser.locator('option', { hasText: 'Garden' }).waitFor({ state: 'attached' });
      expect(await page.evaluate(() => (window as unknown as W).tokenRequests)).toEqual([{
        client_id: '123456789012-web.apps.example', scope: 'https://www.googleapis.com/auth/tasks',
        prompt: 'select_account' }]);
      expect(await chooser.locator('option').allTextContents())
        .toEqual(['None (import stopped)', 'Groceries', 'Work', 'Garden']);
      expect(await rows(page)).toEqual([]);

      // Choosing the list imports it at once: its two pages, the empty row skipped.
      await chooser.selectOption({ label: 'Groceries' });
      const status = section.getByRole('status');
      await status.getByText('Last import: 2 created, 0 already imported, 1 skipped.').waitFor();
      expect(await rows(page)).toEqual(['Bread [done] https://tasks.google.com/task/g2',
        'Buy milk [ready] https://tasks.google.com/task/g1']);
      const milk = await page.evaluate(() => {
        const store = (window as unknown as W).store;
        return store.list_items({}, 'title').find((i: Row) => i.title === 'Buy milk');
      });
      expect(milk.description).toBe('two litres');
      expect(await page.evaluate(() => (window as unknown as W).afterWrites)).toBe(1);
      expect(await page.evaluate(async () => (await (window as unknown as W).store.db.getMeta('google_tasks_import'))))
        .toEqual({ on: true, list: 'L1', list_title: 'Groceries' });
      // The facts are in the page's storage, not only in the core.
      const stored = await page.evaluate(async () => {
        const db = (window as unknown as W).store.db;
        const facts = await db.allFacts();
        return facts.filter((f: { v: unknown }) => f.v === 'Buy milk').length;
      });
      expect(stored).toBe(1);
      expect((await shared.cloud.dump()).tasks_requests.filter((t: string) => t.startsWith('/tasks/v1/lists/L1/'))).toEqual([
        '/tasks/v1/lists/L1/tasks?maxResults=100&showCompleted=true&showHidden=true',
        '/tasks/v1/lists/L1/tasks?maxResults=100&showCompleted=true&showHidden=true&pageToken=2']);

      // Imported again: nothing new, no write after.
      await section.getByRole('button', { name: 'Import now' }).click();
      await status.getByText('Last import: 0 created, 2 already imported, 1 skipped.').waitFor();
      expect((await rows(page)).length).toBe(2);
      expect(await page.evaluate(() => (window as unknown as W).afterWrites)).toBe(1);

      // The browser token runs out: the import says so and approving again
      // asks Google anew, then the list is read again.
      await page.evaluate(async () => {
        const w = window as unknown as W;
        const t = await w.store.db.getMeta('google_tasks_tokens');
        await w.store.db.setMeta('google_tasks_tokens', { ...t, expires_at: Date.now() + 1000 });
      });
      await section.getByRole('button', { name: 'Import now' }).click();
      await section.getByRole('button', { name: 'Approve again' }).waitFor();
      expect(await section.getByRole('status').textContent()).toBe('Google Tasks access ran out: use “Approve again”.');
      await section.getByRole('button', { name: 'Approve again' }).click();
      await section.getByRole('button', { name: 'Approve again' }).waitFor({ state: 'detached' });
      expect((await page.evaluate(() => (window as unknown as W).tokenRequests)).length).toBe(2);
      await section.getByRole('button', { name: 'Import now' }).click();
      await section.getByRole('status').getByText('Last import: 0 created, 2 already imported, 1 skipped.').waitFor();

      // Another list chosen: its task comes in beside the first list's.
      await section.getByLabel('List imported').selectOption({ label: 'Work' });
      await section.getByRole('status').getByText('Last import: 1 created, 0 already imported, 0 skipped.').waitFor();
      expect(await rows(page)).toContain('Send the invoice [ready] https://tasks.google.com/task/w1');

      await section.getByRole('button', { name: 'Disconnect Google Tasks' }).click();
      await section.getByText('No Google Tasks account connected.').waitFor();
      expect(await page.evaluate(() => (window as unknown as W).store.db.getMeta('google_tasks_tokens')) ?? null).toBe(null);
    } finally {
      await close();
    }
  }, 60000);
});
