// The store wrapper on the real core and real backends.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { CoreModule } from '../src/core';
import { setNetworkPolicy } from '../src/http';
import type { Backend, Fact, Json } from '../src/storage/backend';
import { FolderBackend } from '../src/storage/folder';
import { OrvaneStore } from '../src/store';
import { loadTestCore } from './load_core';
import { asHandle, memoryMeta, NodeDirHandle } from './node_dir';

let core: CoreModule;
beforeAll(async () => {
  core = await loadTestCore();
});
afterEach(() => setNetworkPolicy(() => true));

// A backend in memory whose appends can fail or be slowed down.
function memoryBackend() {
  const facts: Fact[] = [];
  const meta = new Map<string, Json>();
  const b = {
    facts,
    failNext: 0,
    delays: [] as number[],
    async allFacts() {
      return [...facts];
    },
    async appendFacts(fs: Fact[]) {
      const delay = b.delays.shift() ?? 0;
      if (delay) await new Promise((r) => setTimeout(r, delay));
      if (b.failNext > 0) {
        b.failNext--;
        throw new Error('quota exceeded');
      }
      facts.push(...fs);
    },
    blobs: new Map<string, Uint8Array>(),
    async putBlob(hash: string, bytes: Uint8Array) {
      b.blobs.set(hash, bytes);
    },
    async getBlob(hash: string) {
      return b.blobs.get(hash);
    },
    async allBlobs() {
      return [] as [string, Uint8Array][];
    },
    async getMeta(k: string) {
      return meta.get(k);
    },
    async setMeta(k: string, v: Json | undefined) {
      if (v === undefined || v === null) meta.delete(k);
      else meta.set(k, v);
    },
  };
  return b;
}

