// Folder mode on a real folder: the command queue, the view files and the
// instruction file, with the real core.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useCore, type CoreModule } from '../src/core';
import { CommandQueue, MAX_COMMAND_BYTES, openFolder, step, ViewWriter } from '../src/folder_mode';
import type { Json } from '../src/storage/backend';
import { FolderBackend } from '../src/storage/folder';
import { tabLocks } from '../src/storage/idb';
import { OrvaneStore } from '../src/store';
import { loadTestCore } from './load_core';
import { asHandle, memoryMeta, NodeDirHandle } from './node_dir';

let core: CoreModule;
let dir: string;
let meta: ReturnType<typeof memoryMeta>;
beforeAll(async () => {
  core = await loadTestCore();
  useCore(core);
});
beforeEach(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-queue-'));
  meta = memoryMeta();
});
afterEach(() => fs.rmSync(dir, { recursive: true, force: true }));

const write = (name: string, body: unknown, ageMs = 5000) => {
  const file = path.join(dir, 'queue', name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, typeof body === 'string' ? body : JSON.stringify(body));
  const t = new Date(Date.now() - ageMs);
  fs.utimesSync(file, t, t);
};
const result = (id: string) => {
  const file = path.join(dir, 'results', `${id}.json`);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : undefined;
};
const queued = () => fs.readdirSync(path.join(dir, 'queue')).sort();

async function setUp(later = 0) {
  const folder = await FolderBackend.open(asHandle(new NodeDirHandle(dir)), { meta });
  const store = await OrvaneStore.open(folder, { core });
  const queue = new CommandQueue(store, folder, store.tool_definitions() as never, { now: () => Date.now() + later });
  return { folder, store, queue };
}

