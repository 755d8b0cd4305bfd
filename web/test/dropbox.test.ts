// Dropbox's browser sign-in and change watch on the real core, against
// orvane-fake-cloud over HTTP: the authorize address, the return with its
// state checked, the code exchange, and a change another folder pushed.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { CoreModule } from '../src/core';
import { setNetworkPolicy } from '../src/http';
import type { Json } from '../src/storage/backend';
import { OrvaneStore } from '../src/store';
import { synchronizeCloud } from '../src/sync/cloud_sync';
import { DropboxReturnError, dropboxLongPoll, type Page, RETURN_KEY, startDropboxRedirect, STATE_KEY,
  takeDropboxReturn, VERIFIER_KEY, watchDropbox } from '../src/sync/dropbox';
import { connectedFolder, type FakeCloud, hasTitle, memoryBackend, startFakeCloud } from './fake_cloud';
import { loadTestCore } from './load_core';

let core: CoreModule;
let cloud: FakeCloud;
beforeAll(async () => {
  core = await loadTestCore();
  cloud = await startFakeCloud();
});
afterAll(() => cloud?.stop());
afterEach(async () => {
  setNetworkPolicy(() => true);
  await cloud.control({ verb: 'clear' });
  // A sign-in makes its own tokens the only ones taken.
  await cloud.control({ verb: 'tokens', cloud: 'dropbox', access: 'token-1', refresh: 'r' });
});

function testPage(href: string) {
  const session = new Map<string, string>();
  const page: Page & { at: string; left?: string; session: Page['session'] } = {
    at: href,
    href: () => page.at,
    navigate: (url) => (page.left = url),
    replace: (url) => (page.at = url),
    session: {
      getItem: (k) => session.get(k) ?? null,
      setItem: (k, v) => void session.set(k, v),
      removeItem: (k) => void session.delete(k),
    },
  };
  return { page, session };
}

// Leaves for Dropbox's page, which grants a code for the challenge it was
// shown and sends the person back with it and the state.
async function signIn(from: string) {
  const { page, session } = testPage(from);
  startDropboxRedirect(core, page);
  const authorize = new URL(page.left!);
  const q = authorize.searchParams;
  await cloud.control({ verb: 'code', cloud: 'dropbox', code: 'the-code', challenge: q.get('code_challenge') });
  return { page, session, authorize, back: `${q.get('redirect_uri')}?code=the-code&state=${q.get('state')}` };
}

describe('the browser sign-in', () => {
  it('goes to the authorize page with PKCE, offline access and a random state, and comes back connected', async () => {
    const folder = connectedFolder(cloud, 'other');
    cloud.runnerIn(folder, 'add', 'pushed before the sign-in');
    cloud.runnerIn(folder, 'sync');
    const { page, session, authorize, back } = await signIn('https://app.example/?lang=fr#inbox');
    expect(authorize.origin + authorize.pathname).toBe('https://www.dropbox.com/oauth2/authorize');
    const q = authorize.searchParams;
    expect([q.get('response_type'), q.get('code_challenge_method'), q.get('token_access_type'), q.get('redirect_uri')])
      .toEqual(['code', 'S256', 'offline', 'https://app.example/']);
    expect(q.get('state')).toMatch(/^[A-Za-z0-9_-]{64}$/);
    expect(session.get(VERIFIER_KEY)).toMatch(/^[A-Za-z0-9_-]{64}$/);
    expect(session.get(STATE_KEY)).not.toBe(session.get(VERIFIER_KEY));

    page.at = back;
    const tokens = await takeDropboxReturn(core, page, cloud.perform);
    expect(tokens?.refresh).toBe('refresh-the-code');
    expect(page.at).toBe('https://app.example/?lang=fr#inbox');
    expect([...session.keys()]).toEqual([]);

    // Connected with those tokens, a pass pulls what another folder pushed.
    const db = memoryBackend();
    const store = await OrvaneStore.open(db, { core });
    await store.dropbox_save_tokens(tokens as unknown as Json);
    expect((await synchronizeCloud(store, undefined, { perform: cloud.perform })).state).toBe('ok');
    expect(hasTitle(db, 'pushed before the sign-in')).toBe(true);
  });

  it('refuses a return whose state is not this sign-in\'s, or without a verifier, and exchanges nothing', async () => {
    const { page, back } = await signIn('https://app.example/');
    const forms = (await cloud.dump()).token_forms.length;
    page.at = back.replace(/state=[^&]*/, 'state=forged');
    await expect(takeDropboxReturn(core, page, cloud.perform)).rejects.toThrow(DropboxReturnError);
    const again = testPage(back);
    await expect(takeDropboxReturn(core, again.page, cloud.perform)).rejects.toThrow('Dropbox connection expired: start again.');
    expect((await cloud.dump()).token_forms.length).toBe(forms);
  });

  it('reports Dropbox\'s refusal and shows only a return address of this page', async () => {
    for (const [stored, shown] of [
      ['https://evil.example/x', 'https://app.example/'],
      ['https://user:pw@app.example/x', 'https://app.example/'],
      ['https://app.example/board?code=1&state=2&error=3&error_description=4&v=1', 'https://app.example/board?v=1'],
    ]) {
      const { page } = testPage('https://app.example/?error=access_denied&error_description=The+user+said+no');
      page.session.setItem(RETURN_KEY, stored);
      const refused = await takeDropboxReturn(core, page, cloud.perform).catch((e) => e);
      expect([refused.reason, refused.message]).toEqual(['refused', 'Dropbox refused: The user said no']);
      expect(page.at).toBe(shown);
    }
    const { page } = testPage('https://app.example/');
    expect(await takeDropboxReturn(core, page, cloud.perform)).toBeUndefined();
  });
});

