// Alarms through the desktop's real commands (orvane-desktop-commands on a
// data folder): scheduled, shown when due, "notified" recorded and never
// scheduled again; and the browser's own notifications, one per key.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Invoke, notifiedKeys, recordNotified, scheduleDesktop, type Settings, showBrowserAlerts, turnOff,
  type UpcomingAlert } from '../src/alarms/alarms';
import { startDesktopCommands } from './desktop_commands';

let folder: string;
let desk: ReturnType<typeof startDesktopCommands>;
let invoke: Invoke;
let lines: Record<string, unknown>[];
beforeAll(() => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-alarms-'));
  desk = startDesktopCommands(folder, { HOME: folder });
  ({ invoke, lines } = desk);
});
afterAll(() => {
  desk?.stop();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

function settings(): Settings & { kept: Map<string, unknown> } {
  const kept = new Map<string, unknown>([['notify', true]]);
  return { kept, get: (n) => kept.get(n), set: (n, v) => void kept.set(n, v) };
}

const alert = (at: number, offset_min = 2): UpcomingAlert =>
  ({ item: 'item-1', short_id: 'TD-7', title: 'call the plumber', at, offset_min });

describe('desktop alarms', () => {
  it('hands the desktop the alarm, records "notified", and leaves it out afterwards', async () => {
    const s = settings();
    const at = Date.now() + 1000;
    const asked: number[][] = [];
    const source = (from: number, to: number) => (asked.push([from, to]), [alert(at)]);
    const sent = await scheduleDesktop(invoke, source, true, Date.now(), s);
    expect(sent).toEqual([{ key: `item-1@${at}`, at, title: 'call the plumber', body: expect.stringContaining('TD-7'),
      url: 'orvane://item/TD-7' }]);
    expect(asked[0][1] - asked[0][0]).toBe(10 * 60_000 + 6 * 3_600_000);
    let event: Record<string, unknown> | undefined;
    for (let i = 0; i < 60 && !event; i++) {
      await new Promise((r) => setTimeout(r, 50));
      event = lines.find((l) => l.event === 'notified');
    }
    expect(lines.some((l) => l.shell === 'notify')).toBe(true);
    recordNotified(event!.payload as string, s);
    expect(notifiedKeys(s)).toEqual([`item-1@${at}`]);
    expect(await scheduleDesktop(invoke, source, true, Date.now(), s)).toEqual([]);
    expect(await scheduleDesktop(invoke, source, false, Date.now(), s)).toEqual([]);
  });

  it('turning off clears both groups and keeps the last 200 keys notified', async () => {
    const s = settings();
    const calls: unknown[] = [];
    await turnOff(s, async (c, a) => { calls.push([c, a]); return invoke(c, a); });
    expect(calls).toEqual([['notify_schedule', { group: 'items', alarms: [] }], ['notify_schedule', { group: 'nodes', alarms: [] }]]);
    expect(s.kept.get('notify')).toBe(false);
    for (let i = 0; i < 205; i++) recordNotified(`k${i}`, s);
    recordNotified('k204', s);
    const keys = notifiedKeys(s);
    expect([keys.length, keys[0], keys.at(-1)]).toEqual([200, 'k5', 'k204']);
  });
});

describe('browser alarms', () => {
  it('shows one notification per due alert with the key as tag, and a click opens the item', () => {
    const s = settings();
    const made: { title: string; options: { body: string; tag: string }; closed: boolean; onclick: (() => void) | null }[] = [];
    class Recorder {
      onclick: (() => void) | null = null;
      closed = false;
      constructor(readonly title: string, readonly options: { body: string; tag: string }) { made.push(this as never); }
      close() { this.closed = true; }
    }
    const now = Date.now();
    const opened: string[] = [];
    const source = (from: number, to: number) => [alert(now - 5 * 60_000, 0)].filter((a) => a.at >= from && a.at <= to);
    showBrowserAlerts(source, Recorder as never, (u) => opened.push(u), now, s);
    showBrowserAlerts(source, Recorder as never, (u) => opened.push(u), now + 1000, s);
    expect(made.map((n) => n.options.tag)).toEqual([`item-1@${now - 5 * 60_000}`]);
    made[0].onclick!();
    expect([opened, made[0].closed]).toEqual([['orvane://item/TD-7'], true]);
    expect(notifiedKeys(s)).toEqual([`item-1@${now - 5 * 60_000}`]);
  });
});
