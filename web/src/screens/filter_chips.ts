// The filter chips: what each one reads from a filter, what each option
// writes back, and the text a chip shows. No page needed.
import { formatDate, translate } from '../texts';
import type { Filter } from './filters';
import type { Status } from './context';

export type ChipId = 'due' | 'prio' | 'types' | 'state' | 'list' | 'proj' | 'who';
export const CHIPS: ChipId[] = ['due', 'prio', 'types', 'state', 'list', 'proj', 'who'];
export const CHIP_LABEL: Record<ChipId, string> = { due: 'flt.due', prio: 'flt.priority', types: 'flt.type',
  state: 'flt.status', list: 'flt.list', proj: 'flt.project', who: 'flt.assignee' };
export const PRIORITIES = ['urgent', 'high', 'medium', 'low'];
const WINDOWS = ['overdue', 'today', 'next7', 'this_month'];
const WINDOW_TEXT: Record<string, string> = { overdue: 'bucket.over', today: 'day.today', next7: 'bucket.w',
  this_month: 'flt.thisMonth' };

const arr = (v: unknown): string[] => (Array.isArray(v) ? (v as string[]) : []);
const without = (f: Filter, ...keys: string[]) => {
  const out = { ...f };
  for (const k of keys) delete out[k];
  return out;
};

// Due: a preset, no due date, or a range of whole local days.
export type DueRule = { kind: 'any' } | { kind: 'window'; window: string } | { kind: 'none' } |
  { kind: 'range'; start: number; end: number };

export function dueRule(f: Filter): DueRule {
  if (f.no_due === true) return { kind: 'none' };
  if (typeof f.due_window === 'string') return { kind: 'window', window: f.due_window };
  if (typeof f.due_start === 'number' || typeof f.due_end === 'number') {
    return { kind: 'range', start: (f.due_start as number) ?? 0, end: (f.due_end as number) ?? 0 };
  }
  return { kind: 'any' };
}

const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
const nextDayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();

// A range from the first day's start to the last millisecond of the last day.
export function rangeFilter(first: Date, last: Date): { due_start: number; due_end: number } {
  const [a, b] = first.getTime() <= last.getTime() ? [first, last] : [last, first];
  return { due_start: dayStart(a), due_end: nextDayStart(b) - 1 };
}

export function withDue(f: Filter, rule: DueRule): Filter {
  const out = without(f, 'no_due', 'due_window', 'due_start', 'due_end');
  if (rule.kind === 'none') out.no_due = true;
  if (rule.kind === 'window') out.due_window = rule.window;
  if (rule.kind === 'range') Object.assign(out, { due_start: rule.start, due_end: rule.end });
  return out;
}

// Priorities: "priority" and "priority_at_least" read as the set they mean.
export function priorities(f: Filter): string[] {
  const set = new Set(arr(f.priorities));
  if (typeof f.priority === 'string') set.add(f.priority);
  if (typeof f.priority_at_least === 'string') {
    const i = PRIORITIES.indexOf(f.priority_at_least);
    for (const p of PRIORITIES.slice(0, i + 1)) set.add(p);
  }
  return PRIORITIES.filter((p) => set.has(p));
}

export const withPriorities = (f: Filter, set: string[]): Filter => {
  const out = without(f, 'priority', 'priority_at_least', 'priorities');
  const ordered = PRIORITIES.filter((p) => set.includes(p));
  if (ordered.length) out.priorities = ordered;
  return out;
};

export const types = (f: Filter): string[] => [...new Set([...(typeof f.type === 'string' ? [f.type] : []), ...arr(f.types)])];
export const withTypes = (f: Filter, set: string[]): Filter => {
  const out = without(f, 'type', 'types');
  if (set.length) out.types = set;
  return out;
};

// The statuses the state chip offers, each once; the open ones are those
// outside the closed group.
export function stateStatuses(statusesOf: (type: string) => Status[], software: boolean): Status[] {
  const seen = new Map<string, Status>();
  for (const t of software ? ['ticket', 'bug', 'feature', 'task', 'project'] : ['task', 'project']) {
    for (const s of statusesOf(t)) if (!seen.has(s.id)) seen.set(s.id, s);
  }
  return [...seen.values()];
}

