// Parts of the built page that many page tests read or work, by the
// selectors the page draws them with.
import type { Page } from 'playwright-core';
import { expect } from 'vitest';

export const toast = (page: Page) => page.locator('#toastMsg');
export const pop = (page: Page) => page.locator('#popover');
export const rowOf = (page: Page, title: string) => page.locator('#taskList li.row', { hasText: title });

// The title on the item page, '' while none is open (or it is redrawn).
export const itemTitle = (page: Page) => page.locator('#dvTitle').inputValue().catch(() => '');

// A sort chosen from the filter bar's chip, its popover closed after.
export async function sortChip(page: Page, act: string): Promise<void> {
  await page.locator('#fbar [data-chip="sort"] .chip-open').click();
  await pop(page).locator(`[data-act="${act}"]`).click();
  await page.keyboard.press('Escape');
  await pop(page).waitFor({ state: 'detached' });
}

// The Inbox row titled so, opened on the item page.
export async function openItem(page: Page, title: string): Promise<void> {
  await page.locator('[data-sel="list:inbox"]').click();
  await rowOf(page, title).locator('.ttl').click();
  await expect.poll(() => itemTitle(page), { timeout: 10000 }).toBe(title);
}

// The name typed into the page's "me" dialog, and Enter.
export async function nameMe(page: Page, name: string): Promise<void> {
  await page.locator('dialog input').fill(name);
  await page.locator('dialog input').press('Enter');
}