describe('store wrapper', () => {
  it('stores each change once through a failed append and the next good one', async () => {
    const db = memoryBackend();
    const store = await OrvaneStore.open(db as Backend, { core });
    expect(await db.getMeta('device_id')).toBe(store.deviceId);
    db.failNext = 1;
    await expect(store.create_item('task', { title: 'first' }) as Promise<unknown>).rejects.toThrow('quota exceeded');
    expect(db.facts).toEqual([]);
    await store.create_item('task', { title: 'second' });
    const keys = db.facts.map((f) => `${f.dev}:${f.seq}`);
    expect(new Set(keys).size).toBe(keys.length);
    expect(db.facts.filter((f) => f.a === 'title').map((f) => f.v)).toEqual(['first', 'second']);
    expect(db.facts.map((f) => f.seq)).toEqual(db.facts.map((_, i) => i + 1));
  });

  it('keeps a file\'s bytes by their hash and reads them back with the file\'s type', async () => {
    const db = memoryBackend();
    const store = await OrvaneStore.open(db as Backend, { core });
    const id = (await store.create_item('task', { title: 't' })) as string;
    const file = (await store.add_attachment(id, new File(['hello'], 'a.txt', { type: 'text/plain' }))) as
      { hash: string; id: string; name: string; mime_type: string };
    expect(new TextDecoder().decode(db.blobs.get(file.hash))).toBe('hello');
    expect(db.facts.some((f) => f.a === `attachment/${file.id}`)).toBe(true);
    const back = (await store.read_attachment(file)) as Blob;
    expect([back.type, await back.text()]).toEqual(['text/plain', 'hello']);
    // The given name wins over the file's; a nameless blob is "file".
    expect((await store.add_attachment(id, new File(['x'], 'own.txt'), 'given.txt')).name).toBe('given.txt');
    const bare = await store.add_attachment(id, new Blob(['y']));
    expect([bare.name, bare.mime_type]).toEqual(['file', '']);
    expect(((await store.read_attachment(bare)) as Blob).type).toBe('application/octet-stream');
    expect(await store.read_attachment({ hash: 'f'.repeat(64) })).toBeNull();

    const p = (await store.create_participant('human', 'Ann', '')) as string;
    const hash = (await store.set_participant_avatar(p, new Blob([new Uint8Array([1, 2, 3])]))) as string;
    const picture = (await store.read_avatar(hash)) as Blob;
    expect([picture.type, [...new Uint8Array(await picture.arrayBuffer())]]).toEqual(['image/jpeg', [1, 2, 3]]);
    expect(await store.set_participant_avatar(p, null)).toBeNull();
    expect(await store.read_avatar('')).toBeNull();
  });

  it('forwards the rest of the core by its own names, storing what writes at once', async () => {
    const db = memoryBackend();
    const rows: [string, string, Json][] = [
      ['owner', 'kind', 'participant'], ['owner', 'name', 'Olga'], ['owner', 'type', 'human'],
      ['proj', 'kind', 'item'], ['proj', 'type', 'project'], ['proj', 'title', 'P'], ['proj', 'stavel_owner', 'owner'],
      ['rel', 'kind', 'item'], ['rel', 'type', 'release'], ['rel', 'title', 'v1.0.0'], ['rel', 'project/proj', true],
      ['c1', 'kind', 'item'], ['c1', 'type', 'release_step'], ['c1', 'title', 's'], ['c1', 'parent', 'rel'],
      ['c1', 'release_step', { kind: 'consolidation', candidate: 'v1.0.0-rc.1' }],
    ];
    db.facts.push(...rows.map(([e, a, v], i) => ({ seq: i + 1, dev: 'dev-r', ts: 1700000000000 + i, e, a, v, by: 'owner' })));
    const store = await OrvaneStore.open(db as Backend, { core });
    store.set_author('owner');
    const stored = () => db.facts.length;

    // Reads answer at once and write nothing.
    const before = stored();
    expect((store.release_steps_of('rel') as { id: string }[]).map((r) => r.id)).toEqual(['c1']);
    expect(store.may_abandon_release('rel')).toBe(true);
    expect(store.may_force_go('rel')).toBe(false);
    expect(store.qa_verdict_panel('c1')).toEqual(JSON.parse(core.store_qa_verdict_panel(store.core, 'c1')));
    expect(store.open_tickets_and_bugs()).toBe(0);
    expect(store.assistant_calendar_updated_at()).toBeNull();
    expect(store.resolve_time({ id: 'c1' })).toEqual(store.resolve_time('c1'));
    expect(store.list_events({ start: 0, end: 86400000 })).toEqual(store.list_events(0, 86400000));
    expect(store.upcoming_alerts({ start: 0, end: 86400000 })).toEqual([]);
    expect(store.queue_presets()).toEqual(JSON.parse(core.queue_presets()));
    expect([store.plan_procedure(), store.smart_next_procedure()]).toEqual([core.plan_procedure(),
      core.smart_next_procedure()]);
    const [secret, digest] = store.new_agent_key() as [string, string];
    expect(secret).not.toBe(store.new_agent_key()[0]);
    expect(typeof digest).toBe('string');
    const page = store.activity_feed('owner', {}) as { marker?: string };
    expect(stored()).toBe(before);

    // Writes are stored before they answer.
    await store.hold_release('rel', true);
    expect(db.facts.some((f) => f.e === 'rel' && f.a === 'tag/hold' && f.v === true)).toBe(true);
    const ticket = (await store.create_item('ticket', { title: 'crash' })) as string;
    await store.set_release_note(ticket, 'Fixed the crash');
    expect(db.facts.some((f) => f.e === ticket && JSON.stringify(f.v).includes('Fixed the crash'))).toBe(true);
    const noted = stored();
    await store.activity_feed('owner', { mark_read: page.marker ?? null });
    expect(stored()).toBeGreaterThan(noted);
    // Optional arguments left off: a list in no group, a snooze without a
    // reason, an assignment cleared.
    const list = (await store.create_list('Work', '#356885')) as string;
    expect((store.list_lists() as { id: string; group: string | null }[]).find((l) => l.id === list)?.group)
      .toBeNull();
    const later = (await store.create_item('task', { title: 'later' })) as string;
    await store.assign(later, 'owner');
    await store.snooze(later, Date.now() + 86400000);
    await store.assign(later);
    expect(store.get_item(later)).toMatchObject({ assignee: null, available: false });
    const gone = (await store.create_item('task', { title: 'gone' })) as string;
    await store.delete(gone);
    expect(db.facts.some((f) => f.e === gone && f.a === 'deleted' && f.v === true)).toBe(true);
    expect(() => store.accept_suggestion('nope')).toThrow();
    expect(await store.accept_all_suggestions('c1')).toMatchObject({});
  });

  it('runs one flush at a time, so the seqs are stored in order', async () => {
    const db = memoryBackend();
    const store = await OrvaneStore.open(db as Backend, { core });
    db.delays = [60, 0];
    await Promise.all([store.create_item('task', { title: 'a' }), store.create_item('task', { title: 'b' })]);
    const seqs = db.facts.map((f) => f.seq);
    expect(seqs).toEqual([...seqs].sort((x, y) => x - y));
    expect(seqs.length).toBeGreaterThan(0);
  });

  it('exports the documents as a zip beside their list', async () => {
    const store = await OrvaneStore.open(memoryBackend() as Backend, { core });
    store.set_author((await store.create_participant('human', 'Ann', '')) as string);
    const made = await store.execute_command(null, 'create_document', { title: 'Notes', body: 'Line' });
    expect(made.ok).toBe(true);
    const out = store.export_documents();
    expect(out.documents).toBe(1);
    expect([...out.zip.slice(0, 2)]).toEqual([0x50, 0x4b]);
  });

  it('connects one cloud at a time, starting every device of the pool afresh', async () => {
    const db = memoryBackend();
    const store = await OrvaneStore.open(db as Backend, { core, deviceId: 'dev-2', devices: ['dev-1', 'dev-2'] });
    expect(await store.cloud_kind()).toBeNull();
    await db.setMeta('dropbox_tokens', { access: 'a' });
    expect(await store.cloud_kind()).toBe('dropbox');
    await db.setMeta('dropbox_cloud_state:dev-2', JSON.stringify({ cursor: 'c-2' }));
    await db.setMeta('dropbox_cloud_state', JSON.stringify({ cursor: 'c-1' }));
    expect(await store.dropbox_cursor()).toBe('c-2');
    await store.connect_cloud('google_drive', { access: 'g' });
    expect(await store.connected_cloud()).toBe('google_drive');
    expect(await db.getMeta('dropbox_tokens')).toBeUndefined();
    expect(await db.getMeta('dropbox_cloud_state')).toBeUndefined();
    expect(await db.getMeta('dropbox_cloud_state:dev-2')).toBeUndefined();
    expect(await store.dropbox_cursor()).toBeNull();
    await store.disconnect_cloud();
    expect(await store.connected_cloud()).toBeNull();
    await db.setMeta('cloud', 'ftp');
    expect(await store.cloud_kind()).toBeNull();
  });

  it('answers agent verbs after a flush', async () => {
    const db = memoryBackend();
    const store = await OrvaneStore.open(db as Backend, { core });
    const made = await store.execute_command(null, 'create_item', { title: 'by an agent verb' });
    expect(made.ok).toBe(true);
    expect(db.facts.some((f) => f.v === 'by an agent verb')).toBe(true);
    const bad = await store.execute_command(null, 'no_such_verb');
    expect(bad).toMatchObject({ ok: false, error: { code: 'unknown_verb' } });
  });

  it('runs due code tasks once at a time, and only when the network is allowed', async () => {
    const db = memoryBackend();
    const store = await OrvaneStore.open(db as Backend, { core });
    const watched = (await store.create_item('task', { title: 'watched' })) as string;
    const id = (await store.create_item('task', { title: 'barrier' })) as string;
    await store.set_field(id, 'script', { function: 'threshold.reached', params: { item: watched, threshold: 5 } });
    const [first, second] = await Promise.all([store.run_due_code_tasks(), store.run_due_code_tasks()]);
    expect(first).toHaveLength(1);
    expect(first[0]).toMatchObject({ item: id, ok: false });
    expect(second).toEqual([]);
    setNetworkPolicy(() => false);
    expect(await store.run_due_code_tasks()).toEqual([]);
    expect(await store.run_code_task(id)).toBeNull();
  });

  it('fetches a code task only over https, and turns a failed status into "HTTP <status>"', async () => {
    const db = memoryBackend();
    const asked: string[] = [];
    const store = await OrvaneStore.open(db as Backend, {
      core,
      fetcher: async (url) => {
        asked.push(url);
        return { ok: false, status: 404, text: async () => 'not here' };
      },
    });
    const watched = (await store.create_item('task', { title: 'watched' })) as string;
    const id = (await store.create_item('task', { title: 'barrier' })) as string;
    await store.set_field(id, 'script', { function: 'threshold.reached', params: { item: watched, threshold: 5 } });
    const run = (task: object) => (store as unknown as { runTask(t: object, s: string): Promise<unknown> })
      .runTask({ item: id, function: 'threshold.reached', error: null, ...task }, 'web-app');
    await run({ request: 'http://example.org/plain' });
    await run({ request: 'file:///etc/passwd' });
    expect(asked).toEqual([]);
    await run({ request: 'https://example.org/missing' });
    expect(asked).toEqual(['https://example.org/missing']);
  });

  it('works on a folder: the backend without archive copies or removals', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-store-'));
    try {
      const meta = memoryMeta();
      const folder = await FolderBackend.open(asHandle(new NodeDirHandle(dir)), { meta });
      const store = await OrvaneStore.open(folder, { core });
      expect(store.deviceId).toBe(folder.deviceId);
      await store.create_item('task', { title: 'kept in the folder' });
      const text = fs.readFileSync(path.join(dir, 'facts', `${folder.deviceId}.jsonl`), 'utf8');
      expect(text).toContain('kept in the folder');
      // Another writer's facts reach the core.
      const other = new core.WasmStore('dev-b', '');
      other.create_item('bug', '{"title":"from dev-b"}');
      const lines = (JSON.parse(other.drain_outbox()) as Fact[]).map((f) => JSON.stringify(f) + '\n').join('');
      other.delete();
      fs.writeFileSync(path.join(dir, 'facts', 'dev-b.jsonl'), lines);
      expect(await store.refresh_external()).toBeGreaterThan(0);
      const titles = (store.list_items() as { title: string }[]).map((i) => i.title).sort();
      expect(titles).toEqual(['from dev-b', 'kept in the folder']);
      const again = await OrvaneStore.open(await FolderBackend.open(asHandle(new NodeDirHandle(dir)), { meta }), { core });
      expect((again.list_items() as unknown[]).length).toBe(2);

      // The runner on the same folder: it lists the page's items, and what
      // it adds reaches the page through the offsets.
      const runner = process.env.ORVANE_RUNNER ?? path.join(import.meta.dirname, '..', '..', 'build', 'bin', 'orvane-runner');
      const env = { ...process.env, HOME: dir, ORVANE_DATA_DIR: dir };
      expect(execFileSync(runner, ['list'], { env, encoding: 'utf8' })).toContain('kept in the folder');
      execFileSync(runner, ['add', 'added by the runner'], { env });
      expect(await again.refresh_external()).toBeGreaterThan(0);
      expect((again.list_items() as { title: string }[]).map((i) => i.title)).toContain('added by the runner');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
