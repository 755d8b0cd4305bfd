// The main script: the choice of storage and the start sequence. The
// screens are drawn by later parts; this part opens the store, settles who
// the person is and starts the folder's agent services.
import { openFolder, type OpenFolder } from './folder_mode';
import { isLocalOnlyHost, networkAllowed, setDesktopInvoke, setNetworkPolicy } from './http';
import { claim, DEVICE_POOL, IdbBackend, preloadedClaim, tabLocks } from './storage/idb';
import { OrvaneStore } from './store';
import { DesktopBackend } from './storage/desktop';
import { applyTexts, errorText, translate, uiLanguage } from './texts';
import { desktop, desktopSteps, localTwin, panels, settleMe } from './main_steps';
import { startScreens, type Screens } from './screens/app';
import { startCloudSync } from './sync/sync_run';
import { requiredDialog } from './ui/required_dialog';
import { RequiredUpdateGate } from './updates/required_update';
import { PageGate, shellsUrl, updateStateOf } from './updates/update_gate';
import { releasesDialog, updateInfo } from './updates/releases_dialog';
import { startAlarms } from './alarms/alarm_run';
import { afterWrites } from './ui/run';

function askName(): Promise<string | null> {
  return new Promise((resolve) => {
    const dialog = document.createElement('dialog');
    const title = document.createElement('h2');
    title.textContent = translate('me.ask.title');
    const text = document.createElement('p');
    text.textContent = translate('me.ask.text');
    const form = document.createElement('form');
    form.method = 'dialog';
    const input = document.createElement('input');
    input.maxLength = 60;
    input.placeholder = translate('me.name');
    form.append(input);
    dialog.append(title, text, form);
    dialog.addEventListener('close', () => {
      resolve(dialog.returnValue === 'cancel' ? null : input.value);
      dialog.remove();
    });
    dialog.addEventListener('cancel', () => {
      dialog.returnValue = 'cancel';
    });
    document.body.append(dialog);
    dialog.showModal();
  });
}

function notice(headingKey: string, textKey: string) {
  const main = document.createElement('main');
  main.className = 'notice';
  const h = document.createElement('h1');
  h.textContent = translate(headingKey);
  const p = document.createElement('p');
  p.textContent = translate(textKey);
  main.append(h, p);
  document.body.replaceChildren(main);
}

async function start() {
  document.documentElement.lang = uiLanguage;
  applyTexts();
  const bridge = desktop();
  if (bridge) setDesktopInvoke((c, a) => bridge.invoke(c, a));
  const params = new URLSearchParams(location.search);
  let folder: OpenFolder | undefined;
  setNetworkPolicy(() => !isLocalOnlyHost(location.hostname) && !folder);
  const tab = tabLocks();
  let store: OrvaneStore;
  let where: string;
  if (params.get('folder') === 'opfs') {
    const root = await navigator.storage.getDirectory();
    folder = await openFolder(root, tab, await IdbBackend.open('orvane-folder'), { redraw: () => undefined });
    if (!folder) {
      notice('folder.otherTab', 'folder.otherTabHint');
      return;
    }
    store = folder.store;
    where = translate('storage.testFolder');
  } else if (panels.get('storage') === 'folder' && !bridge) {
    const twin = localTwin(new URL(location.href));
    if (twin) {
      location.replace(twin);
      return;
    }
    // A chosen folder reopens through the gate screen (a permission asks
    // for a click); without a saved handle the log goes back to the browser.
    const meta = await IdbBackend.open('orvane-folder');
    const handle = (await meta.getMeta('folder_handle')) as unknown as FileSystemDirectoryHandle | undefined;
    const permission = handle ? await (handle as unknown as { queryPermission?(o: object): Promise<string> })
      .queryPermission?.({ mode: 'readwrite' }) ?? 'granted' : undefined;
    if (handle && permission === 'granted') {
      folder = await openFolder(handle, tab, meta);
      if (!folder) {
        notice('folder.otherTab', 'folder.otherTabHint');
        return;
      }
      store = folder.store;
      where = handle.name;
    } else {
      panels.set('storage', 'browser');
      panels.set('local_only', false);
      sessionStorage.setItem('orvane.welcome', 'storage.lost');
      ({ store, where } = await openBrowser(tab));
    }
  } else if (bridge) {
    store = await OrvaneStore.open(DesktopBackend.open((c, a) => bridge.invoke(c, a)));
    where = 'desktop';
  } else {
    ({ store, where } = await openBrowser(tab));
  }
  if (bridge) {
    try {
      await store.declare_main_capable();
    } catch (e) {
      console.warn('main device:', e);
    }
  }
  await settleMe(store, askName);
  const screens = startScreens(store, where);
  if (bridge) await desktopSteps(bridge, (url) => screens.openLink(url));
  startTimers(store, { folderMode: !!folder, localOnly: isLocalOnlyHost(location.hostname) || !!folder }, screens);
  // A version that must be updated is blocked before anything syncs.
  const gate = new RequiredUpdateGate({ url: shellsUrl(store.module), stateOf: updateStateOf(store.module,
    bridge ? 'windows' : 'web'), storage: pageStorage() });
  const invoke = bridge ? (c: string, a?: Record<string, unknown>) => bridge.invoke(c, a) : undefined;
  const updates = new PageGate(gate, requiredDialog(() => gate.state === 'required', invoke), () => {
    updateInfo.downloaded = updates.downloaded;
    screens.reload();
    releasesDialog().redraw();
  }, invoke ? async () => (networkAllowed() ? ((await invoke('update_check')) as string | null) : null) : undefined);
  Object.assign(updateInfo, { state: () => gate.state, core: store.module, invoke });
  updates.watch();
  startAlarms(store, bridge, (url) => screens.openLink(url));
  if (!isLocalOnlyHost(location.hostname) && !folder) {
    void startCloudSync(store, invoke, () => updates.permits(), () => screens.reload())
      .then((run) => afterWrites.push(() => run.afterWrite()))
      .catch((e: unknown) => console.warn('cloud sync:', e));
  }
}

// Local storage, when the page may use it.
function pageStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

// The periodic work of this part: other writers' facts (an open folder has
// its own intake) and the due code tasks (never local only).
function startTimers(store: OrvaneStore, mode: { folderMode: boolean; localOnly: boolean }, screens: Screens) {
  if (!mode.folderMode) {
    const intake = () => store.refresh_external().then((n) => n && screens.reload())
      .catch((e: unknown) => console.warn('other writers:', e));
    store.on_external(() => void intake());
    setInterval(intake, 3000);
  }
  if (!mode.localOnly) {
    const run = () => store.run_due_code_tasks().catch((e: unknown) => console.warn('code tasks:', e));
    void run();
    setInterval(run, 60000);
  }
}

async function openBrowser(tab: ReturnType<typeof tabLocks>): Promise<{ store: OrvaneStore; where: string }> {
  const db = await IdbBackend.open('orvane');
  const deviceId = await (preloadedClaim('orvane')?.catch(() => claim(db, tab)) ?? claim(db, tab));
  const pool = await db.getMeta(DEVICE_POOL);
  const store = await OrvaneStore.open(db, { deviceId, devices: Array.isArray(pool) ? (pool as string[]) : [deviceId] });
  return { store, where: 'IndexedDB' };
}

const busy = document.getElementById('app');
start().catch((e: unknown) => {
  document.body.textContent = translate('startup.error', { err: errorText(e) });
  console.error(e);
}).finally(() => busy?.removeAttribute('aria-busy'));
