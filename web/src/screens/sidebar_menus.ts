// The sidebar's menus: the add menu, a group's menu, a view's and a list's
// context menus, and a view's name edited in place.
import { translate } from '../texts';
import { confirmDialog } from '../ui/confirm';
import { h } from '../ui/dom';
import { closePopover, openPopover, redrawPopover } from '../ui/popover';
import { showToast } from '../ui/toast';
import type { Ctx } from './context';
import { defaultSetting } from './filters';
import { deleteList, moveListTo, openListEditor, stepList } from './list_editor';
import type { Container, SideEntry, SideGroup, SideList, SideView } from './sidebar';
import { openViewForm, type ViewRow } from './view_form';

const entry = (act: string, label: string, opts: { current?: boolean; danger?: boolean } = {}) =>
  h('button', { type: 'button', class: `rm-entry${opts.danger ? ' danger' : ''}`, 'data-act': act,
    'aria-current': opts.current ? 'true' : undefined }, label, opts.current ? h('span', { class: 'rm-tick' }, ' ✓') : null);

// "New list {n}" with the first n no live list uses.
export function newListName(ctx: Ctx): string {
  const names = new Set((ctx.store.list_lists() as SideList[]).map((l) => l.name));
  for (let n = 1; ; n++) {
    const name = translate('list.defaultName', { n });
    if (!names.has(name)) return name;
  }
}

async function newList(ctx: Ctx, group: string | null): Promise<void> {
  const name = newListName(ctx);
  const r = await ctx.run(() => ctx.store.create_list(name, '', group ?? ''));
  if (r.ok && typeof r.value === 'string') ctx.select({ type: 'list', id: r.value });
}

// A view made from the sidebar starts from the filter and sort of all items.
function newView(ctx: Ctx, group: string | null): void {
  closePopover();
  openViewForm(ctx, defaultSetting({ type: 'items', id: 'all' }), undefined, undefined, { group: group ?? undefined });
}

function editView(ctx: Ctx, id: string, focus?: 'protocol'): void {
  const view = (ctx.store.list_views() as ViewRow[]).find((v) => v.id === id);
  if (!view) return;
  closePopover();
  openViewForm(ctx, { filter: view.filter, sort: view.sort }, view, () => ctx.reload(), { focus });
}

export function openAddMenu(ctx: Ctx, anchor: () => Element | null): void {
  void openPopover({ key: 'side-add', anchor, title: translate('side.add'),
    build: () => [entry('list', translate('add.newList')), entry('view', translate('add.newView')),
      entry('group', translate('add.newGroup'))],
    async onAction(action) {
      if (action === 'list') await newList(ctx, null);
      if (action === 'view') newView(ctx, null);
      if (action === 'group') await ctx.run(() => ctx.store.create_group(translate('group.defaultName')));
      return true;
    } });
}

// `at`: the group's place among the containers (the root is 0).
export function openGroupMenu(ctx: Ctx, id: string, name: string, containers: Container[], at: number,
  anchor: () => Element | null): void {
  let renaming = false;
  const groups = containers.slice(1).map((c) => c.group!);
  const i = at - 1;
  void openPopover({ key: `group:${id}`, anchor, title: translate('group.menuOf', { name }),
    build: () => {
      if (renaming) {
        const input = h('input', { id: 'groupName', 'aria-label': translate('le.group'), maxlength: 200 });
        input.value = name;
        queueMicrotask(() => input.select());
        return [h('label', { class: 'rm-head', for: 'groupName' }, translate('le.group')), input,
          h('button', { type: 'button', class: 'rm-entry', 'data-act': 'renameGo', 'data-submit': true },
            translate('group.renameGo'))];
      }
      return [entry('list', translate('add.newList')), entry('view', translate('add.newView')),
        entry('rename', translate('group.rename')),
        i > 0 ? entry('up', translate('group.up')) : null, i < groups.length - 1 ? entry('down', translate('group.down')) : null,
        entry('delete', translate('group.delete'), { danger: true })].filter((n): n is HTMLButtonElement => !!n);
    },
    async onAction(action) {
      if (action === 'rename') {
        renaming = true;
        await redrawPopover();
        return false;
      }
      if (action === 'renameGo') {
        const next = (document.getElementById('groupName') as HTMLInputElement).value.trim();
        if (next && next !== name) await ctx.run(() => ctx.store.rename_group(id, next));
        return true;
      }
      if (action === 'list') await newList(ctx, id);
      if (action === 'view') newView(ctx, id);
      // A move places the group between its new neighbours.
      if (action === 'up') await ctx.run(() => ctx.store.reorder_group(id, groups[i - 2] ?? '', groups[i - 1]));
      if (action === 'down') await ctx.run(() => ctx.store.reorder_group(id, groups[i + 1], groups[i + 2] ?? ''));
      if (action === 'delete') {
        closePopover();
        if (!(await confirmDialog(translate('confirm.delGroupTitle', { name }), translate('confirm.delGroupMsg'),
          translate('group.delete')))) return true;
        const r = await ctx.run(() => ctx.store.delete_group(id));
        if (r.ok) showToast(translate('toast.groupDeleted', { name }));
      }
      return true;
    } });
}

let renaming: string | null = null;
export const renamingView = () => renaming;

