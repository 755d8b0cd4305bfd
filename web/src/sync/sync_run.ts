// When the page syncs: once at start, every two minutes, four seconds after
// the last write, when the Dropbox watch sees a change, right after a cloud
// is connected and on demand. Overlapping runs answer "busy" and end there.
import type { CoreModule } from '../core';
import type { Invoke } from '../http';
import type { OrvaneStore } from '../store';
import { translate } from '../texts';
import { type PassOutcome, type SyncOptions, synchronizeCloud } from './cloud_sync';
import { browserPage, dropboxKeyPresent, DropboxReturnError, type Page, startDropboxRedirect, takeDropboxReturn,
  watchDropbox } from './dropbox';
import { awaitingDropboxCode, cancelDropboxCode, startDropboxDesktop, submitDropboxCode } from './dropbox_desktop';
import { type ConnectOptions, connectCloudFlow, pageSync, syncView } from './sync_screens';
import { pauseForApproval } from '../google/drive';
import { bindGoogleRun, startGoogle } from '../google/google_page';
import { startCalendars } from '../google/calendars';
import { startTasksImport } from '../google/tasks';

export const TIMER_MS = 120_000;
export const AFTER_WRITE_MS = 4_000;

export interface SyncStatus {
  state: 'idle' | 'running' | PassOutcome['state'] | 'failed';
  at?: number;
  error?: string;
  failure?: unknown;
}

// The status line of the header.
export function syncStatusText(status: SyncStatus): string {
  switch (status.state) {
    case 'running': return translate('sync.running');
    case 'ok': return translate('sync.done');
    case 'paused': return translate('sync.paused');
    case 'busy': return translate('sync.busy');
    case 'off': return translate('sync.off');
    case 'failed': return translate('sync.failed', { msg: status.error ?? '' });
    default: return '';
  }
}

// The message of a Dropbox return, for the settings.
export function dropboxReturnText(e: unknown): string {
  if (e instanceof DropboxReturnError) {
    return e.reason === 'expired' ? translate('dropbox.returnExpired') : translate('dropbox.returnRefused', { msg: e.detail });
  }
  return translate('dropbox.failed', { msg: e instanceof Error ? e.message : String(e) });
}

export interface SyncRun {
  status: SyncStatus;
  syncNow(): Promise<SyncStatus>;
  // A pass that starts after this call: one of this page running now may
  // be past what the caller needs (an archived item's reads), so its end
  // is awaited first.
  syncAfterRunning(): Promise<SyncStatus>;
  afterWrite(): void;
  stop(): void;
}

export function startSyncRun(store: OrvaneStore, options: SyncOptions & {
  onStatus?: (s: SyncStatus) => void;
  onPulled?: () => void;
  onProgress?: (progress: unknown) => void;
  startUp?: boolean;
}): SyncRun {
  const timers: ReturnType<typeof setTimeout>[] = [];
  let writeTimer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  // The pass of this page under way, if any.
  let current: Promise<SyncStatus> | undefined;
  const run: SyncRun = {
    status: { state: 'idle' },
    syncNow() {
      const pass = onePass();
      if (!current) {
        current = pass;
        void pass.finally(() => {
          if (current === pass) current = undefined;
        });
      }
      return pass;
    },
    async syncAfterRunning() {
      while (current) await current;
      return run.syncNow();
    },
    afterWrite() {
      if (writeTimer) clearTimeout(writeTimer);
      writeTimer = setTimeout(() => void run.syncNow(), AFTER_WRITE_MS);
    },
    stop() {
      stopped = true;
      for (const t of timers) clearInterval(t);
      if (writeTimer) clearTimeout(writeTimer);
    },
  };
  async function onePass(): Promise<SyncStatus> {
    const before = run.status;
    set({ state: 'running' });
    try {
      const outcome = await synchronizeCloud(store, options.onProgress, options);
      if (outcome.state === 'ok' && outcome.report.facts_pulled > 0) options.onPulled?.();
      // A pass refused here leaves the last known state shown.
      if (outcome.state !== 'busy') set({ state: outcome.state, at: Date.now() });
      // Refused by a pass of another process: not running here.
      else if (before.state !== 'running') set(before);
    } catch (e) {
      set({ state: 'failed', at: Date.now(), error: e instanceof Error ? e.message : String(e),
        failure: (e as { failure?: unknown })?.failure });
    }
    return run.status;
  }
  function set(s: SyncStatus) {
    run.status = s;
    options.onStatus?.(s);
  }
  if (options.startUp !== false) void run.syncNow();
  timers.push(setInterval(() => void run.syncNow(), TIMER_MS));
  void watchDropbox(store, { perform: options.perform, sync: () => run.syncNow(), stopped: () => stopped });
  return run;
}

