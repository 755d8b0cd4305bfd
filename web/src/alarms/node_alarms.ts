// The desktop's "nodes" group: a node that stopped sending news, or one
// whose record says something fails, becomes one alarm per episode. The
// episode records in "node_notified" keep a shown alarm from coming back
// until the node recovers.
import { panels } from '../main_steps';
import { translate } from '../texts';
import type { Alarm, Invoke, Settings } from './alarms';

// What the alarms read of the core's node list.
export interface NodeStatus {
  device: string;
  label: string;
  health: { status: string; since_ms: number; reasons: { code: string; detail: string | null }[] };
  notify_at: number | null;
}

// One episode: the alarm scheduled for it, and when the desktop showed it.
export interface NodeRecord {
  key: string;
  shown: number | null;
}
export type NodeRecords = Record<string, NodeRecord>;

const AHEAD_MS = 6 * 3_600_000;
// A peer's reason text is cut to what a notification shows.
const DETAIL_MAX = 200;

function reasonText(code: string): string | null {
  switch (code) {
    case 'self_probe_down': return translate('nodes.selfProbeDown');
    case 'update_rolled_back': return translate('nodes.updateRolledBack');
    case 'update_failed': return translate('nodes.updateFailed');
    case 'sync_stopped': return translate('nodes.syncStopped');
    default: return null;
  }
}

function cleanDetail(detail: string | null): string {
  const text = (detail ?? '').replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();
  return text.length > DETAIL_MAX ? `${text.slice(0, DETAIL_MAX - 1)}…` : text;
}

// The failing reasons as one line; empty when none has a text.
export function failingBody(node: NodeStatus): string {
  const parts: string[] = [];
  for (const r of node.health.reasons) {
    const reason = reasonText(r.code);
    if (!reason) continue;
    const detail = cleanDetail(r.detail);
    parts.push(detail ? translate('nodes.because', { reason, detail }) : reason);
  }
  return parts.join(' · ');
}

export function nodeRecords(settings: Settings = panels): NodeRecords {
  const v = settings.get('node_notified');
  if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
  const out: NodeRecords = {};
  for (const [k, r] of Object.entries(v as Record<string, unknown>)) {
    const rec = r as Partial<NodeRecord> | null;
    if (rec && typeof rec.key === 'string') out[k] = { key: rec.key, shown: typeof rec.shown === 'number' ? rec.shown : null };
  }
  return out;
}

// The alarms still to show, and the records as they stand after this
// reading: an episode no longer seen (the node recovered or left) loses
// its record. A silence is one episode per last record of the node (its
// "notify_at"); a failure one for as long as the node fails.
export function nodeAlarms(nodes: NodeStatus[], records: NodeRecords, now: number): { alarms: Alarm[]; records: NodeRecords } {
  const alarms: Alarm[] = [];
  const next: NodeRecords = {};
  const episode = (name: string, key: string, at: number, title: string, body: string, sameEpisode: boolean) => {
    const old = records[name];
    const kept = old && (old.key === key || sameEpisode) ? old : { key, shown: null };
    next[name] = kept;
    if (kept.shown === null) {
      kept.key = key;
      alarms.push({ key, at, title, body, url: null });
    }
  };
  for (const node of nodes) {
    if (node.notify_at !== null && node.notify_at <= now + AHEAD_MS) {
      episode(`${node.device}:silent`, `node:${node.device}:silent@${node.notify_at}`, node.notify_at, node.label,
        translate('nodes.silent'), false);
    }
    const body = node.health.status === 'failing' ? failingBody(node) : '';
    if (body) {
      const at = node.health.since_ms;
      episode(`${node.device}:failing`, `node:${node.device}:failing@${at}`, at, node.label, body, true);
    }
  }
  return { alarms, records: next };
}

// The "notified" event for a node alarm: its episode is marked shown.
// False when the key belongs to no record.
export function recordNodeNotified(key: string, now = Date.now(), settings: Settings = panels): boolean {
  const records = nodeRecords(settings);
  const name = Object.keys(records).find((k) => records[k].key === key);
  if (!name) return false;
  records[name].shown = now;
  settings.set('node_notified', records);
  return true;
}

// The node-health timer in the desktop window: the "nodes" group as the
// core's node list stands, or empty while alarms are not active.
export async function scheduleNodes(invoke: Invoke, nodes: () => NodeStatus[], active: boolean, now = Date.now(),
                                    settings: Settings = panels): Promise<Alarm[]> {
  let alarms: Alarm[] = [];
  if (active) {
    const read = nodeAlarms(nodes(), nodeRecords(settings), now);
    settings.set('node_notified', read.records);
    alarms = read.alarms;
  }
  await invoke('notify_schedule', { group: 'nodes', alarms });
  return alarms;
}
