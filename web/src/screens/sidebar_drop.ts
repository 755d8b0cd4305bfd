// A row dropped on the sidebar: onto a list it leaves its projects and
// moves there (the Inbox is no list), onto a project its projects become
// that one, onto an agent it is assigned to it.
import { translate } from '../texts';
import { showToast } from '../ui/toast';
import type { Ctx } from './context';
import { makeDraggable } from './drag';
import { dropOnCalendar } from '../calendar/calendar_drop';
import { coreSort, settingOf } from './list_sections';
import { orderPlace } from './board';
import { placeAmong, storedKey } from './order_keys';

interface Dropped { id: string; type: string; list: string | null; projects?: string[]; assignee?: string | null;
  executor?: { type: string } | null }

// The sidebar target under the pointer, if any: the drop is then taken.
export function sidebarDrop(ctx: Ctx, row: { id: string }, under: Element[]): boolean {
  const target = under.map((e) => e.closest<HTMLElement>('[data-drop]')).find(Boolean);
  if (!target) return false;
  if (dropOnCalendar(ctx, row.id, target.dataset.drop!, target.dataset.dropName ?? '')) return true;
  const [kind, id = ''] = target.dataset.drop!.split(/:(.*)/s);
  void dropOn(ctx, ctx.store.get_item(row.id) as Dropped, kind, id, target.dataset.dropName ?? '');
  return true;
}

async function dropOn(ctx: Ctx, item: Dropped, kind: string, id: string, name: string): Promise<void> {
  const projects = item.projects ?? [];
  if (kind === 'list') {
    const list = id === 'inbox' ? '' : id;
    if ((item.list ?? '') === list && !projects.length) return;
    const r = await ctx.run(async () => {
      for (const p of projects) await ctx.store.remove_project(item.id, p);
      await ctx.store.move_to_list(item.id, list);
    });
    if (r.ok) showToast(translate('rm.moved', { where: name }));
  } else if (kind === 'project') {
    if (item.type === 'project' || item.id === id || (projects.length === 1 && projects[0] === id)) return;
    const setProjects = async (from: string[], to: string[]) => {
      for (const p of from) if (!to.includes(p)) await ctx.store.remove_project(item.id, p);
      for (const p of to) if (!from.includes(p)) await ctx.store.add_project(item.id, p);
    };
    const r = await ctx.run(() => setProjects(projects, [id]));
    if (r.ok) showToast(translate('rm.moved', { where: name }), () => ctx.run(() => setProjects([id], projects)));
  } else if (kind === 'agent') {
    const before = item.assignee ?? '';
    if (before === id) return;
    // An agent's assignment makes the item an agent's; Undo gives back the
    // kind of executor it had too.
    const undo = () => ctx.run(async () => {
      await ctx.store.assign(item.id, before);
      const now = (ctx.store.get_item(item.id) as Dropped).executor ?? null;
      if (item.executor && JSON.stringify(now) !== JSON.stringify(item.executor)) {
        await ctx.store.set_field(item.id, 'executor', JSON.stringify(item.executor));
      }
    });
    const r = await ctx.run(() => ctx.store.assign(item.id, id));
    if (r.ok) showToast(translate('drag.assigned', { who: name }), undo);
  }
}

function projectOfRow(ctx: Ctx, target: HTMLElement): { id: string; title: string } | null {
  const id = target.dataset.id;
  if (!id) return null;
  try {
    const it = ctx.store.get_item(id) as { id: string; type: string; title: string };
    return it.type === 'project' ? it : null;
  } catch {
    return null;
  }
}

// Under next and from_right the rank orders rows before their key: a row
// takes a drop only from a row of its own rank group.
const RANKED = new Set(['next', 'from_right']);

function rankGroups(ctx: Ctx, ids: string[]): Map<string, number> {
  const groups = ctx.store.rank_groups(ids) as number[];
  return new Map(ids.map((id, i) => [id, groups[i]]));
}

// A list row dragged: onto another draggable row of its section (placed
// before or after it, by its middle), else onto a project's row of the
// list or the sidebar's lists, projects and agents.
export function dragToSidebar(ctx: Ctx, el: HTMLElement, row: { id: string }): void {
  // The rows of the dragged row's section that may take it, when it is draggable.
  let peers: HTMLElement[] = [];
  const peersOf = (): HTMLElement[] => {
    const zone = el.closest('section.sec');
    if (!el.classList.contains('manual') || !zone) return [];
    const rows = [...zone.querySelectorAll<HTMLElement>('li.row.manual')];
    if (!RANKED.has(coreSort(ctx, settingOf(ctx).sort))) return rows;
    let groups: Map<string, number>;
    try {
      groups = rankGroups(ctx, rows.map((r) => r.dataset.id!));
    } catch {
      return [];
    }
    const mine = groups.get(row.id);
    for (const r of rows) r.classList.toggle('refused', groups.get(r.dataset.id!) !== mine);
    return rows.filter((r) => groups.get(r.dataset.id!) === mine);
  };
  makeDraggable(el, {
    begin: () => {
      el.classList.add('dragged');
      peers = peersOf();
    },
    end: () => {
      el.classList.remove('dragged');
      for (const r of document.querySelectorAll('li.row.refused')) r.classList.remove('refused');
    },
    over(_x, y, under) {
      const target = under.map((e) => e.closest<HTMLElement>('li.row')).find(Boolean);
      if (!target || target === el || !peers.includes(target)) return null;
      const box = target.getBoundingClientRect();
      return { at: target, after: y > box.top + box.height / 2 };
    },
    drop(_x, y, under) {
      const target = under.map((e) => e.closest<HTMLElement>('li.row')).find(Boolean);
      if (!target || target === el || !peers.includes(target)) {
        if (sidebarDrop(ctx, row, under)) return;
        // A project's row of the list takes the item as the sidebar's does.
        const project = target && target !== el ? projectOfRow(ctx, target) : null;
        if (project) void dropOn(ctx, ctx.store.get_item(row.id) as Dropped, 'project', project.id, project.title);
        return;
      }
      const box = target.getBoundingClientRect();
      const others = peers.filter((r) => r !== el);
      const at = others.indexOf(target) + (y > box.top + box.height / 2 ? 1 : 0);
      const place = orderPlace(settingOf(ctx).filter);
      void ctx.run(() => placeAmong(ctx, place, row.id, others.slice(0, at).map((r) => r.dataset.id!),
        others[at]?.dataset.id, storedKey(ctx, place)));
    },
  });
}
