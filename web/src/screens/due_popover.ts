// The row's due-date popover ("due:<id>"): the item page's date and time
// inputs, stored at once, under the row it came from.
import { translate } from '../texts';
import { h } from '../ui/dom';
import { openPopover } from '../ui/popover';
import type { Ctx } from './context';
import { dueInputs, type WhenItem } from './item_when';

export function openDuePopover(ctx: Ctx, id: string, anchor: () => Element | null): void {
  void openPopover({ key: `due:${id}`, anchor, title: translate('ed.due'), doneButton: true,
    build: () => [h('div', { class: 'due-pop', 'data-field': 'due' },
      ...dueInputs(ctx, ctx.store.get_item(id) as WhenItem, 'popDue'))],
    // Clearing closes it; the inputs store on their own.
    onAction: (action) => action === 'dueClear' });
}
