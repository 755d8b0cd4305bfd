// The settings' devices and node health: every access point of the log
// with its name, renamed or archived by the person, and the main device;
// then how each other device's node is doing by its own records.
import { formatAgo, translate } from '../texts';
import { confirmDialog } from '../ui/confirm';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx } from './context';
import { failingBody, type NodeStatus } from '../alarms/node_alarms';
import './settings_texts';
import { cleanLine } from './title_text';
import { followSync, lastSyncText, pageSync } from '../sync/sync_screens';
import { type SyncStatus, syncStatusText } from '../sync/sync_run';

interface AccessPoint { id: string; name: string | null; role: string | null; host: string | null; label: string;
  last_seen: number | null; this_one: boolean; archived: boolean; main_capable: boolean }

const NAME_MAX = 60;

export function devicesSection(ctx: Ctx, redraw: () => void): HTMLElement {
  const points = (ctx.store.list_access_points() as AccessPoint[]).filter((p) => !p.archived);
  const main = ctx.store.main_device() as AccessPoint | null;
  const rows = points.map((p) => {
    const name = h('input', { class: 'dev-name', maxlength: NAME_MAX, value: p.name ?? '', placeholder: p.label,
      'aria-label': translate('devices.nameAria', { label: p.label }) });
    const rename = async () => {
      const text = cleanLine(name.value);
      if (!text || text === (p.name ?? '')) return;
      if ([...text].length > NAME_MAX) {
        showToast(translate('devices.nameTooLong', { max: NAME_MAX }));
        return;
      }
      const r = await ctx.run(() => ctx.store.rename_access_point(p.id, text));
      if (r.ok) showToast(translate('devices.renamed', { name: text }));
      redraw();
    };
    name.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      name.blur();
    });
    name.addEventListener('change', () => void rename());
    const isMain = main?.id === p.id;
    // Only a device that can be the main one is offered the role.
    const makeMain = isMain || !p.main_capable ? null : h('button', { type: 'button', class: 'dev-main', onclick: async () => {
      const r = await ctx.run(() => ctx.store.set_main_device(p.id));
      if (r.ok) showToast(translate('devices.mainSet', { name: p.name ?? p.label }));
      redraw();
    } }, translate('devices.makeMain'));
    const archive = p.this_one ? null : h('button', { type: 'button', class: 'dev-archive danger', onclick: async () => {
      if (!(await confirmDialog(translate('devices.archiveTitle', { name: p.name ?? p.label }),
        translate('devices.archiveMsg'), translate('devices.archive')))) return;
      const r = await ctx.run(() => ctx.store.archive_access_point(p.id, 1));
      if (r.ok) showToast(translate('devices.archived', { name: p.name ?? p.label }));
      redraw();
    } }, translate('devices.archive'));
    const facts = [p.this_one ? translate('devices.thisOne') : '', isMain ? translate('devices.main') : '',
      p.last_seen ? translate('devices.seen', { ago: formatAgo(p.last_seen) }) : translate('devices.neverSeen')]
      .filter(Boolean).join(' · ');
    return h('li', { class: 'dev', 'data-device': p.id }, name, h('span', { class: 'hint' }, facts), makeMain, archive);
  });
  return h('section', { id: 'devicesSection' }, h('h3', {}, translate('devices.title')),
    rows.length ? h('ul', { class: 'devs' }, ...rows) : h('p', {}, translate('devices.none')), syncRequest(ctx.store));
}

// A pass with the other devices on request, through the page's own sync
// run: the button waits while any pass runs, the line tells the last one.
function syncRequest(store: Ctx['store']): HTMLElement | null {
  const run = pageSync.run;
  if (!run) return null;
  const said = h('span', { class: 'hint dev-sync-status', role: 'status' });
  const button = h('button', { type: 'button', id: 'devicesSync' }, translate('devices.syncNow'));
  const show = (s: SyncStatus, text = s.state === 'running' ? syncStatusText(s) : lastSyncText(s)) => {
    button.disabled = s.state === 'running';
    said.textContent = text;
  };
  button.addEventListener('click', async () => {
    const before = run.status;
    const after = await run.syncNow();
    // The same state back: another process's pass refused this one.
    if (after === before) show(after, translate('sync.busy'));
  });
  // Without a cloud there is no one to sync with.
  const part = h('div', { class: 'dev-sync', hidden: true }, button, said);
  followSync(part, run, (s) => show(s));
  void store.connected_cloud().then((kind) => void (part.hidden = !kind), () => undefined);
  return part;
}

function statusText(node: NodeStatus): string {
  if (node.health.status === 'failing') return translate('nodes.failing');
  if (node.health.status === 'stale') return translate('nodes.stale');
  return translate('nodes.ok');
}

export function nodeHealthSection(ctx: Ctx): HTMLElement {
  let nodes: NodeStatus[] = [];
  try {
    nodes = ctx.store.node_health() as NodeStatus[];
  } catch (e) {
    console.warn('node health:', e);
  }
  const rows = nodes.map((n) => {
    const reasons = n.health.status === 'failing' ? failingBody(n) : '';
    const news = (n as NodeStatus & { presence?: { at?: number } }).presence?.at;
    const facts = [n.health.status !== 'ok' && n.health.since_ms ? translate('nodes.since', { ago: formatAgo(n.health.since_ms) }) : '',
      typeof news === 'number' ? translate('nodes.news', { ago: formatAgo(news) }) : ''].filter(Boolean).join(' · ');
    return h('li', { class: `node ${n.health.status}`, 'data-node': n.device },
      h('span', { class: 'node-label' }, n.label), ' ',
      h('span', { class: 'node-status' }, statusText(n)),
      facts ? h('span', { class: 'hint' }, ` · ${facts}`) : null,
      reasons ? h('div', { class: 'node-reasons' }, reasons) : null);
  });
  return h('section', { id: 'nodesSection' }, h('h3', {}, translate('nodes.title')),
    rows.length ? h('ul', { class: 'nodes' }, ...rows) : h('p', {}, translate('nodes.none')));
}
