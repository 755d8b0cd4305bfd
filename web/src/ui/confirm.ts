// The confirmation dialog: Cancel is focused first; a click outside the
// box, Cancel or Escape answer no.
import { translate } from '../texts';
import { h } from './dom';

export function confirmDialog(title: string, message: string, action: string, danger = true): Promise<boolean> {
  return new Promise((resolve) => {
    const cancel = h('button', { type: 'button', value: 'no' }, translate('confirm.cancel'));
    const ok = h('button', { type: 'button', value: 'yes', class: danger ? 'danger' : undefined }, action);
    const dialog = h('dialog', { class: 'confirm', role: 'alertdialog' },
      h('h2', {}, title), h('p', {}, message), h('div', { class: 'actions' }, cancel, ok));
    let answer = false;
    cancel.addEventListener('click', () => dialog.close());
    ok.addEventListener('click', () => {
      answer = true;
      dialog.close();
    });
    showAnswering(dialog, cancel, () => resolve(answer));
  });
}

// Shows a modal dialog that a click outside its box closes; once closed it
// is removed and `done` runs.
export function showAnswering(dialog: HTMLDialogElement, first: HTMLElement, done: () => void): void {
  dialog.addEventListener('click', (e) => {
    const box = dialog.getBoundingClientRect();
    const inside = e.clientX >= box.left && e.clientX <= box.right && e.clientY >= box.top && e.clientY <= box.bottom;
    if (!inside) dialog.close();
  });
  dialog.addEventListener('close', () => {
    dialog.remove();
    done();
  });
  document.body.append(dialog);
  dialog.showModal();
  first.focus();
}
