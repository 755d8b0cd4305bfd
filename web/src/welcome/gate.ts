// The gate in front of a chosen folder: after a browser restart the folder
// needs a click before its permission can be asked again; a folder opening
// that got stuck says at which step.
import { type OpenFolder, StepTimeout } from '../folder_mode';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { brandMark } from './welcome';

export interface GateOptions {
  name?: string;
  message?: string;
  handle?: FileSystemDirectoryHandle;
  // Opens the folder once the permission is granted.
  open: (handle: FileSystemDirectoryHandle) => Promise<OpenFolder | undefined>;
  // Another folder: the storage flow without a source.
  another: () => void;
  reload?: () => void;
}

type Permitting = { requestPermission?(o: { mode: string }): Promise<string> };

export function stuckText(e: unknown): string {
  if (e instanceof StepTimeout) {
    return translate('storage.gate.stuck', { step: translate(`storage.step.${e.step}`), s: Math.round(e.ms / 1000) });
  }
  return translate('storage.gate.error', { msg: e instanceof Error ? e.message : String(e) });
}

// Resolves with the opened folder when the person reopened it.
export function folderGate(options: GateOptions): Promise<OpenFolder> {
  return new Promise((resolve) => {
    const line = h('p', { class: 'welcome-message', role: 'alert' }, options.message ?? '');
    line.hidden = !options.message;
    const say = (text: string) => {
      line.textContent = text;
      line.hidden = !text;
    };
    const reopen = h('button', { type: 'button', id: 'gateReopen', class: 'primary', onclick: () => void again() },
      translate('storage.gate.reopen'));
    const gate = h('div', { id: 'storageGate', class: 'welcome' }, h('div', { class: 'welcome-card' }, brandMark(),
      h('h2', {}, translate('storage.gate.title', { name: options.name || translate('storage.gate.unnamed') })),
      h('p', {}, translate('storage.gate.hint')), line,
      h('div', { class: 'welcome-actions' }, reopen, h('button', { type: 'button', id: 'gateAnother',
        onclick: options.another }, translate('storage.gate.another')))));
    async function again() {
      const handle = options.handle;
      if (!handle) {
        (options.reload ?? (() => location.reload()))();
        return;
      }
      reopen.disabled = true;
      say('');
      try {
        const asked = await (handle as unknown as Permitting).requestPermission?.({ mode: 'readwrite' }) ?? 'granted';
        if (asked !== 'granted') {
          say(translate('storage.gate.refused'));
          return;
        }
        const opened = await options.open(handle);
        if (!opened) {
          say(translate('folder.otherTab'));
          return;
        }
        gate.remove();
        resolve(opened);
      } catch (e) {
        say(stuckText(e));
      } finally {
        reopen.disabled = false;
      }
    }
    document.body.append(gate);
  });
}
