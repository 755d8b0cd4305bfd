// The cloud sync driver on the real core, against orvane-fake-cloud over
// HTTP and the runner syncing a folder of its own to the same fake.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { CoreModule } from '../src/core';
import { setNetworkPolicy } from '../src/http';
import type { Json } from '../src/storage/backend';
import { OrvaneStore } from '../src/store';
import { probeCloud, runSyncRequests, stateKey, SyncBusyError, synchronizeCloud, type SyncRequest } from '../src/sync/cloud_sync';
import { connectCloudFlow } from '../src/sync/sync_screens';
import { connectedFolder, type FakeCloud, hasTitle, lasting, memoryBackend, startFakeCloud } from './fake_cloud';
import { startDesktopCommands } from './desktop_commands';
import { loadTestCore } from './load_core';

let core: CoreModule;
let cloud: FakeCloud;
let viaFake: FakeCloud['perform'];
beforeAll(async () => {
  core = await loadTestCore();
  cloud = await startFakeCloud();
  viaFake = cloud.perform;
});
afterAll(() => cloud?.stop());
afterEach(async () => {
  setNetworkPolicy(() => true);
  await cloud.control({ verb: 'clear' });
});

async function openStore(db = memoryBackend(), devices?: string[]) {
  const store = await OrvaneStore.open(db, { core, deviceId: devices?.[0] ?? crypto.randomUUID(), devices });
  return { store, db };
}

describe('a pass against the fake Dropbox', () => {
  it('pulls what the runner pushed, pushes its own, and saves the state after each answer', async () => {
    const folder = connectedFolder(cloud, 'a');
    cloud.runnerIn(folder, 'add', 'pushed by the runner');
    cloud.runnerIn(folder, 'sync');

    const { store, db } = await openStore();
    await db.setMeta('cloud', 'dropbox');
    await db.setMeta('dropbox_tokens', lasting);
    await store.create_item('task', { title: 'written in the page' });
    db.metaWrites.length = 0;

    // The saved state is in storage before each later request leaves.
    let answers = 0;
    const stateAtRequest: boolean[] = [];
    const key = await stateKey(store, 'dropbox');
    const progress: Json[] = [];
    const outcome = await synchronizeCloud(store, (p) => progress.push(p), {
      perform: async (r) => {
        stateAtRequest.push(db.meta.has(key));
        const answer = await viaFake(r);
        answers++;
        return answer;
      },
    });
    expect(outcome.state).toBe('ok');
    if (outcome.state !== 'ok') return;
    expect(outcome.report.facts_pulled).toBeGreaterThan(0);
    expect(outcome.report.facts_pushed).toBeGreaterThan(0);
    expect(hasTitle(db, 'pushed by the runner')).toBe(true);
    expect(progress).toHaveLength(answers);
    expect(stateAtRequest[0]).toBe(false);
    expect(stateAtRequest.slice(-1)[0]).toBe(true);
    expect(typeof db.meta.get(key)).toBe('string');
    expect(db.metaWrites.filter((k) => k === key).length).toBeGreaterThan(1);

    cloud.runnerIn(folder, 'sync');
    expect(cloud.runnerIn(folder, 'list')).toContain('written in the page');
  });

  it('keeps what was saved when a request is refused half-way, and the next pass resumes', async () => {
    const other = connectedFolder(cloud, 'b');
    for (const t of ['one', 'two', 'three']) cloud.runnerIn(other, 'add', `pulled ${t}`);
    cloud.runnerIn(other, 'sync');

    const { store, db } = await openStore();
    await store.connect_cloud('dropbox', lasting);
    const key = await stateKey(store, 'dropbox');
    let sent = 0;
    await expect(synchronizeCloud(store, undefined, {
      perform: async (r) => {
        if (++sent > 2) throw new Error('the address is not allowed');
        return viaFake(r);
      },
    })).rejects.toThrow('the address is not allowed');
    expect(store.syncing).toBe(false);
    expect(typeof db.meta.get(key)).toBe('string');
    const again = await synchronizeCloud(store, undefined, { perform: viaFake });
    expect(again.state).toBe('ok');
    expect(['one', 'two', 'three'].every((t) => hasTitle(db, `pulled ${t}`))).toBe(true);
  });

  it('renews expired Dropbox tokens and stores them after the answer', async () => {
    const { store, db } = await openStore();
    await store.connect_cloud('dropbox', { ...lasting, access: 'old', expires_at: Date.now() - 3_600_000 });
    const outcome = await synchronizeCloud(store, undefined, { perform: viaFake });
    expect(outcome.state).toBe('ok');
    const dump = await cloud.dump();
    const stored = db.meta.get('dropbox_tokens') as { access: string; expires_at: number };
    expect(stored.access).toBe(dump.dropbox.access);
    expect(stored.expires_at).toBeGreaterThan(Date.now());
    await cloud.control({ verb: 'tokens', access: 'token-1' });
  });

  it('writes no token to the console, through a renewal and a pass that stops on a refusal', async () => {
    const said: string[] = [];
    const spies = (['debug', 'info', 'log', 'warn', 'error'] as const).map((m) =>
      vi.spyOn(console, m).mockImplementation((...args: unknown[]) => {
        said.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
      }));
    try {
      const { store, db } = await openStore();
      await store.create_item('task', { title: 'logged nowhere' });
      await store.connect_cloud('dropbox', { ...lasting, access: 'old-access', expires_at: Date.now() - 1000 });
      expect((await synchronizeCloud(store, undefined, { perform: viaFake })).state).toBe('ok');
      const renewed = (db.meta.get('dropbox_tokens') as { access: string }).access;
      await cloud.control({ verb: 'fault', match: '/2/files/', status: 500, body: '{"error_summary":"internal/"}' });
      await store.create_item('task', { title: 'not sent' });
      const failed = await synchronizeCloud(store, undefined, { perform: viaFake }).catch((e: unknown) => e);
      expect((failed as { failure?: { kind: string } }).failure?.kind).toBe('server');
      expect(said.some((l) => l.includes('sync failed: server'))).toBe(true);
      for (const secret of ['old-access', renewed, 'Bearer']) expect(said.filter((l) => l.includes(secret))).toEqual([]);
    } finally {
      for (const s of spies) s.mockRestore();
      await cloud.control({ verb: 'tokens', access: 'token-1' });
    }
  });
});

