// A screen's filter: the default of its view key, a changed setting kept
// in memory while it differs, and its canonical form.
import type { Json } from '../storage/backend';
import type { OrvaneStore } from '../store';
import type { Selection } from './context';

export type Filter = Record<string, Json>;
export interface Setting { filter: Filter; sort: string }

const ORDER = ['type', 'types', 'status', 'statuses', 'state', 'list', 'lists', 'project', 'projects', 'tag', 'parent',
  'assignee', 'assignee_kind', 'inbox', 'priority', 'priority_at_least', 'priorities', 'due_window', 'no_due',
  'due_start', 'due_end', 'decision_needed', 'refined', 'without_tags', 'snoozed', 'limit', 'depth', 'layout',
  'whats_next'];

// The keys in their order, without the empty and default ones; arrays sorted.
export function canonicalFilter(f: Filter): Filter {
  const out: Filter = {};
  for (const k of ORDER) {
    let v = f[k];
    if (v === null || v === undefined || (v === false && k !== 'refined')) continue;
    if (Array.isArray(v)) {
      if (!v.length) continue;
      v = [...v].sort();
    }
    if (k === 'depth' && v === 'first_level') continue;
    if (k === 'layout' && v === 'list') continue;
    out[k] = v;
  }
  return out;
}

export const sameSetting = (a: Setting, b: Setting) =>
  a.sort === b.sort && JSON.stringify(canonicalFilter(a.filter)) === JSON.stringify(canonicalFilter(b.filter));

// The key a changed setting is kept under: the opened project, else the entry.
export function viewKey(sel: Selection, project?: string | null): string {
  if (project) return `project:${project}`;
  const type: string = sel.type;
  if (type === 'list' || type === 'agent' || type === 'tag') return `${type}:${sel.id}`;
  if (type === 'view') return sel.id;
  if (type === 'project') return `project:${sel.id}`;
  if (type === 'items' && sel.id !== 'all') return `items:${sel.id}`;
  return type;
}

// The saved views' own settings, as the sidebar last read them (a screen
// drawn without the store still knows them).
const savedViews = new Map<string, Setting>();
export function knowViewSettings(views: { id: string; filter: Record<string, unknown>; sort: string }[]): void {
  savedViews.clear();
  for (const v of views) savedViews.set(v.id, { filter: v.filter as Filter, sort: v.sort });
}

interface Stored { filter: Filter | null; sort: string | null }
type Reader = OrvaneStore;

function storedOn(store: Reader | undefined, id: string): Stored | null {
  if (!store) return null;
  try {
    return store.list_filter(id) as Stored;
  } catch {
    return null;
  }
}

// A project's screen: what was saved on the project, else its open items in
// the sort chosen on the screen it was opened from.
function projectSetting(id: string, store: Reader | undefined, chosen: string): Setting {
  const own: Filter = { projects: [id] };
  const stored = storedOn(store, id);
  if (stored?.filter) return { filter: { ...stored.filter, ...own }, sort: stored.sort ?? chosen };
  return { filter: { state: 'open', ...own }, sort: stored?.sort ?? chosen };
}

// Without a store only the built-in defaults are known.
export function defaultSetting(sel: Selection, store?: Reader, project?: string | null): Setting {
  if (project) return projectSetting(project, store, currentSetting(sel, store).sort);
  const type: string = sel.type;
  if (type === 'list') {
    const own: Filter = sel.id === 'inbox' ? { inbox: true } : { list: sel.id };
    const stored = storedOn(store, sel.id);
    if (stored?.filter) return { filter: { ...stored.filter, ...own }, sort: stored.sort ?? 'order' };
    return { filter: { state: 'open', ...own }, sort: stored?.sort ?? 'order' };
  }
  if (type === 'view') {
    const view = (store?.list_views() as { id: string; filter: Filter; sort: string }[] | undefined)
      ?.find((v) => v.id === sel.id);
    if (view) return { filter: { ...view.filter }, sort: view.sort };
    const known = savedViews.get(sel.id);
    if (known) return { filter: { ...known.filter }, sort: known.sort };
  }
  if (type === 'project') return projectSetting(sel.id, store, 'order');
  // The smart entry: what comes next, by smart score when that feature is on.
  if (type === 'items' && (sel.id === 'next' || sel.id === 'smart')) {
    return { filter: { state: 'open', whats_next: true }, sort: sel.id === 'smart' ? 'smart_next' : 'next' };
  }
  if (type === 'triage') return { filter: { state: 'open', types: ['triage'] }, sort: 'due' };
  if (type === 'smart') return { filter: { state: 'open', whats_next: true }, sort: 'next' };
  if (type === 'releases') return { filter: { types: ['release'] }, sort: 'due' };
  if (type === 'agent') return { filter: { state: 'open', assignee: sel.id }, sort: 'due' };
  if (type === 'tag') return { filter: { state: 'open', tag: sel.id }, sort: 'due' };
  return { filter: { state: 'open' }, sort: 'due' };
}

const changed = new Map<string, Setting>();

export function currentSetting(sel: Selection, store?: Reader, project?: string | null): Setting {
  return changed.get(viewKey(sel, project)) ?? defaultSetting(sel, store, project);
}

export const isModified = (sel: Selection, project?: string | null) => changed.has(viewKey(sel, project));
export const settingChanged = (sel: Selection) => isModified(sel);

// A change equal to the default is no change.
export function changeSetting(sel: Selection, next: Setting, store?: Reader, project?: string | null): void {
  if (sameSetting(next, defaultSetting(sel, store, project))) changed.delete(viewKey(sel, project));
  else changed.set(viewKey(sel, project), next);
}

// After a save, or when asked, the screen shows its stored setting again.
export const dropChange = (sel: Selection, project?: string | null) => changed.delete(viewKey(sel, project));