describe('command queue', () => {
  it('runs a command as its writer, answers in results/ and deletes the command after', async () => {
    const { store, queue } = await setUp();
    write('a1.json', { id: 'a1', session: 's1', as: 'self', verb: 'create_item', args: { title: 'hello' } });
    expect(await queue.pass()).toBe(1);
    const r = result('a1');
    expect(r).toMatchObject({ id: 'a1', ok: true });
    expect(typeof r.at).toBe('number');
    expect(fs.readFileSync(path.join(dir, 'results', 'a1.json'), 'utf8').split('\n')).toHaveLength(2);
    expect(queued()).toEqual([]);
    const item = (store.list_items() as { title: string; id: string }[]).find((i) => i.title === 'hello');
    expect(item).toBeDefined();
    // Its facts name the queue's agent, never the page's person.
    const text = fs.readFileSync(path.join(dir, 'facts', `${store.deviceId}.jsonl`), 'utf8');
    const title = text.trim().split('\n').map((l) => JSON.parse(l)).find((f) => f.a === 'title' && f.v === 'hello');
    expect(title.by).not.toBe('');
    expect(title.by).not.toMatch(/^access_point:/);
  });

  it.each([
    ['a2.json', { id: 'zz', session: 's1', as: 'self', verb: 'list_items' }, 'bad_command',
      '`id` (zz) must match the file name (a2.json)'],
    ['a3.json', { id: 'a3', session: 's1', as: 'self', verb: 'set_folder_access', args: {} }, 'refused_verb',
      'set_folder_access is not available in folder mode'],
    ['a4.json', { id: 'a4', session: 's1', as: 'self', verb: 'declare_identity' }, 'refused_verb',
      "declare_identity is the MCP's: in folder mode each command names its writer in `as`"],
    ['a5.json', { id: 'a5', session: 's1', as: 'self', verb: 'no_such_tool' }, 'unknown_verb', 'unknown verb: no_such_tool'],
    ['a6.json', [1, 2], 'bad_command', 'the command must be a JSON object'],
    ['a7.json', { id: 'a7', session: 'bad session', as: 'self', verb: 'list_items' }, 'bad_command',
      '`session` must be 1 to 64 characters among A-Z a-z 0-9 - _ .'],
    ['a8.json', { id: 'a8', session: 's', as: '  ', verb: 'list_items' }, 'bad_command',
      '`as` is required: the agent of the roster who writes (its id or exact name in orvane-view.md\'s participants), ' +
      'or "self"; if you do not know who you embody, ask the user'],
    ['a9.json', { id: 'a9', session: 's', as: 'self', verb: 'list_items', args: [] }, 'bad_command',
      '`args` must be a JSON object'],
  ])('refuses %s', async (name, body, code, message) => {
    const { queue } = await setUp();
    write(name, body);
    await queue.pass();
    expect(result(name.replace('.json', ''))).toMatchObject({ ok: false, error: { code, message } });
    expect(queued()).toEqual([]);
  });

  it('leaves a file changed under a second ago, and broken JSON for 30 seconds', async () => {
    const { queue } = await setUp();
    write('b1.json', '{"id": "b1", "sess', 5000);
    write('b2.json', { id: 'b2', session: 's', as: 'self', verb: 'list_items' }, 0);
    write('b3.json.tmp', { id: 'b3', session: 's', as: 'self', verb: 'list_items' });
    expect(await queue.pass()).toBe(0);
    expect(queued()).toEqual(['b1.json', 'b2.json', 'b3.json.tmp']);
    const later = (await setUp(31000)).queue;
    await later.pass();
    expect(result('b1')).toMatchObject({ ok: false, error: { code: 'bad_command', message: 'the file is not valid JSON' } });
    expect(result('b2')).toMatchObject({ ok: true });
    expect(queued()).toEqual(['b3.json.tmp']);
  });

  it('deletes a command whose result exists without running it, and refuses a huge file unread', async () => {
    const { store, queue } = await setUp();
    fs.mkdirSync(path.join(dir, 'results'));
    fs.writeFileSync(path.join(dir, 'results', 'c1.json'), '{"id":"c1","ok":true,"at":1,"result":null}\n');
    write('c1.json', { id: 'c1', session: 's', as: 'self', verb: 'create_item', args: { title: 'twice' } });
    write('c2.json', ' '.repeat(MAX_COMMAND_BYTES + 10));
    await queue.pass();
    expect(queued()).toEqual([]);
    expect((store.list_items() as { title: string }[]).some((i) => i.title === 'twice')).toBe(false);
    expect(result('c2').error.code).toBe('bad_command');
  });

  it('runs commands in the order of their change times', async () => {
    const { store, queue } = await setUp();
    write('z-first.json', { id: 'z-first', session: 's', as: 'self', verb: 'create_item', args: { title: 'one' } }, 9000);
    // The writer is named with blanks around it: they are trimmed.
    write('a-second.json', { id: 'a-second', session: 's', as: ' self ', verb: 'create_item', args: { title: 'two' } },
      8000);
    expect(await queue.pass()).toBe(2);
    const created = (store.list_items() as { title: string; created_at: number; id: string }[])
      .filter((i) => ['one', 'two'].includes(i.title)).sort((a, b) => (a.id < b.id ? -1 : 1)).map((i) => i.title);
    expect(created).toEqual(['one', 'two']);
    expect(result('a-second')).toMatchObject({ ok: true });
  });
});

