// The board: a column per status, each cut into priority bands, the spare
// columns a row may still go to, and the drag that moves a row into
// another column, band or place.
import { translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx, Row, Status } from './context';
import { makeDraggable } from './drag';
import { currentSetting, type Filter } from './filters';
import { sidebarDrop } from './sidebar_drop';
import { addButtons } from './board_add';
import { placeAmong } from './order_keys';
import { copyText } from './row_menu';
import type { DueRow } from './list_rules';
import { factsOf, full, type ListRow } from './list_row';
import { rowEnvOf } from './list_sections';

export const BOARD_ROOM = 1020;
export const BANDS = ['urgent', 'high', 'medium', 'low'] as const;
const GROUPS = ['preparation', 'active', 'validation', 'closed'];
// The statuses the delivery-process bridge sets.
export const BRIDGE_STATUSES = ['in_review', 'to_deploy', 'post_deploy', 'done'];
const MAX_DEPTH = 32;

export type BoardRow = Row & DueRow & {
  priority: string | null;
  available?: boolean;
  order?: Record<string, string>;
  projects?: string[];
  relations?: { parent?: string | null };
};
export const bandOf = (r: BoardRow) => (BANDS as readonly string[]).includes(r.priority ?? '') ? r.priority! : 'medium';

// Where the board's manual order lives: the filter's project, its only
// project, its list, its only list, the Inbox, else the board's own.
export function orderPlace(f: Filter): string {
  const one = (v: unknown) => (Array.isArray(v) && v.length === 1 && typeof v[0] === 'string' ? v[0] : null);
  if (typeof f.project === 'string') return f.project;
  if (one(f.projects)) return one(f.projects)!;
  if (typeof f.list === 'string') return f.list;
  if (one(f.lists)) return one(f.lists)!;
  if (f.inbox === true) return 'inbox';
  return 'board';
}

// Whether the item lies, through its projects and parents at any depth,
// under a project whose delivery-process settings are on.
export function underDelivery(ctx: Ctx, row: BoardRow): boolean {
  const seen = new Set<string>();
  let next: string[] = [...(row.projects ?? []), ...(row.relations?.parent ? [row.relations.parent] : [])];
  for (let depth = 0; next.length && depth < MAX_DEPTH; depth++) {
    const up: string[] = [];
    for (const id of next) {
      if (seen.has(id)) continue;
      seen.add(id);
      let it: BoardRow;
      try {
        it = ctx.store.get_item(id) as BoardRow;
      } catch {
        continue;
      }
      if (it.type === 'project' && deliveryOn(ctx, id)) return true;
      up.push(...(it.projects ?? []), ...(it.relations?.parent ? [it.relations.parent] : []));
    }
    next = up;
  }
  return false;
}

function deliveryOn(ctx: Ctx, project: string): boolean {
  try {
    return !!(ctx.store.stavel(project) as { settings?: { enabled?: boolean } }).settings?.enabled;
  } catch {
    return false;
  }
}

// Why a drop of the item into the status is refused, or null.
export function dropRefusal(ctx: Ctx, row: BoardRow, status: string, delivery = () => underDelivery(ctx, row)):
  'derived' | 'bridge' | 'type' | null {
  if (row.status === status) return null;
  if (row.type === 'milestone') return 'derived';
  if (ctx.statuses(row.type).some((s) => s.id === status)) {
    return BRIDGE_STATUSES.includes(status) && delivery() ? 'bridge' : null;
  }
  return 'type';
}
const REASON: Record<string, string> = { derived: 'board.dropDerived', type: 'board.dropType', bridge: 'board.dropBridge' };

export interface Column { status: Status; spare: boolean }

