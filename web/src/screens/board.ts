// The board: a column per status, each cut into priority bands, and the
// drag that moves a row into another column or band.
import { translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx, Row, Status } from './context';

export const BOARD_ROOM = 1020;
export const BANDS = ['urgent', 'high', 'medium', 'low'] as const;
const GROUPS = ['preparation', 'active', 'validation', 'closed'];
const DRAG_MOUSE_PX = 6;
const HOLD_MS = 450;
const HOLD_SLOP_PX = 8;
const EDGE_PX = 60;

export type BoardRow = Row & { priority: string | null; available?: boolean };
export const bandOf = (r: BoardRow) => (BANDS as readonly string[]).includes(r.priority ?? '') ? r.priority! : 'medium';

// Why a drop of the item into the status is refused, or null.
export function dropRefusal(ctx: Ctx, row: BoardRow, status: string): string | null {
  if (row.status === status) return null;
  if (row.type === 'milestone') return 'derived';
  if (ctx.statuses(row.type).some((s) => s.id === status)) return null;
  return 'type';
}
const REASON: Record<string, string> = { derived: 'board.dropDerived', type: 'board.dropType', bridge: 'board.dropBridge' };

// The columns: every status a row has, plus the open statuses of the rows'
// types, by group and then by place in the type.
export function boardColumns(ctx: Ctx, rows: BoardRow[]): Status[] {
  const seen = new Map<string, { s: Status; rank: number; met: number }>();
  let met = 0;
  const add = (s: Status, rank: number) => {
    if (!seen.has(s.id)) seen.set(s.id, { s, rank: GROUPS.indexOf(s.group) * 1000 + rank, met: met++ });
  };
  for (const r of rows) {
    const list = ctx.statuses(r.type);
    const i = list.findIndex((s) => s.id === r.status);
    if (i >= 0) add(list[i], i);
  }
  for (const r of rows) ctx.statuses(r.type).forEach((s, i) => s.group !== 'closed' && add(s, i));
  return [...seen.values()].sort((a, b) => a.rank - b.rank || a.met - b.met).map((x) => x.s);
}

async function drop(ctx: Ctx, row: BoardRow, status: string, band: string): Promise<void> {
  if (dropRefusal(ctx, row, status)) return;
  const oldStatus = row.status;
  const oldPrio = row.priority;
  const newPrio = band !== bandOf(row) ? band : null;
  const newStatus = status !== row.status ? status : null;
  if (!newPrio && !newStatus) return;
  const r = await ctx.run(async () => {
    if (newPrio) await ctx.store.set_field(row.id, 'priority', JSON.stringify(newPrio));
    if (newStatus) await ctx.store.set_status(row.id, newStatus);
  });
  if (!r.ok) return;
  const label = ctx.statuses(row.type).find((s) => s.id === status)?.label ?? status;
  const text = newStatus ? translate('board.movedStatus', { status: label })
    : translate('board.movedBand', { priority: translate(`prio.${band}`) });
  showToast(text, () => ctx.run(async () => {
    if (newStatus) await ctx.store.set_status(row.id, oldStatus);
    if (newPrio) await ctx.store.set_field(row.id, 'priority', JSON.stringify(oldPrio));
  }));
}

export function drawBoard(ctx: Ctx, host: HTMLElement, rows: BoardRow[]): void {
  const shown = rows.filter((r) => r.type !== 'release' && r.available !== false);
  const columns = boardColumns(ctx, shown);
  const board = h('div', { id: 'board', class: 'board' }, ...columns.map((s) => {
    const inCol = shown.filter((r) => r.status === s.id);
    return h('section', { class: 'col', 'data-status': s.id },
      h('h3', {}, h('span', {}, s.label), h('span', { class: 'count' }, String(inCol.length))),
      h('p', { class: 'reason', hidden: true }),
      ...BANDS.map((b) => {
        const inBand = inCol.filter((r) => bandOf(r) === b);
        return h('div', { class: `band${inBand.length ? '' : ' empty'}`, 'data-band': b },
          h('h4', {}, translate(`prio.${b}`)),
          ...inBand.map((r) => h('div', { class: 'card', 'data-id': r.id },
            h('span', { class: 'sid' }, r.short_id), h('span', { class: 'ttl' }, r.title))));
      }));
  }));
  host.replaceChildren(board);
  const byId = new Map(shown.map((r) => [r.id, r]));
  board.querySelectorAll<HTMLElement>('.card').forEach((card) => {
    const row = byId.get(card.dataset.id!)!;
    card.addEventListener('click', () => ctx.openItem(row.id));
    startDrag(ctx, board, card, row);
  });
}

