// Triage candidates decided or withdrawn by another writer of D while the
// page shows them, in Debian's chromium on the real folder through
// `orvane-desktop-commands D`: Ana's Accept or Reject then changes nothing
// in D, as another process reads it; pressed twice at once, one decision.
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder } from './desktop_page';

const { entity, writeAll, tool } = folderCalls(() => bench);

const bench = pageOnFolder('orvane-triage-decided-');

function participant(id: string, name: string, type: string) {
  writeAll(id, { kind: 'participant', name, type });
}

// The facts of D's journal on one attribute of an entity.
function factsOf(entity: string, attr: string): unknown[] {
  const dir = path.join(bench.D, 'facts');
  return fs.readdirSync(dir).filter((n) => n.endsWith('.jsonl'))
    .flatMap((n) => fs.readFileSync(path.join(dir, n), 'utf8').split('\n').filter((l) => l.trim()))
    .map((l) => JSON.parse(l) as { e: string; a: string; v: unknown })
    .filter((f) => f.e === entity && f.a === attr).map((f) => f.v);
}

const row = (page: Page, title: string) => page.locator('#taskList li.tri', { hasText: title });

describe('a candidate no longer proposed', () => {
  it('is left as another writer left it by Accept and by Reject, with no toast; a double press decides once', async () => {
    participant('p-ana', 'Ana', 'human');
    participant('p-bot', 'Robo', 'agent');
    tool('p-ana', 'set_feature', { feature: 'triage', enabled: true });
    const bank = tool('p-bot', 'create_item', { title: 'call the bank', type: 'triage', source: 'email' }).id as string;
    const drill = tool('p-bot', 'create_item', { title: 'return the drill', type: 'triage', source: 'email' }).id as string;
    const receipts = tool('p-bot', 'create_item', { title: 'file the receipts', type: 'triage', source: 'email' }).id as string;
    const { context, page, errors, commands } = await openDesktopPage(bench, '?lang=en');
    try {
      await page.locator('[data-sel="triage:triage"]').click();
      await row(page, 'call the bank').waitFor();

      // The reject dialog is open when another device accepts it as a task.
      await row(page, 'call the bank').locator('.tri-reject').click();
      const dialog = page.locator('#triReject');
      await dialog.locator('[data-reason="not_mine"]').click();
      await dialog.locator('#triNote').fill('my sister\'s');
      writeAll(bank, { type: 'task', status: 'backlog' });
      const accepted = entity(bank);
      await dialog.locator('button[type="submit"]').click();
      await row(page, 'call the bank').waitFor({ state: 'detached', timeout: 10000 });
      expect(entity(bank)).toEqual(accepted);
      expect([accepted.type, accepted.triage_reason_code]).toEqual(['task', null]);

      // The types to accept as are shown when another device rejects it.
      await row(page, 'return the drill').locator('.tri-accept').click();
      await page.locator('#popover [data-act="accept:task"]').waitFor();
      writeAll(drill, { status: 'rejected', triage_reason_code: 'not_a_task' });
      const rejected = entity(drill);
      await page.locator('#popover [data-act="accept:task"]').click();
      await row(page, 'return the drill').waitFor({ state: 'detached', timeout: 10000 });
      expect(entity(drill)).toEqual(rejected);
      expect([rejected.type, rejected.status, rejected.triage_reason_code]).toEqual(['triage', 'rejected', 'not_a_task']);

      expect(await page.locator('#toastMsg', { hasText: /Accepted|rejected/ }).count()).toBe(0);

      // Already done pressed twice at once: one decision written.
      await row(page, 'file the receipts').locator('.tri-done').evaluate((b: HTMLButtonElement) => {
        b.click();
        b.click();
      });
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Marked as already done');
      expect(entity(receipts).triage_reason_code).toBe('already_done');
      expect(factsOf(receipts, 'status').filter((v) => v === 'rejected')).toHaveLength(1);
      await page.locator('#taskList .empty', { hasText: 'No candidates to triage' }).waitFor();
      expect(errors).toEqual([]);
    } finally {
      await context.close();
      await commands.close();
    }
  }, 60000);
});