export function chosenStatuses(f: Filter, all: Status[]): string[] {
  if (arr(f.statuses).length) return arr(f.statuses);
  if (typeof f.status === 'string') return [f.status];
  if (f.state === 'open') return all.filter((s) => s.group !== 'closed').map((s) => s.id);
  if (f.state === 'done') return all.filter((s) => s.group === 'closed').map((s) => s.id);
  if (f.state === 'in_progress') return ['in_progress'];
  return all.map((s) => s.id);
}

// No status or exactly the open ones: state open; every status: no state.
export function withStatuses(f: Filter, set: string[], all: Status[]): Filter {
  const out = without(f, 'state', 'status', 'statuses');
  const open = all.filter((s) => s.group !== 'closed').map((s) => s.id);
  const same = (a: string[], b: string[]) => a.length === b.length && a.every((x) => b.includes(x));
  if (!set.length || same(set, open)) out.state = 'open';
  else if (!same(set, all.map((s) => s.id))) out.statuses = all.map((s) => s.id).filter((id) => set.includes(id));
  return out;
}

export const lists = (f: Filter): string[] =>
  [...(f.inbox === true ? ['inbox'] : []), ...(typeof f.list === 'string' ? [f.list] : []), ...arr(f.lists)];
export function withLists(f: Filter, set: string[]): Filter {
  const out = without(f, 'inbox', 'list', 'lists');
  if (set.length === 1 && set[0] === 'inbox') out.inbox = true;
  else if (set.length === 1) out.list = set[0];
  else if (set.length) out.lists = set;
  return out;
}

export const projects = (f: Filter): string[] =>
  [...new Set([...(typeof f.project === 'string' ? [f.project] : []), ...arr(f.projects)])];
// The opened project always stays in.
export function withProjects(f: Filter, set: string[], opened?: string | null): Filter {
  const out = without(f, 'project', 'projects');
  const all = opened && !set.includes(opened) ? [opened, ...set] : set;
  if (all.length) out.projects = all;
  return out;
}

export type Who = { kind: 'anyone' } | { kind: 'next' } | { kind: 'me' | 'agents' | 'nobody' } |
  { kind: 'person'; id: string };
export function who(f: Filter): Who {
  if (f.whats_next === true) return { kind: 'next' };
  if (typeof f.assignee === 'string') return { kind: 'person', id: f.assignee };
  if (f.assignee_kind === 'me' || f.assignee_kind === 'agents' || f.assignee_kind === 'nobody') return { kind: f.assignee_kind };
  return { kind: 'anyone' };
}
export function withWho(f: Filter, w: Who): Filter {
  const out = without(f, 'whats_next', 'assignee', 'assignee_kind');
  if (w.kind === 'next') out.whats_next = true;
  else if (w.kind === 'person') out.assignee = w.id;
  else if (w.kind !== 'anyone') out.assignee_kind = w.kind;
  return out;
}

export interface ChipEnv {
  statuses: Status[];
  listName(id: string): string;
  projectTitle(id: string): string;
  personName(id: string): string;
  opened?: string | null;
  narrow: boolean;
}

export function chipSet(id: ChipId, f: Filter, env: ChipEnv): boolean {
  switch (id) {
    case 'due': return dueRule(f).kind !== 'any';
    case 'prio': return priorities(f).length > 0;
    case 'types': return types(f).length > 0;
    case 'state': {
      const open = env.statuses.filter((s) => s.group !== 'closed').map((s) => s.id);
      const chosen = chosenStatuses(f, env.statuses);
      const differs = chosen.length !== open.length || chosen.some((s) => !open.includes(s));
      return differs || f.decision_needed === true || f.snoozed === true || typeof f.refined === 'boolean';
    }
    case 'list': return lists(f).length > 0;
    case 'proj': {
      const p = projects(f);
      return p.length > 0 && !(p.length === 1 && p[0] === env.opened);
    }
    case 'who': return who(f).kind !== 'anyone';
  }
}

