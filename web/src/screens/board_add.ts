// A board column's add buttons: a new item at the top or the end of the
// column, of a type whose statuses hold the column's status, with the
// column's status, the priority of its top or bottom band that holds rows,
// and keys that put it first or last among the column's rows.
import { translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx, Selection } from './context';
import { BANDS, BRIDGE_STATUSES, bandOf, underDelivery, type BoardRow } from './board';
import { featureOn } from './sidebar';
import { placeAmong } from './order_keys';
import { cleanLine, refuseLongTitle } from './title_text';

// The type a new item of the column gets, or null when none fits.
export function columnType(ctx: Ctx, rows: BoardRow[], status: string, softwareDev: boolean): string | null {
  const holds = (t: string) => ctx.statuses(t).some((s) => s.id === status);
  const present = new Set(rows.filter((r) => r.available !== false && r.type !== 'project' && r.type !== 'release')
    .map((r) => (r.type === 'bug' ? 'ticket' : r.type)));
  const met = ['task', 'ticket', 'milestone'].find((t) => present.has(t) && holds(t));
  if (met) return met;
  return (softwareDev ? ['task', 'ticket', 'project'] : ['task', 'project']).find(holds) ?? null;
}

// The priority of the top (or bottom) band that holds rows; medium with none.
export function columnPriority(rows: BoardRow[], where: 'top' | 'end'): string {
  const held = BANDS.filter((b) => rows.some((r) => bandOf(r) === b));
  if (!held.length) return 'medium';
  return where === 'top' ? held[0] : held[held.length - 1];
}

// Whether the column offers its add buttons at all.
export function offersAdd(ctx: Ctx, rows: BoardRow[], status: string, spare: boolean, viewProject: string | null): boolean {
  if (spare) return false;
  if (BRIDGE_STATUSES.includes(status)) {
    if (rows.some((r) => underDelivery(ctx, r))) return false;
    if (viewProject && underDelivery(ctx, { projects: [viewProject] } as BoardRow)) return false;
  }
  return true;
}

function placeFields(sel: Selection): Record<string, unknown> {
  if (sel.type === 'list' && sel.id !== 'inbox') return { list: sel.id };
  if (sel.type === 'project') return { projects: [sel.id] };
  return {};
}

async function addToColumn(ctx: Ctx, place: string, type: string, status: string, rows: BoardRow[],
  where: 'top' | 'end', title: string): Promise<void> {
  const priority = columnPriority(rows, where);
  await ctx.run(async () => {
    const id = await ctx.store.create_item(type, { title, priority, ...placeFields(ctx.state.sel) }) as string;
    if (ctx.statuses(type)[0]?.id !== status) await ctx.store.set_status(id, status);
    // Rows without a key get keys after the last keyed one, in their order.
    const keyOf = (r: string) => rows.find((x) => x.id === r)?.order?.[place];
    if (where === 'top') await placeAmong(ctx, place, id, [], rows[0]?.id, keyOf);
    else await placeAmong(ctx, place, id, rows.map((r) => r.id), undefined, keyOf);
  });
}

// The two buttons, each opening a title field in its place.
export function addButtons(ctx: Ctx, place: string, label: string, status: string, rows: BoardRow[],
  spare: boolean, viewProject: string | null): { top: HTMLElement | null; end: HTMLElement | null } {
  if (!offersAdd(ctx, rows, status, spare, viewProject)) return { top: null, end: null };
  const type = columnType(ctx, rows, status, featureOn(ctx.store, 'software_development'));
  if (!type) return { top: null, end: null };
  const button = (where: 'top' | 'end') => {
    const text = translate(where === 'top' ? 'board.addTop' : 'board.addEnd', { column: label });
    const btn = h('button', { type: 'button', class: `col-add col-add-${where}`, 'aria-label': text, title: text }, '+');
    btn.addEventListener('click', () => {
      const input = h('input', { class: 'col-add-title', 'aria-label': text, placeholder: text });
      const form = h('form', { class: 'col-add-form' }, input);
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        const title = cleanLine(input.value);
        if (title && !refuseLongTitle(title)) void addToColumn(ctx, place, type, status, rows, where, title);
      });
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          form.replaceWith(btn);
        }
      });
      btn.replaceWith(form);
      input.focus();
    });
    return btn;
  };
  return { top: button('top'), end: button('end') };
}
