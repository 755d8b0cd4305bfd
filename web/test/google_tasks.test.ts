// The Google Tasks import's timer and states on the real core, Google's
// answers recorded: the chosen list imported 15 s after the start, then
// every 2 minutes, each task once; "off" without network, token or list;
// "busy" while one runs; a request that reached nothing writes nothing.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { CoreModule } from '../src/core';
import { chooseTaskList, importTasks, readTaskLists, startTasksImport } from '../src/google/tasks';
import { type HttpRequest, NoResponseError, setNetworkPolicy } from '../src/http';
import { OrvaneStore } from '../src/store';
import { memoryBackend } from './fake_cloud';
import { loadTestCore } from './load_core';

let core: CoreModule;
beforeAll(async () => {
  core = await loadTestCore();
});
afterEach(() => {
  vi.useRealTimers();
  setNetworkPolicy(() => true);
});

const TASKS = { items: [{ id: 'g1', title: 'Buy milk' }, { id: 'g2', title: 'Bread', status: 'completed' }] };

async function connected(): Promise<{ store: OrvaneStore; asked: string[] }> {
  const store = await OrvaneStore.open(memoryBackend(), { core });
  await store.db.setMeta('google_tasks_tokens', { access: 'a', expires_at: Date.now() + 86_400_000, refresh: null,
    account: null });
  return { store, asked: [] };
}

const answering = (asked: string[]) => async (r: HttpRequest) => {
  asked.push(r.url.replace('https://www.googleapis.com/tasks/v1', ''));
  return { status: 200, body: JSON.stringify(TASKS), body_base64: null, location: null };
};
const titles = (store: OrvaneStore) => (store.list_items({}, 'title') as { title: string }[]).map((i) => i.title);

describe('the Google Tasks import', () => {
  it('runs the chosen list 15 s after the start and every 2 minutes, making each task once', async () => {
    const { store, asked } = await connected();
    await chooseTaskList(store, { id: 'L1', title: 'Groceries' });
    vi.useFakeTimers();
    let imported = 0;
    const stop = startTasksImport(store, () => imported++, answering(asked));
    await vi.advanceTimersByTimeAsync(14_999);
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(titles(store)).toEqual(['Bread', 'Buy milk']));
    expect(asked).toEqual(['/lists/L1/tasks?maxResults=100&showCompleted=true&showHidden=true']);
    await vi.advanceTimersByTimeAsync(119_000);
    expect(asked.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1_000);
    await vi.waitFor(() => expect(asked.length).toBe(2));
    stop();
    await vi.advanceTimersByTimeAsync(240_000);
    expect(asked.length).toBe(2);
    expect(titles(store)).toEqual(['Bread', 'Buy milk']);
    expect(imported).toBe(1);
  });

  it('answers off, busy, or a failure that wrote nothing', async () => {
    const { store, asked } = await connected();
    expect(await importTasks(store, answering(asked))).toEqual({ state: 'off' });  // no list chosen
    await chooseTaskList(store, { id: 'L1', title: 'Groceries' });
    setNetworkPolicy(() => false);
    expect(await importTasks(store, answering(asked))).toEqual({ state: 'off' });
    expect(await readTaskLists(store, answering(asked))).toEqual([]);
    expect(asked).toEqual([]);
    setNetworkPolicy(() => true);

    const [first, second] = await Promise.all([importTasks(store, answering(asked)), importTasks(store, answering(asked))]);
    expect(first.state).toBe('done');
    expect(second).toEqual({ state: 'busy' });

    const fresh = await connected();
    await chooseTaskList(fresh.store, { id: 'L1', title: 'Groceries' });
    let calls = 0;
    const cut = await importTasks(fresh.store, async () => {
      if (calls++ === 0) return { status: 200, body: JSON.stringify({ ...TASKS, nextPageToken: 'p' }), body_base64: null,
        location: null };
      throw new NoResponseError('connection reset');
    });
    expect(cut).toEqual({ state: 'failed', error: 'connection reset' });
    expect(titles(fresh.store)).toEqual([]);
    expect((await fresh.store.db.allFacts()).length).toBe(0);
  });
});