describe('when a pass may run', () => {
  it('gates a browser Google token without refresh at two minutes', async () => {
    for (const [inMs, state] of [[119_000, 'paused'], [121_000, 'ok']] as const) {
      const { store, db } = await openStore();
      const now = Date.now();
      await store.connect_cloud('google_drive', { access: 'token-1', expires_at: now + inMs, refresh: null, account: null });
      const outcome = await synchronizeCloud(store, undefined, { perform: viaFake, now: () => now });
      expect([inMs, outcome.state]).toEqual([inMs, state]);
      expect(db.meta.has(await stateKey(store, 'google_drive'))).toBe(state === 'ok');
    }
  });

  it('answers off without network or cloud, busy while a pass runs, and refuses a probe then', async () => {
    const { store } = await openStore();
    expect(await synchronizeCloud(store, undefined, { perform: viaFake })).toEqual({ state: 'off' });
    await store.connect_cloud('dropbox', lasting);
    setNetworkPolicy(() => false);
    expect(await synchronizeCloud(store, undefined, { perform: viaFake })).toEqual({ state: 'off' });
    await expect(probeCloud(store, 'dropbox', lasting)).rejects.toThrow('probe dropbox');
    setNetworkPolicy(() => true);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const first = synchronizeCloud(store, undefined, { perform: async (r) => { await gate; return viaFake(r); } });
    await new Promise((r) => setTimeout(r, 50));
    expect(await synchronizeCloud(store, undefined, { perform: viaFake })).toEqual({ state: 'busy' });
    await expect(probeCloud(store, 'dropbox', lasting)).rejects.toThrow('a sync is already running');
    release();
    expect((await first).state).toBe('ok');
  });

  it('refuses every pass while an update is required, before it starts and at any iteration', async () => {
    const { store, db } = await openStore();
    await store.connect_cloud('dropbox', lasting);
    await expect(synchronizeCloud(store, undefined, { perform: viaFake, permitsSync: async () => false }))
      .rejects.toThrow('Update required');
    let checks = 0;
    await expect(synchronizeCloud(store, undefined, { perform: viaFake, permitsSync: async () => ++checks < 3 }))
      .rejects.toThrow('Update required');
    expect(checks).toBe(3);
    expect(store.syncing).toBe(false);
    expect(db.meta.has('dropbox_tokens')).toBe(true);
  });

  it('reads any other word in "cloud" with Dropbox tokens stored as Dropbox', async () => {
    for (const [word, tokens, kind] of [['onedrive', lasting, 'dropbox'], [undefined, lasting, 'dropbox'],
      ['onedrive', undefined, null], ['google_drive', lasting, 'google_drive']] as const) {
      const { store, db } = await openStore();
      if (word) await db.setMeta('cloud', word);
      if (tokens) await db.setMeta('dropbox_tokens', tokens);
      expect([word, await store.cloud_kind()]).toEqual([word, kind]);
    }
    const { store, db } = await openStore();
    await db.setMeta('cloud', 'onedrive');
    await db.setMeta('dropbox_tokens', lasting);
    expect((await synchronizeCloud(store, undefined, { perform: viaFake })).state).toBe('ok');
  });

  it('keeps a second device of the pool under its own state key', async () => {
    const { store, db } = await openStore(memoryBackend(), ['dev-b', 'dev-a']);
    await db.setMeta('device_pool', ['dev-a', 'dev-b']);
    expect(await stateKey(store, 'google_drive')).toBe('google_drive_cloud_state:dev-b');
    await db.setMeta('device_pool', ['dev-b', 'dev-a']);
    expect(await stateKey(store, 'google_drive')).toBe('google_drive_cloud_state');
  });

  it('probes without storing facts, tokens or state', async () => {
    const { store, db } = await openStore();
    await store.create_item('task', { title: 'local before connecting' });
    const factsBefore = db.facts.length;
    db.metaWrites.length = 0;
    const { probe, tokens } = await probeCloud(store, 'dropbox', lasting, { perform: viaFake });
    expect((probe as { remote_items: number }).remote_items).toBeGreaterThan(0);
    expect((tokens as { access: string }).access).toBe('token-1');
    expect(db.facts.length).toBe(factsBefore);
    expect(db.metaWrites).toEqual([]);
  });
});

