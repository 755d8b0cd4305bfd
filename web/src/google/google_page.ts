// Google on the page: set up at start-up, and its part of the settings'
// cloud section (connect Drive, approve again, cancel a browser wait).
import type { Invoke } from '../http';
import type { OrvaneStore } from '../store';
import type { SyncRun } from '../sync/sync_run';
import { pageSync } from '../sync/sync_screens';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { checkDesktopGoogle } from './desktop_sign_in';
import { approvalNeeded, approveDriveAgain, cancelBrowserWait, connectDrive, driveConfigured, driveState,
  forgetDriveWaits } from './drive';
import { preloadGoogleIdentity } from './identity';
import { googleSetup } from './setup';

export function startGoogle(store: OrvaneStore, invoke?: Invoke, permitsSync?: () => Promise<boolean>): Promise<void> {
  googleSetup.core = store.module;
  googleSetup.invoke = invoke;
  driveState.store = store;
  driveState.options = { invoke, permitsSync };
  pageSync.onDisconnect = forgetDriveWaits;
  if (invoke) return checkDesktopGoogle().then(() => undefined);
  preloadGoogleIdentity();
  return Promise.resolve();
}

export function bindGoogleRun(run: SyncRun): void {
  driveState.run = run;
}

// The settings' Google buttons, drawn once the stored cloud is read.
export function googlePart(redraw: () => void): HTMLElement {
  driveState.redraw = redraw;
  const host = h('div', { class: 'google-part' });
  const store = driveState.store;
  if (!store) return host;
  void store.connected_cloud().then((kind) => {
    const buttons: HTMLElement[] = [];
    if (driveState.browserWait) {
      buttons.push(h('button', { type: 'button', id: 'googleCancelWait', onclick: () => void cancelBrowserWait() },
        translate('google.cancelWait')));
    } else if (!kind && driveConfigured()) {
      buttons.push(h('button', { type: 'button', id: 'cloudConnectGoogle', onclick: () => void connectDrive() },
        translate('cloud.connectGoogle')));
    }
    if (kind === 'google_drive' && approvalNeeded()) {
      buttons.push(h('button', { type: 'button', id: 'googleApprove', onclick: () => void approveDriveAgain() },
        translate('google.approve')));
    }
    host.replaceChildren(...buttons);
  }).catch((e: unknown) => console.warn('Google settings:', e));
  return host;
}