// The columns: every status a row has, then the spare ones (the open
// statuses of the rows' types with no row yet, only those the filter names
// when it names some), by group and then by place in the type.
export function boardColumns(ctx: Ctx, rows: BoardRow[], named: string[] = []): Column[] {
  const seen = new Map<string, { c: Column; rank: number; met: number }>();
  let met = 0;
  const add = (s: Status, rank: number, spare: boolean) => {
    if (!seen.has(s.id)) seen.set(s.id, { c: { status: s, spare }, rank: GROUPS.indexOf(s.group) * 1000 + rank, met: met++ });
  };
  for (const r of rows) {
    const list = ctx.statuses(r.type);
    const i = list.findIndex((s) => s.id === r.status);
    add(i >= 0 ? list[i] : { id: r.status, label: r.status, group: 'active' }, Math.max(i, 0), false);
  }
  for (const r of rows) {
    ctx.statuses(r.type).forEach((s, i) => {
      if (s.group !== 'closed' && (!named.length || named.includes(s.id))) add(s, i, true);
    });
  }
  return [...seen.values()].sort((a, b) => a.rank - b.rank || a.met - b.met).map((x) => x.c);
}

const namedStatuses = (f: Filter): string[] => [...(typeof f.status === 'string' ? [f.status] : []),
  ...(Array.isArray(f.statuses) ? (f.statuses as string[]) : [])];

async function drop(ctx: Ctx, place: string, row: BoardRow, status: string, band: string, above: BoardRow[],
  below: BoardRow | undefined): Promise<void> {
  if (dropRefusal(ctx, row, status)) return;
  const oldStatus = row.status;
  const oldPrio = row.priority;
  const newPrio = band !== bandOf(row) ? band : null;
  const newStatus = status !== row.status ? status : null;
  const r = await ctx.run(async () => {
    if (newPrio) await ctx.store.set_field(row.id, 'priority', JSON.stringify(newPrio));
    if (newStatus) await ctx.store.set_status(row.id, newStatus);
    const byId = new Map([...above, ...(below ? [below] : [])].map((r) => [r.id, r]));
    await placeAmong(ctx, place, row.id, above.map((r) => r.id), below?.id, (id) => byId.get(id)?.order?.[place]);
  });
  // A drop that changes neither only reorders.
  if (!r.ok || (!newPrio && !newStatus)) return;
  const label = ctx.statuses(row.type).find((s) => s.id === status)?.label ?? status;
  const text = newStatus ? translate('board.movedStatus', { status: label })
    : translate('board.movedBand', { priority: translate(`prio.${band}`) });
  showToast(text, () => ctx.run(async () => {
    if (newStatus) await ctx.store.set_status(row.id, oldStatus);
    if (newPrio) await ctx.store.set_field(row.id, 'priority', JSON.stringify(oldPrio));
  }));
}

// The not-yet column's toggle, kept while the page lives.
let notYetOpen = false;

