// The main script: the choice of storage and the start sequence. The
// screens are drawn by later parts; this part opens the store, settles who
// the person is and starts the folder's agent services.
import { openFolder, type OpenFolder } from './folder_mode';
import { isLocalOnlyHost, networkAllowed, setDesktopInvoke, setNetworkPolicy } from './http';
import { claim, DEVICE_POOL, earlyFacts, IdbBackend, preloadedClaim, tabLocks, watchUpgrade } from './storage/idb';
import { OrvaneStore } from './store';
import { DesktopBackend } from './storage/desktop';
import { applyTexts, errorText, translate, uiLanguage } from './texts';
import { desktop, desktopSteps, localTwin, panels, savedFolder, settleMe } from './main_steps';
import { startScreens, type Screens } from './screens/app';
import { startCloudSync } from './sync/sync_run';
import { requiredDialog } from './ui/required_dialog';
import { RequiredUpdateGate } from './updates/required_update';
import { PageGate, shellsUrl, updateStateOf } from './updates/update_gate';
import { releasesDialog, updateInfo } from './updates/releases_dialog';
import { startAlarms } from './alarms/alarm_run';
import { afterWrites } from './ui/run';
import { folderGate, stuckText } from './welcome/gate';
import { pageStorage as openedStorage } from './welcome/storage_section';
import { storageFlow } from './welcome/storage_flow';
import { showUpgrade, versionChanged } from './welcome/upgrade_dialog';
import { welcomeScreen } from './welcome/welcome';
import { prepareCloud } from './sync/sync_run';
import { dropboxKeyPresent } from './sync/dropbox';
import { cancelDropboxCode } from './sync/dropbox_desktop';
import { pageSync } from './sync/sync_screens';
import { StepTimeout } from './folder_mode';
import { connectDrive, driveConfigured } from './google/drive';
import { startGoogle } from './google/google_page';
import { synchronizeCloud } from './sync/cloud_sync';
import { loadGithubConnection } from './screens/github_section';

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

