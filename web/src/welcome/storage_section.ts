// The settings' storage part (outside the desktop): where the log lives,
// the folder's permission and queue, moving the log into a folder, back
// into the browser, or to Dropbox.
import type { OpenFolder } from '../folder_mode';
import { isLocalOnlyHost } from '../http';
import { panels } from '../main_steps';
import { copyLog, type Json } from '../storage/backend';
import { IdbBackend } from '../storage/idb';
import type { OrvaneStore } from '../store';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { storageFlow } from './storage_flow';
import { folderTwin } from './welcome';

export interface PageStorage {
  folder?: OpenFolder;
  // The folder's handle (absent for the browser test folder).
  handle?: FileSystemDirectoryHandle;
  testFolder?: boolean;
}

// What the page opened at start, for the settings.
export const pageStorage: PageStorage = {};

export interface SectionOptions {
  store: OrvaneStore;
  // Dropbox can be signed in to from this page.
  dropbox: boolean;
  connectDropbox?: () => void;
  redraw: () => void;
  reload?: () => void;
}

type Permitting = { queryPermission?(o: { mode: string }): Promise<string>;
  requestPermission?(o: { mode: string }): Promise<string> };

// The flow takes the screen: the settings' modal would cover it.
function flowOverSettings(inside: HTMLElement, options: Parameters<typeof storageFlow>[0]): void {
  inside.closest('dialog')?.close();
  storageFlow(options);
}

const hasPicker = () => typeof (globalThis as { showDirectoryPicker?: unknown }).showDirectoryPicker === 'function';

// The three-answer question before the log leaves the folder.
function leaveQuestion(title: string, body: string, noKey: string): Promise<'copy' | 'no' | 'cancel'> {
  return new Promise((resolve) => {
    const dialog = h('dialog', { class: 'confirm storage-ask' }, h('h2', {}, title), h('p', {}, body));
    const answer = (a: 'copy' | 'no' | 'cancel') => () => {
      dialog.close();
      resolve(a);
    };
    dialog.append(h('div', { class: 'actions' },
      h('button', { type: 'button', id: 'storageCopy', class: 'primary', onclick: answer('copy') }, translate('migrate.yes')),
      h('button', { type: 'button', id: 'storageNoCopy', onclick: answer('no') }, translate(noKey)),
      h('button', { type: 'button', id: 'storageStopNo', onclick: answer('cancel') }, translate('storage.stopNo'))));
    dialog.addEventListener('cancel', () => resolve('cancel'));
    dialog.addEventListener('close', () => dialog.remove());
    document.body.append(dialog);
    dialog.showModal();
  });
}

