// The screens' filter settings and the board's rules, without a page.
import { describe, expect, it } from 'vitest';
import { bandOf, boardColumns, dropRefusal, type BoardRow } from '../src/screens/board';
import type { Ctx, Status } from '../src/screens/context';
import { itemCodeOfPath } from '../src/screens/route';
import { triageEntryShown } from '../src/screens/sidebar';
import { canonicalFilter, changeSetting, currentSetting, sameSetting } from '../src/screens/filters';

describe('filter settings', () => {
  it('reads defaults and empties as no key, arrays in order', () => {
    expect(canonicalFilter({ depth: 'first_level', layout: 'list', state: 'open', types: [], no_due: false }))
      .toEqual({ state: 'open' });
    expect(JSON.stringify(canonicalFilter({ refined: false, types: ['task', 'bug'], state: 'open' })))
      .toBe('{"types":["bug","task"],"state":"open","refined":false}');
    expect(sameSetting({ filter: { layout: 'list' }, sort: 'due' }, { filter: {}, sort: 'due' })).toBe(true);
    expect(sameSetting({ filter: {}, sort: 'due' }, { filter: {}, sort: 'order' })).toBe(false);
  });

  it('keeps a changed setting only while it differs from the default', () => {
    const sel = { type: 'list' as const, id: 'inbox' };
    const base = currentSetting(sel);
    changeSetting(sel, { ...base, filter: { ...base.filter, layout: 'board' } });
    expect(currentSetting(sel).filter.layout).toBe('board');
    changeSetting(sel, { ...base, filter: { ...base.filter, layout: 'list' } });
    expect(currentSetting(sel)).toEqual(base);
  });
});

describe('board rules', () => {
  const statuses: Record<string, Status[]> = {
    task: [{ id: 'ready', label: 'Ready', group: 'active' }, { id: 'in_progress', label: 'In progress', group: 'active' },
      { id: 'done', label: 'Done', group: 'closed' }],
    milestone: [{ id: 'planned', label: 'Planned', group: 'preparation' }, { id: 'done', label: 'Done', group: 'closed' }],
  };
  const ctx = { statuses: (t: string) => statuses[t] ?? [] } as unknown as Ctx;
  const row = (type: string, status: string, priority: string | null = null) =>
    ({ id: type + status, type, status, priority }) as BoardRow;

  it('refuses a milestone anywhere but its own column, and a status its type lacks', () => {
    expect(dropRefusal(ctx, row('milestone', 'planned'), 'planned')).toBeNull();
    expect(dropRefusal(ctx, row('milestone', 'planned'), 'ready')).toBe('derived');
    expect(dropRefusal(ctx, row('task', 'ready'), 'in_progress')).toBeNull();
    expect(dropRefusal(ctx, row('task', 'ready'), 'planned')).toBe('type');
  });

  it('puts an unknown priority in the medium band and orders columns by group', () => {
    expect([null, 'whatever', 'high'].map((p) => bandOf(row('task', 'ready', p)))).toEqual(['medium', 'medium', 'high']);
    const cols = boardColumns(ctx, [row('task', 'done'), row('milestone', 'planned')]);
    expect(cols.map((c) => [c.status.id, c.spare])).toEqual([['planned', false], ['ready', true],
      ['in_progress', true], ['done', false]]);
    // Statuses the filter names keep only those spare columns.
    expect(boardColumns(ctx, [row('task', 'done')], ['in_progress']).map((c) => c.status.id))
      .toEqual(['in_progress', 'done']);
  });

  it.each([
    // rows' types, status, software development, the new item's type
    [['bug'], 'in_review', true, 'ticket'],
    [['bug'], 'in_review', false, 'ticket'],
    [[], 'ready', true, 'task'],
    [['milestone'], 'planned', true, 'milestone'],
    [['project'], 'planned', true, 'project'],
    [['project'], 'in_review', false, null],
    [[], 'paused', true, 'project'],
    [[], 'paused', false, 'project'],
    [[], 'nowhere', true, null],
  ] as const)('a new item of a column of %j in %s (development %s) is a %s', async (types, status, dev, want) => {
    const { columnType } = await import('../src/screens/board_add');
    const st = (...ids: string[]) => ids.map((id) => ({ id, label: id, group: 'active' }));
    const all: Record<string, Status[]> = { task: st('ready', 'in_progress'), ticket: st('ready', 'in_review'),
      milestone: st('planned'), project: st('planned', 'paused') };
    const c = { statuses: (t: string) => all[t] ?? [] } as unknown as Ctx;
    expect(columnType(c, types.map((t) => row(t, status)), status, dev)).toBe(want);
  });

  it('gives a new item the priority of the top or bottom band holding rows', async () => {
    const { columnPriority } = await import('../src/screens/board_add');
    const rows = [row('task', 'ready', 'low'), row('task', 'ready', 'high'), row('task', 'ready')];
    expect([columnPriority(rows, 'top'), columnPriority(rows, 'end'), columnPriority([], 'top')])
      .toEqual(['high', 'low', 'medium']);
  });

  it('leaves the bridge statuses to the bridge under a delivery project only', () => {
    const bridge: Record<string, Status[]> = { ...statuses, ticket: [{ id: 'ready', label: 'Ready', group: 'active' },
      { id: 'in_progress', label: 'In progress', group: 'active' }, { id: 'in_review', label: 'In review', group: 'validation' }] };
    const c = { statuses: (t: string) => bridge[t] ?? [] } as unknown as Ctx;
    const t = row('ticket', 'ready');
    expect(dropRefusal(c, t, 'in_review', () => true)).toBe('bridge');
    expect(dropRefusal(c, t, 'in_progress', () => true)).toBeNull();
    expect(dropRefusal(c, t, 'in_review', () => false)).toBeNull();
    expect(dropRefusal(c, row('ticket', 'in_review'), 'in_review', () => true)).toBeNull();
  });
});

