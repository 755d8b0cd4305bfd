// The alarms as the page runs them: the person's switch with the
// browser's permission, and every 30 seconds (and at start) the desktop's
// schedule or the browser's own notifications from the items' alerts.
import '../sync/sync_texts';
import { type DesktopBridge, panels } from '../main_steps';
import type { OrvaneStore } from '../store';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { notificationsActive, type NotificationMaker, recordNotified, scheduleDesktop, showBrowserAlerts, turnOff,
  upcomingAlerts } from './alarms';
import { type NodeStatus, recordNodeNotified, scheduleNodes } from './node_alarms';

export const TICK_MS = 30_000;
export const NODE_TICK_MS = 60_000;

const browserNotifications = () => (typeof Notification === 'undefined' ? undefined : Notification);

export interface AlarmRun {
  possible: boolean;
  permission(): string;
  active(): boolean;
  turn(on: boolean): Promise<string>;
  tick(): Promise<void>;
  nodeTick(): Promise<void>;
}

// The desktop shows its notifications without asking; a browser asks once,
// when the person turns them on. Node alarms are the desktop's, outside
// local-only mode.
export function startAlarms(store: OrvaneStore, bridge: DesktopBridge | undefined,
                            open: (url: string) => void, o: { nodeHealth?: boolean } = {}): AlarmRun {
  const invoke = bridge ? (c: string, a?: Record<string, unknown>) => bridge.invoke(c, a) : undefined;
  const alerts = (from: number, to: number) => upcomingAlerts(store, from, to);
  const run: AlarmRun = {
    possible: !!bridge || !!browserNotifications(),
    permission: () => (bridge ? 'granted' : browserNotifications()?.permission ?? 'denied'),
    active: () => run.possible && notificationsActive(run.permission()),
    async turn(on) {
      if (!on) {
        await turnOff(panels, invoke);
        return run.permission();
      }
      let state = run.permission();
      const api = browserNotifications();
      if (!bridge && api && state === 'default') state = await api.requestPermission();
      panels.set('notify', state === 'granted');
      await Promise.all([run.tick(), run.nodeTick()]);
      return state;
    },
    async tick() {
      try {
        if (invoke) await scheduleDesktop(invoke, alerts, run.active());
        else if (run.active()) showBrowserAlerts(alerts, browserNotifications() as unknown as NotificationMaker, open);
      } catch (e) {
        console.warn('alarms:', e instanceof Error ? e.message : e);
      }
    },
    async nodeTick() {
      if (!invoke || !o.nodeHealth) return;
      try {
        await scheduleNodes(invoke, () => store.node_health() as NodeStatus[], run.active());
      } catch (e) {
        console.warn('node alarms:', e instanceof Error ? e.message : e);
      }
    },
  };
  bridge?.on?.('notified', (key) => {
    if (typeof key === 'string' && !recordNodeNotified(key)) recordNotified(key);
  });
  alarmRun = run;
  void run.tick();
  setInterval(() => void run.tick(), TICK_MS);
  if (invoke && o.nodeHealth) setInterval(() => void run.nodeTick(), NODE_TICK_MS);
  return run;
}

let alarmRun: AlarmRun | undefined;

// The settings' alarms part: the switch, and why it cannot be on.
export function notifyPart(): HTMLElement {
  const run = alarmRun;
  const section = h('section', { id: 'notifySection' }, h('h3', {}, translate('notify.title')));
  if (!run?.possible) {
    section.append(h('p', {}, translate('notify.unavailable')));
    return section;
  }
  const note = h('p', { class: 'notify-note', role: 'status' });
  const box = h('input', { type: 'checkbox', id: 'notifyOn' });
  box.checked = run.active();
  const say = (state: string) => (note.textContent = state === 'denied' ? translate('notify.denied') : '');
  say(run.permission());
  box.addEventListener('change', () => void run.turn(box.checked).then((state) => {
    box.checked = run.active();
    say(state);
  }));
  section.append(h('label', {}, box, ' ', translate('notify.on')), note);
  return section;
}
