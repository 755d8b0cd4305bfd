// Google's sign-in and Drive access on the real core. The desktop path runs
// orvane-desktop-commands: its loopback listener, a stand-in browser (the
// opener follows Google's authorization page of orvane-fake-cloud to the
// redirect) and its HTTP worker carrying the code exchange and the pass to
// the fake over TLS. The browser path runs a stand-in of Google's script.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { CoreModule } from '../src/core';
import { DesktopGoogleError, checkDesktopGoogle, desktopGoogleSignIn } from '../src/google/desktop_sign_in';
import { approvalNeeded, approveDriveAgain, cancelBrowserWait, connectDrive, driveState, isGesture, pauseForApproval,
  renew_drive_access, request_drive_access } from '../src/google/drive';
import { calendarAccounts, connectCalendar } from '../src/google/calendars';
import { chooseTaskList, connectTasks, importTasks, tasksTokens } from '../src/google/tasks';
import { startGoogle } from '../src/google/google_page';
import { browserGoogleToken } from '../src/google/identity';
import { googleSetup } from '../src/google/setup';
import { type Invoke, setDesktopInvoke, setNetworkPolicy } from '../src/http';
import { OrvaneStore } from '../src/store';
import { synchronizeCloud } from '../src/sync/cloud_sync';
import { pageSync } from '../src/sync/sync_screens';
import { translate } from '../src/texts';
import { startDesktopCommands } from './desktop_commands';
import { lasting, memoryBackend } from './fake_cloud';
import { loadTestCore } from './load_core';
import { startTlsFake, type TlsFake } from './tls_fake';

let core: CoreModule;
beforeAll(async () => {
  core = await loadTestCore();
});
afterEach(() => {
  setDesktopInvoke(undefined);
  setNetworkPolicy(() => true);
  delete (globalThis as { google?: unknown }).google;
  pageSync.message = '';
  Object.assign(googleSetup, { invoke: undefined, clients: undefined, desktopGoogleReady: false });
});

async function openStore() {
  return OrvaneStore.open(memoryBackend(), { core, deviceId: crypto.randomUUID() });
}

