// The list's rules that need no page: a row's due bucket, overdue, the
// "days ago" reading, and the order of the buckets under each due sort.
import type { Status } from './context';

export type Bucket = 'prog' | 'over' | 'today' | 'w' | 'm' | 'later' | 'nodate' | 'notyet';
export const BUCKETS_DUE: Bucket[] = ['prog', 'over', 'today', 'w', 'm', 'later', 'nodate', 'notyet'];
export const BUCKETS_DUE_DESC: Bucket[] = ['prog', 'later', 'm', 'w', 'today', 'over', 'nodate', 'notyet'];
export const BUCKET_TEXT: Record<Bucket, string> = { prog: 'bucket.prog', over: 'bucket.over', today: 'day.today',
  w: 'bucket.w', m: 'bucket.m', later: 'bucket.later', nodate: 'smart.nodate', notyet: 'bucket.notyet' };

export interface Due { type: string; start?: number; end?: number }
export interface DueRow {
  type: string;
  status: string;
  available?: boolean;
  when?: { due: Due | null } | null;
  // The date a due time following an event or another item resolves to,
  // when the reader knows one.
  resolved_due?: { start: number; end: number } | null;
}

const DAY = 86_400_000;
const startOfDay = (t: number) => {
  const d = new Date(t);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
};

export const fixedDue = (row: DueRow): { start: number; end: number } | null => {
  const due = row.when?.due;
  if (due && due.type !== 'fixed') return row.resolved_due ?? null;
  if (!due || typeof due.start !== 'number') return null;
  return { start: due.start, end: typeof due.end === 'number' ? due.end : due.start };
};
// A due day without a time covers the whole day; with a time it is one instant.
export const dueHasTime = (d: { start: number; end: number }) => d.end === d.start;

// Whole local days from today to the day (negative in the past).
export const daysFromToday = (t: number, now: number) => Math.round((startOfDay(t) - startOfDay(now)) / DAY);

export function isOverdue(row: DueRow, closed: boolean, now: number): boolean {
  const due = fixedDue(row);
  if (closed || !due) return false;
  return dueHasTime(due) ? due.start < now : due.start < startOfDay(now);
}

// Due soon, as the board marks it: open, not overdue, due by the end of the
// local day two days after today.
export function isDueSoon(row: DueRow, closed: boolean, now: number): boolean {
  const due = fixedDue(row);
  if (closed || !due || isOverdue(row, closed, now)) return false;
  return daysFromToday(due.start, now) <= 2;
}

// In progress: an active status other than its type's first active one.
export function inProgress(row: DueRow, statuses: Status[]): boolean {
  if (row.type === 'project') return false;
  const active = statuses.filter((s) => s.group === 'active');
  return active.length > 1 && active.slice(1).some((s) => s.id === row.status);
}

export function bucketOf(row: DueRow, statuses: Status[], now: number): Bucket {
  const closed = statuses.find((s) => s.id === row.status)?.group === 'closed';
  if (inProgress(row, statuses)) return 'prog';
  if (row.available === false) return 'notyet';
  const due = fixedDue(row);
  if (!due) return 'nodate';
  if (isOverdue(row, closed, now)) return 'over';
  const days = daysFromToday(due.start, now);
  if (days <= 0) return 'today';
  if (days <= 7) return 'w';
  if (days <= 30) return 'm';
  return 'later';
}

// A day without a time from 1 to 14 days ago reads as days ago.
export function daysAgo(row: DueRow, now: number): number | null {
  const due = fixedDue(row);
  return due ? dueDaysAgo(due, now) : null;
}

export function dueDaysAgo(due: { start: number; end: number }, now: number): number | null {
  if (dueHasTime(due)) return null;
  const days = -daysFromToday(due.start, now);
  return days >= 1 && days <= 14 ? days : null;
}

// A decision question as a row's mark shows: 79 characters and "…" past 80.
export const cutQuestion = (q: string) => (q.length > 80 ? `${q.slice(0, 79)}…` : q);

// The line above the smart sort: no score yet, old scores (over 3 days), or recent ones.
export function smartAge(last: number, now: number): 'smart.none' | 'smart.stale' | 'smart.updated' {
  if (!last) return 'smart.none';
  return now - last > 3 * 86_400_000 ? 'smart.stale' : 'smart.updated';
}
