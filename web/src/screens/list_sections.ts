// The centre list read through the core and cut into sections by its sort:
// due buckets, one section per status, the tree, or the core's own order;
// project summaries, the not-yet and done sections, and the counts that copy.
import './list.css';
import { panels } from '../main_steps';
import { formatAgo, translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import { isClosed, type Ctx } from './context';
import { currentSetting, defaultSetting, sameSetting, viewKey, type Filter, type Setting } from './filters';
import {
  BUCKET_TEXT, BUCKETS_DUE, BUCKETS_DUE_DESC, bucketOf, fixedDue, isOverdue, smartAge, type Bucket,
} from './list_rules';
import { rowEl, withResolvedDue, type ListRow, type RowEnv } from './list_row';
import { featureOn } from './sidebar';

const SOFTWARE = ['ticket', 'bug', 'feature', 'release'];
const GROUPS = ['preparation', 'active', 'validation', 'closed'];
const FOLDED = 'folded_statuses';

// The tree's closed folders and the section each kept row was drawn in.
const closedFolders = new Set<string>();
const keptIn = new Map<string, string>();

export const settingOf = (ctx: Ctx): Setting => currentSetting(ctx.state.sel, ctx.store, ctx.state.project);

// The project whose items the screen shows: opened from a summary, or chosen as the entry.
export function openedProject(ctx: Ctx): string | null {
  const type: string = ctx.state.sel.type;
  return ctx.state.project ?? (type === 'project' ? ctx.state.sel.id : null);
}

// Sorts the screen names by the core's words, with the smart switch.
export function coreSort(ctx: Ctx, sort: string): string {
  const smart = featureOn(ctx.store, 'smart_next');
  if (sort === 'smart_next' && !smart) return 'next';
  if (sort === 'next' && smart) return 'smart_next';
  return sort;
}

export function hiddenTypes(ctx: Ctx): Set<string> {
  return new Set(featureOn(ctx.store, 'software_development') ? [] : SOFTWARE);
}

export interface Read { rows: ListRow[]; total: number; filter: Filter; sort: string }

// The filter the core is asked with for a screen's filter: unavailable
// items and the context, default types, the agent, done items where they
// have a section; null when the features hide every type it names.
export function readFilter(ctx: Ctx, base: Filter): Filter | null {
  const sel = ctx.state.sel;
  const project = openedProject(ctx);
  const type: string = sel.type;
  const hidden = hiddenTypes(ctx);
  const filter: Filter = { ...base, include_unavailable: true, in_context: !ctx.state.showOutside };
  if (!project && type !== 'list' && !filter.types && !filter.type) {
    const wide = (filter.list && filter.list !== 'inbox') || (Array.isArray(filter.lists) && filter.lists.length) ||
      filter.project || (Array.isArray(filter.projects) && filter.projects.length) ||
      (filter.depth && filter.depth !== 'first_level');
    filter.types = wide ? ['task', 'ticket', 'bug', 'feature', 'milestone', 'project', 'release']
      : ['task', 'ticket', 'bug', 'feature', 'milestone'];
  }
  if (Array.isArray(filter.types) && filter.types.length) {
    filter.types = (filter.types as string[]).filter((t) => !hidden.has(t));
    if (!filter.types.length) return null;
  }
  if (typeof filter.type === 'string' && hidden.has(filter.type)) return null;
  if (type === 'agent') filter.assignee = sel.id;
  // These show their done items too, in the done section.
  if ((project || type === 'list' || type === 'agent' || type === 'tag') && filter.state === 'open') delete filter.state;
  delete filter.layout;
  return filter;
}

export function readList(ctx: Ctx, sortOverride?: string): Read {
  const setting = settingOf(ctx);
  const hidden = hiddenTypes(ctx);
  const asked = readFilter(ctx, setting.filter);
  if (!asked) return { rows: [], total: 0, filter: { ...setting.filter }, sort: coreSort(ctx, sortOverride ?? setting.sort) };
  const filter = asked;
  const sort = coreSort(ctx, sortOverride ?? setting.sort);
  // A due time that follows an event or another item counts by the date it
  // resolves to (buckets, overdue).
  const read = (f: Filter) => (ctx.store.list_items(f, sort) as ListRow[])
    .filter((r) => !r.deleted && !hidden.has(r.type)).map((r) => withResolvedDue(ctx, r));
  const limit = typeof filter.limit === 'number' && filter.limit > 0 ? filter.limit : 0;
  const kept = ctx.state.stay;
  const narrows = filter.state === 'open' || filter.state === 'in_progress' || filter.state === 'done' ||
    (Array.isArray(filter.statuses) && filter.statuses.length > 0);
  if (kept.size && narrows) {
    // Kept rows stay although they no longer match.
    const wide = { ...filter };
    delete wide.state;
    delete wide.statuses;
    delete wide.limit;
    const matches = (r: ListRow) => {
      const closed = isClosed(ctx, r);
      if (filter.state === 'open') return !closed;
      if (filter.state === 'in_progress') return r.status === 'in_progress';
      if (filter.state === 'done') return closed;
      return (filter.statuses as string[]).includes(r.status);
    };
    const all = read(wide).filter((r) => kept.has(r.id) || matches(r));
    return { rows: limit ? all.slice(0, limit) : all, total: all.length, filter, sort };
  }
  if (!limit) {
    const rows = read(filter);
    return { rows, total: rows.length, filter, sort };
  }
  const whole = { ...filter };
  delete whole.limit;
  return { rows: read(filter), total: read(whole).length, filter, sort };
}

interface Summary { row: ListRow; open: ListRow[]; bucket: Bucket }

function ids(f: Filter, one: string, many: string): string[] {
  const out: string[] = [];
  if (typeof f[one] === 'string') out.push(f[one] as string);
  if (Array.isArray(f[many])) out.push(...(f[many] as string[]));
  return out;
}

function summariesWanted(ctx: Ctx, filter: Filter): boolean {
  if (openedProject(ctx) || ctx.state.sel.type === 'list') return true;
  const first = !filter.depth || filter.depth === 'first_level';
  return first && (ids(filter, 'list', 'lists').length > 0 || ids(filter, 'project', 'projects').length > 0);
}

function copyIds(rows: { short_id: string }[]): void {
  const text = rows.map((r) => r.short_id).join('\n');
  const done = translate('sec.idsCopied', { count: rows.length });
  navigator.clipboard.writeText(text).then(() => showToast(done),
    (e) => showToast(translate('detail.copyFailed', { v: e instanceof Error ? e.message : String(e) })));
}

function section(key: string, title: string, rows: { short_id: string }[], body: HTMLElement[],
  fold?: { open: boolean; toggle: () => void }): HTMLElement {
  const count = h('button', { type: 'button', class: 'sec-count', title: translate('sec.copyIds'),
    onclick: (e: Event) => {
      e.stopPropagation();
      copyIds(rows);
    } }, String(rows.length));
  const head = fold
    ? h('h3', {}, h('button', { type: 'button', class: 'sec-toggle', 'aria-expanded': String(fold.open),
      onclick: fold.toggle }, title), count)
    : h('h3', {}, h('span', { class: 'sec-title' }, title), count);
  return h('section', { class: 'sec', 'data-sec': key }, head,
    !fold || fold.open ? h('ul', {}, ...body) : null);
}

function summaryEl(ctx: Ctx, s: Summary, env: RowEnv): HTMLElement {
  const closed = isClosed(ctx, s.row);
  const over = s.open.some((r) => isOverdue(r, false, env.now));
  return h('li', { class: `row summary${closed ? ' done' : ' open'}${over ? ' over' : ''}`, 'data-id': s.row.id,
    'data-short': s.row.short_id, onclick: () => {
      ctx.state.project = s.row.id;
      ctx.state.stay.clear();
      ctx.reload();
    } },
  h('span', { class: 'check readonly' }, closed ? '✓' : ''),
  h('span', { class: 'sid' }, s.row.short_id),
  h('span', { class: 'ttl' }, s.row.title),
  h('span', { class: 'facts' }, h('span', { class: 'fact open-count' }, translate('proj.open', { count: s.open.length }))));
}

function statusSections(ctx: Ctx, rows: ListRow[], env: RowEnv, key: string): HTMLElement[] {
  const folded = new Set((panels.get(FOLDED) as string[] | undefined) ?? []);
  const order = new Map<string, { label: string; rank: number; rows: ListRow[] }>();
  for (const r of rows) {
    const list = ctx.statuses(r.type);
    const i = list.findIndex((s) => s.id === r.status);
    const s = list[i];
    const entry = order.get(r.status) ?? { label: s?.label ?? r.status,
      rank: (GROUPS.indexOf(s?.group ?? 'active') + 1) * 1000 + Math.max(i, 0), rows: [] };
    entry.rows.push(r);
    order.set(r.status, entry);
  }
  return [...order.entries()].sort((a, b) => a[1].rank - b[1].rank).map(([status, e]) => {
    const mark = `${key}|${status}`;
    return section(`status:${status}`, e.label, e.rows, e.rows.map((r) => rowEl(ctx, r, env)), {
      open: !folded.has(mark),
      toggle: () => {
        if (folded.has(mark)) folded.delete(mark);
        else folded.add(mark);
        panels.set(FOLDED, [...folded]);
        ctx.reload();
      } });
  });
}

// Projects become folders; an item goes under its nearest project in the result.
function treeRows(ctx: Ctx, rows: ListRow[], env: RowEnv): HTMLElement[] {
  const inResult = new Map(rows.map((r) => [r.id, r]));
  const parentOf = (r: ListRow) => r.projects.find((p) => inResult.get(p)?.type === 'project') ?? null;
  const kids = new Map<string | null, ListRow[]>();
  for (const r of rows) {
    const p = parentOf(r);
    kids.set(p, [...(kids.get(p) ?? []), r]);
  }
  const under = (id: string, seen = new Set<string>()): number => {
    if (seen.has(id)) return 0;
    seen.add(id);
    return (kids.get(id) ?? []).reduce((n, c) => n + (c.type === 'project' ? under(c.id, seen) : 1), 0);
  };
  const out: HTMLElement[] = [];
  const walk = (parent: string | null, depth: number, seen: Set<string>) => {
    const list = [...(kids.get(parent) ?? [])].sort((a, b) => Number(a.available === false) - Number(b.available === false));
    for (const r of list) {
      if (seen.has(r.id)) continue;
      seen.add(r.id);
      const el = rowEl(ctx, r, env, depth);
      if (r.type === 'project') {
        const open = !closedFolders.has(r.id);
        el.classList.add('folder');
        el.insertBefore(h('button', { type: 'button', class: 'fold', 'aria-expanded': String(open),
          'aria-label': translate(open ? 'tree.collapse' : 'tree.expand'), onclick: (e: Event) => {
            e.stopPropagation();
            if (open) closedFolders.add(r.id);
            else closedFolders.delete(r.id);
            ctx.reload();
          } }, open ? '▾' : '▸'), el.firstChild);
        el.querySelector('.ttl')?.after(h('span', { class: 'fact open-count' }, translate('proj.open', { count: under(r.id) })));
        out.push(el);
        if (open) walk(r.id, depth + 1, seen);
      } else out.push(el);
    }
  };
  walk(null, 0, new Set());
  return out;
}

// How old the agents' scores are, with the way to set an agent up.
function smartLine(all: ListRow[], now: number): HTMLElement {
  const last = Math.max(0, ...all.map((r) => r.smart_next?.at ?? 0));
  const key = smartAge(last, now);
  return h('p', { class: `smart-line${key === 'smart.stale' ? ' warn' : ''}`, id: 'smartLine' },
    translate(key, { ago: formatAgo(last, now) }), ' ',
    h('button', { type: 'button', class: 'link', onclick: () => document.getElementById('settingsBtn')?.click() },
      translate('smart.setupLink')));
}

export interface Drawn { parts: HTMLElement[]; overdue: number; empty: boolean }

// What the rows of one draw read once: every item, the names, the place shown.
export function rowEnvOf(ctx: Ctx, now: number, how: { manual: boolean; scores: boolean; board?: boolean }) {
  const sel = ctx.state.sel;
  const type: string = sel.type;
  const all = ctx.store.list_items({ include_unavailable: true, include_archived: false }, 'order') as ListRow[];
  const participants = ctx.store.list_participants() as { id: string; name: string }[];
  const lists = ctx.store.list_lists() as { id: string; name: string }[];
  const env: RowEnv = { now, byId: new Map(all.map((r) => [r.id, r])), names: new Map(participants.map((p) => [p.id, p.name])),
    listNames: new Map(lists.map((l) => [l.id, l.name === 'System' ? translate('list.system') : l.name])),
    agentEntry: type === 'agent' ? sel.id : null,
    showPlace: type !== 'list' && !openedProject(ctx) ? 'full' : 'projects', kept: ctx.state.stay, ...how };
  return { all, env };
}

export function drawSections(ctx: Ctx, read: Read, now = Date.now()): Drawn {
  const { filter, sort } = read;
  const setting = settingOf(ctx);
  const sel = ctx.state.sel;
  const type: string = sel.type;
  const key = viewKey(sel, ctx.state.project);
  const tree = filter.depth === 'tree';
  const opened = openedProject(ctx);
  // Rows reorder by a drag under the manual order and, among rows of one
  // rank, under next and from_right.
  const manualHere = (sort === 'order' || sort === 'next' || sort === 'from_right') && (type === 'list' || !!opened ||
    ids(filter, 'project', 'projects').length === 1);
  const { all, env } = rowEnvOf(ctx, now, { manual: manualHere, scores: sort === 'smart_next' });
  let rows = read.rows;
  // Projects among the rows stand as summaries, with their own items inside.
  const summaries: Summary[] = [];
  if (summariesWanted(ctx, filter) && !tree) {
    const named = new Set([...ids(filter, 'project', 'projects'), opened ?? '']);
    const projects = rows.filter((r) => r.type === 'project' && !named.has(r.id));
    const inside = new Set(projects.map((p) => p.id));
    for (const p of projects) {
      const open = all.filter((r) => r.projects.includes(p.id) && !isClosed(ctx, r));
      const ahead = open.filter((r) => r.available !== false && fixedDue(r))
        .sort((a, b) => fixedDue(a)!.start - fixedDue(b)!.start)[0];
      const bucket: Bucket = open.some((r) => isOverdue(r, false, now)) ? 'over'
        : ahead ? bucketOf(ahead, ctx.statuses(ahead.type), now) : 'nodate';
      summaries.push({ row: p, open, bucket });
    }
    rows = rows.filter((r) => !inside.has(r.id) && !r.projects.some((p) => inside.has(p)));
  }
  const kept = ctx.state.stay;
  const active = rows.filter((r) => !isClosed(ctx, r) || kept.has(r.id));
  const done = rows.filter((r) => isClosed(ctx, r) && !kept.has(r.id) && !(tree && r.type === 'project'));
  if (sort === 'due_desc') done.sort((a, b) => (fixedDue(b)?.start ?? -Infinity) - (fixedDue(a)?.start ?? -Infinity));
  else done.sort((a, b) => b.updated_at - a.updated_at);
  const overdue = active.filter((r) => isOverdue(r, isClosed(ctx, r), now)).length +
    summaries.filter((s) => s.bucket === 'over').length;
  const parts: HTMLElement[] = [];
  const dueSort = sort === 'due' || sort === 'due_desc';
  const available = active.filter((r) => r.available !== false || kept.has(r.id));
  const later = active.filter((r) => r.available === false && !kept.has(r.id));
  const sumRows = (list: Summary[]) => list.map((s) => summaryEl(ctx, s, env));
  if (tree) {
    parts.push(section('tree', translate('flt.depth.tree'), active, treeRows(ctx, active, env)));
  } else if (dueSort) {
    const buckets = new Map<Bucket, ListRow[]>();
    for (const r of active) {
      const b = (kept.has(r.id) && keptIn.get(r.id) as Bucket) || bucketOf(r, ctx.statuses(r.type), now);
      buckets.set(b, [...(buckets.get(b) ?? []), r]);
    }
    for (const b of sort === 'due' ? BUCKETS_DUE : BUCKETS_DUE_DESC) {
      const these = buckets.get(b) ?? [];
      const sums = summaries.filter((s) => s.bucket === b);
      if (!these.length && !sums.length) continue;
      for (const r of these) keptIn.set(r.id, b);
      const body = [...sumRows(sums), ...these.map((r) => rowEl(ctx, r, env))];
      parts.push(section(b, translate(BUCKET_TEXT[b]), [...sums.map((s) => s.row), ...these], body));
    }
  } else {
    if (summaries.length) parts.push(section('projects', translate('sec.projects'), summaries.map((s) => s.row),
      sumRows(summaries)));
    if (sort === 'smart_next') parts.push(smartLine(all, now));
    if (sort === 'from_right') parts.push(...statusSections(ctx, available, env, key));
    else if (available.length) {
      const title = sort === 'priority' ? 'sec.prio' : sort === 'title' ? 'sec.az'
        : sort === 'next' || sort === 'smart_next' ? 'sec.next' : 'sec.manual';
      parts.push(section(sort === 'order' ? 'manual' : sort, translate(title), available,
        available.map((r) => rowEl(ctx, r, env))));
    }
    if (later.length) {
      const open = !!ctx.state.showNotYet || filter.snoozed === true;
      parts.push(section('notyet', translate('bucket.notyet'), later, open ? later.map((r) => rowEl(ctx, r, env)) : [], {
        open, toggle: () => {
          ctx.state.showNotYet = !ctx.state.showNotYet;
          ctx.reload();
        } }));
    }
  }
  const closedAsked = Array.isArray(filter.statuses) && (filter.statuses as string[]).some((s) =>
    read.rows.some((r) => r.status === s && isClosed(ctx, r)));
  if (done.length) {
    const open = ctx.state.showDone || closedAsked || filter.state === 'done';
    parts.push(section('done', translate('sec.done', { count: done.length }), done,
      open ? done.map((r) => rowEl(ctx, r, env)) : [], { open, toggle: () => {
        ctx.state.showDone = !ctx.state.showDone;
        ctx.reload();
      } }));
  }
  const empty = !active.length && !done.length && !summaries.length;
  if (empty) {
    const base = defaultSetting(sel, ctx.store, ctx.state.project);
    const changed = !sameSetting({ ...setting, sort: base.sort }, base);
    if (changed) parts.push(h('p', { class: 'empty' }, translate('view.empty')));
    else parts.push(h('p', { class: 'empty' }, translate('empty.nothing')), h('p', { class: 'hint' }, translate('empty.hint')));
  }
  return { parts, overdue, empty };
}

// The agents entry: one row per live agent with its open and overdue counts.
export function agentsOverview(ctx: Ctx, now = Date.now()): HTMLElement {
  const agents = (ctx.store.list_participants() as { id: string; name: string; type: string; archived: boolean;
    color?: string | null }[]).filter((p) => p.type === 'agent' && !p.archived);
  if (!agents.length) return h('p', { class: 'empty' }, translate('agents.empty'));
  const open = (ctx.store.list_items({ state: 'open', include_unavailable: true }, 'order') as ListRow[])
    .map((r) => withResolvedDue(ctx, r));
  return h('ul', { class: 'agents' }, ...agents.map((a) => {
    const mine = open.filter((r) => r.assignee === a.id && r.type !== 'project');
    const over = mine.filter((r) => isOverdue(r, false, now)).length;
    // The row opens the agent's own entry: its items under its name.
    return h('li', { class: 'agent-row', 'data-id': a.id }, h('button', { type: 'button', class: 'agent-open',
      onclick: () => ctx.select({ type: 'agent', id: a.id }) },
      h('span', { class: 'avatar', style: a.color && /^#[0-9a-f]{3,8}$/i.test(a.color) ? `background:${a.color}` : undefined }, a.name.slice(0, 1).toUpperCase()),
      h('span', { class: 'name' }, a.name),
      h('span', { class: 'open' }, mine.length ? translate('agents.open', { count: mine.length }) : translate('agents.none')),
      over ? h('span', { class: 'over' }, translate('center.overdueCount', { count: over })) : null,
      h('span', { class: 'chev' }, '›')));
  }));
}
