// The list editor over the centre pane: a list renamed, recoloured, given
// or relieved of contexts, moved one place or into a group, or deleted
// after asking. Each change is one core call through the write runner, so
// a refused one leaves the list as it was.
import './list_editor.css';
import { translate } from '../texts';
import { confirmDialog } from '../ui/confirm';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import { readContexts } from '../contexts/contexts';
import type { Ctx } from './context';
import type { Container, SideGroup, SideList } from './sidebar';
import { placeOf, stepNeighbours } from './sidebar_menus';
import { cleanLine, refuseLongName } from './title_text';

interface EditedList extends SideList { contexts: string[] }

const DEFAULT_COLOR = '#8e8e93';

export function openListEditor(ctx: Ctx, id: string): void {
  ctx.select({ type: 'list', id });
  ctx.state.ledit = id;
  ctx.reload();
  queueMicrotask(() => document.getElementById('leName')?.focus());
}

export const stepList = (ctx: Ctx, id: string, after: string, before: string) =>
  ctx.run(() => ctx.store.reorder_list(id, after, before));

// One place up or down among the entries of its container.
function moveListStep(ctx: Ctx, id: string, containers: Container[], dir: -1 | 1) {
  const { entries, j } = placeOf(containers, 'list', id);
  return stepList(ctx, id, ...stepNeighbours(entries, j, dir));
}

export function moveListTo(ctx: Ctx, id: string, group: string | null) {
  return ctx.run(() => ctx.store.move_list(id, group ?? ''));
}

export async function deleteList(ctx: Ctx, list: SideList): Promise<void> {
  if (!(await confirmDialog(translate('confirm.delListTitle', { name: list.name }), translate('confirm.delListMsg'),
    translate('le.delete')))) return;
  const r = await ctx.run(() => ctx.store.delete_list(list.id));
  if (r.ok) showToast(translate('toast.listDeleted', { name: list.name }));
}

function nameForm(ctx: Ctx, list: EditedList): HTMLFormElement {
  const input = h('input', { id: 'leName', autocomplete: 'off' });
  input.value = list.name;
  const form = h('form', { id: 'leNameForm', class: 'le-row' }, h('label', { for: 'leName' }, translate('le.name')), input,
    h('button', { type: 'submit', id: 'leRename' }, translate('le.rename')));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    // A blank name goes to the core, which refuses it with its message.
    const name = cleanLine(input.value);
    if (name === list.name) return;
    if (refuseLongName(name)) return;
    input.blur();
    void ctx.run(() => ctx.store.rename_list(list.id, name));
  });
  return form;
}

function contextsPart(ctx: Ctx, list: EditedList): HTMLElement {
  const contexts = readContexts(ctx);
  const label = new Map(contexts.flatMap((c) => c.values.map((v) => [v.id, `${c.name}: ${v.name}`])));
  const chips = list.contexts.filter((v) => label.has(v)).map((v) => h('li', { class: 'le-ctx', 'data-value': v },
    label.get(v)!, h('button', { type: 'button', class: 'le-ctx-x', 'aria-label': translate('le.removeCtx', { name: label.get(v)! }),
      onclick: () => void ctx.run(() => ctx.store.remove_list_context(list.id, v)) }, '×')));
  const add = h('select', { id: 'leAddCtx', 'aria-label': translate('le.addCtx') },
    h('option', { value: '' }, translate('le.addCtx')),
    ...contexts.map((c) => {
      const free = c.values.filter((v) => !list.contexts.includes(v.id));
      return free.length ? h('optgroup', { label: c.name }, ...free.map((v) => h('option', { value: v.id }, v.name))) : null;
    }));
  add.addEventListener('change', () => {
    if (add.value) void ctx.run(() => ctx.store.add_list_context(list.id, add.value));
  });
  return h('div', { class: 'le-row le-contexts' }, h('span', { class: 'le-label' }, translate('le.contexts')),
    chips.length ? h('ul', {}, ...chips) : h('span', { class: 'le-none' }, translate('le.noContext')), add);
}

function placePart(ctx: Ctx, list: EditedList, containers: Container[]): HTMLElement {
  const { home, entries, j } = placeOf(containers, 'list', list.id);
  const groups = ctx.store.list_groups() as SideGroup[];
  const group = h('select', { id: 'leGroup' }, h('option', { value: '' }, translate('side.root')),
    ...groups.map((g) => h('option', { value: g.id }, g.name)));
  group.value = home?.group ?? '';
  group.addEventListener('change', () => void moveListTo(ctx, list.id, group.value || null));
  return h('div', { class: 'le-row le-place' }, h('span', { class: 'le-label' }, translate('le.place')),
    h('button', { type: 'button', id: 'leUp', disabled: j <= 0, onclick: () => void moveListStep(ctx, list.id, containers, -1) },
      translate('le.up')),
    h('button', { type: 'button', id: 'leDown', disabled: j < 0 || j >= entries.length - 1,
      onclick: () => void moveListStep(ctx, list.id, containers, 1) }, translate('le.down')),
    h('label', { for: 'leGroup' }, translate('le.group')), group);
}

export function drawListEditor(ctx: Ctx, host: HTMLElement): void {
  const { sel, ledit, home } = ctx.state;
  const list = ledit && !home && sel.type === 'list' && sel.id === ledit
    ? (ctx.store.list_lists() as EditedList[]).find((l) => l.id === ledit) : undefined;
  host.hidden = !list;
  if (!list) {
    if (ledit && !(sel.type === 'list' && sel.id === ledit)) ctx.state.ledit = null;
    host.replaceChildren();
    return;
  }
  // What the person is typing survives another writer's facts arriving.
  const typing = document.activeElement as HTMLInputElement | null;
  if (typing?.id === 'leName' && host.contains(typing) && host.dataset.list === list.id) return;
  host.dataset.list = list.id;
  const containers = ctx.store.sidebar() as Container[];
  const color = h('input', { type: 'color', id: 'leColor' });
  color.value = /^#[0-9a-fA-F]{6}$/.test(list.color ?? '') ? list.color! : DEFAULT_COLOR;
  color.addEventListener('change', () => void ctx.run(() => ctx.store.recolor_list(list.id, color.value)));
  host.replaceChildren(h('h2', { id: 'leTitle' }, translate('le.title')), nameForm(ctx, list),
    h('div', { class: 'le-row' }, h('label', { for: 'leColor' }, translate('le.color')), color),
    contextsPart(ctx, list), placePart(ctx, list, containers),
    h('div', { class: 'le-row le-end' },
      h('button', { type: 'button', id: 'leDelete', class: 'danger', onclick: () => void deleteList(ctx, list) },
        translate('le.delete')),
      h('button', { type: 'button', id: 'leClose', onclick: () => {
        ctx.state.ledit = null;
        ctx.reload();
      } }, translate('le.close'))));
}