describe('item paths', () => {
  it.each([
    ['/task/TD-AB12', 'TD-AB12'], ['/a/b/Bug/x.y_z-1/', 'x.y_z-1'], ['/release/v1', 'v1'], ['/tasks/TD-1', null],
    ['/task/', null], ['/task/a/b', null], ['/', null],
  ])('%s', (p, want) => expect(itemCodeOfPath(p)).toBe(want));
});

describe('triage entry', () => {
  it.each([
    [false, 3, true, 2, false], [true, 0, false, 0, false], [true, 1, false, 0, true], [true, 0, true, 0, true],
    [true, 0, false, 1, true],
  ])('feature %s, %i candidates, selected %s, %i suggestions: %s', (f, c, s, n, want) =>
    expect(triageEntryShown(f, c, s, n)).toBe(want));
});

describe('item as Markdown', () => {
  it('lists the fields with a value and pushes the description\'s headings down two levels', async () => {
    const { itemMarkdown } = await import('../src/screens/item_markdown');
    const ctx = {
      statuses: () => [{ id: 'ready', label: 'Ready', group: 'active' }],
      store: { list_lists: () => [{ id: 'l1', name: 'Home' }], list_participants: () => [{ id: 'a1', name: 'Scribe', type: 'agent' }],
        list_activity: () => [] },
    } as unknown as Ctx;
    const md = itemMarkdown(ctx, { id: 'i1', short_id: 'TD-1', title: 'paint', type: 'task', status: 'ready', list: 'l1',
      assignee: 'a1', tags: ['home', 'diy'], description: '# A\n## B\n##### C\ntext' });
    expect(md).toBe('# TD-1 — paint\n\n- **Type:** Task\n- **Status:** Ready\n- **List:** Home\n' +
      '- **Assignee:** Scribe (agent)\n- **Tags:** #home #diy\n\n## Description\n\n### A\n#### B\n##### C\ntext\n');
  });
});
