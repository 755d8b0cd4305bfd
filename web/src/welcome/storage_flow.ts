// The storage flow: checks this browser, lets the person pick a folder,
// checks the folder, offers to copy the current log into it and then takes
// it into use (which reloads the page). Nothing is stored before the person
// confirms, and a failed copy leaves both logs as they were.
import { panels } from '../main_steps';
import { type Backend, copyLog, type Json } from '../storage/backend';
import { FolderBackend } from '../storage/folder';
import { IdbBackend } from '../storage/idb';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { browserChecks, type Check, folderChecks, folderKind, type FolderKind, reasonOf } from './folder_checks';

export type CopySource =
  | { kind: 'browser'; dropbox: boolean; open(): Promise<Backend> }
  | { kind: 'folder'; open(): Promise<Backend> };

export interface FlowOptions {
  source?: CopySource;
  // Offered when the log may stay in this browser.
  keepInBrowser?: () => void;
  // Closes the flow without a choice.
  back?: () => void;
  // Where the picked folder's log is opened for the copy.
  openTarget?: (dir: FileSystemDirectoryHandle) => Promise<Backend>;
  // Takes the folder into use; the page reloads.
  use?: (dir: FileSystemDirectoryHandle) => Promise<void>;
}

type Picker = (o: { id: string; mode: string }) => Promise<FileSystemDirectoryHandle>;

const folderMeta = () => IdbBackend.open('orvane-folder');

// The handle saved, the preference "folder", and the page reloaded without
// the test folder's parameter.
export async function takeFolderIntoUse(dir: FileSystemDirectoryHandle): Promise<void> {
  const meta = await folderMeta();
  await meta.setMeta('folder_handle', dir as unknown as Json);
  panels.set('storage', 'folder');
  const url = new URL(location.href);
  if (url.searchParams.has('folder')) {
    url.searchParams.delete('folder');
    location.replace(url.href);
  } else {
    location.reload();
  }
}

const reasonText = (c: { reason?: string; detail?: string }) =>
  translate(`storage.reason.${c.reason ?? 'other'}`) + (c.detail ? ` (${c.detail})` : '');

function checkLines(checks: Check[]): HTMLElement {
  return h('ul', { class: 'sflow-checks' }, ...checks.filter((c) => c.ok !== undefined).map((c) =>
    h('li', { class: c.ok ? 'ok' : 'failed' }, h('span', { class: 'mark', 'aria-hidden': 'true' }, c.ok ? '✓' : '✗'),
      ' ', translate(`storage.check.${c.id}`), c.note ? ' ' : '', c.note ? h('b', {}, c.note) : null)));
}