describe('Google on the desktop', () => {
  let fake: TlsFake;
  let desk: ReturnType<typeof startDesktopCommands>;
  beforeAll(async () => {
    fake = await startTlsFake();
    const opener = path.join(fake.work, 'browser');
    // The system browser: Google's page on the fake, followed to the redirect.
    fs.writeFileSync(opener, `#!/bin/sh\necho "$1" >> "${fake.work}/opened"\n` +
      `exec curl -sk -L --max-redirs 1 -o /dev/null "https://127.0.0.1:${fake.port}\${1#https://accounts.google.com}"\n`,
    { mode: 0o755 });
    const folder = path.join(fake.work, 'D');
    fs.mkdirSync(folder);
    desk = startDesktopCommands(folder, {
      HOME: fake.work, ORVANE_TEST_OPENER: opener, ORVANE_TEST_CA_FILE: path.join(fake.work, 'cert.pem'),
      ORVANE_TEST_CONNECT_TO: `oauth2.googleapis.com:443:127.0.0.1:${fake.port} www.googleapis.com:443:127.0.0.1:${fake.port}`,
    });
  });
  afterAll(() => {
    desk?.stop();
    fake?.stop();
  });

  async function desktopPage() {
    const store = await openStore();
    const invoke = desk.invoke as Invoke;
    setDesktopInvoke(invoke);
    await startGoogle(store, invoke);
    // This build carries no desktop client: the desktop says so, and the
    // flow runs as it would with one.
    expect(googleSetup.desktopGoogleReady).toBe(false);
    googleSetup.desktopGoogleReady = true;
    return { store, invoke };
  }

  it('signs in through the loopback with a refresh token, connects Drive and syncs through the desktop', async () => {
    const { store, invoke } = await desktopPage();
    await store.create_item('task', { title: 'written on the desktop' });
    fake.control({ verb: 'authorize', answer: 'grant', refresh: true });
    expect(await connectDrive(false)).toBe(true);
    const tokens = (await store.cloud_tokens('google_drive')) as { access: string; refresh: string; expires_at: number };
    expect(tokens.refresh).toMatch(/^refresh-g-\d+$/);
    expect(tokens.access).toBe(fake.dump().drive.access);
    expect(tokens.expires_at).toBeGreaterThan(Date.now() + 3_600_000);
    const opened = new URL(fs.readFileSync(path.join(fake.work, 'opened'), 'utf8').trim().split('\n').pop()!);
    expect(opened.searchParams.get('scope')).toBe(core.google_drive_scope());
    expect(opened.searchParams.get('state')).toHaveLength(32);
    expect(opened.searchParams.get('redirect_uri')).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/$/);
    // The message of the wait, then the connection's.
    expect(pageSync.message).toBe('Connected to Google Drive.');
    const outcome = await synchronizeCloud(store, undefined, { invoke });
    expect(outcome.state).toBe('ok');
    expect(fake.dump().drive.files.length).toBeGreaterThan(0);
  });

  it('pauses when Google refuses the renewal, and approving again signs in anew and syncs', async () => {
    const { store, invoke } = await desktopPage();
    fake.control({ verb: 'authorize', answer: 'grant', refresh: true });
    expect(await connectDrive(false)).toBe(true);
    const first = (await store.cloud_tokens('google_drive')) as { refresh: string };
    await store.db.setMeta('google_drive_tokens', { ...first, expires_at: Date.now() - 1000 });
    fake.control({ verb: 'tokens', cloud: 'drive', refuse: true });
    try {
      expect((await synchronizeCloud(store, undefined, { invoke })).state).toBe('paused');
    } finally {
      fake.control({ verb: 'tokens', cloud: 'drive', refuse: false });
    }
    pauseForApproval();
    expect(approvalNeeded()).toBe(true);
    expect(pageSync.message).toBe(translate('cloud.approveNeeded'));
    await approveDriveAgain();
    expect([approvalNeeded(), pageSync.message]).toEqual([false, '']);
    const renewed = (await store.cloud_tokens('google_drive')) as { refresh: string; expires_at: number };
    expect(renewed.refresh).toMatch(/^refresh-g-\d+$/);
    expect(renewed.refresh).not.toBe(first.refresh);
    expect((await synchronizeCloud(store, undefined, { invoke })).state).toBe('ok');
  });

  it('connects a calendar account through the loopback and reads it through the desktop', async () => {
    const { store } = await desktopPage();
    fake.control({ verb: 'authorize', answer: 'grant', refresh: true });
    fake.control({ verb: 'calendar', calendars: [{ id: 'ana@example.org', summary: 'Ana', primary: true }],
      events: { 'ana@example.org': [{ id: 'e1', summary: 'Dentist', start: { date: '2030-01-02' }, end: { date: '2030-01-03' } }] } });
    expect(await connectCalendar(store)).toBe('ana@example.org');
    const opened = new URL(fs.readFileSync(path.join(fake.work, 'opened'), 'utf8').trim().split('\n').pop()!);
    expect([opened.searchParams.get('scope'), opened.searchParams.get('prompt')])
      .toEqual([core.google_scope(), 'select_account consent']);
    const [account] = await calendarAccounts(store);
    expect(account.account).toBe('ana@example.org');
    expect(account.tokens.refresh).toMatch(/^refresh-g-\d+$/);
    expect((store.list_calendars() as { id: string }[]).map((c) => c.id)).toContain('google:ana@example.org');
    expect(fake.dump().calendar_requests[0]).toBe('/calendar/v3/users/me/calendarList?maxResults=250');
  });

  it('connects Google Tasks through the loopback, and an import renews its ending token through the desktop', async () => {
    const { store } = await desktopPage();
    fake.control({ verb: 'authorize', answer: 'grant', refresh: true });
    fake.control({ verb: 'tasks', lists: [{ id: 'L1', title: 'Groceries' }],
      tasks: { L1: [{ id: 'g1', title: 'from Google on the desktop' }] } });
    const lists = await connectTasks(store);
    expect(lists).toEqual([{ id: 'L1', title: 'Groceries' }]);
    const opened = new URL(fs.readFileSync(path.join(fake.work, 'opened'), 'utf8').trim().split('\n').pop()!);
    expect([opened.searchParams.get('scope'), opened.searchParams.get('prompt')])
      .toEqual([core.google_tasks_scope(), 'consent']);
    const signed = (await tasksTokens(store))!;
    expect(signed.refresh).toMatch(/^refresh-g-\d+$/);
    await chooseTaskList(store, lists[0]);
    await store.db.setMeta('google_tasks_tokens', { ...signed, expires_at: Date.now() + 1000 } as never);
    const outcome = await importTasks(store);
    expect(outcome.state === 'done' && outcome.report.created).toBe(1);
    const renewed = (await tasksTokens(store))!;
    expect(renewed.access).not.toBe(signed.access);
    expect(renewed.expires_at).toBeGreaterThan(Date.now() + 600_000);
    expect((store.list_items({}, 'title') as { title: string }[]).map((i) => i.title))
      .toContain('from Google on the desktop');
  });

  it('refuses a sign-in without refresh token and one Google denied, with their texts', async () => {
    for (const [answer, text] of [
      [{ answer: 'grant', refresh: false }, translate('desktop.googleNoRefresh')],
      [{ answer: 'deny' }, 'Google refused the sign-in: Google: access_denied'],
    ] as const) {
      const { store } = await desktopPage();
      fake.control({ verb: 'authorize', ...answer });
      expect(await connectDrive(false)).toBe(false);
      expect(pageSync.message).toBe(text);
      expect(await store.connected_cloud()).toBeNull();
    }
    expect(translate('desktop.googleNoRefresh')).toMatch(/^Google gave no lasting access/);
    await expect(desktopGoogleSignIn(core.google_drive_scope())).rejects.toThrow('Google sign-in: refused (Google: access_denied)');
  });
});

