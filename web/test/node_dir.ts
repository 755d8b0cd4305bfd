// The browser's directory handles over real files: the folder backend's
// tests run on a real folder, which other programs (dd, the runner) write
// meanwhile. A write can be made to fail once, as a browser's may.
import fs from 'node:fs';
import path from 'node:path';

const notFound = (what: string) => new DOMException(`${what} was not found`, 'NotFoundError');

export interface Faults {
  // Called before a writable stream closes; throwing fails the write.
  beforeClose?: (file: string) => void;
}

class NodeWritable {
  private chunks: { at: number; bytes: Uint8Array }[] = [];
  private pos = 0;
  constructor(private readonly file: string, private readonly keep: boolean, private readonly faults: Faults) {}
  async seek(pos: number) {
    this.pos = pos;
  }
  async write(data: Uint8Array | string) {
    const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
    this.chunks.push({ at: this.pos, bytes });
    this.pos += bytes.length;
  }
  async close() {
    this.faults.beforeClose?.(this.file);
    // Written whole at close, as a browser swaps its temporary file in.
    const base = this.keep && fs.existsSync(this.file) ? fs.readFileSync(this.file) : Buffer.alloc(0);
    let size = base.length;
    for (const c of this.chunks) size = Math.max(size, c.at + c.bytes.length);
    const out = Buffer.alloc(size);
    base.copy(out);
    for (const c of this.chunks) Buffer.from(c.bytes).copy(out, c.at);
    const tmp = `${this.file}.crswap`;
    fs.writeFileSync(tmp, out);
    fs.renameSync(tmp, this.file);
  }
  async abort() {
    this.chunks = [];
  }
}

export class NodeFileHandle {
  readonly kind = 'file';
  constructor(readonly name: string, private readonly full: string, private readonly faults: Faults) {}
  async getFile(): Promise<File> {
    let bytes: Buffer;
    let stat: fs.Stats;
    try {
      bytes = fs.readFileSync(this.full);
      stat = fs.statSync(this.full);
    } catch {
      throw notFound(this.name);
    }
    return new File([new Uint8Array(bytes)], this.name, { lastModified: stat.mtimeMs });
  }
  async createWritable(options?: { keepExistingData?: boolean }) {
    return new NodeWritable(this.full, !!options?.keepExistingData, this.faults);
  }
}

export class NodeDirHandle {
  readonly kind = 'directory';
  readonly name: string;
  constructor(readonly full: string, readonly faults: Faults = {}) {
    this.name = path.basename(full);
  }
  private child(name: string) {
    if (!name || name === '.' || name === '..' || name.includes('/')) throw new TypeError(`bad name: ${name}`);
    return path.join(this.full, name);
  }
  async getDirectoryHandle(name: string, options?: { create?: boolean }) {
    const full = this.child(name);
    if (!fs.existsSync(full)) {
      if (!options?.create) throw notFound(name);
      fs.mkdirSync(full);
    }
    return new NodeDirHandle(full, this.faults);
  }
  async getFileHandle(name: string, options?: { create?: boolean }) {
    const full = this.child(name);
    if (!fs.existsSync(full)) {
      if (!options?.create) throw notFound(name);
      fs.writeFileSync(full, '');
    }
    return new NodeFileHandle(name, full, this.faults);
  }
  async removeEntry(name: string) {
    const full = this.child(name);
    if (!fs.existsSync(full)) throw notFound(name);
    fs.rmSync(full, { recursive: true });
  }
  async *entries(): AsyncGenerator<[string, NodeDirHandle | NodeFileHandle]> {
    for (const d of fs.readdirSync(this.full, { withFileTypes: true })) {
      const full = path.join(this.full, d.name);
      yield [d.name, d.isDirectory() ? new NodeDirHandle(full, this.faults) : new NodeFileHandle(d.name, full, this.faults)];
    }
  }
  async *values() {
    for await (const [, h] of this.entries()) yield h;
  }
  async *keys() {
    for await (const [n] of this.entries()) yield n;
  }
}

// A directory handle as the backend types it.
export const asHandle = (d: NodeDirHandle) => d as unknown as FileSystemDirectoryHandle;

export function memoryMeta() {
  const m = new Map<string, unknown>();
  return {
    map: m,
    async getMeta(key: string) {
      return m.get(key) as never;
    },
    async setMeta(key: string, value: unknown) {
      if (value === null || value === undefined) m.delete(key);
      else m.set(key, value);
    },
  };
}
