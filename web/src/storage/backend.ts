// The storage interface the store wrapper keeps the log through. Optional
// operations are missing from some backends; the wrapper checks for them.

export interface Fact {
  seq: number;
  dev: string;
  ts: number;
  e: string;
  a: string;
  v: unknown;
  by: string;
  [member: string]: unknown;
}

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface Backend {
  allFacts(): Promise<Fact[]>;
  readFacts?(): Promise<Fact[]>;
  externalFacts?(): Promise<Fact[]>;
  onExternal?(listener: () => void): void;
  appendFacts(facts: Fact[]): Promise<void>;
  removeFacts?(facts: Fact[]): Promise<number>;
  importFacts?(facts: Fact[]): Promise<number>;
  putBlob(hash: string, bytes: Uint8Array): Promise<void>;
  getBlob(hash: string): Promise<Uint8Array | undefined>;
  allBlobs(): Promise<[string, Uint8Array][]>;
  putArchiveCopy?(path: string, content: string): Promise<void>;
  getArchiveCopies?(paths: string[]): Promise<[string, string][]>;
  getMeta(key: string): Promise<Json | undefined>;
  setMeta(key: string, value: Json | undefined): Promise<void>;
}

// Copies a log from one backend into another: the facts the target lacks
// (each (device, seq) once) and the blobs it lacks.
export async function copyLog(source: Backend, target: Backend): Promise<{ facts: number; blobs: number; devices: number }> {
  const [facts, blobs, present] = await Promise.all([source.allFacts(), source.allBlobs(), target.allFacts()]);
  const seen = new Set(present.map((f) => `${f.dev}\n${f.seq}`));
  const kept: Fact[] = [];
  for (const f of facts) {
    const key = `${f.dev}\n${f.seq}`;
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(f);
  }
  let written = 0;
  for (const [hash, bytes] of blobs) {
    if ((await target.getBlob(hash)) !== undefined) continue;
    await target.putBlob(hash, bytes);
    written++;
  }
  let count = kept.length;
  if (kept.length) {
    if (target.importFacts) count = await target.importFacts(kept);
    else await target.appendFacts(kept);
  }
  return { facts: count, blobs: written, devices: new Set(kept.map((f) => f.dev)).size };
}
