// An item's row on the calendar (the agenda, the day by the hour, the
// planning): its short id and title open it, and the row drags onto a day,
// an hour, a period, or a list, project or agent of the sidebar.
import { h } from '../ui/dom';
import type { Ctx } from '../screens/context';
import { makeDraggable } from '../screens/drag';
import { sidebarDrop } from '../screens/sidebar_drop';

// Not a button: a press on a button never starts a drag, and the title is
// where a person takes the row.
export function openLink(ctx: Ctx, it: { id: string; short_id: string; title: string }, before?: () => void): HTMLElement {
  const open = () => {
    before?.();
    ctx.openItem(it.id);
  };
  return h('span', { class: 'cal-open', role: 'button', tabindex: '0', onclick: open,
    onkeydown: (e: Event) => {
      if ((e as KeyboardEvent).key !== 'Enter') return;
      e.preventDefault();
      open();
    } }, h('span', { class: 'sid' }, it.short_id), ' ', h('span', { class: 'ttl' }, it.title));
}

export function dragRow(ctx: Ctx, el: HTMLElement, id: string): HTMLElement {
  makeDraggable(el, { drop: (_x, _y, under) => void sidebarDrop(ctx, { id }, under) });
  return el;
}
