// The item page's linked items, one group per relation. The children are
// read with the archived ones, which the lists leave out: a parent still
// names the tickets archived under it.
import { translate } from '../texts';
import { h } from '../ui/dom';
import './screen_texts';
import type { Ctx, Row } from './context';
import { RELATION_GROUPS } from './item_markdown';

interface Linked extends Row { archived?: boolean }
type Relations = Record<string, string[] | string | null>;

function read(ctx: Ctx, id: string): Linked | null {
  try {
    const r = ctx.store.get_item(id) as Linked;
    return r.deleted ? null : r;
  } catch {
    return null;
  }
}

// The item's children, live and archived, in the core's order.
export function childrenOf(ctx: Ctx, item: Row & { relations?: Relations }): Linked[] {
  let rows: Linked[] = [];
  try {
    rows = (ctx.store.list_items({ parent: item.id, include_archived: true, include_unavailable: true }, 'order') as Linked[])
      .filter((r) => !r.deleted);
  } catch {
    rows = [];
  }
  const seen = new Set(rows.map((r) => r.id));
  const named = item.relations?.children;
  for (const id of Array.isArray(named) ? named : []) {
    if (seen.has(id)) continue;
    const r = read(ctx, id);
    if (r) rows.push(r);
  }
  return rows;
}

export function linkedSection(ctx: Ctx, item: Row & { relations?: Relations }): HTMLElement | null {
  const groups: HTMLElement[] = [];
  for (const group of RELATION_GROUPS) {
    let rows: Linked[];
    if (group === 'children') rows = childrenOf(ctx, item);
    else {
      const v = item.relations?.[group];
      rows = (Array.isArray(v) ? v : v ? [v] : []).map((id) => read(ctx, id)).filter((r): r is Linked => !!r);
    }
    if (!rows.length) continue;
    groups.push(h('div', { class: 'lk-group', 'data-group': group }, h('h4', {}, translate(`rel.${group}`)),
      h('ul', {}, ...rows.map((r) => {
        const done = ctx.statuses(r.type).find((s) => s.id === r.status)?.group === 'closed';
        return h('li', {}, h('button', { type: 'button', class: `lk-item${done ? ' done' : ''}`, 'data-id': r.id,
          onclick: () => ctx.openItem(r.id) },
        h('span', { class: 'lk-check', 'aria-hidden': 'true' }, done ? '✓' : '○'), ' ',
        h('span', { class: 'sid' }, r.short_id), ' ', h('span', { class: 'ttl' }, r.title),
        r.archived ? h('span', { class: 'lk-archived' }, ` · ${translate('search.archived')}`) : ''));
      }))));
  }
  return groups.length ? h('section', { id: 'dvLinked', class: 'lk' }, ...groups) : null;
}