// The desktop's commands as a script: what each answers, and the calls made.
function scriptedDesktop(wait: () => Promise<string>) {
  const calls: string[] = [];
  let rejectWait: ((e: Error) => void) | undefined;
  const invoke: Invoke = async (cmd) => {
    calls.push(cmd);
    switch (cmd) {
      case 'google_desktop_configured': return true;
      case 'google_loopback_start': return 50123;
      case 'open_external': return null;
      case 'google_loopback_wait': return new Promise((resolve, reject) => {
        rejectWait = reject;
        wait().then(resolve, reject);
      });
      case 'google_loopback_cancel':
        rejectWait?.(new Error('canceled'));
        return null;
      default: throw new Error(`unexpected ${cmd}`);
    }
  };
  return { invoke, calls };
}

describe('the desktop sign-in\'s failures', () => {
  it('reads each end of the wait as its reason, and cancels the listener only when it still waits', async () => {
    const never = () => new Promise<string>(() => undefined);
    const cases: { wait: () => Promise<string>; reason?: string; error?: string; message: string; cancels: number;
      cancel?: boolean }[] = [
      { wait: async () => 'http://127.0.0.1:50123/?state=another&code=x', reason: 'refused', cancels: 0,
        message: 'Google refused the sign-in: Google: state mismatch' },
      { wait: () => Promise.reject(new Error('timeout')), reason: 'timeout', cancels: 0,
        message: translate('desktop.googleTimeout') },
      { wait: () => Promise.reject(new Error('the listener broke')), error: 'the listener broke', cancels: 1,
        message: 'Could not connect Dropbox: the listener broke' },
      // The person cancels the wait in the settings: no error shown.
      { wait: never, reason: 'canceled', cancels: 1, message: '', cancel: true },
    ];
    for (const c of cases) {
      const store = await openStore();
      const { invoke, calls } = scriptedDesktop(c.wait);
      await startGoogle(store, invoke);
      expect(googleSetup.desktopGoogleReady).toBe(false);
      googleSetup.desktopGoogleReady = true;
      const direct = desktopGoogleSignIn(core.google_drive_scope()).catch((e: unknown) => e);
      if (c.cancel) setTimeout(() => void invoke('google_loopback_cancel', {}), 20);
      const e = await direct;
      if (c.reason) expect([c.reason, e instanceof DesktopGoogleError && e.reason]).toEqual([c.reason, c.reason]);
      else expect((e as Error).message).toBe(c.error);
      calls.length = 0;
      const connecting = connectDrive(false);
      if (c.cancel) setTimeout(() => void cancelBrowserWait(), 20);
      expect(await connecting).toBe(false);
      expect([c.message, pageSync.message]).toEqual([c.message, c.message]);
      expect(calls.filter((x) => x === 'google_loopback_cancel')).toHaveLength(c.cancels);
      expect(driveState.browserWait).toBe(0);
    }
  });

  it('is not configured without the desktop\'s word or the network', async () => {
    const store = await openStore();
    const { invoke } = scriptedDesktop(async () => '');
    googleSetup.clients = { desktop: '123456789012-x.apps.example' };
    await startGoogle(store, invoke);
    expect(googleSetup.desktopGoogleReady).toBe(true);
    await startGoogle(store, async () => { throw new Error('no such command'); });
    expect(await checkDesktopGoogle()).toBe(false);
    await expect(desktopGoogleSignIn(core.google_drive_scope())).rejects.toThrow('Google is not configured in this build');
    setNetworkPolicy(() => false);
    await expect(request_drive_access()).rejects.toThrow('Network access is turned off here (local only): connect Google Drive');
    expect(await renew_drive_access(store)).toBe(false);
  });
});

