// The required-update gate over a shells document served on loopback, in
// front of real sync passes against the fake cloud. The core's reading of
// the document is not in the module yet: the test reads a plain word.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CoreModule } from '../src/core';
import { OrvaneStore } from '../src/store';
import { synchronizeCloud } from '../src/sync/cloud_sync';
import { FLAG_KEY, RequiredUpdateGate } from '../src/updates/required_update';
import { PageGate, updateStateOf } from '../src/updates/update_gate';
import { type FakeCloud, lasting, memoryBackend, startFakeCloud } from './fake_cloud';
import { loadTestCore } from './load_core';

let core: CoreModule;
let cloud: FakeCloud;
let server: http.Server;
let url: string;
let served: { status: number; body: string } = { status: 200, body: 'current' };
let hits = 0;
beforeAll(async () => {
  core = await loadTestCore();
  cloud = await startFakeCloud();
  server = http.createServer((_req, res) => {
    hits++;
    res.writeHead(served.status).end(served.body);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/updates/shells.json`;
});
afterAll(() => {
  cloud?.stop();
  server?.close();
});

function storage() {
  const m = new Map<string, string>();
  return { m, getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k) };
}

describe('the required-update gate', () => {
  it('refuses every pass while required, remembers it, keeps it through a failed check, and lifts it on "current"', async () => {
    let now = 1_000_000;
    const local = storage();
    const states: string[] = [];
    const gate = new RequiredUpdateGate({ url, stateOf: (d) => d.trim(), storage: local, now: () => now,
      onChange: (s) => states.push(s) });
    const store = await OrvaneStore.open(memoryBackend(), { core });
    await store.connect_cloud('dropbox', lasting);
    const sync = () => synchronizeCloud(store, undefined, { perform: cloud.perform, permitsSync: () => gate.permitsSync() });

    served = { status: 200, body: 'required' };
    await expect(sync()).rejects.toThrow('Update required');
    await expect(sync()).rejects.toThrow('Update required');
    expect(local.m.get(FLAG_KEY)).toBe('yes');
    // A page opened later starts blocked, even when the document cannot be read.
    served = { status: 503, body: '' };
    const later = new RequiredUpdateGate({ url, stateOf: (d) => d.trim(), storage: local });
    expect(later.state).toBe('required');
    expect(await later.permitsSync()).toBe(false);
    now += 31_000;
    await expect(sync()).rejects.toThrow('Update required');
    expect(gate.state).toBe('required');

    served = { status: 200, body: 'current' };
    now += 31_000;
    expect((await sync()).state).toBe('ok');
    expect(local.m.has(FLAG_KEY)).toBe(false);
    expect(states).toEqual(['required', 'current']);
  });

  it('asks once for overlapping questions and answers from a fresh check for 30 s', async () => {
    let now = 0;
    served = { status: 200, body: 'update' };
    const gate = new RequiredUpdateGate({ url, stateOf: (d) => d.trim(), storage: storage(), now: () => now });
    const before = hits;
    expect(await Promise.all([gate.permitsSync(), gate.permitsSync()])).toEqual([true, true]);
    now += 29_000;
    expect(await gate.permitsSync()).toBe(true);
    expect(hits - before).toBe(1);
    expect(gate.state).toBe('update');
  });

  it('shows the blocking dialog before the check while required, and closes it once a check permits', async () => {
    let now = 0;
    const local = storage();
    local.setItem(FLAG_KEY, 'yes');
    const seen: string[] = [];
    const dialog = { open: false, show() {
      seen.push('show');
      this.open = true;
    }, close() {
      seen.push('close');
      this.open = false;
    } };
    let redraws = 0;
    const gate = new RequiredUpdateGate({ url, stateOf: (d) => d.trim(), storage: local, now: () => now });
    const page = new PageGate(gate, dialog, () => redraws++);
    served = { status: 500, body: '' };
    expect(await page.permits()).toBe(false);
    expect(seen).toEqual(['show', 'show']);
    expect(redraws).toBe(0);
    served = { status: 200, body: 'current' };
    now += 31_000;
    expect(await page.permits()).toBe(true);
    expect(dialog.open).toBe(false);
    expect(redraws).toBe(1);
    expect(local.m.has(FLAG_KEY)).toBe(false);
  });

  it('makes no request without the core\'s shells address, so only a remembered block holds', async () => {
    const local = storage();
    local.setItem(FLAG_KEY, 'yes');
    const before = hits;
    const gate = new RequiredUpdateGate({ url: '', stateOf: updateStateOf(core, 'web'), storage: local });
    expect(await gate.permitsSync()).toBe(false);
    expect(await new RequiredUpdateGate({ url: '', stateOf: updateStateOf(core, 'web'), storage: storage() })
      .permitsSync()).toBe(true);
    expect(hits).toBe(before);
  });
});