// A mouse drag starts past 6 px; a touch one after a 450 ms hold that moved
// no more than 8 px. Near a board edge the board scrolls on its own.
function startDrag(ctx: Ctx, board: HTMLElement, card: HTMLElement, row: BoardRow): void {
  card.addEventListener('pointerdown', (down) => {
    if (down.button !== 0) return;
    const x0 = down.clientX;
    const y0 = down.clientY;
    const touch = down.pointerType === 'touch';
    let dragging = false;
    let ghost: HTMLElement | undefined;
    let hold: ReturnType<typeof setTimeout> | undefined;
    let frame = 0;
    let last = { x: x0, y: y0 };
    const begin = () => {
      dragging = true;
      document.body.classList.add('row-dragging', 'board-dragging');
      navigator.vibrate?.(10);
      ghost = card.cloneNode(true) as HTMLElement;
      ghost.classList.add('ghost');
      document.body.append(ghost);
      for (const col of board.querySelectorAll<HTMLElement>('.col')) {
        const why = dropRefusal(ctx, row, col.dataset.status!);
        col.classList.toggle('refused', !!why);
        const reason = col.querySelector<HTMLElement>('.reason')!;
        reason.hidden = !why;
        reason.textContent = why ? translate(REASON[why]) : '';
      }
      const scroll = () => {
        const box = board.getBoundingClientRect();
        const dx = last.x < box.left + EDGE_PX ? -(box.left + EDGE_PX - last.x) : last.x > box.right - EDGE_PX
          ? last.x - (box.right - EDGE_PX) : 0;
        if (dx) board.scrollLeft += dx / 5;
        frame = requestAnimationFrame(scroll);
      };
      frame = requestAnimationFrame(scroll);
    };
    const move = (e: PointerEvent) => {
      last = { x: e.clientX, y: e.clientY };
      const dist = Math.hypot(e.clientX - x0, e.clientY - y0);
      if (!dragging) {
        if (touch) {
          if (dist > HOLD_SLOP_PX) end();
        } else if (dist > DRAG_MOUSE_PX) {
          begin();
        }
        return;
      }
      e.preventDefault();
      ghost!.style.left = `${e.clientX + 4}px`;
      ghost!.style.top = `${e.clientY + 4}px`;
    };
    const end = (e?: PointerEvent) => {
      clearTimeout(hold);
      cancelAnimationFrame(frame);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
      window.removeEventListener('keydown', escape);
      ghost?.remove();
      document.body.classList.remove('row-dragging', 'board-dragging');
      board.querySelectorAll('.col').forEach((c) => c.classList.remove('refused'));
      board.querySelectorAll<HTMLElement>('.reason').forEach((r) => (r.hidden = true));
      if (!dragging || !e) return;
      // The click that ends a drag opens nothing.
      window.addEventListener('click', (c) => c.stopPropagation(), { capture: true, once: true });
      const col = document.elementsFromPoint(e.clientX, e.clientY)
        .map((el) => el.closest<HTMLElement>('.col')).find(Boolean);
      if (!col) return;
      const bands = [...col.querySelectorAll<HTMLElement>('.band')];
      const band = bands.find((b) => b.getBoundingClientRect().bottom > e.clientY) ?? bands[bands.length - 1];
      void drop(ctx, row, col.dataset.status!, band.dataset.band!);
    };
    const up = (e: PointerEvent) => end(e);
    const cancel = () => end();
    const escape = (e: KeyboardEvent) => e.key === 'Escape' && end();
    if (touch) hold = setTimeout(begin, HOLD_MS);
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    window.addEventListener('keydown', escape);
  });
}
