// The desktop's commands as the log's storage: inside the desktop window,
// on the data folder the runner shares. Each operation is one command.
import { base64ToBytes, bytesToBase64 } from '../http';
import type { Backend, Fact, Json } from './backend';

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export class DesktopBackend implements Backend {
  constructor(private readonly invoke: Invoke) {}

  static open(invoke: Invoke | undefined): DesktopBackend {
    if (!invoke) throw new Error('not inside the desktop app');
    return new DesktopBackend(invoke);
  }

  async allFacts() {
    return (await this.invoke('facts_load')) as Fact[];
  }
  async readFacts() {
    return (await this.invoke('facts_read')) as Fact[];
  }
  async externalFacts() {
    return (await this.invoke('facts_new')) as Fact[];
  }
  async appendFacts(facts: Fact[]) {
    if (facts.length) await this.invoke('facts_append', { facts });
  }
  async removeFacts(facts: Fact[]) {
    return facts.length ? ((await this.invoke('facts_remove', { facts })) as number) : 0;
  }
  async putBlob(hash: string, bytes: Uint8Array) {
    await this.invoke('blob_put', { hash, base64: bytesToBase64(bytes) });
  }
  async getBlob(hash: string) {
    const b = await this.invoke('blob_get', { hash });
    return typeof b === 'string' ? base64ToBytes(b) : undefined;
  }
  async allBlobs() {
    const out: [string, Uint8Array][] = [];
    for (const hash of (await this.invoke('blob_list')) as string[]) {
      const bytes = await this.getBlob(hash);
      if (bytes) out.push([hash, bytes]);
    }
    return out;
  }
  async putArchiveCopy(path: string, content: string) {
    await this.invoke('archive_copy_put', { path, content });
  }
  async getArchiveCopies(paths: string[]) {
    return paths.length ? ((await this.invoke('archive_copies_get', { paths })) as [string, string][]) : [];
  }
  async getMeta(key: string) {
    const v = await this.invoke('meta_get', { key });
    return v === null ? undefined : (v as Json);
  }
  async setMeta(key: string, value: Json | undefined) {
    await this.invoke('meta_set', { key, value: value ?? null });
  }
}