describe('the change watch', () => {
  it('polls with the saved cursor and syncs what another folder pushed', async () => {
    const folder = connectedFolder(cloud, 'watched');
    const db = memoryBackend();
    const store = await OrvaneStore.open(db, { core });
    await store.connect_cloud('dropbox', { access: 'token-1', expires_at: 4102444800000, refresh: 'r', account: null });
    const sync = () => synchronizeCloud(store, undefined, { perform: cloud.perform });
    await sync();
    expect(await store.dropbox_cursor()).toBeTruthy();
    let passes = 0;
    const waits: number[] = [];
    const watch = watchDropbox(store, {
      perform: cloud.perform,
      wait: async (ms) => { waits.push(ms); },
      sync: async () => { passes++; await sync(); },
      stopped: () => passes > 0,
    });
    await new Promise((r) => setTimeout(r, 200));
    cloud.runnerIn(folder, 'add', 'changed while watched');
    cloud.runnerIn(folder, 'sync');
    await watch;
    expect(hasTitle(db, 'changed while watched')).toBe(true);
    expect(waits).toEqual([]);
  });

  it('looks again every 5 s while Google Drive is the cloud, pauses 15 s on a refused poll, and honours a backoff before syncing', async () => {
    const drive = await OrvaneStore.open(memoryBackend(), { core });
    await drive.connect_cloud('google_drive', { access: 'g', expires_at: 4102444800000, refresh: 'r', account: null });
    const sent: string[] = [];
    const counting = (r: Parameters<FakeCloud['perform']>[0]) => {
      sent.push(r.url);
      return cloud.perform(r);
    };
    const driveWaits: number[] = [];
    await watchDropbox(drive, { perform: counting, sync: async () => {}, wait: async (ms) => { driveWaits.push(ms); },
      stopped: () => driveWaits.length >= 2 });
    expect([driveWaits, sent]).toEqual([[5000, 5000], []]);

    const folder = connectedFolder(cloud, 'paused');
    const store = await OrvaneStore.open(memoryBackend(), { core });
    await store.connect_cloud('dropbox', { access: 'token-1', expires_at: 4102444800000, refresh: 'r', account: null });
    const sync = () => synchronizeCloud(store, undefined, { perform: cloud.perform });
    await sync();
    const first = await store.dropbox_cursor();
    const polled: string[] = [];
    const polling = (r: Parameters<FakeCloud['perform']>[0]) => {
      if (r.url.endsWith('/longpoll')) polled.push(JSON.parse(r.body).cursor);
      return cloud.perform(r);
    };
    await cloud.control({ verb: 'fault', match: '/longpoll', status: 409, body: '{"error_summary":"reset/"}', count: 1 });
    const waits: number[] = [];
    let passes = 0;
    let saved: string | null = null;
    await watchDropbox(store, {
      perform: polling,
      sync: async () => { passes++; await sync(); },
      wait: async (ms) => {
        waits.push(ms);
        // While the watch rests, a pass saves a newer cursor; the next poll
        // carries it, and Dropbox then asks for a backoff with a change.
        if (ms === 15_000) {
          cloud.runnerIn(folder, 'add', 'pushed during the pause');
          cloud.runnerIn(folder, 'sync');
          await sync();
          saved = await store.dropbox_cursor();
          await cloud.control({ verb: 'fault', match: '/longpoll', status: 200, body: '{"changes":true,"backoff":60}',
            count: 1 });
        }
      },
      stopped: () => passes > 0,
    });
    expect(waits).toEqual([15_000, 60_000]);
    expect(passes).toBe(1);
    expect(polled).toEqual([first, saved]);
    expect(saved).not.toBe(first);
  });

  it('waits the backoff Dropbox asks for, and fails on another status', async () => {
    const waits: number[] = [];
    await cloud.control({ verb: 'longpoll', answer: 'backoff', backoff: 60 });
    const db = memoryBackend();
    const store = await OrvaneStore.open(db, { core });
    await store.connect_cloud('dropbox', { access: 'token-1', expires_at: 4102444800000, refresh: 'r', account: null });
    await synchronizeCloud(store, undefined, { perform: cloud.perform });
    const cursor = (await store.dropbox_cursor())!;
    expect(await dropboxLongPoll(cursor, 30, cloud.perform, async (ms) => { waits.push(ms); })).toBe(false);
    expect(waits).toEqual([60_000]);
    await cloud.control({ verb: 'longpoll', answer: 'reset' });
    await expect(dropboxLongPoll(cursor, 30, cloud.perform)).rejects.toThrow('Dropbox long poll: HTTP 409');
    // An answer that is not JSON fails too (the watch then rests 15 s).
    await cloud.control({ verb: 'fault', match: '/longpoll', status: 200, body: '<html>oops', count: 1 });
    await expect(dropboxLongPoll(cursor, 30, cloud.perform)).rejects.toThrow(SyntaxError);
  });
});