const monthDay = (t: number) => formatDate(t, { day: 'numeric', month: 'short' });
function rangeText(start: number, end: number): string {
  const a = new Date(start);
  const b = new Date(end);
  if (a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth()) {
    if (a.getDate() === b.getDate()) return monthDay(start);
    return `${a.getDate()} – ${monthDay(end)}`;
  }
  return `${monthDay(start)} – ${monthDay(end)}`;
}

const cut = (t: string) => (t.length > 12 ? `${t.slice(0, 11)}…` : t);

// The value a set chip shows; short forms joined by "+" on a narrow screen.
export function chipValue(id: ChipId, f: Filter, env: ChipEnv): string {
  const n = env.narrow;
  const join = (xs: string[]) => xs.join(n ? '+' : ', ');
  switch (id) {
    case 'due': {
      const r = dueRule(f);
      if (r.kind === 'any') return translate('flt.anyDate');
      if (r.kind === 'none') return translate(n ? 'abbr.due.none' : 'smart.nodate');
      if (r.kind === 'window') return translate(n ? `abbr.due.${r.window}` : WINDOW_TEXT[r.window] ?? r.window);
      return rangeText(r.start, r.end);
    }
    case 'prio': return join(priorities(f).map((p) => translate(n ? `abbr.prio.${p}` : `prio.${p}`)));
    case 'types': return join(types(f).map((t) => translate(n ? `abbr.type.${t}` : `type.${t}`)));
    case 'state': {
      const open = env.statuses.filter((s) => s.group !== 'closed');
      const chosen = chosenStatuses(f, env.statuses);
      const label = (sid: string) => env.statuses.find((s) => s.id === sid)?.label ?? sid;
      let text: string;
      if (chosen.length === env.statuses.length) text = translate('flt.statusAny');
      else if (open.every((s) => chosen.includes(s.id))) {
        const extra = chosen.filter((s) => !open.some((o) => o.id === s));
        text = [translate('flt.statusOpen'), ...extra.map(label)].join(' + ');
      } else text = chosen.map(label).join(', ');
      const extras = [f.decision_needed === true ? translate('dec.needed') : '', f.snoozed === true ? translate('snooze.filter') : '',
        f.refined === true ? translate('refined.yes') : f.refined === false ? translate('refined.no') : ''].filter(Boolean);
      return [text, ...extras].join(n ? '+' : ' · ');
    }
    case 'list': {
      const l = lists(f);
      return l.length === 1 ? env.listName(l[0]) : translate('flt.nLists', { n: l.length });
    }
    case 'proj': {
      const p = projects(f).filter((x) => x !== env.opened);
      if (p.length !== 1) return translate('flt.nProjects', { n: p.length });
      const title = env.projectTitle(p[0]);
      return n ? cut(title) : title;
    }
    case 'who': {
      const w = who(f);
      if (w.kind === 'person') return env.personName(w.id);
      if (w.kind === 'next') return translate('flt.whatsNext');
      if (w.kind === 'anyone') return translate('flt.anyone');
      return translate(n ? `abbr.who.${w.kind}` : `flt.${w.kind}`);
    }
  }
}

// One line for a filter: its set chips, or "all open".
export function filterSummary(f: Filter, env: ChipEnv): string {
  const set = CHIPS.filter((c) => chipSet(c, f, env));
  const parts = set.map((c) => `${translate(CHIP_LABEL[c])}: ${chipValue(c, f, env)}`);
  if (typeof f.limit === 'number' && f.limit > 0) parts.push(translate('flt.maxValue', { n: f.limit }));
  return parts.length ? parts.join(' · ') : translate('flt.allOpen');
}

export function clearChip(id: ChipId, f: Filter, env: ChipEnv): Filter {
  switch (id) {
    case 'due': return withDue(f, { kind: 'any' });
    case 'prio': return withPriorities(f, []);
    case 'types': return withTypes(f, []);
    case 'state': return without(withStatuses(f, [], env.statuses), 'decision_needed', 'snoozed', 'refined');
    case 'list': return withLists(f, []);
    case 'proj': return withProjects(f, [], env.opened);
    case 'who': return withWho(f, { kind: 'anyone' });
  }
}

export { WINDOWS };