describe('queue state', () => {
  it('keeps a session\'s state from one command to the next, and drops one unused for 30 days', async () => {
    const { store, queue } = await setUp();
    write('n1.json', { id: 'n1', session: 's1', as: 'self', verb: 'name_session', args: { name: 'Sorter' } });
    await queue.pass();
    expect(result('n1')).toMatchObject({ ok: true, result: { session: 'Sorter' } });
    const sessions = (await store.db.getMeta('queue_sessions')) as Record<string, { state: { id: string };
      last_used: number }>;
    expect(sessions.s1.state.id).toBe('s1');
    expect(Math.abs(sessions.s1.last_used - Date.now())).toBeLessThan(60000);
    await store.db.setMeta('queue_sessions', { ...sessions,
      old: { state: { id: 'old', name: null, held_locks: [] }, last_used: Date.now() - 31 * 86400000 } } as Json);
    write('n2.json', { id: 'n2', session: 's2', as: 'self', verb: 'list_items' });
    await queue.pass();
    expect(Object.keys((await store.db.getMeta('queue_sessions')) as object).sort()).toEqual(['s1', 's2']);
  });

  it('keeps an answer it could not write, and writes it before the command goes', async () => {
    let refuse = true;
    const faults = { beforeClose: (file: string) => {
      if (refuse && file.includes(`${path.sep}results${path.sep}`)) throw new DOMException('disk full', 'QuotaExceededError');
    } };
    const folder = await FolderBackend.open(asHandle(new NodeDirHandle(dir, faults)), { meta });
    const store = await OrvaneStore.open(folder, { core });
    const queue = new CommandQueue(store, folder, store.tool_definitions() as never);
    write('w1.json', { id: 'w1', session: 's', as: 'self', verb: 'create_item', args: { title: 'once' } });
    await queue.pass();
    expect([result('w1'), queued()]).toEqual([undefined, ['w1.json']]);
    refuse = false;
    await queue.pass();
    expect(result('w1')).toMatchObject({ ok: true });
    expect(queued()).toEqual([]);
    expect((store.list_items() as { title: string }[]).filter((i) => i.title === 'once')).toHaveLength(1);
    // An empty result file left by a page that closed meanwhile is no answer.
    fs.writeFileSync(path.join(dir, 'results', 'w2.json'), '');
    write('w2.json', { id: 'w2', session: 's', as: 'self', verb: 'list_items' });
    await queue.pass();
    expect(result('w2')).toMatchObject({ ok: true });
  });

  it('deletes results older than seven days, at most once every ten minutes', async () => {
    let now = Date.now();
    const folder = await FolderBackend.open(asHandle(new NodeDirHandle(dir)), { meta });
    const store = await OrvaneStore.open(folder, { core });
    const queue = new CommandQueue(store, folder, store.tool_definitions() as never, { now: () => now });
    const old = (name: string) => {
      fs.mkdirSync(path.join(dir, 'results'), { recursive: true });
      const file = path.join(dir, 'results', name);
      fs.writeFileSync(file, '{}\n');
      const t = new Date(now - 8 * 86400000);
      fs.utimesSync(file, t, t);
      return file;
    };
    const first = old('r1.json');
    const recent = path.join(dir, 'results', 'r2.json');
    fs.writeFileSync(recent, '{}\n');
    await queue.pass();
    expect([fs.existsSync(first), fs.existsSync(recent)]).toEqual([false, true]);
    const second = old('r3.json');
    now += 5 * 60000;
    await queue.pass();
    expect(fs.existsSync(second)).toBe(true);
    now += 6 * 60000;
    await queue.pass();
    expect(fs.existsSync(second)).toBe(false);
  });
});

describe('start-up steps', () => {
  it('fails a step that does not answer in time, and drops its late answer', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    let late: string | undefined;
    const slow = new Promise<string>((r) => setTimeout(() => r('lock granted'), 80));
    const e = await step('lock', slow, 20, (v) => { late = v; }).catch((x) => x);
    expect([e.name, e.message]).toEqual(['StepTimeout', 'folder startup: step "lock" did not answer within 20 ms']);
    await new Promise((r) => setTimeout(r, 120));
    expect(late).toBe('lock granted');
    expect(warn.mock.calls.map((c) => String(c[0]))).toEqual([
      'Orvane folder startup: step "lock" did not answer within 20 ms; showing the « reopen the folder » screen',
      expect.stringMatching(/^Orvane folder startup: step "lock" answered after \d+ ms, too late: ignored$/),
    ]);
    warn.mockRestore();
  });
});

describe('queue ownership', () => {
  it('runs the queue only on the owner, and follows a device that takes it', async () => {
    const first = await setUp();
    const otherMeta = memoryMeta();
    const folder = await FolderBackend.open(asHandle(new NodeDirHandle(dir)), { meta: otherMeta });
    const store = await OrvaneStore.open(folder, { core });
    const second = new CommandQueue(store, folder, store.tool_definitions() as never);
    write('d1.json', { id: 'd1', session: 's', as: 'self', verb: 'list_items' });
    expect(await second.pass()).toBe(0);
    expect(queued()).toEqual(['d1.json']);
    await folder.takeQueue();
    expect(await first.queue.pass()).toBe(0);
    expect(await second.pass()).toBe(1);
    expect(result('d1')).toMatchObject({ ok: true });
  });
});