// Google's script as the page sees it: the token client's calls recorded,
// each answered as the test says.
function standInIdentity(answer: (request: { prompt: string; login_hint?: string }) => object, failing?: object) {
  const requests: { client_id: string; scope: string; include_granted_scopes: boolean; prompt: string; login_hint?: string }[] = [];
  (globalThis as { google?: unknown }).google = { accounts: { oauth2: {
    initTokenClient: (config: { client_id: string; scope: string; include_granted_scopes: boolean;
      callback(a: object): void; error_callback(e: object): void }) => ({
      requestAccessToken(o: { prompt: string; login_hint?: string }) {
        requests.push({ client_id: config.client_id, scope: config.scope,
          include_granted_scopes: config.include_granted_scopes, ...o });
        setTimeout(() => (failing ? config.error_callback(failing) : config.callback(answer(o))), 0);
      },
    }),
  } } };
  return requests;
}

describe('Google in a browser', () => {
  it('asks for a token per mode and reads its answer', async () => {
    const store = await openStore();
    await startGoogle(store);
    googleSetup.clients = { web: '123456789012-web.apps.example' };
    const requests = standInIdentity(() => ({ access_token: 'ya29.a' }));
    expect(await browserGoogleToken(false)).toEqual({ access: 'ya29.a', lifetime: 3600 });
    await browserGoogleToken(true, core.google_tasks_scope());
    await browserGoogleToken(false, undefined, 'choose');
    await browserGoogleToken(false, undefined, { hint: 'ana@example.org' });
    expect(requests).toEqual([
      { client_id: '123456789012-web.apps.example', scope: core.google_scope(), include_granted_scopes: false, prompt: '' },
      { client_id: '123456789012-web.apps.example', scope: core.google_tasks_scope(), include_granted_scopes: false,
        prompt: 'consent' },
      { client_id: '123456789012-web.apps.example', scope: core.google_scope(), include_granted_scopes: false,
        prompt: 'select_account' },
      { client_id: '123456789012-web.apps.example', scope: core.google_scope(), include_granted_scopes: false,
        prompt: '', login_hint: 'ana@example.org' },
    ]);
    for (const [given, failing, text] of [
      [{ error: 'access_denied', error_description: 'The person said no' }, undefined, 'The person said no'],
      [{ error: 'access_denied' }, undefined, 'access_denied'],
      [{}, undefined, 'refused'],
      [{}, { type: 'popup_closed', message: 'Popup window closed' }, 'Popup window closed'],
      [{}, { type: 'popup_failed_to_open' }, 'popup_failed_to_open'],
    ] as const) {
      standInIdentity(() => given, failing);
      await expect(browserGoogleToken(false)).rejects.toThrow(text);
    }
    standInIdentity(() => ({ access_token: 'ya29.b', expires_in: 1799 }));
    const tokens = await request_drive_access();
    expect(tokens.access).toBe('ya29.b');
    expect(tokens.refresh).toBeFalsy();
    expect(Math.abs(tokens.expires_at - (Date.now() + 1_799_000))).toBeLessThan(2000);
  });

  it('stores a renewed token only while Google Drive is still the cloud', async () => {
    const store = await openStore();
    await startGoogle(store);
    googleSetup.clients = { web: '123456789012-web.apps.example' };
    standInIdentity(() => ({ access_token: 'ya29.new', expires_in: 3600 }));
    await store.connect_cloud('google_drive', { ...lasting, refresh: null, access: 'old' });
    expect(await renew_drive_access(store)).toBe(true);
    expect(((await store.cloud_tokens('google_drive')) as { access: string }).access).toBe('ya29.new');
    // The person switched to Dropbox while the pop-up was open.
    await store.connect_cloud('dropbox', lasting);
    expect(await renew_drive_access(store)).toBe(false);
    expect(await store.cloud_tokens('google_drive')).toBeFalsy();
  });

  it('wakes a paused sync only on a gesture that may open a pop-up', () => {
    const event = (type: string, more: object) => Object.assign(new Event(type), more);
    const table: [string, object, boolean][] = [
      ['keydown', { key: 'Escape' }, false], ['keydown', { key: 'Shift' }, false], ['keydown', { key: 'Control' }, false],
      ['keydown', { key: 'Alt' }, false], ['keydown', { key: 'Meta' }, false], ['keydown', { key: 'a' }, true],
      ['keydown', { key: 'Enter' }, true], ['pointerdown', { pointerType: 'mouse' }, true],
      ['pointerup', { pointerType: 'mouse' }, false], ['pointerdown', { pointerType: 'touch' }, false],
      ['pointerup', { pointerType: 'touch' }, true], ['pointerup', { pointerType: 'pen' }, true],
    ];
    expect(table.map(([type, more]) => isGesture(event(type, more)))).toEqual(table.map(([, , want]) => want));
  });
});
