// A folder as the log's storage: facts/<device>.jsonl per device (each
// device writes only its own file), blobs/<sha256>, orvane.json. Other
// writers (agents, a folder sync) are read through per-file offsets; this
// device's settings live in the browser, not in the folder.
import type { Backend, Fact, Json } from './backend';

export class FolderError extends Error {
  code: string;
  constructor(code: string, message: string) {
    super(message);
    this.name = 'FolderError';
    this.code = code;
  }
}

export interface MetaStore {
  getMeta(key: string): Promise<Json | undefined>;
  setMeta(key: string, value: Json | undefined): Promise<void>;
}

export interface FolderOptions {
  meta: MetaStore;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  newId?: () => string;
}

const TRANSIENT = new Set([
  'NoModificationAllowedError', 'InvalidStateError', 'NotReadableError', 'UnknownError', 'AbortError',
  'InvalidModificationError',
]);
const RETRY_MS = [50, 150, 400, 1000];
const FACTS_FILE = /^[A-Za-z0-9_.-]+\.jsonl$/;
const DEVICE = /^[A-Za-z0-9_-][A-Za-z0-9_.-]*$/;
const HASH = /^[0-9a-f]{64}$/;
const SEQ_TOP = 2 ** 52;
const LF = 10;

// Directory listings: in every browser with the File System Access API,
// not yet in TypeScript's DOM types.
type Listing = AsyncIterable<[string, FileSystemHandle]>;
export const entries = (dir: FileSystemDirectoryHandle) => (dir as unknown as { entries(): Listing }).entries();

const errorName = (e: unknown) => (e && typeof e === 'object' && 'name' in e ? String((e as Error).name) : '');

// A file operation, retried on transient errors after 50, 150, 400 and
// 1,000 ms.
export async function retried<T>(op: () => Promise<T>, sleep: (ms: number) => Promise<void>): Promise<T> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await op();
    } catch (e) {
      if (attempt >= RETRY_MS.length || !TRANSIENT.has(errorName(e))) throw e;
      await sleep(RETRY_MS[attempt]);
    }
  }
}

const fatalUtf8 = new TextDecoder('utf-8', { fatal: true });
const encoder = new TextEncoder();

