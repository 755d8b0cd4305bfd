// The page's one toast: a message, and at most one pending Undo. A new
// message replaces the old one and drops its Undo.
import { translate } from '../texts';

export const TOAST_MS = 2200;
export const TOAST_UNDO_MS = 4200;

let timer: ReturnType<typeof setTimeout> | undefined;
let undoAction: (() => unknown) | undefined;

function host(): { box: HTMLElement; msg: HTMLElement; act: HTMLButtonElement } {
  let box = document.getElementById('toast');
  if (!box) {
    box = document.createElement('div');
    box.id = 'toast';
    box.setAttribute('role', 'status');
    box.hidden = true;
    const msg = document.createElement('span');
    msg.id = 'toastMsg';
    const act = document.createElement('button');
    act.id = 'toastAct';
    act.type = 'button';
    act.addEventListener('click', () => {
      const run = undoAction;
      hideToast();
      if (run) void run();
    });
    box.append(msg, act);
    document.body.append(box);
  }
  return { box, msg: document.getElementById('toastMsg')!, act: document.getElementById('toastAct') as HTMLButtonElement };
}

export function showToast(message: string, undo?: () => unknown): void {
  const { box, msg, act } = host();
  clearTimeout(timer);
  undoAction = undo;
  msg.textContent = message;
  act.textContent = translate('toast.undo');
  act.hidden = !undo;
  box.hidden = false;
  timer = setTimeout(hideToast, undo ? TOAST_UNDO_MS : TOAST_MS);
}

export function hideToast(): void {
  clearTimeout(timer);
  undoAction = undefined;
  const box = document.getElementById('toast');
  if (box) box.hidden = true;
}