export function storageSection(o: SectionOptions): HTMLElement {
  const section = h('section', { id: 'storageSection' }, h('h3', {}, translate('storage.title')));
  const reload = o.reload ?? (() => location.reload());
  const folder = pageStorage.folder;
  const localHost = isLocalOnlyHost(location.hostname);
  const where = folder ? translate('storage.whereFolder', { name: pageStorage.testFolder
    ? translate('storage.testFolder') : pageStorage.handle?.name ?? '' }) : '';
  const value = h('b', { class: 'storage-where' }, where);
  section.append(h('p', {}, translate('storage.where'), ' ', value));
  const message = h('p', { class: 'storage-message', role: 'status' });
  message.hidden = true;
  const say = (t: string) => {
    message.textContent = t;
    message.hidden = !t;
  };

  if (!folder) {
    void o.store.connected_cloud().then((cloud) => {
      value.textContent = translate(cloud === 'dropbox' ? 'storage.whereDropbox' : cloud === 'google_drive'
        ? 'storage.whereDrive' : 'storage.whereBrowser');
    }).catch(() => (value.textContent = translate('storage.whereBrowser')));
    const twin = () => folderTwin(location.href);
    if (hasPicker()) {
      section.append(h('p', { class: 'hint' }, translate('storage.folderHint')));
      if (twin()) section.append(h('p', { class: 'hint' }, translate('storage.folderElsewhere')));
      section.append(h('button', { type: 'button', id: 'storageUseFolder', onclick: () => {
        const t = twin();
        if (t) location.replace(t);
        else void o.store.connected_cloud().then((cloud) => flowOverSettings(section, { source: { kind: 'browser',
          dropbox: cloud === 'dropbox', open: () => IdbBackend.open('orvane') } }));
      } }, translate('storage.useFolder')));
    } else {
      section.append(h('p', { class: 'hint' }, translate('storage.folderUnavailable')));
    }
    if (localHost) section.append(h('p', { class: 'hint' }, translate('storage.localOnlyBrowser')));
    section.append(message);
    return section;
  }

  // The permission is read again at every drawing: a browser may drop it.
  const permission = h('div', { class: 'storage-permission' });
  const handle = pageStorage.handle as unknown as Permitting | undefined;
  void handle?.queryPermission?.({ mode: 'readwrite' }).then((state) => {
    if (state === 'granted') return;
    permission.append(h('p', {}, translate('storage.permission')), h('button', { type: 'button', id: 'storageReopen',
      onclick: () => void handle.requestPermission?.({ mode: 'readwrite' }).then(o.redraw) }, translate('storage.reopen')));
  });
  section.append(permission);
  const owner = folder.folder.isQueueOwner();
  section.append(h('p', {}, translate(owner ? 'storage.queueOwner' : 'storage.queueOther')));
  if (!owner) {
    section.append(h('p', { class: 'hint' }, translate('storage.takeQueueHint')), h('button', { type: 'button',
      id: 'storageTakeQueue', onclick: () => void folder.startQueue().then(o.redraw, (e: unknown) =>
        console.warn('take the queue:', e)) }, translate('storage.takeQueue')));
  }
  section.append(h('p', { class: 'hint' }, translate('storage.localOnly')));

  // Leaves the folder: its log copied into the browser database first when
  // the person wants it; then the browser (or Dropbox) on the next start.
  const leave = async (toDropbox: boolean) => {
    const asked = await leaveQuestion(translate(toDropbox ? 'storage.dropboxWarn' : 'storage.stopAsk'),
      translate(toDropbox ? 'storage.askDropbox' : 'storage.askStopCopy'),
      toDropbox ? 'storage.noDropbox' : 'storage.noBrowser');
    if (asked === 'cancel') return;
    if (asked === 'copy') {
      say(translate('migrate.copying'));
      let done: { facts: number; blobs: number };
      try {
        done = await copyLog(folder.folder, await IdbBackend.open('orvane'));
      } catch (e) {
        // Both logs stay as they were; the person may ask again.
        say(translate('migrate.failed', { msg: e instanceof Error ? e.message : String(e) }));
        return;
      }
      say(done.facts === 0 && done.blobs === 0 ? translate('migrate.nothing')
        : translate('migrate.done', { facts: done.facts, blobs: done.blobs }));
      await new Promise<void>((go) => message.after(h('button', { type: 'button', id: 'storageGoOn', onclick: () => go() },
        translate(toDropbox ? 'storage.connectDropbox' : 'storage.flow.continue'))));
    }
    try {
      folder.close();
      await (await IdbBackend.open('orvane-folder')).setMeta('folder_handle', undefined as unknown as Json);
      panels.set('storage', 'browser');
      panels.set('local_only', !toDropbox);
      if (toDropbox && o.connectDropbox) o.connectDropbox();
      else reload();
    } catch {
      reload();
    }
  };
  const actions = h('div', { class: 'actions' },
    h('button', { type: 'button', id: 'storageChange', disabled: !hasPicker(), onclick: () => {
      const t = folderTwin(location.href);
      if (t) location.replace(t);
      else flowOverSettings(section, { source: { kind: 'folder', open: async () => folder.folder } });
    } }, translate('storage.change')),
    h('button', { type: 'button', id: 'storageStop', onclick: () => void leave(false) }, translate('storage.stop')));
  if (o.dropbox && !localHost) {
    actions.append(h('button', { type: 'button', id: 'storageToDropbox', onclick: () => void leave(true) },
      translate('storage.toDropbox')));
    section.append(actions, h('p', { class: 'hint' }, translate('storage.toDropboxHint')));
  } else {
    section.append(actions);
  }
  section.append(message);
  return section;
}