// At start-up in a browser: a return from Dropbox's page connects Dropbox
// through the connection flow (probe, merge question); answers the message
// to show, if any, and whether it connected.
export async function finishDropboxReturn(core: CoreModule, store: OrvaneStore, page: Page = browserPage(),
                                          invoke?: Invoke, options: ConnectOptions = {}): Promise<string | undefined> {
  if (invoke) return undefined;
  try {
    const tokens = await takeDropboxReturn(core, page);
    if (!tokens) return undefined;
    let said = '';
    await connectCloudFlow(store, 'dropbox', tokens, { ...options, say: (m) => (said = m) });
    return said || undefined;
  } catch (e) {
    console.warn('Dropbox sign-in:', e instanceof Error ? e.message : e);
    return dropboxReturnText(e);
  }
}

let prepared: Promise<void> | undefined;

// Before the welcome screen: a return from Dropbox's page connects, and the
// ways to sign in to Dropbox are set up (a browser leaves for its page; the
// desktop opens the system browser and takes the pasted code). Once a page.
export function prepareCloud(store: OrvaneStore, invoke?: Invoke, permitsSync?: () => Promise<boolean>): Promise<void> {
  prepared ??= (async () => {
    const message = await finishDropboxReturn(store.module, store, browserPage(), invoke, { invoke, permitsSync });
    if (message) pageSync.message = message;
    if (!dropboxKeyPresent(store.module)) return;
    if (!invoke) {
      pageSync.connectDropbox = () => startDropboxRedirect(store.module, browserPage());
      return;
    }
    const sign = { core: store.module, invoke, say: (m: string) => void (pageSync.message = m) };
    const open = () => startDropboxDesktop(sign);
    pageSync.dropboxCode = {
      awaiting: awaitingDropboxCode,
      openAgain: open,
      cancel: cancelDropboxCode,
      submit: (code) => submitDropboxCode(sign, code,
        (tokens) => connectCloudFlow(store, 'dropbox', tokens, { invoke, permitsSync, say: sign.say }),
        () => pageSync.run?.syncNow()),
    };
    pageSync.connectDropbox = () => void open().then(() => pageSync.redraw?.());
  })();
  return prepared;
}

// The page's cloud sync: the Dropbox return first, then the runs, with the
// status in the header's sync line and a stopped pass's card above the list.
export async function startCloudSync(store: OrvaneStore, invoke?: Invoke,
                                     permitsSync?: () => Promise<boolean>, onPulled?: () => void,
                                     startUp = true): Promise<SyncRun> {
  const line = document.getElementById('hsync') ?? document.body.appendChild(document.createElement('span'));
  line.setAttribute('role', 'status');
  const view = syncView(line, document.getElementById('paneC') ?? document.body);
  await prepareCloud(store, invoke, permitsSync);
  // A browser Google token that ran out waits for the person's next gesture.
  void startGoogle(store, invoke, permitsSync).then(() => {
    startCalendars(store);
    startTasksImport(store, onPulled);
  });
  const run = startSyncRun(store, { invoke, permitsSync, onPulled, startUp, onStatus: (s) => {
    view.status(s);
    for (const watch of [...pageSync.watchers]) if (!watch(s)) pageSync.watchers.delete(watch);
    if (s.state === 'paused') pauseForApproval();
  }, onProgress: (p) => view.progress(p) });
  bindGoogleRun(run);
  view.bind(run);
  pageSync.run = run;
  return run;
}
