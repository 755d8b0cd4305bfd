// The close dialog: what an item still has open (unchecked boxes, open
// children, blockers), and whether to complete all of it or close anyway.
import { translate } from '../texts';
import { showAnswering } from './confirm';
import { h } from './dom';

export interface OpenWork {
  open_boxes: number;
  open_children: { id: string; short_id: string; title: string; type: string }[];
  blockers: { id: string; short_id: string; title: string; type: string }[];
  blocking: boolean;
}

export type CloseChoice = 'complete_all' | 'anyway';

export const hasOpenWork = (w: OpenWork) => w.open_boxes > 0 || w.open_children.length > 0 || w.blockers.length > 0;

export function closeDialog(work: OpenWork): Promise<CloseChoice | null> {
  return new Promise((resolve) => {
    const line = (c: { short_id: string; title: string }) => h('li', {}, h('span', { class: 'sid' }, c.short_id), ' ', c.title);
    const cancel = h('button', { type: 'button', value: 'cancel' }, translate('confirm.cancel'));
    // Blockers are not completed by closing; only boxes and children are.
    const all = work.open_boxes > 0 || work.open_children.length > 0
      ? h('button', { type: 'button', value: 'complete_all' }, translate('close.completeAll')) : null;
    const anyway = h('button', { type: 'button', value: 'anyway', class: 'danger' }, translate('close.anyway'));
    const dialog = h('dialog', { id: 'closeDialog', class: 'confirm', role: 'alertdialog' },
      h('h2', {}, translate('close.title')),
      work.open_boxes > 0 ? h('p', { class: 'close-boxes' }, translate('close.boxes', { count: work.open_boxes })) : null,
      work.open_children.length ? h('div', { class: 'close-children' }, h('p', {}, translate('close.children')),
        h('ul', {}, ...work.open_children.map(line))) : null,
      work.blockers.length ? h('div', { class: 'close-blockers' }, h('p', {}, translate('close.blockers')),
        h('ul', {}, ...work.blockers.map(line))) : null,
      h('div', { class: 'actions' }, cancel, all, anyway));
    let answer: CloseChoice | null = null;
    for (const b of [all, anyway]) {
      b?.addEventListener('click', () => {
        answer = b.value as CloseChoice;
        dialog.close();
      });
    }
    cancel.addEventListener('click', () => dialog.close());
    showAnswering(dialog, cancel, () => resolve(answer));
  });
}
