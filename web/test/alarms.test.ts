// Alarms through the desktop's real commands (orvane-desktop-commands on a
// data folder): scheduled, shown when due, "notified" recorded and never
// scheduled again; node alarms from the core's node list (orvane-probe
// presence-health over presence files); and the browser's own
// notifications, one per key.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Invoke, notifiedKeys, recordNotified, scheduleDesktop, type Settings, showBrowserAlerts, turnOff,
  type UpcomingAlert } from '../src/alarms/alarms';
import { nodeAlarms, nodeRecords, type NodeStatus, recordNodeNotified, scheduleNodes } from '../src/alarms/node_alarms';
import { setLanguage } from '../src/texts';
import '../src/sync/sync_texts';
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
    const event = await desk.seen((all) => all.find((l) => l.event === 'notified'));
    expect(lines.some((l) => l.shell === 'notify')).toBe(true);
    recordNotified(event.payload as string, s);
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

// The core's node list at `now` for these presence records.
function nodeList(now: number, ...records: Record<string, unknown>[]): NodeStatus[] {
  const files = records.map(({ self_probe, update, sync, ...r }, i) => {
    const file = path.join(folder, `presence-${i}.json`);
    fs.writeFileSync(file, JSON.stringify({ version: '0.37.0', role: 'mcp', ...r, checks: { self_probe, update, sync } }));
    return file;
  });
  const probe = path.resolve(import.meta.dirname, '..', '..', 'build', 'bin', 'orvane-probe');
  return JSON.parse(execFileSync(probe, ['presence-health', String(now), ...files], { encoding: 'utf8' }));
}

const HOUR = 3_600_000;

describe('node alarms', () => {
  it('makes one alarm per silent or failing node, with its label and reason, and none without a text', () => {
    setLanguage('en');
    const now = 1_800_000_000_000;
    const nodes = nodeList(now,
      // Silent for 7 hours: due an hour ago.
      { device: 'dev-quiet', at: now - 7 * HOUR, host: 'quiet-box' },
      // News a minute ago: silent in 6 hours, handed over now for then.
      { device: 'dev-fresh', at: now - 60_000, host: 'fresh-box' },
      // Resting: never silent.
      { device: 'dev-asleep', at: now - 48 * HOUR, host: 'asleep-box',
        sync: { state: 'asleep', last_success_at: now - 48 * HOUR, expected_since: 0 } },
      // Its self-check is down with a reason on two lines.
      { device: 'dev-down', at: now - 60_000, host: 'down-box',
        self_probe: { status: 'down', at: now - 120_000, reason: 'disk\nfull', since: now - 600_000 } },
      // A failed update without a reason.
      { device: 'dev-upd', at: now - 60_000, host: 'upd-box',
        update: { status: 'failed', version: '0.38.0', at: now - 300_000 } });
    const { alarms, records } = nodeAlarms(nodes, {}, now);
    expect(alarms).toEqual([
      { key: `node:dev-down:silent@${now - 60_000 + 6 * HOUR}`, at: now - 60_000 + 6 * HOUR, title: 'down-box',
        body: 'No news for 6 hours', url: null },
      { key: `node:dev-down:failing@${now - 600_000}`, at: now - 600_000, title: 'down-box',
        body: 'Its self-check fails: disk full', url: null },
      { key: `node:dev-fresh:silent@${now - 60_000 + 6 * HOUR}`, at: now - 60_000 + 6 * HOUR, title: 'fresh-box',
        body: 'No news for 6 hours', url: null },
      { key: `node:dev-quiet:silent@${now - HOUR}`, at: now - HOUR, title: 'quiet-box', body: 'No news for 6 hours',
        url: null },
      { key: `node:dev-upd:silent@${now - 60_000 + 6 * HOUR}`, at: now - 60_000 + 6 * HOUR, title: 'upd-box',
        body: 'No news for 6 hours', url: null },
      { key: `node:dev-upd:failing@${now - 300_000}`, at: now - 300_000, title: 'upd-box',
        body: 'Its last update failed', url: null },
    ]);
    expect(Object.keys(records).sort()).toEqual(['dev-down:failing', 'dev-down:silent', 'dev-fresh:silent',
      'dev-quiet:silent', 'dev-upd:failing', 'dev-upd:silent']);
    // A failing status whose reasons have no text gives no alarm.
    const odd = { ...nodes[0], notify_at: null, health: { status: 'failing', since_ms: now, reasons: [{ code: 'new_kind', detail: 'x' }] } };
    expect(nodeAlarms([odd], {}, now).alarms).toEqual([]);
  });

  it('hands the desktop the nodes group, shows a due one once, and alarms again only after the node recovered', async () => {
    setLanguage('en');
    const s = settings();
    const now = Date.now();
    const down = { device: 'dev-far', host: 'far-box', self_probe: { status: 'down', at: now - 1000, reason: 'no disk' } };
    let nodes = nodeList(now, { ...down, at: now - 7 * HOUR });
    const silent = `node:dev-far:silent@${now - HOUR}`;
    const failing = `node:dev-far:failing@${now - 1000}`;
    const sent = await scheduleNodes(invoke, () => nodes, true, now, s);
    expect(sent.map((a) => a.key)).toEqual([silent, failing]);
    // Both are past due: the desktop shows them and says so.
    const shown = await desk.seen((all) => {
      const keys = all.filter((l) => l.event === 'notified').map((l) => l.payload as string)
        .filter((k) => k.startsWith('node:'));
      return keys.length >= 2 ? keys : undefined;
    });
    expect(shown.sort()).toEqual([failing, silent].sort());
    for (const key of shown) expect(recordNodeNotified(key, now, s)).toBe(true);
    // An item's key is no node's.
    expect(recordNodeNotified('item-1@5', now, s)).toBe(false);
    expect(nodeRecords(s)['dev-far:failing']).toEqual({ key: failing, shown: now });
    // Still silent and failing (the failure even started later): nothing again.
    nodes = nodeList(now + 60_000, { ...down, at: now - 7 * HOUR, self_probe: { ...down.self_probe, at: now + 50_000 } });
    expect(await scheduleNodes(invoke, () => nodes, true, now + 60_000, s)).toEqual([]);
    // Not active: an empty group, the records kept.
    expect(await scheduleNodes(invoke, () => nodes, false, now + 60_000, s)).toEqual([]);
    expect(Object.keys(nodeRecords(s)).sort()).toEqual(['dev-far:failing', 'dev-far:silent']);
    // The node sent news and its check is alive again: its episodes end; a
    // new silence is handed over for 6 hours after that news.
    nodes = nodeList(now + 120_000, { device: 'dev-far', host: 'far-box', at: now + 100_000,
      self_probe: { status: 'alive', at: now + 100_000 } });
    expect((await scheduleNodes(invoke, () => nodes, true, now + 120_000, s)).map((a) => a.key))
      .toEqual([`node:dev-far:silent@${now + 100_000 + 6 * HOUR}`]);
    expect(Object.keys(nodeRecords(s))).toEqual(['dev-far:silent']);
    // Failing again: a new episode, a new alarm.
    nodes = nodeList(now + 180_000, { ...down, at: now + 170_000, self_probe: { ...down.self_probe, at: now + 170_000 } });
    expect((await scheduleNodes(invoke, () => nodes, true, now + 180_000, s)).map((a) => a.key))
      .toContain(`node:dev-far:failing@${now + 170_000}`);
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
