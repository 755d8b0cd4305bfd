// A row dropped on the sidebar: onto a list it leaves its projects and
// moves there (the Inbox is no list), onto a project its projects become
// that one, onto an agent it is assigned.
import { translate } from '../texts';
import { showToast } from '../ui/toast';
import type { Ctx } from './context';
import { makeDraggable } from './drag';

interface Dropped { id: string; type: string; list: string | null; projects?: string[]; assignee?: string | null }

// The sidebar target under the pointer, if any: the drop is then taken.
export function sidebarDrop(ctx: Ctx, row: { id: string }, under: Element[]): boolean {
  const target = under.map((e) => e.closest<HTMLElement>('[data-drop]')).find(Boolean);
  if (!target) return false;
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
    if (item.assignee === id) return;
    const r = await ctx.run(() => ctx.store.assign(item.id, id));
    if (r.ok) showToast(translate('drag.assigned', { who: name }));
  }
}

// A list row dragged: onto the sidebar's lists and projects.
export function dragToSidebar(ctx: Ctx, el: HTMLElement, row: { id: string }): void {
  makeDraggable(el, { drop: (_x, _y, under) => void sidebarDrop(ctx, row, under) });
}
