// The centre pane: the selected entry's items cut into the active section
// and the done section, one row per item, and the field that adds a task.
import type { Json } from '../storage/backend';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { BOARD_ROOM, drawBoard, type BoardRow } from './board';
import { toggleDone } from './complete';
import { currentSetting, filterBar } from './filters';
import { isClosed, type Ctx, type Row } from './context';
import { suggestionsSection } from './suggestions';
import { openRowMenu } from './row_menu';
import { dragToSidebar } from './sidebar_drop';
import { readCandidates, triageRow } from './triage';

const TITLE_MAX = 500;
const DEFAULT_TYPES = ['task', 'ticket', 'bug', 'feature', 'milestone'];

export function readRows(ctx: Ctx, sort?: string): Row[] {
  const { sel } = ctx.state;
  const setting = currentSetting(sel);
  const filter: Record<string, Json> = { ...setting.filter, include_unavailable: true, in_context: true };
  // A list shows its done items too, in their own section.
  if (sel.type === 'list' && filter.state === 'open') delete filter.state;
  if (sel.type !== 'list' && !filter.types && !filter.type) filter.types = DEFAULT_TYPES;
  delete filter.layout;
  return (ctx.store.list_items(filter, sort ?? setting.sort) as Row[]).filter((r) => !r.deleted);
}

// The board shows for a board layout with room for three columns.
export function showsBoard(ctx: Ctx): boolean {
  const l = ctx.layout();
  return l.mode !== 'phone' && currentSetting(ctx.state.sel).filter.layout === 'board' &&
    (l.room ?? 0) >= BOARD_ROOM;
}

export function titleOf(ctx: Ctx): string {
  const { sel } = ctx.state;
  if (sel.type === 'items') return translate(sel.id === 'smart' ? 'nav.smartNext' : sel.id === 'next' ? 'nav.whatsNext' : 'smart.all');
  if (sel.type === 'agents') return translate('nav.agents');
  if (sel.type === 'triage') return translate('nav.triage');
  if (sel.type === 'view') return (ctx.store.list_views() as { id: string; name: string }[]).find((v) => v.id === sel.id)?.name ?? '';
  if (sel.type === 'project') return (ctx.store.get_item(sel.id) as { title: string }).title;
  if (sel.id === 'inbox') return translate('list.inbox');
  const list = (ctx.store.list_lists() as { id: string; name: string }[]).find((l) => l.id === sel.id);
  return list?.name === 'System' ? translate('list.system') : (list?.name ?? '');
}

// The add field is made once, so a redraw never loses what is being typed.
export function addForm(ctx: Ctx): HTMLFormElement {
  const input = h('input', { id: 'addTask', maxlength: TITLE_MAX, autocomplete: 'off',
    placeholder: translate('add.taskPh'), 'aria-label': translate('add.taskPh') });
  const form = h('form', { id: 'addForm' }, input);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    // Control characters and line breaks never make it into a title.
    const title = input.value.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();
    if (!title) return;
    const { sel } = ctx.state;
    const fields: Record<string, unknown> = { title };
    if (sel.type === 'list' && sel.id !== 'inbox') fields.list = sel.id;
    void ctx.run(async () => {
      await ctx.store.create_item('task', fields);
      input.value = '';
    });
  });
  return form;
}

function rowEl(ctx: Ctx, row: Row): HTMLElement {
  const done = isClosed(ctx, row);
  const status = ctx.statuses(row.type).find((s) => s.id === row.status);
  const check = h('button', { type: 'button', class: 'check', 'aria-pressed': String(done),
    'aria-label': translate(done ? 'row.reopen' : 'row.check', { title: row.title }),
    onclick: (e: Event) => {
      e.stopPropagation();
      void toggleDone(ctx, row);
    } }, done ? '✓' : '');
  const el = h('li', { class: `row${done ? ' done' : ' open'}${ctx.state.item === row.id ? ' selected' : ''}`,
    'data-id': row.id, 'data-short': row.short_id },
  check,
  h('span', { class: 'sid' }, row.short_id),
  h('span', { class: 'ttl' }, row.title),
  h('span', { class: 'st' }, status?.label ?? row.status),
  h('button', { type: 'button', class: 'more', 'data-pop': 'row', 'aria-label': translate('rm.more', { title: row.title }),
    onclick: (e: Event) => {
      e.stopPropagation();
      openRowMenu(ctx, row.id, () => document.querySelector(`li.row[data-id="${row.id}"] .more`));
    } }, '⋯'));
  el.addEventListener('click', () => ctx.openItem(row.id));
  dragToSidebar(ctx, el, row);
  // A context menu outside the check, not by touch, opens the same menu.
  el.addEventListener('contextmenu', (e) => {
    if ((e.target as HTMLElement).closest('.check') || (e as PointerEvent).pointerType === 'touch') return;
    e.preventDefault();
    openRowMenu(ctx, row.id, () => document.querySelector(`li.row[data-id="${row.id}"] .more`));
  });
  return el;
}

export function drawList(ctx: Ctx, host: HTMLElement, title: HTMLElement): void {
  title.textContent = titleOf(ctx);
  if (ctx.state.sel.type === 'agents') {
    const agents = (ctx.store.list_participants() as { id: string; name: string; type: string; archived: boolean }[])
      .filter((p) => p.type === 'agent' && !p.archived);
    host.replaceChildren(h('ul', { class: 'agents' }, ...agents.map((a) => h('li', {}, a.name))));
    return;
  }
  if (ctx.state.sel.type === 'triage') {
    const candidates = readCandidates(ctx);
    host.replaceChildren(suggestionsSection(ctx) ?? '', candidates.length
      ? h('section', { class: 'sec', 'data-sec': 'triage' }, h('ul', {}, ...candidates.map((c) => triageRow(ctx, c))))
      : h('p', { class: 'empty' }, translate('triage.empty')));
    return;
  }
  const bar = filterBar(ctx);
  const board = showsBoard(ctx);
  document.documentElement.classList.toggle('board-on', board);
  if (board) {
    const box = h('div', {});
    drawBoard(ctx, box, readRows(ctx, 'board') as BoardRow[]);
    host.replaceChildren(bar, box);
    return;
  }
  const rows = readRows(ctx);
  const active = rows.filter((r) => !isClosed(ctx, r) || ctx.state.stay.has(r.id));
  const doneRows = rows.filter((r) => isClosed(ctx, r) && !ctx.state.stay.has(r.id));
  const parts: HTMLElement[] = [bar];
  if (!active.length && !doneRows.length) {
    parts.push(h('p', { class: 'empty' }, translate('empty.nothing')), h('p', { class: 'hint' }, translate('empty.hint')));
  }
  if (active.length) {
    parts.push(h('section', { class: 'sec', 'data-sec': 'manual' }, h('h3', {}, translate('sec.manual')),
      h('ul', {}, ...active.map((r) => rowEl(ctx, r)))));
  }
  if (doneRows.length) {
    const toggle = h('button', { type: 'button', class: 'sec-toggle', 'aria-expanded': String(ctx.state.showDone),
      onclick: () => {
        ctx.state.showDone = !ctx.state.showDone;
        ctx.reload();
      } }, translate('sec.done', { count: doneRows.length }));
    parts.push(h('section', { class: 'sec', 'data-sec': 'done' }, toggle,
      ctx.state.showDone ? h('ul', {}, ...doneRows.map((r) => rowEl(ctx, r))) : null));
  }
  host.replaceChildren(...parts);
}