// The name field in the view's place: Enter saves, Escape cancels.
export function viewNameField(ctx: Ctx, view: SideView): HTMLInputElement {
  const input = h('input', { class: 'view-name', 'aria-label': translate('view.nameAria'), maxlength: 200 });
  input.value = view.name;
  let done = false;
  const finish = async (save: boolean) => {
    if (done) return;
    done = true;
    renaming = null;
    const next = input.value.trim();
    if (save && next && next !== view.name) await ctx.run(() => ctx.store.rename_view(view.id, next));
    else ctx.reload();
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void finish(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      void finish(false);
    }
  });
  input.addEventListener('blur', () => void finish(false));
  queueMicrotask(() => {
    input.focus();
    input.select();
  });
  return input;
}

// Where an entry stands: its container, that container's entries and its
// place among them (-1 when it is in none).
export function placeOf(containers: Container[], kind: SideEntry['kind'], id: string) {
  const home = containers.find((c) => c.entries.some((e) => e.kind === kind && e.id === id));
  const entries = home?.entries ?? [];
  return { home, entries, j: entries.findIndex((e) => e.kind === kind && e.id === id) };
}

// The neighbours (after, before) a move of one place puts the entry at `j`
// between; "" where there is none.
export const stepNeighbours = (entries: SideEntry[], j: number, dir: -1 | 1): [string, string] =>
  (dir < 0 ? [entries[j - 2]?.id ?? '', entries[j - 1].id] : [entries[j + 1].id, entries[j + 2]?.id ?? '']);

// The move submenu: the root and each group, the current one marked.
const moveEntries = (groups: SideGroup[], current: string | null | undefined) =>
  [h('p', { class: 'rm-head' }, translate('side.moveTo')), entry('to:', translate('side.root'), { current: !current }),
    ...groups.map((g) => entry(`to:${g.id}`, g.name, { current: current === g.id }))];

// A view's or a list's context menu: its own entries, then one place up or
// down, a move into another group, and its deletion.
interface EntryMenu {
  kind: 'list' | 'view';
  id: string;
  title: string;
  own: HTMLButtonElement[];
  deleteLabel: string;
  // Answers false when the menu stays open.
  act(action: string): boolean | void;
  step(after: string, before: string): Promise<unknown>;
  moveTo(group: string): Promise<unknown>;
  remove(): Promise<unknown>;
}

function openEntryMenu(ctx: Ctx, m: EntryMenu, containers: Container[], anchor: () => Element | null): void {
  let moving = false;
  const { home, entries, j } = placeOf(containers, m.kind, m.id);
  const groups = ctx.store.list_groups() as SideGroup[];
  void openPopover({ key: `${m.kind}:${m.id}`, anchor, title: m.title,
    build: () => {
      if (moving) return moveEntries(groups, home?.group);
      return [...m.own,
        j > 0 ? entry('up', translate('le.up')) : null, j >= 0 && j < entries.length - 1 ? entry('down', translate('le.down')) : null,
        entry('move', translate('side.moveTo')), entry('delete', m.deleteLabel, { danger: true })]
        .filter((n): n is HTMLButtonElement => !!n);
    },
    async onAction(action) {
      if (action === 'move') {
        moving = true;
        await redrawPopover();
        return false;
      }
      if (action === 'up' || action === 'down') await m.step(...stepNeighbours(entries, j, action === 'up' ? -1 : 1));
      else if (action.startsWith('to:')) {
        const group = action.slice(3);
        if (group !== (home?.group ?? '')) await m.moveTo(group);
      } else if (action === 'delete') {
        closePopover();
        await m.remove();
      } else if (m.act(action) === false) return false;
      return true;
    } });
}

export function openViewMenu(ctx: Ctx, view: SideView, containers: Container[], anchor: () => Element | null): void {
  openEntryMenu(ctx, { kind: 'view', id: view.id, title: view.name,
    own: [entry('edit', translate('view.edit')), entry('rename', translate('view.rename')),
      entry('protocol', translate('view.protocol'))],
    deleteLabel: translate('view.delete'),
    act(action) {
      if (action === 'edit' || action === 'protocol') {
        editView(ctx, view.id, action === 'protocol' ? 'protocol' : undefined);
        return false;
      }
      if (action === 'rename') {
        renaming = view.id;
        ctx.reload();
      }
    },
    step: (after, before) => ctx.run(() => ctx.store.reorder_view(view.id, after, before)),
    moveTo: (group) => ctx.run(() => ctx.store.move_view(view.id, group)),
    async remove() {
      if (!(await confirmDialog(translate('confirm.delViewTitle', { name: view.name }), translate('confirm.delViewMsg'),
        translate('view.delete')))) return;
      await ctx.run(() => ctx.store.delete_view(view.id));
    } }, containers, anchor);
}

// A list's context menu: its editor, and the moves and the deletion the
// editor offers too.
export function openListMenu(ctx: Ctx, list: SideList, containers: Container[], anchor: () => Element | null): void {
  openEntryMenu(ctx, { kind: 'list', id: list.id, title: translate('le.menuOf', { name: list.name }),
    own: [entry('edit', translate('le.edit'))],
    deleteLabel: translate('le.delete'),
    act(action) {
      if (action !== 'edit') return;
      closePopover();
      openListEditor(ctx, list.id);
    },
    step: (after, before) => stepList(ctx, list.id, after, before),
    moveTo: (group) => moveListTo(ctx, list.id, group || null),
    remove: () => deleteList(ctx, list) }, containers, anchor);
}
