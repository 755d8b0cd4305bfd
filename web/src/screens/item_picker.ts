// The item picker: links the open item to another by a relation, or merges
// the two. Without a query the newest items show, the item last opened
// first; candidates already linked that way, that would close a loop, or
// that cannot be merged with it are disabled.
import { translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx, Row } from './context';

export const PICKER_KINDS = ['blocked_by', 'parent', 'related_to', 'duplicate_of'] as const;
export type PickerKind = typeof PICKER_KINDS[number];
// Into: the open item goes into the one chosen; from: the chosen one comes into it.
export const MERGE_DIRECTIONS = ['merge_into', 'merge_from'] as const;
export type MergeDirection = typeof MERGE_DIRECTIONS[number];
const SHOWN = 30;
const NEVER_MERGED = new Set(['project', 'milestone', 'release', 'feature', 'release_step']);
const PARENT_STEPS = 50;

interface Linked extends Row {
  created_at: number;
  relations: { blocked_by: string[]; parent: string | null; related_to: string[]; duplicate_of: string | null;
    merged_into?: string | null };
}

const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
const targets = (r: Linked | undefined, kind: PickerKind): string[] => {
  const v = r?.relations?.[kind];
  return Array.isArray(v) ? v : v ? [v] : [];
};

let lastOpened: string | null = null;
let current: string | null = null;
// Called as an item is drawn: the one opened before it comes first in the picker.
export function noteOpened(id: string): void {
  if (id === current) return;
  lastOpened = current;
  current = id;
}

// Whether following `kind` from `from` reaches `to` (blocked-by and parent links).
export function reaches(byId: Map<string, Linked>, from: string, to: string, kind: PickerKind): boolean {
  const seen = new Set<string>();
  const stack = [from];
  while (stack.length) {
    const id = stack.pop()!;
    if (id === to) return true;
    if (seen.has(id)) continue;
    seen.add(id);
    stack.push(...targets(byId.get(id), kind));
  }
  return false;
}

// Whether `to` is among the parents of `from`, up to 50 steps.
function hasAncestor(byId: Map<string, Linked>, from: string, to: string): boolean {
  let at = byId.get(from)?.relations?.parent ?? null;
  for (let i = 0; at && i < PARENT_STEPS; i++) {
    if (at === to) return true;
    at = byId.get(at)?.relations?.parent ?? null;
  }
  return false;
}

export const mergeable = (r: Linked) => !r.deleted && !NEVER_MERGED.has(r.type) && !r.relations?.merged_into;

function mergeRefusal(byId: Map<string, Linked>, itemId: string, r: Linked, direction: MergeDirection): string | null {
  const duplicate = direction === 'merge_into' ? byId.get(itemId) : r;
  if (NEVER_MERGED.has(r.type) || r.deleted || hasAncestor(byId, r.id, itemId) || hasAncestor(byId, itemId, r.id)
    || duplicate?.relations?.merged_into) return 'pk.cannotMerge';
  return null;
}

export function candidates(rows: Linked[], itemId: string, kind: PickerKind | MergeDirection, query: string,
  opened: string | null) {
  const byId = new Map(rows.map((r) => [r.id, r]));
  const item = byId.get(itemId);
  const merging = kind === 'merge_into' || kind === 'merge_from';
  const linked = new Set(merging ? [] : targets(item, kind));
  const q = fold(query.trim());
  let list = rows.filter((r) => r.id !== itemId && !r.deleted &&
    (!q || fold(r.short_id).includes(q) || fold(r.title).includes(q)));
  list.sort((a, b) => (b.id === opened ? 1 : 0) - (a.id === opened ? 1 : 0) || b.created_at - a.created_at);
  list = list.slice(0, SHOWN);
  return list.map((r) => {
    let why: string | null = null;
    if (merging) why = mergeRefusal(byId, itemId, r, kind);
    else if (linked.has(r.id)) why = 'pk.already';
    else if ((kind === 'blocked_by' || kind === 'parent') && reaches(byId, r.id, itemId, kind)) why = 'pk.cycle';
    return { row: r, why };
  });
}

export function openPicker(ctx: Ctx, itemId: string, kind: PickerKind | MergeDirection): void {
  document.getElementById('pkBack')?.remove();
  const item = ctx.store.get_item(itemId) as Linked;
  const rows = (ctx.store.list_items({ include_unavailable: true }) as Linked[]);
  if (!rows.some((r) => r.id === itemId)) rows.push(item);
  const close = () => document.getElementById('pkBack')?.remove();
  const q = h('input', { id: 'pkQ', type: 'search', placeholder: translate('pk.search'), 'aria-label': translate('pk.search'),
    autocomplete: 'off' });
  const list = h('ul', { class: 'pk-list' });
  const hint = h('p', { class: 'hint', id: 'pkHint' }, translate('pk.recent'));
  const draw = () => {
    hint.hidden = !!q.value.trim();
    const found = candidates(rows, itemId, kind, q.value, lastOpened);
    if (!found.length) {
      list.replaceChildren(h('li', { class: 'empty' }, translate('empty.noResults')));
      return;
    }
    list.replaceChildren(...found.map(({ row, why }) => h('li', {}, h('button', { type: 'button', class: 'pk-cand',
      'data-id': row.id, disabled: !!why, onclick: () => void choose(row) },
    h('span', { class: 'sid' }, row.short_id), ' ', row.title, why ? h('span', { class: 'pk-why' }, ` ${translate(why)}`) : null))));
  };
  const choose = async (other: Row) => {
    close();
    if (kind === 'merge_into' || kind === 'merge_from') {
      const [kept, duplicate] = kind === 'merge_into' ? [other, item] : [item, other];
      const r = await ctx.run(() => ctx.store.merge_items(kept.id, duplicate.id));
      if (!r.ok) return;
      if (kind === 'merge_into') ctx.openItem(kept.id);
      showToast(translate('pk.merged', { from: duplicate.short_id, into: kept.short_id }));
      return;
    }
    const r = await ctx.run(() => ctx.store.add_relation(itemId, kind, other.id));
    if (r.ok) showToast(translate('pk.linked', { id: other.short_id }));
  };
  q.addEventListener('input', draw);
  const box = h('div', { id: 'picker', role: 'dialog', 'aria-modal': 'true' },
    h('h2', {}, `${item.short_id} ${translate(`rel.phrase.${kind}`)}`), q, hint, list);
  // Escape closes the picker wherever its focus is, and goes no further.
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      close();
    }
  });
  const back = h('div', { id: 'pkBack', onclick: (e: Event) => {
    if (e.target === back) close();
  } }, box);
  document.body.append(back);
  draw();
  q.focus();
}

// The item page's buttons that open the picker, one per relation and,
// for an item that can be merged, one per merge direction.
export function linkButtons(ctx: Ctx, item: Row): HTMLElement {
  const kinds: (PickerKind | MergeDirection)[] = [...PICKER_KINDS, ...(mergeable(item as Linked) ? MERGE_DIRECTIONS : [])];
  return h('div', { class: 'field-row', 'data-field': 'links' }, h('span', { class: 'lbl' }, translate('md.linked')),
    ...kinds.map((k) => h('button', { type: 'button', 'data-link': k, onclick: () => openPicker(ctx, item.id, k) },
      translate(`rel.add.${k}`))));
}