export function storageFlow(options: FlowOptions = {}): HTMLElement {
  const screen = h('div', { id: 'storageFlow', class: 'welcome sflow' });
  const card = h('div', { class: 'welcome-card sflow-card', role: 'dialog', 'aria-labelledby': 'sflowTitle' });
  screen.append(card);
  const browser = browserChecks();
  let folderLines: Check[] = [];
  let dir: FileSystemDirectoryHandle | undefined;
  let kind: FolderKind | undefined;
  const source = options.source;
  const dropboxStops = source?.kind === 'browser' && source.dropbox;
  const close = () => {
    screen.remove();
    options.back?.();
  };
  const button = (id: string, key: string, action: () => void, primary = false) =>
    h('button', { type: 'button', id, class: primary ? 'primary' : undefined, onclick: action }, translate(key));
  const keep = () => (options.keepInBrowser ? button('sflowKeep', 'storage.flow.keepBrowser', () => {
    screen.remove();
    options.keepInBrowser?.();
  }) : null);
  const backButton = () => button('sflowBack', 'storage.flow.back', close);

  const draw = (verdict: (HTMLElement | string | null)[], actions: (HTMLElement | null)[], message = '') => {
    const said = h('p', { class: 'sflow-message', role: 'alert' }, message);
    said.hidden = !message;
    card.replaceChildren(h('h2', { id: 'sflowTitle' }, translate('storage.flow.title')),
      h('section', { class: 'sflow-browser' }, h('h3', {}, translate('storage.flow.browser')), checkLines(browser)),
      h('section', { class: 'sflow-folder', hidden: !dir }, h('h3', {}, translate('storage.flow.folder')),
        checkLines(folderLines)),
      h('div', { class: 'sflow-verdict' }, ...verdict.map((v) => (typeof v === 'string' ? h('p', {}, v) : v))),
      said, h('div', { class: 'sflow-actions' }, ...actions));
  };

  const start = () => draw([translate('storage.flow.intro')],
    [button('sflowChoose', 'storage.flow.choose', () => void choose(), true), backButton()]);

  const failed = (c: { reason?: string; detail?: string }, actions: (HTMLElement | null)[]) =>
    draw([h('p', { class: 'sflow-fail' }, translate('storage.flow.failTitle')), reasonText(c)], actions);

  async function choose() {
    const picker = (globalThis as { showDirectoryPicker?: Picker }).showDirectoryPicker;
    let picked: FileSystemDirectoryHandle;
    try {
      if (!picker) throw Object.assign(new Error('no directory picker'), { name: 'NotSupportedError' });
      picked = await picker({ id: 'orvane', mode: 'readwrite' });
    } catch (e) {
      if (e && typeof e === 'object' && (e as Error).name === 'AbortError') return;
      dir = undefined;
      const why = reasonOf(e);
      failed(why, [button('sflowChoose', 'storage.flow.choose', () => void choose(), true), keep(), backButton()]);
      return;
    }
    dir = picked;
    folderLines = [{ id: 'picker', ok: true, note: picked.name }];
    kind = await folderKind(picked).catch(() => 'broken' as const);
    if (kind === 'broken') {
      draw([translate('storage.flow.broken')], [another(), backButton()]);
    } else if (kind === 'other') {
      draw([translate('storage.flow.otherFiles')], [button('sflowContinue', 'storage.flow.continue',
        () => void check(), true), another()]);
    } else {
      await check();
    }
  }

  const another = () => button('sflowAnother', 'storage.flow.another', () => void choose());

  async function check() {
    if (!dir) return;
    draw([translate('storage.flow.checking')], []);
    folderLines = await folderChecks(dir);
    const failure = folderLines.find((c) => c.ok === false);
    if (failure) {
      failed(failure, [another(), keep(), backButton()]);
      return;
    }
    passed();
  }

  function passed(message = '') {
    const verdict = [translate(kind === 'orvane' ? 'storage.flow.existing' : kind === 'other'
      ? 'storage.flow.otherFiles' : 'storage.flow.empty')];
    if (source) verdict.push(translate('storage.flow.notCopied'));
    if (dropboxStops) verdict.push(translate('migrate.dropboxStops'));
    verdict.push(translate('storage.flow.restart'));
    draw(verdict, [button('sflowUse', 'storage.flow.use', () => void use(), true), another(), backButton()], message);
  }

  async function use() {
    if (!dir) return;
    if (source) {
      draw([translate('storage.flow.opening')], []);
      let count: number;
      try {
        count = (await (await source.open()).allFacts()).length;
      } catch (e) {
        passed(translate('migrate.failed', { msg: e instanceof Error ? e.message : String(e) }));
        return;
      }
      if (count > 0) {
        ask();
        return;
      }
    }
    await takeIntoUse();
  }

  function ask(message = '') {
    draw([translate(source?.kind === 'folder' ? 'migrate.askFolder' : 'migrate.askBrowser')],
      [button('sflowCopy', 'migrate.yes', () => void copy(), true),
        button('sflowNoCopy', 'migrate.noFolder', () => void takeIntoUse())], message);
  }

  async function copy() {
    if (!dir || !source) return;
    draw([translate('migrate.copying')], []);
    try {
      const from = await source.open();
      const into = await (options.openTarget ?? (async (d) => FolderBackend.open(d, { meta: await folderMeta() })))(dir);
      const done = await copyLog(from, into);
      const verdict = [done.facts === 0 && done.blobs === 0 ? translate('migrate.nothing')
        : translate('migrate.done', { facts: done.facts, blobs: done.blobs })];
      if (dropboxStops) verdict.push(translate('migrate.dropboxStops'));
      verdict.push(translate('storage.flow.restart'));
      draw(verdict, [button('sflowUse', 'storage.flow.use', () => void takeIntoUse(), true)]);
    } catch (e) {
      ask(translate('migrate.failed', { msg: e instanceof Error ? e.message : String(e) }));
    }
  }

  async function takeIntoUse() {
    if (!dir) return;
    draw([translate('storage.flow.opening')], []);
    try {
      await (options.use ?? takeFolderIntoUse)(dir);
    } catch (e) {
      passed(reasonOf(e).detail ?? String(e));
    }
  }

  const browserFailure = browser.find((c) => !c.ok);
  if (browserFailure) {
    draw([h('p', { class: 'sflow-fail' }, translate('storage.flow.failTitle')), reasonText(browserFailure),
      options.keepInBrowser ? translate('storage.flow.failBrowserHint') : null], [keep(), backButton()]);
  } else {
    start();
  }
  document.body.append(screen);
  return screen;
}
