// The start sequence's "me" step and the local-only twin, on the real core.
import { beforeAll, describe, expect, it } from 'vitest';
import type { CoreModule } from '../src/core';
import { StepTimeout } from '../src/folder_mode';
import { localTwin, savedFolder, settleMe } from '../src/main_steps';
import type { Backend, Fact, Json } from '../src/storage/backend';
import { OrvaneStore } from '../src/store';
import { loadTestCore } from './load_core';

let core: CoreModule;
beforeAll(async () => {
  core = await loadTestCore();
});

function memory(): Backend {
  const facts: Fact[] = [];
  const meta = new Map<string, Json>();
  return {
    allFacts: async () => [...facts],
    appendFacts: async (f) => void facts.push(...f),
    putBlob: async () => undefined,
    getBlob: async () => undefined,
    allBlobs: async () => [],
    getMeta: async (k) => meta.get(k),
    setMeta: async (k, v) => void (v == null ? meta.delete(k) : meta.set(k, v)),
  };
}

describe('the me step', () => {
  it('names a new person by the text of me.name when the answer is empty, and signs with them', async () => {
    const store = await OrvaneStore.open(memory(), { core });
    const me = await settleMe(store, async () => '   ');
    const people = store.list_participants() as { id: string; name: string; type: string }[];
    expect(people).toEqual([expect.objectContaining({ id: me, name: 'Me', type: 'human' })]);
    const id = (await store.create_item('task', { title: 'signed' })) as string;
    expect(JSON.parse(store.core.facts_since('{}')).find((f: Fact) => f.e === id).by).toBe(me);
  });

  it('takes the first human when the stored id names nobody, and asks nothing', async () => {
    const store = await OrvaneStore.open(memory(), { core });
    await store.create_participant('agent', 'Bot', '');
    const ann = await store.create_participant('human', 'Ann', '');
    let asked = false;
    expect(await settleMe(store, async () => {
      asked = true;
      return 'x';
    })).toBe(ann);
    expect(asked).toBe(false);
  });

  it('seeds the Discover list for a new person only, and a failed seed does not stop the start', async () => {
    const discover = (store: OrvaneStore) =>
      (store.list_lists() as { id: string; name: string }[]).filter((l) => l.name === 'Discover Orvane');
    const store = await OrvaneStore.open(memory(), { core });
    const me = await settleMe(store, async () => 'Ann');
    const [list] = discover(store);
    const facts = JSON.parse(store.core.facts_since('{}')) as Fact[];
    const tasks = facts.filter((f) => f.a === 'list' && f.v === list?.id);
    expect(tasks).toHaveLength(6);
    expect(tasks.every((f) => f.by === me)).toBe(true);

    // Someone already there: no seed, even with no Discover list in the log.
    const other = await OrvaneStore.open(memory(), { core });
    await other.create_participant('human', 'Bea', '');
    await settleMe(other, async () => 'x');
    expect(discover(other)).toEqual([]);

    // A backend that refuses the seed's facts: logged, the person still made.
    const db = memory();
    const failing = await OrvaneStore.open(db, { core });
    const append = db.appendFacts;
    db.appendFacts = async (f) => {
      if (f.some((x) => x.a === 'discover_seeded')) throw new Error('disk full');
      return append(f);
    };
    const warned: unknown[] = [];
    const warn = console.warn;
    console.warn = (...a: unknown[]) => void warned.push(a);
    try {
      const ann = await settleMe(failing, async () => 'Ann');
      expect((failing.list_participants() as { id: string }[]).map((p) => p.id)).toEqual([ann]);
    } finally {
      console.warn = warn;
    }
    expect(String(warned[0])).toContain('discover:');
  });

  it('cuts a long name at 60 characters', async () => {
    const store = await OrvaneStore.open(memory(), { core });
    await settleMe(store, async () => 'n'.repeat(80));
    expect((store.list_participants() as { name: string }[])[0].name).toBe('n'.repeat(60));
  });
});

describe('the local-only twin', () => {
  it('moves a web. host to its local. twin with the same path, query and fragment', () => {
    expect(localTwin(new URL('https://web.orvane.app/task/x?lang=fr#c1'))).toBe('https://local.orvane.app/task/x?lang=fr#c1');
    expect(localTwin(new URL('https://orvane.app/'))).toBeUndefined();
  });
});

describe('the saved folder', () => {
  const never = new Promise<never>(() => undefined);
  const saved = (handle: unknown) => ({ getMeta: async (k: string) => (k === 'folder_handle' ? handle as Json : undefined) });
  const handle = (permission?: () => Promise<string>) =>
    ({ name: 'notes', kind: 'directory', ...(permission ? { queryPermission: permission } : {}) });

  it('answers the handle and its permission, or nothing when none was saved', async () => {
    expect(await savedFolder(saved(undefined), 50)).toEqual({});
    expect(await savedFolder(saved(handle(async () => 'prompt')), 50)).toMatchObject({ permission: 'prompt' });
    expect(await savedFolder(saved(handle()), 50)).toMatchObject({ permission: 'granted' });
  });

  it.each([
    ['handle', { getMeta: () => never }],
    ['permission', saved(handle(() => never))],
  ])('gives up on a %s lookup that never answers', async (name, meta) => {
    const e = await savedFolder(meta as never, 50).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(StepTimeout);
    expect((e as StepTimeout).step).toBe(name);
  });
});