// An open folder redraws the page when other writers' facts or an agent's
// command came in; the screens exist only later in the start.
let redrawFolder = () => {};
const folderHooks = { redraw: () => redrawFolder() };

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
  if (!bridge) watchUpgrade((s) => showUpgrade(s));
  // Another folder from a gate: the storage flow, whose keep-in-browser
  // choice goes back to the browser database without a cloud.
  const anotherFolder = () => storageFlow({ keepInBrowser: () => {
    panels.set('storage', 'browser');
    panels.set('local_only', true);
    location.reload();
  } });
  if (params.get('folder') === 'opfs') {
    const root = await navigator.storage.getDirectory();
    const meta = await IdbBackend.open('orvane-folder');
    try {
      folder = await openFolder(root, tab, meta, folderHooks);
    } catch (e) {
      if (!(e instanceof StepTimeout)) throw e;
      folder = await folderGate({ name: translate('storage.testFolder'), message: stuckText(e), handle: root,
        open: (d) => openFolder(d, tab, meta, folderHooks), another: anotherFolder });
    }
    if (!folder) {
      notice('folder.otherTab', 'folder.otherTabHint');
      return;
    }
    store = folder.store;
    where = translate('storage.testFolder');
    Object.assign(openedStorage, { folder, testFolder: true });
  } else if (panels.get('storage') === 'folder' && !bridge) {
    const twin = localTwin(new URL(location.href));
    if (twin) {
      location.replace(twin);
      return;
    }
    // A chosen folder reopens through the gate screen (a permission asks
    // for a click); without a saved handle the log goes back to the browser.
    const meta = await IdbBackend.open('orvane-folder');
    const open = (d: FileSystemDirectoryHandle) => openFolder(d, tab, meta, folderHooks);
    let handle: FileSystemDirectoryHandle | undefined;
    let permission: string | undefined;
    let stuck: unknown;
    try {
      ({ handle, permission } = await savedFolder(meta));
    } catch (e) {
      if (!(e instanceof StepTimeout)) throw e;
      stuck = e;
    }
    if (stuck) {
      // The lookup itself never answered: the gate reloads to try again.
      folder = await folderGate({ name: '', message: stuckText(stuck), open, another: anotherFolder });
      store = folder.store;
      where = folder.folder.root.name;
      Object.assign(openedStorage, { folder });
    } else if (handle) {
      // Without the permission (a browser restart) the folder waits for a
      // click; a stuck opening says where it stopped.
      if (permission === 'granted') {
        try {
          folder = await open(handle);
        } catch (e) {
          if (!(e instanceof StepTimeout)) throw e;
          folder = await folderGate({ name: handle.name, message: stuckText(e), handle, open, another: anotherFolder });
        }
      } else {
        folder = await folderGate({ name: handle.name, handle, open, another: anotherFolder });
      }
      if (!folder) {
        notice('folder.otherTab', 'folder.otherTabHint');
        return;
      }
      store = folder.store;
      where = handle.name;
      Object.assign(openedStorage, { folder, handle });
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
  const localOnly = isLocalOnlyHost(location.hostname) || !!folder;
  const invoke = bridge ? (c: string, a?: Record<string, unknown>) => bridge.invoke(c, a) : undefined;
  // A version that must be updated is blocked before anything syncs, the
  // first sync before "me" included.
  let redrawScreens = () => {};
  const gate = new RequiredUpdateGate({ url: shellsUrl(store.module), stateOf: updateStateOf(store.module,
    bridge ? 'windows' : 'web'), storage: pageStorage() });
  const updates = new PageGate(gate, requiredDialog(() => gate.state === 'required', invoke), () => {
    updateInfo.downloaded = updates.downloaded;
    redrawScreens();
    releasesDialog().redraw();
  }, invoke ? async () => (networkAllowed() ? ((await invoke('update_check')) as string | null) : null) : undefined);
  const updatesPermit = () => updates.permits();
  if (!localOnly) {
    await prepareCloud(store, invoke, () => updatesPermit());
    await startGoogle(store, invoke, () => updatesPermit());
    pageSync.driveAvailable = driveConfigured();
  }
  const chooseFolder = isLocalOnlyHost(location.hostname) && params.get('choose') === 'folder' && !folder;
  if (params.has('choose')) {
    const url = new URL(location.href);
    url.searchParams.delete('choose');
    history.replaceState(history.state, '', url.href);
  }
  await welcomeStep(store, { folderOpen: !!folder, inDesktop: !!bridge, chooseFolder });
  // A person new to this device may already be a participant elsewhere:
  // the cloud is read once before "me" is asked for.
  let syncedFirst = false;
  if (!localOnly && (await store.connected_cloud()) && !knownMe(store)) {
    syncedFirst = true;
    await synchronizeCloud(store, undefined, { invoke: invoke, permitsSync: () => updatesPermit() })
      .catch((e: unknown) => console.warn('cloud sync:', e));
  }
  await settleMe(store, askName);
  // With a cloud connected, an item link not found at start waits for the
  // first sync, which may bring its item.
  const loading = !localOnly && !syncedFirst && !!(await store.connected_cloud());
  const screens = startScreens(store, where, { loading });
  redrawFolder = () => screens.reload();
  redrawScreens = () => screens.reload();
  const openLink = (url: string) => screens.openLink(url);
  const releaseLinks = () => screens.loaded();
  if (bridge) await desktopSteps(bridge, openLink);
  startTimers(store, { folderMode: !!folder, localOnly: isLocalOnlyHost(location.hostname) || !!folder }, screens);
  Object.assign(updateInfo, { state: () => gate.state, core: store.module, invoke });
  updates.watch();
  startAlarms(store, bridge, (url) => screens.openLink(url), { nodeHealth: !localOnly });
  void loadGithubConnection(store).catch((e: unknown) => console.warn('github:', e));
  if (!isLocalOnlyHost(location.hostname) && !folder) {
    void startCloudSync(store, invoke, () => updates.permits(), () => screens.reload(), false)
      .then(async (run) => {
        afterWrites.push(() => run.afterWrite());
        if (!syncedFirst) await run.syncNow();
      })
      .catch((e: unknown) => console.warn('cloud sync:', e))
      .finally(releaseLinks);
  } else {
    releaseLinks();
  }
}

// Whether the stored "me" names a participant of this log.
function knownMe(store: OrvaneStore): boolean {
  const stored = panels.get('me');
  return typeof stored === 'string' &&
    (store.list_participants() as { id: string }[]).some((p) => p.id === stored);
}

// The welcome screen of a device whose log is kept nowhere yet; the start
// waits until the person connected a cloud or kept the log in the browser.
async function welcomeStep(store: OrvaneStore, o: { folderOpen: boolean; inDesktop: boolean; chooseFolder: boolean }) {
  const hostLocal = isLocalOnlyHost(location.hostname);
  const dropbox = dropboxKeyPresent(store.module) && !hostLocal && !o.folderOpen;
  const flow = (keepInBrowser?: () => void) => void store.connected_cloud().then((cloud) => storageFlow({
    keepInBrowser, source: { kind: 'browser', dropbox: cloud === 'dropbox', open: () => IdbBackend.open('orvane') } }));
  const shown = !o.folderOpen && !(await store.connected_cloud()) && panels.get('local_only') !== true &&
    (dropbox || pageSync.driveAvailable || !o.inDesktop);
  if (!shown) {
    if (o.chooseFolder) flow();
    return;
  }
  const lost = sessionStorage.getItem('orvane.welcome');
  sessionStorage.removeItem('orvane.welcome');
  const answer = await welcomeScreen({
    message: pageSync.message || (lost ? translate(lost) : ''),
    dropbox, localOnly: hostLocal, inDesktop: o.inDesktop, openFlow: o.chooseFolder,
    connectDropbox: pageSync.connectDropbox, dropboxCode: pageSync.dropboxCode,
    storageFlow: (keep) => flow(keep),
    // Drive connects without a pass here: the start's own first pass follows.
    drive: pageSync.driveAvailable ? { connect: async () => {
      const ok = await connectDrive(false);
      if (!ok && pageSync.message) throw new Error(pageSync.message);
      return ok;
    } } : undefined,
    dropPending: () => {
      cancelDropboxCode();
      pageSync.message = '';
    },
  });
  if (answer === 'local') panels.set('local_only', true);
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
    // Scripts that ran wrote their results: the sync follows as after a write.
    const run = () => store.run_due_code_tasks().then((ran) => {
      if (ran.length) for (const hook of afterWrites) hook();
    }).catch((e: unknown) => console.warn('code tasks:', e));
    void run();
    setInterval(run, 60000);
  }
}

async function openBrowser(tab: ReturnType<typeof tabLocks>): Promise<{ store: OrvaneStore; where: string }> {
  const db = await IdbBackend.open('orvane');
  const deviceId = await (preloadedClaim('orvane')?.catch(() => claim(db, tab)) ?? claim(db, tab));
  const pool = await db.getMeta(DEVICE_POOL);
  const store = await OrvaneStore.open(db, { deviceId, devices: Array.isArray(pool) ? (pool as string[]) : [deviceId],
    facts: earlyFacts(db) });
  return { store, where: 'IndexedDB' };
}

const busy = document.getElementById('app');
start().catch((e: unknown) => {
  // A database closed by another tab's upgrade has its own dialog.
  if (versionChanged) {
    showUpgrade('versionchange');
    console.error(e);
    return;
  }
  document.body.textContent = translate('startup.error', { err: errorText(e) });
  console.error(e);
}).finally(() => busy?.removeAttribute('aria-busy'));
