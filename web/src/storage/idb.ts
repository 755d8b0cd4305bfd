// The browser database: IndexedDB "orvane" (version 3) with the stores
// facts, meta, blobs and archive. Tabs of one browser share it; each writes
// under its own device id and hears the others' appends on a channel.
import type { Backend, Fact, Json } from './backend';

export const DB_VERSION = 3;
export const DEVICE_POOL = 'device_pool';

export type UpgradeState = 'blocked' | 'open' | 'versionchange';

function done(req: IDBRequest): Promise<unknown> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}
function finished(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new DOMException('transaction aborted', 'AbortError'));
  });
}

// Members sorted by name, members without a value dropped: two records
// are the same fact when these texts are equal.
export function canonical(v: unknown): string {
  return JSON.stringify(v, (_k, x) => {
    if (x && typeof x === 'object' && !Array.isArray(x)) {
      const out: Record<string, unknown> = {};
      for (const k of Object.keys(x).sort()) if (x[k] !== undefined) out[k] = x[k];
      return out;
    }
    return x;
  });
}

let upgradeListeners: ((s: UpgradeState) => void)[] = [];
let lastUpgrade: UpgradeState | undefined;
function reportUpgrade(s: UpgradeState) {
  lastUpgrade = s;
  for (const l of upgradeListeners) l(s);
}

export function watchUpgrade(listener: (s: UpgradeState) => void): void {
  upgradeListeners.push(listener);
  if (lastUpgrade) listener(lastUpgrade);
}

export function connect(name = 'orvane', factory: IDBFactory = indexedDB): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = factory.open(name, DB_VERSION);
    let blocked = false;
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains('facts')) db.createObjectStore('facts', { keyPath: ['dev', 'seq'] });
      for (const store of ['meta', 'blobs', 'archive']) if (!db.objectStoreNames.contains(store)) db.createObjectStore(store);
    };
    req.onblocked = () => {
      blocked = true;
      reportUpgrade('blocked');
    };
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      db.onversionchange = () => {
        db.close();
        reportUpgrade('versionchange');
      };
      if (blocked) reportUpgrade('open');
      resolve(db);
    };
  });
}

export class IdbBackend implements Backend {
  private known = 0;
  private arrivals: Fact[] = [];
  private listener: (() => void) | undefined;
  private channel: BroadcastChannel | undefined;

  constructor(readonly db: IDBDatabase, readonly name: string) {
    if (typeof BroadcastChannel !== 'undefined') {
      this.channel = new BroadcastChannel(`orvane-facts:${name}`);
      this.channel.onmessage = (ev: MessageEvent) => {
        if (!Array.isArray(ev.data) || !ev.data.length) return;
        this.arrivals.push(...(ev.data as Fact[]));
        this.known += ev.data.length;
        this.listener?.();
      };
    }
  }

  static async open(name = 'orvane'): Promise<IdbBackend> {
    // A failed preloaded open is replaced by a fresh one.
    const pre = preloaded?.name === name ? await preloaded.backend.catch(() => undefined) : undefined;
    return pre ?? new IdbBackend(await connect(name), name);
  }

  close(): void {
    this.channel?.close();
    this.db.close();
  }

  private store(name: string, mode: IDBTransactionMode = 'readonly') {
    const tx = this.db.transaction(name, mode);
    return { tx, store: tx.objectStore(name) };
  }

  async count(): Promise<number> {
    return (await done(this.store('facts').store.count())) as number;
  }

  async allFacts(): Promise<Fact[]> {
    const facts = (await done(this.store('facts').store.getAll())) as Fact[];
    this.known = facts.length;
    return facts;
  }

  readFacts(): Promise<Fact[]> {
    return this.allFacts();
  }

  async externalFacts(): Promise<Fact[]> {
    const pending = this.arrivals;
    this.arrivals = [];
    if ((await this.count()) === this.known) return pending;
    return this.allFacts();
  }

  onExternal(listener: () => void): void {
    this.listener = listener;
  }

  async appendFacts(facts: Fact[]): Promise<void> {
    if (!facts.length) return;
    const { tx, store } = this.store('facts', 'readwrite');
    for (const f of facts) store.put(f);
    await finished(tx);
    this.known += facts.length;
    try {
      this.channel?.postMessage(facts);
    } catch {
      // the other tabs read the database again when their count differs
    }
  }

  async removeFacts(facts: Fact[]): Promise<number> {
    if (!facts.length) return 0;
    const { tx, store } = this.store('facts', 'readwrite');
    let removed = 0;
    for (const f of facts) {
      const req = store.get([f.dev, f.seq]);
      req.onsuccess = () => {
        if (req.result !== undefined && canonical(req.result) === canonical(f)) {
          store.delete([f.dev, f.seq]);
          removed++;
        }
      };
    }
    await finished(tx);
    this.known = Math.max(0, this.known - removed);
    return removed;
  }

  async putBlob(hash: string, bytes: Uint8Array): Promise<void> {
    const { tx, store } = this.store('blobs', 'readwrite');
    store.put(bytes, hash);
    await finished(tx);
  }

  async getBlob(hash: string): Promise<Uint8Array | undefined> {
    const v = await done(this.store('blobs').store.get(hash));
    return v === undefined ? undefined : new Uint8Array(v as ArrayBuffer);
  }

