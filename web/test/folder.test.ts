// The folder backend on a real folder, written meanwhile by other programs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { copyLog, type Fact } from '../src/storage/backend';
import { FolderBackend, FolderError } from '../src/storage/folder';
import { asHandle, memoryMeta, NodeDirHandle } from './node_dir';

let dir: string;
const noWait = async () => {};
const fact = (dev: string, seq: number, v: unknown = seq): Fact =>
  ({ seq, dev, ts: 1700000000000 + seq, e: 'e1', a: 'title', v, by: '' });
const line = (f: Fact) => JSON.stringify(f) + '\n';
const own = () => fs.readFileSync(path.join(dir, 'facts', 'dev-a.jsonl'), 'utf8');

async function open(faults = {}) {
  const meta = memoryMeta();
  await meta.setMeta('device_id', 'dev-a');
  return FolderBackend.open(asHandle(new NodeDirHandle(dir, faults)), { meta, sleep: noWait });
}

beforeEach(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-folder-'));
});
afterEach(() => fs.rmSync(dir, { recursive: true, force: true }));

describe('folder backend', () => {
  it('makes its layout on a new folder', async () => {
    const b = await open();
    const config = JSON.parse(fs.readFileSync(path.join(dir, 'orvane.json'), 'utf8'));
    expect(config).toMatchObject({ format: 1, owner_device: 'dev-a' });
    expect(fs.readFileSync(path.join(dir, 'orvane.json'), 'utf8').endsWith('}\n')).toBe(true);
    expect(fs.existsSync(path.join(dir, 'blobs'))).toBe(true);
    expect(b.isQueueOwner()).toBe(true);
  });

  it('reads other writers through offsets: cut lines wait, shrunk files start again', async () => {
    const b = await open();
    expect(await b.allFacts()).toEqual([]);
    const other = path.join(dir, 'facts', 'dev-b.jsonl');
    // A slow writer: the line arrives in two pieces, as dd with a small
    // block size writes it.
    const whole = line(fact('dev-b', 1)) + line(fact('dev-b', 2));
    const cut = whole.length - 10;
    execFileSync('dd', [`of=${other}`, 'bs=7', 'status=none'], { input: whole.slice(0, cut) });
    expect((await b.externalFacts()).map((f) => f.seq)).toEqual([1]);
    fs.appendFileSync(other, whole.slice(cut));
    expect((await b.externalFacts()).map((f) => f.seq)).toEqual([2]);
    expect(await b.externalFacts()).toEqual([]);
    // A complete last line without its newline is read at once.
    fs.appendFileSync(other, JSON.stringify(fact('dev-b', 3)));
    expect((await b.externalFacts()).map((f) => f.seq)).toEqual([3]);
    // Rewritten shorter by another program: read from the start.
    fs.writeFileSync(other, line(fact('dev-b', 9)));
    expect((await b.externalFacts()).map((f) => f.seq)).toEqual([9]);
  });

  it('skips what is not a fact: broken JSON, non-UTF-8 bytes, records without seq, dev or a', async () => {
    const b = await open();
    const other = path.join(dir, 'facts', 'dev-b.jsonl');
    fs.writeFileSync(other, Buffer.concat([
      Buffer.from('not json\n{"seq":"1","dev":"dev-b","a":"x"}\n{"seq":1,"dev":"dev-b"}\n'),
      Buffer.from('{"seq":2,"dev":"dev-b","a":"t","v":"\xff"}\n', 'latin1'),
      Buffer.from(line(fact('dev-b', 3))),
    ]));
    fs.writeFileSync(path.join(dir, 'facts', '..jsonl.tmp'), line(fact('dev-c', 1)));
    expect((await b.allFacts()).map((f) => `${f.dev}:${f.seq}`)).toEqual(['dev-b:3']);
  });

  it('reads a huge line whole once it is complete, and leaves it while it is cut', async () => {
    const b = await open();
    await b.allFacts();
    const other = path.join(dir, 'facts', 'dev-b.jsonl');
    const big = line(fact('dev-b', 1, 'x'.repeat(4 << 20)));
    fs.writeFileSync(other, big.slice(0, big.length - 100));
    expect(await b.externalFacts()).toEqual([]);
    fs.appendFileSync(other, big.slice(big.length - 100) + line(fact('dev-b', 2)));
    const got = await b.externalFacts();
    expect(got.map((f) => [f.seq, String(f.v).length])).toEqual([[1, 4 << 20], [2, 1]]);
  });

  it('appends its own facts: newline first when missing, a failed append stored once with the next', async () => {
    fs.mkdirSync(path.join(dir, 'facts'));
    fs.writeFileSync(path.join(dir, 'facts', 'dev-a.jsonl'), JSON.stringify(fact('dev-a', 1)));
    let fail = 1;
    let closes = 0;
    const b = await open({
      beforeClose: (file: string) => {
        if (!file.endsWith('dev-a.jsonl')) return;
        closes++;
        if (fail-- > 0) throw new DOMException('disk full', 'QuotaExceededError');
      },
    });
    await b.allFacts();
    await expect(b.appendFacts([fact('dev-a', 2)])).rejects.toThrow('disk full');
    expect(own()).toBe(JSON.stringify(fact('dev-a', 1)));
    const written: Fact[][] = [];
    b.onWrite((fs) => written.push(fs));
    // The wrapper hands the failed fact back too: it is written once.
    await b.appendFacts([fact('dev-a', 2), fact('dev-a', 3)]);
    expect(own()).toBe(line(fact('dev-a', 1)) + line(fact('dev-a', 2)) + line(fact('dev-a', 3)));
    expect(closes).toBe(2);
    expect(written.map((w) => w.map((f) => f.seq))).toEqual([[2, 3]]);
    // Facts already stored are not written again.
    await b.appendFacts([fact('dev-a', 3)]);
    expect(own().split('\n').length).toBe(4);
  });

  it('retries transient errors and rereads the file before writing again', async () => {
    let fail = 2;
    const b = await open({
      beforeClose: (file: string) => {
        if (file.endsWith('dev-a.jsonl') && fail-- > 0) throw new DOMException('busy', 'NoModificationAllowedError');
      },
    });
    await b.allFacts();
    await b.appendFacts([fact('dev-a', 1)]);
    expect(own()).toBe(line(fact('dev-a', 1)));
  });

  it('keeps a seq of 2^52 or more out of the last seq', async () => {
    fs.mkdirSync(path.join(dir, 'facts'));
    fs.writeFileSync(path.join(dir, 'facts', 'dev-a.jsonl'), line(fact('dev-a', 5)) + line(fact('dev-a', 2 ** 52)));
    const b = await open();
    await b.allFacts();
    await b.appendFacts([fact('dev-a', 6)]);
    expect(own().trim().split('\n').map((l) => JSON.parse(l).seq)).toEqual([5, 2 ** 52, 6]);
  });

  it('refuses facts of another device', async () => {
    const b = await open();
    const e = await b.appendFacts([fact('dev-b', 1)]).catch((x) => x);
    expect(e).toBeInstanceOf(FolderError);
    expect(e.name).toBe('FolderError');
    expect(e.code).toBe('foreign_fact');
    expect(e.message).toBe('a fact of another device cannot be written here: only facts/dev-a.jsonl is written');
  });

  it.each([
    ['{"format":2,"created_at":1,"owner_device":"x"}\n', 'unsupported_format',
      'orvane.json has format 2: this version of Orvane reads up to 1'],
    ['{"format":1}\n', 'config_unreadable', 'orvane.json cannot be read: the folder is not touched'],
    ['{"format":', 'config_unreadable', 'orvane.json cannot be read: the folder is not touched'],
  ])('refuses orvane.json %s and touches nothing', async (text, code, message) => {
    fs.writeFileSync(path.join(dir, 'orvane.json'), text);
    const e = await open().catch((x) => x);
    expect([e.code, e.message]).toEqual([code, message]);
    expect(fs.readdirSync(dir)).toEqual(['orvane.json']);
    expect(fs.readFileSync(path.join(dir, 'orvane.json'), 'utf8')).toBe(text);
  });

  it('keeps blobs under well-formed hashes only', async () => {
    const b = await open();
    const hash = 'a'.repeat(64);
    await b.putBlob(hash, new Uint8Array([1, 2, 3]));
    await b.putBlob(hash, new Uint8Array([9]));
    expect([...(await b.getBlob(hash))!]).toEqual([1, 2, 3]);
    const e = await b.putBlob('../x', new Uint8Array([1])).catch((x) => x);
    expect([e.code, e.message]).toEqual(['bad_hash', 'a blob is addressed by a sha256 in lowercase hexadecimal']);
    expect(await b.getBlob('A'.repeat(64))).toBeUndefined();
    expect((await b.allBlobs()).map(([h]) => h)).toEqual([hash]);
  });

  it('imports facts of any device, refusing names that cannot be files, and copies a log once', async () => {
    const b = await open();
    await b.allFacts();
    const e = await b.importFacts([fact('dev-b', 1), fact('../x', 1)]).catch((x) => x);
    expect([e.code, e.message]).toEqual(['bad_device',
      'a fact names a device that cannot be a file name, or has no seq: nothing was written']);
    expect(fs.readdirSync(path.join(dir, 'facts'))).toEqual([]);
    expect(await b.importFacts([fact('dev-b', 2), fact('dev-b', 1), fact('dev-b', 1), fact('dev-a', 4)])).toBe(3);
    await b.appendFacts([fact('dev-a', 5)]);
    expect(own()).toBe(line(fact('dev-a', 4)) + line(fact('dev-a', 5)));

    const target = path.join(dir, 'copy');
    fs.mkdirSync(target);
    const meta = memoryMeta();
    await meta.setMeta('device_id', 'dev-t');
    const t = await FolderBackend.open(asHandle(new NodeDirHandle(target)), { meta, sleep: noWait });
    await b.putBlob('b'.repeat(64), new Uint8Array([7]));
    expect(await copyLog(b, t)).toEqual({ facts: 4, blobs: 1, devices: 2 });
    expect(await copyLog(b, t)).toEqual({ facts: 0, blobs: 0, devices: 0 });
  });

  it('follows the queue owner in orvane.json', async () => {
    const b = await open();
    const file = path.join(dir, 'orvane.json');
    const config = JSON.parse(fs.readFileSync(file, 'utf8'));
    fs.writeFileSync(file, JSON.stringify({ ...config, owner_device: 'dev-z' }) + '\n');
    expect(await b.ownsQueue()).toBe(false);
    fs.writeFileSync(file, 'broken');
    expect(await b.ownsQueue()).toBe(false);
    await b.takeQueue();
    expect(JSON.parse(fs.readFileSync(file, 'utf8'))).toEqual({ ...config, owner_device: 'dev-a' });
    expect(await b.ownsQueue()).toBe(true);
  });
});
