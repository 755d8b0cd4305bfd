// The browser database on fake-indexeddb (the real one runs in chromium,
// test/browser.test.ts).
import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import { copyLog, type Fact } from '../src/storage/backend';
import {
  claim, connect, earlyFacts, IdbBackend, preload, tabLocks, watchUpgrade, type UpgradeState,
} from '../src/storage/idb';

const fact = (dev: string, seq: number, v: unknown = seq): Fact =>
  ({ seq, dev, ts: 1700000000000 + seq, e: 'e1', a: 'title', v, by: '' });
let n = 0;
const fresh = () => `orvane-test-${++n}`;
const until = async (ok: () => boolean) => {
  for (let i = 0; i < 100 && !ok(); i++) await new Promise((r) => setTimeout(r, 10));
};

describe('browser database', () => {
  it('makes its four stores at version 3', async () => {
    const db = await connect(fresh());
    expect(db.version).toBe(3);
    expect([...db.objectStoreNames].sort()).toEqual(['archive', 'blobs', 'facts', 'meta']);
    db.close();
  });

  it("hands one connection's appends to another as external facts, and rereads when counts differ", async () => {
    const name = fresh();
    const a = await IdbBackend.open(name);
    const b = await IdbBackend.open(name);
    await a.allFacts();
    await b.allFacts();
    let signalled = 0;
    b.onExternal(() => signalled++);
    await a.appendFacts([fact('dev-a', 1), fact('dev-a', 2)]);
    await until(() => signalled > 0);
    expect((await b.externalFacts()).map((f) => f.seq)).toEqual([1, 2]);
    expect(await b.externalFacts()).toEqual([]);
    // A write the channel did not carry: the count gives it away.
    const raw = await connect(name);
    await new Promise<void>((resolve) => {
      const tx = raw.transaction('facts', 'readwrite');
      tx.objectStore('facts').put(fact('dev-c', 1));
      tx.oncomplete = () => resolve();
    });
    raw.close();
    expect((await b.externalFacts()).map((f) => `${f.dev}:${f.seq}`).sort()).toEqual(['dev-a:1', 'dev-a:2', 'dev-c:1']);
    a.close();
    b.close();
  });

  it('closes its connection and says so when another tab upgrades the database', async () => {
    const name = fresh();
    const b = await IdbBackend.open(name);
    const seen: UpgradeState[] = [];
    watchUpgrade((s) => seen.push(s));
    await new Promise<void>((resolve, reject) => {
      const req = indexedDB.open(name, 4);
      req.onsuccess = () => {
        req.result.close();
        resolve();
      };
      req.onerror = () => reject(req.error);
    });
    expect(seen.at(-1)).toBe('versionchange');
    expect(() => b.db.transaction('facts')).toThrow();
    b.close();
  });

  it('removes a fact only when the stored one is equal in every member', async () => {
    const b = await IdbBackend.open(fresh());
    await b.appendFacts([fact('d', 1), fact('d', 2, { x: 1, y: 2 })]);
    expect(await b.removeFacts([fact('d', 1, 'other')])).toBe(0);
    expect(await b.removeFacts([{ ...fact('d', 2, { y: 2, x: 1 }), extra: undefined }, fact('d', 1)])).toBe(2);
    expect(await b.count()).toBe(0);
    b.close();
  });

  it('keeps the first archive copy, settings until cleared, and blobs', async () => {
    const b = await IdbBackend.open(fresh());
    await b.putArchiveCopy('archive/t/1.jsonl', 'first');
    await b.putArchiveCopy('archive/t/1.jsonl', 'second');
    expect(await b.getArchiveCopies(['archive/t/2.jsonl', 'archive/t/1.jsonl'])).toEqual([['archive/t/1.jsonl', 'first']]);
    expect(await b.getArchiveCopies([])).toEqual([]);
    await b.setMeta('cloud', 'dropbox');
    expect(await b.getMeta('cloud')).toBe('dropbox');
    await b.setMeta('cloud', null);
    expect(await b.getMeta('cloud')).toBeUndefined();
    await b.putBlob('a'.repeat(64), new Uint8Array([1, 2]));
    expect((await b.allBlobs()).map(([h, v]) => [h, [...v]])).toEqual([['a'.repeat(64), [1, 2]]]);
    const target = await IdbBackend.open(fresh());
    await b.appendFacts([fact('d', 1)]);
    expect(await copyLog(b, target)).toEqual({ facts: 1, blobs: 1, devices: 1 });
    expect(await copyLog(b, target)).toEqual({ facts: 0, blobs: 0, devices: 0 });
    b.close();
    target.close();
  });

  it('without Web Locks gives every tab its own device id, and keeps an older device_id first', async () => {
    const name = fresh();
    const b = await IdbBackend.open(name);
    await b.setMeta('device_id', 'old-id');
    const first = await claim(b, tabLocks(undefined));
    const second = await claim(b, tabLocks(undefined));
    expect(first).not.toBe(second);
    const pool = (await b.getMeta('device_pool')) as string[];
    expect(pool).toEqual(['old-id', first, second]);
    expect(await b.getMeta('device_id')).toBe('old-id');
    b.close();
  });

  it('opens on the early read the boot script made, and never lends it to another connection', async () => {
    const name = fresh();
    const w = await IdbBackend.open(name);
    await w.appendFacts([fact('dev-a', 1), fact('dev-a', 2)]);
    w.close();
    const early = preload(name, tabLocks(undefined));
    const db = await IdbBackend.open(name);
    expect(db).toBe(await early.backend);
    expect((await earlyFacts(db))!.map((f) => f.seq)).toEqual([1, 2]);
    const other = await IdbBackend.open(fresh());
    expect(earlyFacts(other)).toBeUndefined();
    db.close();
    other.close();
  });
});
