// The desktop's side on a recording bridge: the storage commands and the
// start sequence's desktop steps (the desktop runs the real commands).
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { CoreModule } from '../src/core';
import { DesktopBackend } from '../src/storage/desktop';
import { OrvaneStore } from '../src/store';
import { loadTestCore } from './load_core';

let core: CoreModule;
beforeAll(async () => {
  core = await loadTestCore();
});
afterEach(() => vi.restoreAllMocks());

function recorder(answers: Record<string, unknown | ((args?: Record<string, unknown>) => unknown)> = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const invoke = async (command: string, args?: Record<string, unknown>) => {
    calls.push([command, args]);
    const a = answers[command];
    if (a instanceof Error) throw a;
    return typeof a === 'function' ? (a as (x?: Record<string, unknown>) => unknown)(args) : a;
  };
  return { calls, invoke };
}

describe('desktop backend', () => {
  it('refuses outside the desktop', () => {
    expect(() => DesktopBackend.open(undefined)).toThrow('not inside the desktop app');
  });

  it('keeps the log through the desktop commands', async () => {
    const meta = new Map<string, unknown>();
    const bridge = recorder({
      facts_load: [], blob_list: ['b'.repeat(64), 'c'.repeat(64)],
      blob_get: (a?: Record<string, unknown>) => (a?.hash === 'b'.repeat(64) ? 'AQI=' : null),
      meta_get: (a?: Record<string, unknown>) => meta.get(a!.key as string) ?? null,
      meta_set: (a?: Record<string, unknown>) => meta.set(a!.key as string, a!.value),
    });
    const db = DesktopBackend.open(bridge.invoke);
    const store = await OrvaneStore.open(db, { core });
    expect(meta.get('device_id')).toBe(store.deviceId);
    await store.create_item('task', { title: 'on the desktop' });
    const append = bridge.calls.filter(([c]) => c === 'facts_append');
    expect(append).toHaveLength(1);
    expect((append[0][1]!.facts as { v: unknown }[]).some((f) => f.v === 'on the desktop')).toBe(true);
    expect(await db.allBlobs()).toEqual([['b'.repeat(64), new Uint8Array([1, 2])]]);
    expect(await db.removeFacts([])).toBe(0);
    expect(await db.getArchiveCopies([])).toEqual([]);
    await db.putBlob('d'.repeat(64), new Uint8Array([255]));
    expect(bridge.calls.at(-1)).toEqual(['blob_put', { hash: 'd'.repeat(64), base64: '/w==' }]);
    // No empty append is sent.
    const before = bridge.calls.length;
    await store.flush();
    expect(bridge.calls.slice(before).map(([c]) => c)).not.toContain('facts_append');
  });
});

describe('desktop start steps', () => {
  it('opens deep links, sets the tray labels and asks about start at login on Windows', async () => {
    const { desktopSteps } = await import('../src/main_steps');
    const opened: string[] = [];
    const bridge = recorder({ launch_urls: ['https://app.orvane.app/task/x'], desktop_info: { os: 'windows' } });
    let onOpen: ((payload: unknown) => void) | undefined;
    await desktopSteps({ invoke: bridge.invoke, on: (e, l) => e === 'open-url' && (onOpen = l) },
      (u) => opened.push(u));
    // A second instance's addresses come as one list.
    onOpen!(['orvane://item/TD-ABC', 7]);
    expect(opened).toEqual(['https://app.orvane.app/task/x', 'orvane://item/TD-ABC']);
    expect(bridge.calls).toContainEqual(['tray_labels', { open: 'Open Orvane', quit: 'Quit' }]);
    expect(bridge.calls.find(([c]) => c === 'autostart_ask')?.[1]).toEqual({ title: 'Start-up',
      message: 'Start Orvane when you log in?', yes: 'Yes', no: 'No' });
  });

  it('logs a failed step and goes on', async () => {
    const { desktopSteps } = await import('../src/main_steps');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const bridge = recorder({ launch_urls: new Error('gone'), tray_labels: new Error('no tray'), desktop_info: { os: 'linux' } });
    await desktopSteps({ invoke: bridge.invoke }, () => undefined);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['deep link:', 'tray:']);
    expect(bridge.calls.map(([c]) => c)).not.toContain('autostart_ask');
  });
});