  async allBlobs(): Promise<[string, Uint8Array][]> {
    const { store } = this.store('blobs');
    const [keys, values] = await Promise.all([done(store.getAllKeys()), done(store.getAll())]);
    return (keys as IDBValidKey[]).map((k, i) => [String(k), new Uint8Array((values as ArrayBuffer[])[i])]);
  }

  // The first copy of a path stays.
  async putArchiveCopy(path: string, content: string): Promise<void> {
    const { tx, store } = this.store('archive', 'readwrite');
    const req = store.get(path);
    req.onsuccess = () => {
      if (req.result === undefined) store.put(content, path);
    };
    await finished(tx);
  }

  async getArchiveCopies(paths: string[]): Promise<[string, string][]> {
    if (!paths.length) return [];
    const { store } = this.store('archive');
    const values = await Promise.all(paths.map((p) => done(store.get(p))));
    return paths.flatMap((p, i) => (typeof values[i] === 'string' ? [[p, values[i] as string] as [string, string]] : []));
  }

  async getMeta(key: string): Promise<Json | undefined> {
    return (await done(this.store('meta').store.get(key))) as Json | undefined;
  }

  async setMeta(key: string, value: Json | undefined): Promise<void> {
    const { tx, store } = this.store('meta', 'readwrite');
    if (value === null || value === undefined) store.delete(key);
    else store.put(value, key);
    await finished(tx);
  }
}

// ------------------------------------------------------------- the device claim

export interface TabLocks {
  locks?: LockManager;
  // Releases every lock the tab holds (the tab's end, or a test's).
  releases: (() => void)[];
}

export function tabLocks(locks: LockManager | undefined = globalThis.navigator?.locks): TabLocks {
  return { locks, releases: [] };
}

// Takes the lock without waiting and holds it until released; false when
// another holder has it.
export function holdLock(tab: TabLocks, name: string): Promise<boolean> {
  const locks = tab.locks;
  if (!locks) return Promise.resolve(true);
  return new Promise((granted, failed) => {
    locks.request(name, { ifAvailable: true }, (lock) => {
      if (!lock) {
        granted(false);
        return undefined;
      }
      granted(true);
      return new Promise<void>((release) => tab.releases.push(release));
    }).catch(failed);
  });
}

const newId = () => crypto.randomUUID();

// The tab's device id: the first id of the pool whose lock is free, else a
// new id added to the pool. Without Web Locks no tab can know whether
// another uses an id, so each page gets a fresh one: two tabs never write
// under one device id.
export async function claim(db: IdbBackend, tab: TabLocks): Promise<string> {
  const readPool = async () => {
    const stored = await db.getMeta(DEVICE_POOL);
    let pool = Array.isArray(stored) ? stored.filter((x): x is string => typeof x === 'string') : [];
    const id = await db.getMeta('device_id');
    if (typeof id === 'string' && id && !pool.includes(id)) {
      pool = [id, ...pool];
      await db.setMeta(DEVICE_POOL, pool);
    }
    return pool;
  };
  const grow = async (pool: string[]) => {
    const id = newId();
    const next = [...pool, id];
    await db.setMeta(DEVICE_POOL, next);
    await db.setMeta('device_id', next[0]);
    return id;
  };
  const locks = tab.locks;
  if (!locks) return grow(await readPool());
  return locks.request('orvane-device-pool', { mode: 'exclusive' }, async () => {
    const pool = await readPool();
    for (const id of pool) if (await holdLock(tab, `orvane-device:${id}`)) return id;
    const id = await grow(pool);
    await holdLock(tab, `orvane-device:${id}`);
    return id;
  }) as unknown as Promise<string>;
}

// The boot script's early start: the database open, the claim and the
// first read, their failures kept for the main script.
let preloaded: { name: string; backend: Promise<IdbBackend>; claim: Promise<string>; facts: Promise<Fact[]> } |
  undefined;

let preloadedBackend: IdbBackend | undefined;

export function preload(name: string, tab: TabLocks) {
  const backend = connect(name).then((d) => (preloadedBackend = new IdbBackend(d, name)));
  const claimed = backend.then((b) => claim(b, tab));
  const facts = claimed.then(() => backend).then((b) => b.allFacts());
  for (const p of [backend, claimed, facts]) p.catch(() => undefined);
  preloaded = { name, backend, claim: claimed, facts };
  return preloaded;
}

// The early read, for the backend it was made on; a failed one is
// replaced by a fresh read.
export function earlyFacts(db: IdbBackend): Promise<Fact[]> | undefined {
  return preloaded && db === preloadedBackend ? preloaded.facts.catch(() => db.allFacts()) : undefined;
}

export function preloadedClaim(name: string): Promise<string> | undefined {
  return preloaded?.name === name ? preloaded.claim : undefined;
}

export function stateKeyFor(name: string, device: string, pool: string[]): string {
  return pool[0] === device ? name : `${name}:${device}`;
}

export function stateKeysFor(name: string, pool: string[]): string[] {
  return pool.map((d) => stateKeyFor(name, d, pool));
}

export async function withCloudSyncLock<T>(tab: TabLocks, action: () => Promise<T>): Promise<T | null> {
  if (!tab.locks) return action();
  return tab.locks.request('orvane-cloud-sync', { ifAvailable: true }, async (lock) => (lock ? action() : null)) as
    unknown as Promise<T | null>;
}
