// The list's due buckets, the rows' day readings and the filter chips'
// mapping to filter keys, without a page.
import { describe, expect, it } from 'vitest';
import type { Status } from '../src/screens/context';
import {
  chipSet, chipValue, chosenStatuses, priorities, rangeFilter, stateStatuses, withLists, withPriorities, withProjects,
  withStatuses, type ChipEnv,
} from '../src/screens/filter_chips';
import { bucketOf, cutQuestion, daysAgo, isDueSoon, isOverdue, smartAge, type DueRow } from '../src/screens/list_rules';
import '../src/screens/screen_texts';
import { setLanguage } from '../src/texts';

const task: Status[] = [{ id: 'ready', label: 'Ready', group: 'active' },
  { id: 'in_progress', label: 'In progress', group: 'active' }, { id: 'done', label: 'Done', group: 'closed' },
  { id: 'canceled', label: 'Canceled', group: 'closed' }];
const project: Status[] = [{ id: 'planned', label: 'Planned', group: 'preparation' },
  { id: 'active', label: 'Active', group: 'active' }, { id: 'in_progress', label: 'In progress', group: 'active' },
  { id: 'done', label: 'Done', group: 'closed' }];

// Noon on 6 January 2027, local time.
const now = new Date(2027, 0, 6, 12, 0).getTime();
const day = (offset: number) => new Date(2027, 0, 6 + offset).getTime();
const onDay = (offset: number): DueRow => ({ type: 'task', status: 'ready', available: true,
  when: { due: { type: 'fixed', start: day(offset), end: day(offset + 1) - 1 } } });
const at = (t: number): DueRow => ({ type: 'task', status: 'ready', available: true,
  when: { due: { type: 'fixed', start: t, end: t } } });

describe('due buckets', () => {
  it.each([
    ['yesterday, no time', onDay(-1), 'over', 1],
    ['15 days ago', onDay(-15), 'over', null],
    ['14 days ago', onDay(-14), 'over', 14],
    ['today, no time', onDay(0), 'today', null],
    ['an hour ago today', at(now - 3_600_000), 'over', null],
    ['later today', at(now + 3_600_000), 'today', null],
    ['in 7 days', onDay(7), 'w', null],
    ['in 8 days', onDay(8), 'm', null],
    ['in 30 days', onDay(30), 'm', null],
    ['in 31 days', onDay(31), 'later', null],
    ['no due date', { type: 'task', status: 'ready', available: true, when: { due: null } }, 'nodate', null],
    ['not available yet', { ...onDay(-1), available: false }, 'notyet', 1],
    ['in progress and overdue', { ...onDay(-1), status: 'in_progress' }, 'prog', 1],
  ] as [string, DueRow, string, number | null][])('%s', (_name, row, bucket, ago) => {
    expect(bucketOf(row, task, now)).toBe(bucket);
    expect(daysAgo(row, now)).toBe(ago);
  });

  it.each([
    ['an hour ago today', at(now - 3_600_000), false, false],
    ['later today', at(now + 3_600_000), false, true],
    ['the day after tomorrow, no time', onDay(2), false, true],
    ['the last minute of the day after tomorrow', at(day(3) - 60_000), false, true],
    ['in 3 days', onDay(3), false, false],
    ['tomorrow, but done', onDay(1), true, false],
  ] as [string, DueRow, boolean, boolean][])('marks a row due %s as due soon on the board: %s', (_name, row, closed, soon) => {
    expect(isDueSoon(row, closed, now)).toBe(soon);
  });

  it('never puts a project in progress, and a closed item is never overdue', () => {
    expect(bucketOf({ ...onDay(3), type: 'project', status: 'in_progress' }, project, now)).toBe('w');
    expect(isOverdue({ ...onDay(-3), status: 'done' }, true, now)).toBe(false);
    expect(isOverdue(onDay(-3), false, now)).toBe(true);
  });

  it.each([
    [0, 'smart.none'],
    [now - 3 * 86_400_000, 'smart.updated'],
    [now - 3 * 86_400_000 - 1, 'smart.stale'],
  ])('reads the last scoring at %s as %s', (last, key) => expect(smartAge(last, now)).toBe(key));

  it('cuts a decision question past 80 characters to 79 and an ellipsis', () => {
    expect(cutQuestion('q'.repeat(100))).toBe(`${'q'.repeat(79)}…`);
    expect(cutQuestion('q'.repeat(80))).toBe('q'.repeat(80));
  });
});

