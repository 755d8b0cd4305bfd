// Item alerts as notifications: the desktop is handed the next six hours
// and shows each when due; a plain browser shows those of the last ten
// minutes itself. The "notified" record keeps each from showing twice.
import { panels } from '../main_steps';
import type { OrvaneStore } from '../store';
import { translate } from '../texts';

export interface UpcomingAlert {
  item: string;
  short_id: string;
  title: string;
  at: number;
  offset_min: number;
}

export interface Alarm {
  key: string;
  at: number;
  title: string;
  body: string;
  url: string | null;
}

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

// The settings kept under "orvane-panels:".
export interface Settings {
  get(name: string): unknown;
  set(name: string, value: unknown): void;
}

const KEPT = 200;
const BEHIND_MS = 10 * 60_000;
const AHEAD_MS = 6 * 3_600_000;

export function alarmOf(a: UpcomingAlert): Alarm {
  return {
    key: `${a.item}@${a.at}`,
    at: a.at,
    title: a.title,
    body: a.offset_min === 0 ? translate('notify.now', { id: a.short_id })
      : translate('notify.before', { id: a.short_id, min: a.offset_min }),
    url: `orvane://item/${a.short_id}`,
  };
}

// The core's alerts between two instants; none while the module does not
// read them.
export function upcomingAlerts(store: OrvaneStore, from: number, to: number): UpcomingAlert[] {
  const read = store.core.upcoming_alerts as ((f: number, t: number) => string) | undefined;
  return read ? (JSON.parse(read.call(store.core, from, to)) as UpcomingAlert[]) : [];
}

export function notifiedKeys(settings: Settings = panels): string[] {
  const v = settings.get('notified');
  return Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string') : [];
}

function keepNotified(settings: Settings, keys: string[]): void {
  settings.set('notified', keys.slice(-KEPT));
}

// The desktop's "notified" event: the key is shown, never again.
export function recordNotified(key: string, settings: Settings = panels): void {
  const keys = notifiedKeys(settings);
  if (!keys.includes(key)) keys.push(key);
  keepNotified(settings, keys);
}

export function notificationsActive(permission: string, settings: Settings = panels): boolean {
  return permission === 'granted' && settings.get('notify') === true;
}

// Every 30 seconds and at start in the desktop window.
export async function scheduleDesktop(invoke: Invoke, alerts: (from: number, to: number) => UpcomingAlert[],
                                      active: boolean, now = Date.now(), settings: Settings = panels): Promise<Alarm[]> {
  let alarms: Alarm[] = [];
  if (active) {
    const shown = new Set(notifiedKeys(settings));
    alarms = alerts(now - BEHIND_MS, now + AHEAD_MS).map(alarmOf).filter((a) => !shown.has(a.key));
  }
  await invoke('notify_schedule', { group: 'items', alarms });
  return alarms;
}

// Turning notifications off clears both of the desktop's groups at once.
export async function turnOff(settings: Settings = panels, invoke?: Invoke): Promise<void> {
  settings.set('notify', false);
  if (invoke) await Promise.all(['items', 'nodes'].map((group) => invoke('notify_schedule', { group, alarms: [] })));
}

export interface NotificationLike {
  onclick: ((this: unknown, ev: unknown) => unknown) | null;
  close(): void;
}
export type NotificationMaker = new (title: string, options: { body: string; tag: string }) => NotificationLike;

// Every 30 seconds and at start in a browser: alerts due in the last ten
// minutes, each shown once with its key as tag.
export function showBrowserAlerts(alerts: (from: number, to: number) => UpcomingAlert[], make: NotificationMaker,
                                  open: (url: string) => void, now = Date.now(), settings: Settings = panels): Alarm[] {
  const keys = notifiedKeys(settings);
  const shown: Alarm[] = [];
  for (const alarm of alerts(now - BEHIND_MS, now).map(alarmOf)) {
    if (keys.includes(alarm.key)) continue;
    keys.push(alarm.key);
    const n = new make(alarm.title, { body: alarm.body, tag: alarm.key });
    n.onclick = () => {
      globalThis.focus?.();
      if (alarm.url) open(alarm.url);
      n.close();
    };
    shown.push(alarm);
  }
  keepNotified(settings, keys);
  return shown;
}
