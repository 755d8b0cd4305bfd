// One row of the centre list: its marks, check, short id, title and facts
// line, and what a click, a long press or the more button does.
import { dragToSidebar } from './sidebar_drop';
import { formatAgo, formatDate, translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import { toggleDone } from './complete';
import { isClosed, type Ctx, type Row } from './context';
import { cutQuestion, dueDaysAgo, dueHasTime, fixedDue, inProgress, isDueSoon, isOverdue, type DueRow } from './list_rules';
import { durationLabel } from './item_fields';
import { copyText, openRowMenu } from './row_menu';

const HOLD_MS = 450;

export type ListRow = Row & DueRow & {
  priority: string | null;
  assignee: string | null;
  projects: string[];
  updated_at: number;
  urgent_hidden?: boolean;
  refined: boolean | null;
  smart_next: { score: number; reason: string; at: number; by: string } | null;
  snooze: { until: number } | null;
  failures_in_a_row?: number;
  last_run?: { message?: string } | null;
  estimated_minutes: number | null;
  recurrence: unknown;
  frequency: unknown;
  goal: { done: number; target: number; period_start: number; period_end: number } | null;
  blockers: string[];
  open_decisions: string[];
  progress: { closed: number; total: number } | null;
  relations: { children: string[]; blocks: string[] };
  when: { due: { type: string; start?: number; end?: number } | null; available?: unknown } | null;
};

interface Full {
  comments: { id: string; kind: string; text: string }[];
  attachments: unknown[];
  alerts: { anchor: string; offset_min: number }[];
  outside_context: string[];
}

// What one draw of the list reads once for all its rows.
export interface RowEnv {
  now: number;
  byId: Map<string, ListRow>;
  names: Map<string, string>;
  listNames: Map<string, string>;
  // The assignee is left out in that agent's own entry; the place outside a list or a project.
  agentEntry: string | null;
  showPlace: 'full' | 'projects';
  manual: boolean;
  kept: Set<string>;
  // Under the smart sort, off the board, each row shows its score.
  scores: boolean;
  // The board's rows also say overdue or due soon.
  board?: boolean;
  // The contexts' names by id, read once when a row first needs them.
  contextNames?: Map<string, string>;
}

const dayText = (t: number) => formatDate(t, { day: 'numeric', month: 'short' });
const whenText = (t: number) => formatDate(t, { day: 'numeric', month: 'short', hour: 'numeric', minute: '2-digit' });

export function full(ctx: Ctx, id: string): Full | null {
  try {
    return ctx.store.get_item(id) as Full;
  } catch {
    return null;
  }
}

// The events' names, read once per draw of the list.
const eventNames = new WeakMap<RowEnv, Map<string, string>>();

function producerName(ctx: Ctx, env: RowEnv, id: string): string | undefined {
  const row = env.byId.get(id);
  if (row) return row.title;
  let events = eventNames.get(env);
  if (!events) {
    try {
      events = new Map((ctx.store.list_orvane_events() as { id: string; name: string }[]).map((e) => [e.id, e.name]));
    } catch {
      events = new Map();
    }
    eventNames.set(env, events);
  }
  if (events.has(id)) return events.get(id);
  try {
    return (ctx.store.get_item(id) as { title?: string }).title;
  } catch {
    return undefined;
  }
}

function dayFact(due: { start: number; end: number }, env: RowEnv): string {
  const ago = dueDaysAgo(due, env.now);
  if (ago !== null) return translate('row.daysAgo', { count: ago });
  return dueHasTime(due) ? whenText(due.start) : dayText(due.start);
}

// The date a due time that follows an event or another item resolves to,
// or null while the core knows none.
export function resolvedDue(ctx: Ctx, id: string): { start: number; end: number } | null {
  try {
    const due = (JSON.parse(ctx.store.core.resolve_time(id)) as { due: { state: string; start?: number; end?: number } }).due;
    return due.state === 'known' && typeof due.start === 'number' ? { start: due.start, end: due.end ?? due.start } : null;
  } catch {
    return null;
  }
}

// A row whose due time follows an event or another item, with the date it
// resolves to: buckets and overdue count by it.
export const withResolvedDue = (ctx: Ctx, r: ListRow): ListRow =>
  (r.when?.due && r.when.due.type !== 'fixed' ? { ...r, resolved_due: resolvedDue(ctx, r.id) } : r);

function dueFact(ctx: Ctx, row: ListRow, env: RowEnv): string | null {
  const rel = row.when?.due as { type: string; item?: string } | null | undefined;
  if (!rel) return null;
  if (rel.type === 'fixed') {
    const due = fixedDue(row);
    return due ? dayFact(due, env) : null;
  }
  // A due date that follows an event or another item names it first, then
  // the date it resolves to, when the core knows one.
  const name = rel.item ? producerName(ctx, env, rel.item) : undefined;
  const resolved = row.resolved_due !== undefined ? row.resolved_due : resolvedDue(ctx, row.id);
  if (resolved) {
    const date = dayFact(resolved, env);
    return name ? `${name} · ${date}` : date;
  }
  return name ? `${name} · ${translate('ev.noDate')}` : translate('row.dueUnknown');
}

export function factsOf(ctx: Ctx, row: ListRow, env: RowEnv, more: Full | null): (string | HTMLElement)[] {
  const closed = isClosed(ctx, row);
  const statuses = ctx.statuses(row.type);
  const group = statuses.find((s) => s.id === row.status)?.group;
  const out: (string | HTMLElement)[] = [];
  const fact = (cls: string, text: string, tip?: string) =>
    out.push(h('span', { class: `fact ${cls}`, title: tip }, text));
  if (!closed && row.refined !== null && row.refined !== undefined) {
    fact(row.refined || group === 'preparation' ? 'refined' : 'refined missing', translate(row.refined ? 'refined.yes' : 'refined.no'));
  }
  if (env.board && isOverdue(row, closed, env.now)) fact('over', translate('bucket.over'));
  else if (env.board && isDueSoon(row, closed, env.now)) fact('soon', translate('board.dueSoon'));
  if (row.snooze && row.snooze.until > env.now) fact('snoozed', translate('snooze.until', { when: whenText(row.snooze.until) }));
  else if (row.available === false) {
    const at = (row.when?.available as { start?: number } | null | undefined)?.start;
    fact('notyet', typeof at === 'number' ? translate('row.availableOn', { day: dayText(at) }) : translate('row.availableLater'));
  }
  if (more?.outside_context?.length) {
    // The core names the contexts by id: the person reads their names.
    const names = (env.contextNames ??= new Map((ctx.store.list_contexts() as { id: string; name: string }[])
      .map((c) => [c.id, c.name])));
    fact('outside', translate('ctx.outside', { names: more.outside_context.map((c) => names.get(c) ?? c).join(', ') }));
  }
  if (!closed && row.priority === 'urgent' && !row.urgent_hidden) fact('urgent', translate('prio.urgent'));
  if (!closed && row.type === 'release') fact('status', statuses.find((s) => s.id === row.status)?.label ?? row.status);
  else if (!closed && inProgress(row, statuses)) fact('prog', translate('bucket.prog'));
  if (!closed && row.frequency && row.goal) {
    fact('goal', translate('goal.counter', { done: row.goal.done, target: row.goal.target,
      period: `${dayText(row.goal.period_start)} – ${dayText(row.goal.period_end)}` }));
  }
  if (!closed && (row.failures_in_a_row ?? 0) > 0) {
    fact('failures', translate('row.failures', { count: row.failures_in_a_row! }), row.last_run?.message);
  }
  const due = dueFact(ctx, row, env);
  if (due) fact(isOverdue(row, closed, env.now) ? 'due over' : 'due', due);
  const children = row.relations?.children ?? [];
  if (row.type !== 'milestone' && children.length) {
    const done = children.filter((c) => {
      const child = env.byId.get(c);
      return child ? isClosed(ctx, child) : false;
    }).length;
    fact('children', `${done}/${children.length}`);
  }
  const comments = (more?.comments ?? []).filter((c) => c.kind === 'comment').length;
  if (comments) fact('comments', `💬 ${comments}`);
  if (more?.attachments.length) fact('files', `📎 ${more.attachments.length}`);
  if (row.estimated_minutes) fact('estimate', `≈ ${durationLabel(row.estimated_minutes)}`);
  const start = fixedDue(row)?.start;
  const ahead = !closed && typeof start === 'number'
    ? (more?.alerts ?? []).filter((a) => a.anchor === 'due' && start - a.offset_min * 60_000 > env.now).length : 0;
  if (ahead) fact('alarm', ahead > 1 ? `🔔 ${ahead}` : '🔔');
  if (row.assignee && row.assignee !== env.agentEntry) {
    const name = env.names.get(row.assignee) ?? row.assignee;
    out.push(h('span', { class: 'fact who' }, h('span', { class: 'avatar', 'aria-hidden': 'true' },
      name.slice(0, 1).toUpperCase()), name));
  }
  const projects = row.projects.map((p) => env.byId.get(p)?.title).filter((t): t is string => !!t).join(', ');
  if (env.showPlace === 'full') {
    const list = row.list ? env.listNames.get(row.list) : translate('list.inbox');
    const place = [list, projects].filter(Boolean).join(' › ');
    if (place) fact('place', place);
  } else if (projects) fact('place', projects);
  return out;
}

function marks(row: ListRow, env: RowEnv, more: Full | null): HTMLElement[] {
  const out: HTMLElement[] = [];
  if (row.open_decisions.length) {
    const asked = row.open_decisions.map((id) => more?.comments.find((c) => c.id === id)?.text?.trim())
      .map((q) => (q ? cutQuestion(q) : translate('dec.needed')));
    out.push(h('span', { class: 'mark decision', title: translate('row.decisionOn', { q: asked.join(' · ') }) }, '?'));
  }
  if (row.blockers.length) {
    const names = row.blockers.map((b) => env.byId.get(b)?.title ?? b).join(', ');
    out.push(h('span', { class: 'mark blocked', title: translate('row.blockedBy', { names }) }, '⛔'));
  }
  return out;
}

// A milestone's closed over total: the core's count, else its children's.
function progressOf(ctx: Ctx, row: ListRow, env: RowEnv): { closed: number; total: number } {
  if (row.progress) return row.progress;
  const kids = (row.relations?.children ?? []).map((c) => env.byId.get(c)).filter((c): c is ListRow => !!c);
  return { closed: kids.filter((c) => isClosed(ctx, c)).length, total: kids.length };
}

function checkEl(ctx: Ctx, row: ListRow, closed: boolean, env: RowEnv): HTMLElement {
  if (row.type === 'milestone' || row.type === 'release') {
    const label = row.type === 'release' ? (ctx.statuses(row.type).find((s) => s.id === row.status)?.label ?? row.status)
      : translate('ms.progress', progressOf(ctx, row, env));
    return h('span', { class: 'check readonly', title: label }, closed ? '✓' : '');
  }
  const group = ctx.statuses(row.type).find((s) => s.id === row.status)?.group ?? 'active';
  const check = h('button', { type: 'button', class: `check g-${group}${row.recurrence ? ' recurs' : ''}`,
    'aria-pressed': String(closed), 'aria-label': translate(closed ? 'row.reopen' : 'row.check', { title: row.title }) },
  closed ? '✓' : row.recurrence ? '↻' : '');
  // A long press switches between the first and the second active status;
  // the click that ends it does nothing else.
  let timer = 0;
  let held = false;
  const active = ctx.statuses(row.type).filter((s) => s.group === 'active');
  check.addEventListener('pointerdown', () => {
    held = false;
    if (closed || active.length < 2) return;
    timer = window.setTimeout(() => {
      held = true;
      const back = row.status === active[1].id;
      const to = back ? active[0].id : active[1].id;
      void ctx.run(() => ctx.store.set_status(row.id, to))
        .then((r) => r.ok && showToast(translate(back ? 'toast.backToReady' : 'toast.inProgress')));
    }, HOLD_MS);
  });
  const cancel = () => clearTimeout(timer);
  check.addEventListener('pointerup', cancel);
  check.addEventListener('pointerleave', cancel);
  check.addEventListener('click', (e) => {
    e.stopPropagation();
    if (held) {
      held = false;
      return;
    }
    void toggleDone(ctx, row);
  });
  return check;
}

// A row whose item changed since the last draw flashes once.
const drawnAt = new Map<string, number>();

export function rowClasses(ctx: Ctx, row: ListRow, env: RowEnv, outside = false): string {
  const was = drawnAt.get(row.id);
  drawnAt.set(row.id, row.updated_at);
  const closed = isClosed(ctx, row);
  const group = ctx.statuses(row.type).find((s) => s.id === row.status)?.group;
  const canceled = closed && /cancel/.test(row.status);
  return ['row', closed ? (canceled ? 'canceled' : 'done') : 'open',
    env.manual && !closed && row.available !== false ? 'manual' : '',
    isOverdue(row, closed, env.now) ? 'over' : '',
    !closed && group === 'active' && inProgress(row, ctx.statuses(row.type)) ? 'prog' : '',
    row.available === false ? 'notyet' : '', outside ? 'outside' : '', ctx.state.item === row.id ? 'selected' : '',
    was !== undefined && was !== row.updated_at ? 'flash' : ''].filter(Boolean).join(' ');
}

export function rowEl(ctx: Ctx, row: ListRow, env: RowEnv, depth = 0): HTMLElement {
  const closed = isClosed(ctx, row);
  const more = full(ctx, row.id);
  const blocks = (row.relations?.blocks ?? []).map((b) => env.byId.get(b)).filter((b) => b && !isClosed(ctx, b));
  const progress = row.type === 'milestone' ? progressOf(ctx, row, env) : null;
  const ms = progress && progress.total
    ? h('span', { class: `ms-status${isOverdue(row, closed, env.now) ? ' danger' : ''}` },
      translate('ms.status', { status: ctx.statuses(row.type).find((s) => s.id === row.status)?.label ?? row.status,
        closed: progress.closed, total: progress.total }),
      h('progress', { max: Math.max(progress.total, 1), value: progress.closed }))
    : null;
  const facts = factsOf(ctx, row, env, more);
  const el = h('li', { class: rowClasses(ctx, row, env, !!more?.outside_context?.length), 'data-id': row.id, 'data-short': row.short_id,
    style: depth ? `--depth:${depth}` : undefined },
  ...marks(row, env, more),
  checkEl(ctx, row, closed, env),
  h('button', { type: 'button', class: 'sid', onclick: (e: Event) => {
    e.stopPropagation();
    copyText(row.short_id, translate('detail.copied', { v: row.short_id }));
  } }, row.short_id),
  blocks.length ? h('span', { class: 'mark blocks', title: translate('row.blocks', { names: blocks.map((b) => b!.title).join(', ') }) }, '⤳') : null,
  ms,
  h('span', { class: 'ttl' }, row.title),
  facts.length ? h('span', { class: 'facts' }, ...facts) : null,
  env.scores && row.smart_next ? h('span', { class: 'score-zone' },
    h('span', { class: 'score', 'aria-label': translate('smart.scoreAria', { score: row.smart_next.score }) },
      String(row.smart_next.score)),
    h('span', { class: 'score-when' }, `${translate('sort.smartNext')} · ${formatAgo(row.smart_next.at, env.now)}`),
    h('span', { class: 'score-reason' }, row.smart_next.reason)) : null,
  h('button', { type: 'button', class: 'more', 'data-pop': 'row', 'aria-label': translate('rm.more', { title: row.title }),
    onclick: (e: Event) => {
      e.stopPropagation();
      openRowMenu(ctx, row.id, () => document.querySelector(`li.row[data-id="${row.id}"] .more`));
    } }, '⋯'));
  el.addEventListener('click', () => ctx.openItem(row.id, true));
  // A row dragged onto the sidebar moves to a list, a project or a view.
  dragToSidebar(ctx, el, row);
  // A context menu outside the check, not by touch, opens the same menu.
  el.addEventListener('contextmenu', (e) => {
    if ((e.target as HTMLElement).closest('.check') || (e as PointerEvent).pointerType === 'touch') return;
    e.preventDefault();
    openRowMenu(ctx, row.id, () => document.querySelector(`li.row[data-id="${row.id}"] .more`));
  });
  return el;
}