describe('filter chips', () => {
  const statuses = stateStatuses((t) => (t === 'project' ? project : t === 'task' ? task : []), false);
  const env: ChipEnv = { statuses, listName: (id) => (id === 'l-home' ? 'Home' : id),
    projectTitle: () => 'A long project title', personName: () => 'Ana', narrow: false };

  it('takes each status once, and writes open and every status as state', () => {
    expect(statuses.map((s) => s.id)).toEqual(['ready', 'in_progress', 'done', 'canceled', 'planned', 'active']);
    const open = statuses.filter((s) => s.group !== 'closed').map((s) => s.id);
    expect(withStatuses({ statuses: ['done'] }, open, statuses)).toEqual({ state: 'open' });
    expect(withStatuses({ state: 'open' }, statuses.map((s) => s.id), statuses)).toEqual({});
    expect(withStatuses({}, [], statuses)).toEqual({ state: 'open' });
    expect(withStatuses({ state: 'open' }, ['done', 'ready'], statuses)).toEqual({ statuses: ['ready', 'done'] });
    expect(chosenStatuses({ state: 'done' }, statuses)).toEqual(['done', 'canceled']);
    expect(chipSet('state', { state: 'open' }, env)).toBe(false);
    expect(chipSet('state', { state: 'open', snoozed: true }, env)).toBe(true);
    setLanguage('en');
    expect(chipValue('state', { statuses: [...open, 'done'] }, env)).toBe('Open + Done');
    expect(chipValue('state', {}, env)).toBe('Any status');
  });

  it('reads priority and priority_at_least as the set they mean, written in order', () => {
    expect(priorities({ priority_at_least: 'high' })).toEqual(['urgent', 'high']);
    expect(priorities({ priority: 'low', priorities: ['medium'] })).toEqual(['medium', 'low']);
    expect(withPriorities({ priority: 'low' }, ['low', 'urgent'])).toEqual({ priorities: ['urgent', 'low'] });
    expect(withPriorities({ priorities: ['low'] }, [])).toEqual({});
  });

  it('covers a range of one day to its last millisecond', () => {
    const d = new Date(2027, 2, 28, 15, 0);
    expect(rangeFilter(d, d)).toEqual({ due_start: new Date(2027, 2, 28).getTime(),
      due_end: new Date(2027, 2, 29).getTime() - 1 });
    const r = rangeFilter(new Date(2027, 0, 20), new Date(2027, 0, 12));
    expect([r.due_start, r.due_end]).toEqual([new Date(2027, 0, 12).getTime(), new Date(2027, 0, 21).getTime() - 1]);
  });

  it('writes one list, the Inbox or several, and keeps the opened project in', () => {
    expect(withLists({ list: 'l-a' }, ['inbox'])).toEqual({ inbox: true });
    expect(withLists({ inbox: true }, ['l-a', 'l-b'])).toEqual({ lists: ['l-a', 'l-b'] });
    expect(withProjects({}, [], 'p-1')).toEqual({ projects: ['p-1'] });
    expect(chipSet('proj', { projects: ['p-1'] }, { ...env, opened: 'p-1' })).toBe(false);
    expect(chipValue('proj', { projects: ['p-2'] }, { ...env, narrow: true })).toBe('A long proj…');
    expect(chipValue('prio', { priorities: ['urgent', 'medium'] }, { ...env, narrow: true })).toBe('Urgent+Med');
  });
});
