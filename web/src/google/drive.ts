// Google Drive as the sync's cloud: asking for access, renewing a browser
// token that ran out (a pop-up may only open from the person's gesture, so
// a paused sync waits for the next click or key), and the desktop's wait
// while the person signs in in the system browser.
import './google_texts';
import { isLocalOnlyHost, NetworkBlockedError, networkAllowed } from '../http';
import type { OrvaneStore } from '../store';
import type { Tokens } from '../sync/cloud_sync';
import type { SyncOptions } from '../sync/cloud_sync';
import type { SyncRun } from '../sync/sync_run';
import { connectCloudFlow, pageSync } from '../sync/sync_screens';
import { translate } from '../texts';
import { cancelDesktopGoogle, DesktopGoogleError, desktopGoogleConfigured, desktopGoogleSignIn } from './desktop_sign_in';
import { browserGoogleToken, googleWebConfigured, preloadGoogleIdentity } from './identity';
import { googleSetup, messageOf, requireCore } from './setup';

// The page's Drive approval state.
export const driveState = {
  paused: false,
  desktopPaused: false,
  // Non-zero while the desktop waits for the person in the browser.
  browserWait: 0,
  waits: 0,
  disarm: undefined as (() => void) | undefined,
  redraw: (() => undefined) as () => void,
  store: undefined as OrvaneStore | undefined,
  run: undefined as SyncRun | undefined,
  options: {} as SyncOptions,
};

const inDesktop = () => !!googleSetup.invoke;

export function driveConfigured(): boolean {
  const host = (globalThis as { location?: Location }).location?.hostname ?? '';
  if (isLocalOnlyHost(host)) return false;
  return inDesktop() ? desktopGoogleConfigured() : googleWebConfigured();
}

function say(message: string): void {
  pageSync.message = message;
  driveState.redraw();
}

export async function request_drive_access(consent = false): Promise<Tokens> {
  if (!networkAllowed()) throw new NetworkBlockedError('connect Google Drive');
  const core = requireCore();
  if (inDesktop()) return desktopGoogleSignIn(core.google_drive_scope());
  const { access, lifetime } = await browserGoogleToken(consent, core.google_drive_scope());
  return JSON.parse(core.google_access_tokens(access, lifetime)) as Tokens;
}

// New Drive tokens without consent; false when the network is refused or
// the cloud changed meanwhile (then nothing is stored).
export async function renew_drive_access(store: OrvaneStore): Promise<boolean> {
  if (!networkAllowed()) return false;
  const tokens = await request_drive_access(false);
  if ((await store.cloud_kind()) !== 'google_drive' || !(await store.cloud_tokens('google_drive'))) return false;
  await store.db.setMeta('google_drive_tokens', tokens as never);
  return true;
}

export async function withBrowserWait<T>(action: () => Promise<T>): Promise<T> {
  const mine = ++driveState.waits;
  driveState.browserWait = mine;
  say(translate('desktop.googleBrowser'));
  try {
    return await action();
  } finally {
    if (driveState.browserWait === mine) driveState.browserWait = 0;
  }
}

export async function cancelBrowserWait(): Promise<void> {
  if (driveState.browserWait) {
    driveState.browserWait = 0;
    pageSync.message = '';
    await cancelDesktopGoogle();
  }
  driveState.redraw();
}

// The desktop text of a sign-in failure, if it has one.
export function desktopGoogleText(e: unknown): string | undefined {
  if (!(e instanceof DesktopGoogleError)) return undefined;
  switch (e.reason) {
    case 'timeout': return translate('desktop.googleTimeout');
    case 'refused': return translate('desktop.googleRefused', { msg: e.detail ?? '' });
    case 'no_refresh': return translate('desktop.googleNoRefresh');
    default: return undefined;
  }
}

const canceled = (e: unknown) => e instanceof DesktopGoogleError && e.reason === 'canceled';

// Connects Google Drive through the connection flow (probe, merge
// question) and, when asked, syncs at once; whether it connected.
export async function connectDrive(sync = true): Promise<boolean> {
  const store = driveState.store;
  if (!store || !driveConfigured()) return false;
  try {
    const tokens = inDesktop() ? await withBrowserWait(() => request_drive_access()) : await request_drive_access();
    const connected = await connectCloudFlow(store, 'google_drive', tokens,
      { ...driveState.options, say: (m) => say(m) });
    if (connected && sync) void driveState.run?.syncNow();
    return connected;
  } catch (e) {
    if (canceled(e)) {
      if (!driveState.browserWait) say('');
      return false;
    }
    say(desktopGoogleText(e) ?? translate('dropbox.failed', { msg: messageOf(e) }));
    return false;
  }
}

function disarmGesture(): void {
  driveState.disarm?.();
  driveState.disarm = undefined;
}

const MODIFIERS = new Set(['Escape', 'Shift', 'Control', 'Alt', 'Meta']);

// Whether an event is the person's gesture that may open a pop-up.
export function isGesture(e: Event): boolean {
  if (e.type === 'keydown') return !MODIFIERS.has((e as KeyboardEvent).key);
  const kind = (e as PointerEvent).pointerType;
  if (e.type === 'pointerdown') return kind === 'mouse';
  if (e.type === 'pointerup') return kind === 'touch' || kind === 'pen';
  return false;
}

function armGesture(): void {
  if (!networkAllowed() || driveState.disarm || typeof document === 'undefined') return;
  const types = ['pointerdown', 'pointerup', 'keydown'] as const;
  const on = (e: Event) => {
    if (!isGesture(e)) return;
    disarmGesture();
    void approveDriveAgain();
  };
  for (const t of types) document.addEventListener(t, on, true);
  driveState.disarm = () => {
    for (const t of types) document.removeEventListener(t, on, true);
  };
  preloadGoogleIdentity();
}

// A sync run answered "paused": Drive access waits for the person.
export function pauseForApproval(): void {
  driveState.paused = true;
  if (inDesktop()) driveState.desktopPaused = true;
  pageSync.message = translate(inDesktop() ? 'cloud.approveNeeded' : 'cloud.paused');
  if (!inDesktop()) armGesture();
  driveState.redraw();
}

export async function approveDriveAgain(): Promise<void> {
  disarmGesture();
  const store = driveState.store;
  if (!store) return;
  try {
    const renewed = inDesktop() ? await withBrowserWait(() => renew_drive_access(store)) : await renew_drive_access(store);
    if (!renewed) return;
    driveState.paused = driveState.desktopPaused = false;
    say('');
    void driveState.run?.syncNow();
  } catch (e) {
    if (canceled(e) && driveState.browserWait) return;
    driveState.paused = driveState.desktopPaused = true;
    say(desktopGoogleText(e) ?? translate('cloud.approveNeeded'));
  }
}

export const approvalNeeded = () => driveState.paused && driveState.desktopPaused;

// Disconnecting or changing the cloud ends what waited for Drive.
export function forgetDriveWaits(): void {
  disarmGesture();
  driveState.paused = driveState.desktopPaused = false;
  void cancelBrowserWait();
}
