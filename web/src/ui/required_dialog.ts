// The blocking "Update required" dialog: made once, it cannot be dismissed
// while the update is required, and it keeps every key from the page.
import { translate } from '../texts';
import { h } from './dom';

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface RequiredDialog {
  show(): void;
  close(): void;
  readonly open: boolean;
}

// `required` says whether the block still holds; `invoke` is the desktop's
// commands (none in a browser, where the button reloads the page).
export function requiredDialog(required: () => boolean, invoke?: Invoke,
                               reload: () => void = () => location.reload()): RequiredDialog {
  let dialog: HTMLDialogElement | undefined;
  const stopKeys = (e: KeyboardEvent) => {
    if (!required()) return;
    // The dialog's own button still answers Enter and Space.
    if (dialog?.contains(e.target as Node) && (e.key === 'Enter' || e.key === ' ' || e.key === 'Tab')) return;
    e.stopImmediatePropagation();
    e.preventDefault();
  };
  function make(): HTMLDialogElement {
    const status = h('p', { class: 'req-status', role: 'status' });
    const button = h('button', { type: 'button', id: 'reqUpdateNow' }, translate('releases.updateNow'));
    button.addEventListener('click', () => {
      if (!invoke) {
        reload();
        return;
      }
      button.disabled = true;
      status.textContent = translate('releases.requiredDownloading');
      void (async () => {
        try {
          const version = (await invoke('update_check', {})) as string | null;
          if (version) {
            await invoke('update_install', {});
            return;
          }
        } catch (e) {
          console.warn('update:', e instanceof Error ? e.message : e);
        }
        status.textContent = translate('releases.requiredNotReady');
        button.disabled = false;
      })();
    });
    const d = h('dialog', { id: 'requiredUpdate', class: 'confirm', role: 'alertdialog',
      'aria-labelledby': 'reqTitle' },
    h('h2', { id: 'reqTitle' }, translate('releases.required')), h('p', {}, translate('releases.requiredBody')),
    status, h('div', { class: 'actions' }, button));
    d.addEventListener('cancel', (e) => e.preventDefault());
    d.addEventListener('close', () => {
      if (required()) d.showModal();
    });
    document.body.append(d);
    window.addEventListener('keydown', stopKeys, true);
    return d;
  }
  return {
    show() {
      dialog ??= make();
      if (!dialog.open) dialog.showModal();
    },
    close() {
      if (dialog?.open) dialog.close();
    },
    get open() {
      return !!dialog?.open;
    },
  };
}