function parseFact(bytes: Uint8Array): Fact | undefined {
  let v: unknown;
  try {
    v = JSON.parse(fatalUtf8.decode(bytes));
  } catch {
    return undefined;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return undefined;
  const f = v as Fact;
  if (typeof f.seq !== 'number' || typeof f.dev !== 'string' || typeof f.a !== 'string') return undefined;
  return f;
}

function parses(bytes: Uint8Array): boolean {
  try {
    JSON.parse(fatalUtf8.decode(bytes));
    return true;
  } catch {
    return false;
  }
}

// The facts of the bytes read from an offset, and how many bytes they
// consumed: the text is cut after its last newline; a last line without
// one counts only when it parses (another writer may be half way through).
export function readChunk(bytes: Uint8Array): { facts: Fact[]; consumed: number } {
  let end = bytes.lastIndexOf(LF) + 1;
  const tail = bytes.subarray(end);
  const facts: Fact[] = [];
  let start = 0;
  const take = (line: Uint8Array) => {
    if (!line.length) return;
    const f = parseFact(line);
    if (f) facts.push(f);
  };
  for (let i = 0; i < end; i++) {
    if (bytes[i] !== LF) continue;
    take(bytes.subarray(start, i));
    start = i + 1;
  }
  if (tail.length && parses(tail)) {
    take(tail);
    end = bytes.length;
  }
  return { facts, consumed: end };
}

async function readBytes(file: File | Blob, from = 0): Promise<Uint8Array> {
  return new Uint8Array(await (from ? file.slice(from) : file).arrayBuffer());
}

export class FolderBackend implements Backend {
  readonly deviceId: string;
  private config: { format: number; owner_device: string; [k: string]: Json };
  private offsets = new Map<string, number>();
  private lastSeq: number | undefined;
  private pending: Fact[] = [];
  private doubt = false;
  private chain: Promise<unknown> = Promise.resolve();
  private writeListeners = new Set<(facts: Fact[]) => void>();
  private readonly sleep: (ms: number) => Promise<void>;

  private constructor(
    readonly root: FileSystemDirectoryHandle,
    private readonly facts: FileSystemDirectoryHandle,
    private readonly blobs: FileSystemDirectoryHandle,
    private readonly meta: MetaStore,
    deviceId: string,
    config: FolderBackend['config'],
    sleep: (ms: number) => Promise<void>,
  ) {
    this.deviceId = deviceId;
    this.config = config;
    this.sleep = sleep;
  }

  static async open(root: FileSystemDirectoryHandle, options: FolderOptions): Promise<FolderBackend> {
    const sleep = options.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    const now = options.now ?? Date.now;
    let device = await options.meta.getMeta('device_id');
    if (typeof device !== 'string' || !device) {
      device = (options.newId ?? (() => crypto.randomUUID()))();
      await options.meta.setMeta('device_id', device);
    }
    // orvane.json is read before anything is made, so a folder refused is
    // left exactly as it was.
    const text = await readText(root, 'orvane.json', sleep);
    let config: FolderBackend['config'];
    if (text === undefined) {
      config = { format: 1, created_at: now(), owner_device: device };
    } else {
      config = checkConfig(text);
    }
    const facts = await retried(() => root.getDirectoryHandle('facts', { create: true }), sleep);
    const blobs = await retried(() => root.getDirectoryHandle('blobs', { create: true }), sleep);
    if (text === undefined) await writeFile(root, 'orvane.json', JSON.stringify(config) + '\n', sleep);
    return new FolderBackend(root, facts, blobs, options.meta, device, config, sleep);
  }

  // Reads and appends of facts run one after the other, never two at once.
  private serial<T>(op: () => Promise<T>): Promise<T> {
    const run = this.chain.then(op, op);
    this.chain = run.catch(() => undefined);
    return run;
  }

  private ownFile() {
    return `${this.deviceId}.jsonl`;
  }

  private async factFiles(): Promise<string[]> {
    const names: string[] = [];
    for await (const [name, handle] of entries(this.facts)) if (handle.kind === 'file' && FACTS_FILE.test(name)) names.push(name);
    return names.sort();
  }

  private async fileOf(name: string): Promise<File | undefined> {
    try {
      return await retried(async () => (await this.facts.getFileHandle(name)).getFile(), this.sleep);
    } catch (e) {
      if (errorName(e) === 'NotFoundError') return undefined;
      throw e;
    }
  }

  allFacts(): Promise<Fact[]> {
    return this.serial(async () => {
      const out: Fact[] = [];
      let top: number | undefined;
      for (const name of await this.factFiles()) {
        const file = await this.fileOf(name);
        if (!file) continue;
        const { facts, consumed } = readChunk(await readBytes(file));
        this.offsets.set(name, consumed);
        if (name === this.ownFile()) top = maxSeq(facts, this.deviceId);
        out.push(...facts);
      }
      this.lastSeq = top;
      return out;
    });
  }

  externalFacts(): Promise<Fact[]> {
    return this.serial(async () => {
      const out: Fact[] = [];
      for (const name of await this.factFiles()) {
        if (name === this.ownFile()) continue;
        const file = await this.fileOf(name);
        if (!file) continue;
        let offset = this.offsets.get(name) ?? 0;
        if (file.size < offset) offset = 0;  // rewritten by another program
        if (file.size === offset) continue;
        const { facts, consumed } = readChunk(await readBytes(file, offset));
        this.offsets.set(name, offset + consumed);
        out.push(...facts);
      }
      return out;
    });
  }

  appendFacts(facts: Fact[]): Promise<void> {
    for (const f of facts) {
      if (f.dev !== this.deviceId) {
        return Promise.reject(new FolderError('foreign_fact',
          `a fact of another device cannot be written here: only facts/${this.deviceId}.jsonl is written`));
      }
    }
    return this.serial(async () => {
      // Facts left by a failed append join these, each seq once: the store
      // wrapper also hands its failed facts back, and neither copy may be
      // written twice.
      const bySeq = new Map<number, Fact>();
      for (const f of [...this.pending, ...facts]) if (!bySeq.has(f.seq)) bySeq.set(f.seq, f);
      const all = [...bySeq.values()].sort((a, b) => a.seq - b.seq);
      this.pending = all;
      const written = await this.appendOwn(all, this.deviceId);
      this.pending = [];
      if (written.length) for (const l of this.writeListeners) l(written);
    });
  }

  // Appends the facts of one device above the highest seq its file holds,
  // as one write, after a newline when the file does not end with one.
  private async appendOwn(facts: Fact[], device: string): Promise<Fact[]> {
    const name = `${device}.jsonl`;
    const own = device === this.deviceId;
    let reread = !own || this.doubt || this.lastSeq === undefined;
    try {
      const out = await retried(async () => {
        const handle = await this.facts.getFileHandle(name, { create: true });
        const file = await handle.getFile();
        // The kept last seq serves the first attempt; after a failure the
        // file is read again, so a write that landed is not repeated.
        const top = reread ? maxSeq(readChunk(await readBytes(file)).facts, device) : this.lastSeq;
        reread = true;
        const fresh = facts.filter((f) => top === undefined || f.seq > top);
        if (!fresh.length) return [];
        let text = fresh.map((f) => JSON.stringify(f)).join('\n') + '\n';
        if (file.size && (await readBytes(file.slice(file.size - 1)))[0] !== LF) text = '\n' + text;
        const w = await handle.createWritable({ keepExistingData: true });
        try {
          await w.seek(file.size);
          await w.write(encoder.encode(text));
          await w.close();
        } catch (e) {
          await w.abort().catch(() => undefined);
          throw e;
        }
        const newTop = maxSeq(fresh, device);
        if (own && newTop !== undefined) this.lastSeq = Math.max(top ?? 0, newTop);
        return fresh;
      }, this.sleep);
      if (own) this.doubt = false;
      return out;
    } catch (e) {
      if (own) this.doubt = true;
      throw e;
    }
  }

  importFacts(facts: Fact[]): Promise<number> {
    for (const f of facts) {
      if (typeof f.dev !== 'string' || !DEVICE.test(f.dev) || !Number.isInteger(f.seq)) {
        return Promise.reject(new FolderError('bad_device',
          'a fact names a device that cannot be a file name, or has no seq: nothing was written'));
      }
    }
    return this.serial(async () => {
      const byDevice = new Map<string, Fact[]>();
      for (const f of facts) byDevice.set(f.dev, [...(byDevice.get(f.dev) ?? []), f]);
      let count = 0;
      for (const [device, list] of [...byDevice].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
        const file = await this.fileOf(`${device}.jsonl`);
        const present = new Set(file ? readChunk(await readBytes(file)).facts.map((f) => f.seq) : []);
        const kept: Fact[] = [];
        for (const f of list.sort((a, b) => a.seq - b.seq)) {
          if (present.has(f.seq)) continue;
          present.add(f.seq);
          kept.push(f);
        }
        if (!kept.length) continue;
        if (device === this.deviceId) this.lastSeq = undefined;
        count += (await this.appendOwn(kept, device)).length;
        if (device === this.deviceId) {
          const again = await this.fileOf(this.ownFile());
          this.lastSeq = again ? maxSeq(readChunk(await readBytes(again)).facts, device) : undefined;
        }
      }
      return count;
    });
  }

  onWrite(listener: (facts: Fact[]) => void): () => void {
    this.writeListeners.add(listener);
    return () => this.writeListeners.delete(listener);
  }

  async putBlob(hash: string, bytes: Uint8Array): Promise<void> {
    if (!HASH.test(hash)) throw new FolderError('bad_hash', 'a blob is addressed by a sha256 in lowercase hexadecimal');
    if ((await this.getBlob(hash)) !== undefined) return;
    await writeFile(this.blobs, hash, bytes, this.sleep);
  }

  async getBlob(hash: string): Promise<Uint8Array | undefined> {
    if (!HASH.test(hash)) return undefined;
    try {
      return await retried(async () => readBytes(await (await this.blobs.getFileHandle(hash)).getFile()), this.sleep);
    } catch (e) {
      if (errorName(e) === 'NotFoundError') return undefined;
      throw e;
    }
  }

  async allBlobs(): Promise<[string, Uint8Array][]> {
    const names: string[] = [];
    for await (const [name, handle] of entries(this.blobs)) if (handle.kind === 'file' && HASH.test(name)) names.push(name);
    const out: [string, Uint8Array][] = [];
    for (const name of names.sort()) {
      const bytes = await this.getBlob(name);
      if (bytes) out.push([name, bytes]);
    }
    return out;
  }

  getMeta(key: string) {
    return this.meta.getMeta(key);
  }
  setMeta(key: string, value: Json | undefined) {
    return this.meta.setMeta(key, value);
  }

  isQueueOwner(): boolean {
    return this.config.owner_device === this.deviceId;
  }

  // Reads orvane.json again first; a failed or ill-formed read keeps the
  // content known before.
  async ownsQueue(): Promise<boolean> {
    try {
      const text = await readText(this.root, 'orvane.json', this.sleep);
      if (text !== undefined) this.config = checkConfig(text);
    } catch {
      // keep the old content
    }
    return this.isQueueOwner();
  }

  async takeQueue(): Promise<void> {
    const config = { ...this.config, owner_device: this.deviceId };
    await writeFile(this.root, 'orvane.json', JSON.stringify(config) + '\n', this.sleep);
    this.config = config;
  }
}

function maxSeq(facts: Fact[], device: string): number | undefined {
  let top: number | undefined;
  for (const f of facts) if (f.dev === device && f.seq < SEQ_TOP && (top === undefined || f.seq > top)) top = f.seq;
  return top;
}

function checkConfig(text: string): FolderBackend['config'] {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    v = undefined;
  }
  const c = v as { format?: unknown; owner_device?: unknown } | undefined;
  if (!c || typeof c !== 'object' || typeof c.format !== 'number' || typeof c.owner_device !== 'string') {
    throw new FolderError('config_unreadable', 'orvane.json cannot be read: the folder is not touched');
  }
  if (c.format > 1) {
    throw new FolderError('unsupported_format', `orvane.json has format ${c.format}: this version of Orvane reads up to 1`);
  }
  return c as FolderBackend['config'];
}

// A file's text, or undefined when there is no such file.
export async function readText(dir: FileSystemDirectoryHandle, name: string,
                               sleep: (ms: number) => Promise<void>): Promise<string | undefined> {
  try {
    return await retried(async () => (await (await dir.getFileHandle(name)).getFile()).text(), sleep);
  } catch (e) {
    if (errorName(e) === 'NotFoundError') return undefined;
    throw e;
  }
}

// Writes a whole file through a writable stream, aborted when the write fails.
export async function writeFile(dir: FileSystemDirectoryHandle, name: string, data: string | Uint8Array,
                                sleep: (ms: number) => Promise<void>): Promise<void> {
  await retried(async () => {
    const handle = await dir.getFileHandle(name, { create: true });
    const w = await handle.createWritable();
    try {
      await w.write(typeof data === 'string' ? encoder.encode(data) : new Uint8Array(data));
      await w.close();
    } catch (e) {
      await w.abort().catch(() => undefined);
      throw e;
    }
  }, sleep);
}