// Whether a process holds a flock on the file (the kernel's own table).
function flockHeld(file: string): boolean {
  if (!fs.existsSync(file)) return false;
  const ino = fs.statSync(file).ino;
  return fs.readFileSync('/proc/locks', 'utf8').split('\n').some((l) => / FLOCK /.test(l) &&
    l.split(/\s+/).some((f) => f.endsWith(`:${ino}`)));
}

describe('in the desktop window', () => {
  it('skips the pass while orvane-runner sync holds sync.lock, probes never without it, and syncs once it is free', async () => {
    const folder = connectedFolder(cloud, 'desk');
    const desk = startDesktopCommands(folder, { HOME: cloud.work });
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    // The runner's first request waits at the fake, so it holds the lock
    // until the test ends it.
    const hits = (await cloud.dump()).faults_hit as number;
    await cloud.control({ verb: 'fault', match: '', do: 'slow', ms: 30_000, count: 1 });
    const runner = cloud.runnerStart(folder, 'sync');
    const ended = new Promise((r) => runner.once('exit', r));
    try {
      const { store, db } = await openStore();
      await store.create_item('task', { title: 'on the desktop' });
      await store.connect_cloud('dropbox', lasting);
      const lock = path.join(folder, 'sync.lock');
      await expect.poll(() => flockHeld(lock), { timeout: 10_000, interval: 20 }).toBe(true);
      // Its request has reached the wait: until then the wait stands for
      // the next request of anyone, this test's own pass's too.
      await expect.poll(async () => (await cloud.dump()).faults_hit).toBe(hits + 1);
      const options = { perform: viaFake, invoke: desk.invoke };
      expect(await synchronizeCloud(store, undefined, options)).toEqual({ state: 'busy' });
      expect(debug.mock.calls.map((c) => String(c[0]))).toContain('sync pass skipped: another process of this folder is syncing');
      // A minute of tries a second apart (the waits taken at once here),
      // then busy: nothing probed, nothing stored.
      let waited = 0;
      db.metaWrites.length = 0;
      const probe = await probeCloud(store, 'dropbox', lasting, { ...options, wait: async (ms) => { waited += ms; } })
        .catch((e: unknown) => e);
      expect(probe).toBeInstanceOf(SyncBusyError);
      expect(waited).toBe(60_000);
      expect(flockHeld(lock)).toBe(true);
      expect(db.metaWrites).toEqual([]);
      expect(store.syncing).toBe(false);
      // Connecting then says so and connects nothing.
      let said = '';
      expect(await connectCloudFlow(store, 'dropbox', lasting, { ...options, wait: async () => {}, say: (m) => (said = m) }))
        .toBe(false);
      expect(said).toBe('Could not connect Dropbox: A sync is already running');
      expect(db.metaWrites).toEqual([]);
      runner.kill('SIGKILL');
      await ended;
      expect((await synchronizeCloud(store, undefined, options)).state).toBe('ok');
      cloud.runnerIn(folder, 'sync');
      expect(cloud.runnerIn(folder, 'list')).toContain('on the desktop');
    } finally {
      debug.mockRestore();
      runner.kill('SIGKILL');
      desk.stop();
    }
  });
});

