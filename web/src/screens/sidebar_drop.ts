// A row dropped on the sidebar: onto a list it leaves its projects and
// moves there (the Inbox is no list), onto a project its projects become
// that one.
import { translate } from '../texts';
import { showToast } from '../ui/toast';
import type { Ctx } from './context';
import { makeDraggable } from './drag';
import { currentSetting } from './filters';
import { orderPlace } from './board';
import { placeAmong, storedKey } from './order_keys';

interface Dropped { id: string; type: string; list: string | null; projects?: string[] }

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
  }
}

// A list row dragged: onto another row of the manual zone (placed before
// or after it, by its middle, when the list is in manual order), or onto
// the sidebar's lists and projects.
export function dragToSidebar(ctx: Ctx, el: HTMLElement, row: { id: string }): void {
  makeDraggable(el, {
    begin: () => el.classList.add('dragged'),
    end: () => el.classList.remove('dragged'),
    drop(_x, y, under) {
      if (sidebarDrop(ctx, row, under)) return;
      const target = under.map((e) => e.closest<HTMLElement>('li.row')).find(Boolean);
      const zone = el.closest('[data-sec="manual"]');
      if (!target || target === el || !zone || target.closest('[data-sec="manual"]') !== zone) return;
      const setting = currentSetting(ctx.state.sel);
      if (setting.sort !== 'order') return;
      const box = target.getBoundingClientRect();
      const others = [...zone.querySelectorAll<HTMLElement>('li.row')].filter((r) => r !== el);
      const at = others.indexOf(target) + (y > box.top + box.height / 2 ? 1 : 0);
      const place = orderPlace(setting.filter);
      void ctx.run(() => placeAmong(ctx, place, row.id, others.slice(0, at).map((r) => r.dataset.id!),
        others[at]?.dataset.id, storedKey(ctx, place)));
    },
  });
}

