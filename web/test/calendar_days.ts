// A day of the page's own calendar, days from today: its key and the local
// midnight and last millisecond, as the page counts them.
import type { Page } from 'playwright-core';

export const dayOf = (page: Page, days: number) => page.evaluate((n) => {
  const now = new Date();
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + n);
  const pad = (v: number) => String(v).padStart(2, '0');
  return { key: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`, start: d.getTime(),
    end: new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() - 1 };
}, days);
