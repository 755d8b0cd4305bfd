// The item page's assignee: the avatar opens a menu of participants by type,
// each type headed by a row that leaves the item to anyone of that type.
import { translate } from '../texts';
import { h } from '../ui/dom';
import { openPopover } from '../ui/popover';
import type { Ctx, Row } from './context';

interface Participant { id: string; name: string; type: string; archived: boolean }
export interface AssignedItem extends Row {
  assignee: string | null;
  executor: { type: string } | null;
}

export const PARTICIPANT_TYPES = ['human', 'agent'];

const people = (ctx: Ctx) => ctx.store.list_participants() as Participant[];

export function assigneeButton(ctx: Ctx, item: AssignedItem): HTMLElement {
  const who = item.assignee ? people(ctx).find((p) => p.id === item.assignee) : undefined;
  const label = who ? who.name : translate(item.executor?.type === 'agent' ? 'who.anyAgent' : 'who.anyHuman');
  return h('button', { type: 'button', id: 'dvWho', class: 'avatar', 'data-pop': 'who',
    'aria-label': translate('detail.assignee', { v: label }), title: label,
    onclick: () => openAssigneeMenu(ctx, item.id) }, who ? who.name.slice(0, 1).toUpperCase() : '?');
}

function openAssigneeMenu(ctx: Ctx, id: string): void {
  const read = () => ctx.store.get_item(id) as AssignedItem;
  const entry = (act: string, label: string, current: boolean, head = false) =>
    h('button', { type: 'button', class: `rm-entry${head ? ' rm-any' : ''}`, 'data-act': act,
      'aria-current': current ? 'true' : undefined }, current ? `${label} ✓` : label);
  void openPopover({ key: 'who', anchor: () => document.getElementById('dvWho'), title: read().title,
    build: () => {
      const item = read();
      const all = people(ctx);
      const executor = item.executor?.type ?? 'human';
      return PARTICIPANT_TYPES.flatMap((type) => [
        entry(`any:${type}`, translate(type === 'agent' ? 'who.anyAgent' : 'who.anyHuman'),
          !item.assignee && executor === type, true),
        // An archived participant stays listed while it holds the item.
        ...all.filter((p) => p.type === type && (!p.archived || p.id === item.assignee))
          .map((p) => entry(`who:${p.id}`, p.name, p.id === item.assignee)),
      ]);
    },
    onAction: async (action) => {
      const item = read();
      const [verb, arg = ''] = action.split(/:(.*)/s);
      if (verb === 'who' && arg !== item.assignee) await ctx.run(() => ctx.store.assign(item.id, arg));
      if (verb === 'any') {
        const current = item.executor?.type ?? 'human';
        if (!item.assignee && current === arg) return true;
        await ctx.run(async () => {
          if (item.assignee) await ctx.store.assign(item.id, '');
          if (current !== arg) await ctx.store.set_field(item.id, 'executor', JSON.stringify({ type: arg }));
        });
      }
      return true;
    } });
}
