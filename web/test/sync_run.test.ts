// The page's sync run over the fake cloud: the start-up pass, overlapping
// runs, the status line and a Dropbox return's message.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CoreModule } from '../src/core';
import { OrvaneStore } from '../src/store';
import { finishDropboxReturn, startSyncRun, type SyncStatus, syncStatusText } from '../src/sync/sync_run';
import { connectedFolder, type FakeCloud, hasTitle, lasting, memoryBackend, startFakeCloud } from './fake_cloud';
import { loadTestCore } from './load_core';

let core: CoreModule;
let cloud: FakeCloud;
beforeAll(async () => {
  core = await loadTestCore();
  cloud = await startFakeCloud();
});
afterAll(() => cloud?.stop());

describe('the sync run', () => {
  it('passes at start, keeps the shown state when a second run finds one running, and tells of a pull', async () => {
    const folder = connectedFolder(cloud, 'runner');
    cloud.runnerIn(folder, 'add', 'there before the page');
    cloud.runnerIn(folder, 'sync');
    const db = memoryBackend();
    const store = await OrvaneStore.open(db, { core });
    await store.connect_cloud('dropbox', lasting);
    const seen: SyncStatus['state'][] = [];
    let pulled = 0;
    const run = startSyncRun(store, { perform: cloud.perform, onStatus: (s) => seen.push(s.state), onPulled: () => pulled++ });
    const second = await run.syncNow();
    run.stop();
    while (run.status.state === 'running') await new Promise((r) => setTimeout(r, 20));
    expect(second.state).toBe('running');
    expect(run.status.state).toBe('ok');
    expect(seen).toEqual(['running', 'running', 'ok']);
    expect(pulled).toBe(1);
    expect(hasTitle(db, 'there before the page')).toBe(true);
    expect(syncStatusText({ state: 'failed', error: 'Update required' })).toMatch(/Update required/);
  });

  it('turns a Dropbox return without its sign-in into the "start again" message and connects nothing', async () => {
    const db = memoryBackend();
    const store = await OrvaneStore.open(db, { core });
    const session = new Map<string, string>();
    let at = 'https://app.example/?code=c&state=s';
    const message = await finishDropboxReturn(core, store, {
      href: () => at, navigate: () => {}, replace: (u) => (at = u),
      session: { getItem: (k) => session.get(k) ?? null, setItem: (k, v) => void session.set(k, v),
        removeItem: (k) => void session.delete(k) },
    });
    expect(message).toMatch(/(Dropbox connection expired: start again\.|La connexion à Dropbox a expiré : recommencez\.)/);
    expect(at).toBe('https://app.example/');
    expect(await store.connected_cloud()).toBeNull();
  });
});
