// A screen's filter: the default of its view key, a changed setting kept
// in memory while it differs, its canonical form, and the filter bar.
import type { Json } from '../storage/backend';
import { translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx, Selection } from './context';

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

export const viewKey = (sel: Selection) =>
  (sel.type === 'list' || sel.type === 'view' || sel.type === 'project' || (sel.type === 'items' && sel.id !== 'all')
    ? `${sel.type}:${sel.id}` : sel.type);

// The saved views' own settings, as the sidebar last read them.
const savedViews = new Map<string, Setting>();
export function knowViewSettings(views: { id: string; filter: Record<string, unknown>; sort: string }[]): void {
  savedViews.clear();
  for (const v of views) savedViews.set(v.id, { filter: v.filter as Filter, sort: v.sort });
}

export function defaultSetting(sel: Selection): Setting {
  if (sel.type === 'list') {
    return { filter: sel.id === 'inbox' ? { state: 'open', inbox: true } : { state: 'open', list: sel.id }, sort: 'order' };
  }
  if (sel.type === 'view') return savedViews.get(sel.id) ?? { filter: { state: 'open' }, sort: 'due' };
  if (sel.type === 'project') return { filter: { state: 'open', project: sel.id }, sort: 'order' };
  // The smart entry: what comes next, by smart score when that feature is on.
  if (sel.type === 'items' && (sel.id === 'next' || sel.id === 'smart')) {
    return { filter: { state: 'open', whats_next: true }, sort: sel.id === 'smart' ? 'smart_next' : 'next' };
  }
  if (sel.type === 'triage') return { filter: { state: 'open', types: ['triage'] }, sort: 'due' };
  return { filter: { state: 'open' }, sort: 'due' };
}

const changed = new Map<string, Setting>();
export const settingChanged = (sel: Selection) => changed.has(viewKey(sel));

export function currentSetting(sel: Selection): Setting {
  return changed.get(viewKey(sel)) ?? defaultSetting(sel);
}

// A change equal to the default is no change.
export function changeSetting(sel: Selection, next: Setting): void {
  if (sameSetting(next, defaultSetting(sel))) changed.delete(viewKey(sel));
  else changed.set(viewKey(sel), next);
}

export function filterBar(ctx: Ctx): HTMLElement {
  const sel = ctx.state.sel;
  const setting = currentSetting(sel);
  const layout = setting.filter.layout === 'board' ? 'board' : 'list';
  const choose = h('select', { id: 'fLayout', 'aria-label': translate('flt.layout') },
    h('option', { value: 'list' }, translate('flt.layout.list')),
    h('option', { value: 'board' }, translate('flt.layout.board')));
  choose.value = layout;
  choose.addEventListener('change', () => {
    changeSetting(sel, { ...setting, filter: { ...setting.filter, layout: choose.value } });
    ctx.reload();
  });
  const modified = changed.has(viewKey(sel));
  return h('div', { id: 'fbar' }, choose,
    modified ? h('span', { class: 'modified' }, translate('view.modified')) : null,
    modified ? h('button', { type: 'button', id: 'fReset', onclick: () => {
      changed.delete(viewKey(sel));
      ctx.reload();
    } }, translate('flt.clearAll')) : null);
}
