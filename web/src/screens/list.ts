// The centre pane: the selected entry's items cut into the active section
// and the done section, one row per item, and the field that adds a task.
import { cleanLine, refuseLongTitle } from './title_text';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { BOARD_ROOM, drawBoard, type BoardRow } from './board';
import { filterBar } from './filter_bar';
import { agentsOverview, drawSections, readList, settingOf } from './list_sections';
import { drawReleaseScreen } from './release_screen';
import { featureOn } from './sidebar';
import type { Ctx, Row } from './context';
import { suggestionsSection } from './suggestions';
import { readCandidates, triageRow } from './triage';
import { noticeChangedProtocols } from './view_form';


export const readRows = (ctx: Ctx, sort?: string): Row[] => readList(ctx, sort).rows;

// The board shows for a board layout with room for three columns.
export function showsBoard(ctx: Ctx): boolean {
  const l = ctx.layout();
  return l.mode !== 'phone' && settingOf(ctx).filter.layout === 'board' &&
    (l.room ?? 0) >= BOARD_ROOM;
}

export function titleOf(ctx: Ctx): string {
  const { sel, project } = ctx.state;
  const type: string = sel.type;
  if (project) return (ctx.store.get_item(project) as { title: string }).title;
  if (type === 'items') return translate(sel.id === 'smart' ? 'nav.smartNext' : sel.id === 'next' ? 'nav.whatsNext' : 'smart.all');
  if (type === 'agents') return translate('nav.agents');
  if (type === 'triage') return translate('nav.triage');
  if (type === 'releases') return translate('nav.releases');
  if (type === 'smart') return translate(featureOn(ctx.store, 'smart_next') ? 'nav.smartNext' : 'nav.whatsNext');
  if (type === 'tag') return `#${sel.id}`;
  if (type === 'project') return (ctx.store.get_item(sel.id) as { title: string }).title;
  if (type === 'view') return (ctx.store.list_views() as { id: string; name: string }[]).find((v) => v.id === sel.id)?.name ?? '';
  if (type === 'agent') {
    return (ctx.store.list_participants() as { id: string; name: string }[]).find((p) => p.id === sel.id)?.name ?? '';
  }
  if (sel.id === 'inbox') return translate('list.inbox');
  const list = (ctx.store.list_lists() as { id: string; name: string }[]).find((l) => l.id === sel.id);
  return list?.name === 'System' ? translate('list.system') : (list?.name ?? '');
}

// The add field is made once, so a redraw never loses what is being typed.
export function addForm(ctx: Ctx): HTMLFormElement {
  const input = h('input', { id: 'addTask', autocomplete: 'off',
    placeholder: translate('add.taskPh'), 'aria-label': translate('add.taskPh') });
  const form = h('form', { id: 'addForm' }, input);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    // Control characters and line breaks never make it into a title.
    const title = cleanLine(input.value);
    if (!title || refuseLongTitle(title)) return;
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

// From an opened project back to the screen that lists its projects.
export function backToProjects(ctx: Ctx): void {
  ctx.state.project = null;
  ctx.state.stay.clear();
  ctx.reload();
}

// The filter bar sits above the list's host, the back button in the sub-bar
// before the title; screens without them leave neither behind.
function placeBars(host: HTMLElement, bar: HTMLElement | null, back: HTMLElement | null, title?: HTMLElement): void {
  host.parentElement?.querySelector(':scope > #fbar')?.remove();
  document.getElementById('hBack')?.remove();
  if (bar) host.before(bar);
  if (back) title?.before(back);
}

export const clearListBars = (host: HTMLElement) => placeBars(host, null, null);

export function drawList(ctx: Ctx, host: HTMLElement, title: HTMLElement): void {
  clearListBars(host);
  title.textContent = titleOf(ctx);
  const subtitle = document.getElementById('subtitle');
  if (subtitle) subtitle.textContent = '';
  if (ctx.state.sel.type === 'agents') {
    host.replaceChildren(agentsOverview(ctx));
    return;
  }
  if (ctx.state.sel.type === 'releases') {
    drawReleaseScreen(ctx, host);
    return;
  }
  if (ctx.state.sel.type === 'triage') {
    const candidates = readCandidates(ctx);
    host.replaceChildren(suggestionsSection(ctx) ?? '', candidates.length
      ? h('section', { class: 'sec', 'data-sec': 'triage' }, h('ul', {}, ...candidates.map((c) => triageRow(ctx, c))))
      : h('p', { class: 'empty' }, translate('triage.empty')));
    return;
  }
  noticeChangedProtocols(ctx);
  const board = showsBoard(ctx);
  const read = board ? undefined : readList(ctx);
  const bar = filterBar(ctx, read);
  const back = ctx.state.project ? h('button', { type: 'button', id: 'hBack', onclick: () => backToProjects(ctx) },
    translate('detail.back')) : null;
  document.documentElement.classList.toggle('board-on', board);
  if (board) {
    const box = h('div', {});
    drawBoard(ctx, box, readRows(ctx, 'board') as BoardRow[]);
    placeBars(host, bar, back, title);
    host.replaceChildren(box);
    return;
  }
  const drawn = drawSections(ctx, read!);
  if (subtitle) subtitle.textContent = drawn.overdue ? translate('center.overdueCount', { count: drawn.overdue }) : '';
  placeBars(host, bar, back, title);
  host.replaceChildren(...drawn.parts);
}