describe('folder opening', () => {
  it('writes AGENTS.md and the view, and leaves an unchanged view alone', async () => {
    const open = await openFolder(asHandle(new NodeDirHandle(dir)), tabLocks(undefined), memoryMeta());
    expect(open).toBeDefined();
    try {
      const agents = fs.readFileSync(path.join(dir, 'AGENTS.md'), 'utf8');
      expect(agents.startsWith('# Orvane: how to work with this folder\n')).toBe(true);
      expect(agents).toContain('### `create_item`');
      expect(agents).not.toContain('### `set_folder_access`');
      // The procedures are the core's own, word for word.
      expect(fs.readFileSync(path.join(dir, 'smartnext.md'), 'utf8')).toBe(open!.store.procedures().smartNext);
      expect(fs.readFileSync(path.join(dir, 'plans.md'), 'utf8')).toMatch(/^# Plans: keeping the thread of a long plan in Orvane\n/);
      await open!.store.create_item('task', { title: 'hello' });
      const dated = (await open!.store.create_item('task', { title: 'dated' })) as string;
      const start = new Date(2027, 2, 1).getTime();
      const set = await open!.store.execute_command(null, 'update_item', { id: dated,
        due: { type: 'fixed', start, end: start + 86400000 } });
      expect(set.ok).toBe(true);
      const bot = (await open!.store.create_participant('agent', 'Bot', '')) as string;
      const botsOwn = (await open!.store.create_item('task', { title: 'for the bot' })) as string;
      await open!.store.assign(botsOwn, bot);
      const anyAgent = (await open!.store.create_item('task', { title: 'any agent' })) as string;
      await open!.store.set_field(anyAgent, 'executor', { type: 'agent' });
      const later = (await open!.store.create_item('task', { title: 'snoozed' })) as string;
      await open!.store.snooze(later, Date.now() + 3 * 86400000, null);
      const view = new ViewWriter(open!.store, asHandle(new NodeDirHandle(dir)));
      await view.write();
      const md = fs.readFileSync(path.join(dir, 'orvane-view.md'), 'utf8');
      const openItems = md.slice(md.indexOf('## Open items'), md.indexOf('## Closed in the last 7 days'));
      expect(openItems).toContain('### Inbox');
      expect(openItems).toContain('| hello |');
      expect(openItems).toMatch(/\| dated \| task \| ready \|[^|]*\| 2027-03-01 \|/);
      const json = JSON.parse(fs.readFileSync(path.join(dir, 'orvane-view.json'), 'utf8'));
      // What's next: nobody's entry holds unassigned items, the agent's its own.
      const next = json.whats_next as { for: { id: string } | null; items: { id: string; title: string; reason: string }[] }[];
      expect(next[0].for).toBeNull();
      expect(next[0].items.map((i) => i.title)).toEqual(['any agent']);
      expect(next[0].items.every((i) => i.id && i.reason)).toBe(true);
      expect(next.find((w) => w.for?.id === bot)?.items.map((i) => i.title)).toEqual(['for the bot']);
      expect(md).toMatch(/### Assigned to nobody\n\n\| # \| ID \| Title \| Why \|\n\|---\|---\|---\|---\|\n\| 1 \| [^|]+ \| any agent \|/);
      // An item nobody can take now is still in the view, marked so.
      const rows = json.open_items.flatMap((g: { items: { id: string; available: boolean }[] }) => g.items);
      expect(rows.find((r: { id: string }) => r.id === later)).toMatchObject({ available: false });
      expect(Object.keys(json).slice(0, 6)).toEqual(['format', 'generated_at', 'generated_at_text', 'device',
        'app_version', 'note']);
      const before = fs.statSync(path.join(dir, 'orvane-view.json')).mtimeMs;
      await new Promise((r) => setTimeout(r, 20));
      await view.write();
      expect(fs.statSync(path.join(dir, 'orvane-view.json')).mtimeMs).toBe(before);
    } finally {
      open?.close();
    }
  });
});