describe('the request loop', () => {
  const answer = { status: 200, body: '{}', body_base64: null, location: null };
  const req = (tag: number, delay_ms = 0, url = `u${tag}`): SyncRequest =>
    ({ tag, delay_ms, request: { method: 'GET', url, headers: [], body: '' } });

  it('waits delay_ms, replaces a pending tag, and feeds one outcome per iteration', async () => {
    const fed: string[] = [];
    const sentAt: Record<string, number> = {};
    const t0 = Date.now();
    const batches = [[req(1, 1500, 'a'), req(2, 3000, 'b')], [req(2, 0, 'c')]];
    let inFlight = 2;
    await runSyncRequests({
      start: () => batches.shift() ?? [],
      inFlight: () => inFlight,
      answer: (tag, r) => { fed.push(`${tag} ${r.body}`); inFlight--; },
      noResponse: () => {},
    }, async (r) => {
      sentAt[r.url] = Date.now() - t0;
      return { ...answer, body: r.url };
    });
    expect(sentAt.a).toBeGreaterThanOrEqual(1490);
    expect(fed).toEqual(['1 a', '2 c']);
    expect(sentAt.b).toBeUndefined();
  });

  it('ends on a refusal, and when the engine waits for an answer nobody carries', async () => {
    await expect(runSyncRequests({
      start: () => [req(1)], inFlight: () => 1, answer: () => {}, noResponse: () => {},
    }, async () => { throw new Error('refused by the worker'); })).rejects.toThrow('refused by the worker');
    const none: string[] = [];
    let first = true;
    await expect(runSyncRequests({
      start: () => (first ? ((first = false), [req(1)]) : []), inFlight: () => 1, answer: () => {},
      noResponse: (_t, m) => { none.push(m); },
    }, async () => { throw new Error('no response: worker timed out'); })).rejects.toThrow('sync interrupted: an answer never came');
    expect(none).toEqual(['worker timed out']);
  });

  it('ends at once when the engine starts nothing', async () => {
    let answered = 0;
    await runSyncRequests({ start: () => [], inFlight: () => 0, answer: () => { answered++; }, noResponse: () => {} },
      async () => answer);
    expect(answered).toBe(0);
  });
});