export function drawBoard(ctx: Ctx, host: HTMLElement, rows: BoardRow[]): void {
  const filter = currentSetting(ctx.state.sel).filter;
  const place = orderPlace(filter);
  const kept = rows.filter((r) => r.type !== 'release');
  const shown = kept.filter((r) => r.available !== false);
  const later = kept.filter((r) => r.available === false);
  const columns = boardColumns(ctx, shown, namedStatuses(filter));
  const viewProject = typeof filter.project === 'string' ? filter.project : null;
  // A card's facts line is a row's, with overdue or due soon first.
  const { env } = rowEnvOf(ctx, Date.now(), { manual: false, scores: false, board: true });
  const card = (r: BoardRow) => {
    const facts = factsOf(ctx, r as unknown as ListRow, env, full(ctx, r.id));
    return h('div', { class: 'card', 'data-id': r.id },
      h('span', { class: 'sid' }, r.short_id), h('span', { class: 'ttl' }, r.title),
      facts.length ? h('span', { class: 'facts' }, ...facts) : null);
  };
  const bands = (inCol: BoardRow[]) => BANDS.map((b) => {
    const inBand = inCol.filter((r) => bandOf(r) === b);
    return h('div', { class: `band${inBand.length ? '' : ' empty'}`, 'data-band': b },
      h('h4', {}, translate(`prio.${b}`)), ...inBand.map(card));
  });
  const notYet = later.length ? h('section', { class: 'col notyet', 'data-notyet': 'true' },
    h('h3', {}, h('button', { type: 'button', class: 'notyet-toggle', 'aria-expanded': String(notYetOpen),
      onclick: () => {
        notYetOpen = !notYetOpen;
        ctx.reload();
      } }, translate('bucket.notyet'), ' ', h('span', { class: 'count' }, String(later.length)))),
    ...(notYetOpen ? bands(later) : [])) : null;
  const board = h('div', { id: 'board', class: 'board' }, notYet, ...columns.map(({ status: s, spare }) => {
    const inCol = shown.filter((r) => r.status === s.id);
    const add = addButtons(ctx, place, s.label, s.id, inCol, spare, viewProject);
    return h('section', { class: `col${spare ? ' spare' : ''}`, 'data-status': s.id },
      h('h3', {}, h('span', {}, s.label), h('button', { type: 'button', class: 'count', onclick: () => copyText(
        inCol.map((r) => r.short_id).join('\n'), translate('sec.idsCopied', { count: inCol.length })) },
      String(inCol.length)), add.top),
      h('p', { class: 'reason', hidden: true }), ...bands(inCol), add.end);
  }));
  host.replaceChildren(board);
  const byId = new Map(kept.map((r) => [r.id, r]));
  board.querySelectorAll<HTMLElement>('.card').forEach((el) => {
    const row = byId.get(el.dataset.id!)!;
    // The column, band and place a drop at this height lands in: the first
    // band whose bottom lies below the pointer, before the first card whose
    // middle does.
    const target = (y: number, under: Element[]) => {
      const col = under.map((e) => e.closest<HTMLElement>('.col[data-status]')).find(Boolean);
      if (!col) return null;
      const all = [...col.querySelectorAll<HTMLElement>('.band')];
      const band = all.find((b) => b.getBoundingClientRect().bottom > y) ?? all[all.length - 1];
      const others = [...band.querySelectorAll<HTMLElement>('.card')].filter((c) => c.dataset.id !== row.id);
      const at = others.findIndex((c) => {
        const b = c.getBoundingClientRect();
        return b.top + b.height / 2 > y;
      });
      return { col, band, others, cut: at < 0 ? others.length : at };
    };
    el.addEventListener('click', () => ctx.openItem(row.id, true));
    makeDraggable(el, {
      begin() {
        document.body.classList.add('board-dragging');
        let delivery: boolean | undefined;
        const under = () => (delivery ??= underDelivery(ctx, row));
        for (const col of board.querySelectorAll<HTMLElement>('.col[data-status]')) {
          const why = dropRefusal(ctx, row, col.dataset.status!, under);
          // A refused spare column is not offered at all.
          col.hidden = !!why && col.classList.contains('spare');
          col.classList.toggle('refused', !!why);
          const reason = col.querySelector<HTMLElement>('.reason')!;
          reason.hidden = !why;
          reason.textContent = why ? translate(REASON[why]) : '';
        }
      },
      end() {
        document.body.classList.remove('board-dragging');
        board.querySelectorAll<HTMLElement>('.col').forEach((c) => {
          c.classList.remove('refused');
          c.hidden = false;
        });
        board.querySelectorAll<HTMLElement>('.reason').forEach((r) => (r.hidden = true));
      },
      over(_x, y, under) {
        const t = target(y, under);
        if (!t || t.col.classList.contains('refused')) return null;
        if (t.cut < t.others.length) return { at: t.others[t.cut] };
        const last = t.others[t.others.length - 1];
        return last ? { at: last, after: true } : { at: t.band.querySelector('h4') ?? t.band, after: true };
      },
      drop(_x, y, under) {
        if (sidebarDrop(ctx, row, under)) return;
        const t = target(y, under);
        if (!t) return;
        const { col, band, others, cut } = t;
        const above = others.slice(0, cut).map((c) => byId.get(c.dataset.id!)!);
        const below = cut < others.length ? byId.get(others[cut].dataset.id!) : undefined;
        void drop(ctx, place, row, col.dataset.status!, band.dataset.band!, above, below);
      },
    });
  });
}
