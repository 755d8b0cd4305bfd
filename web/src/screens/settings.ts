// The settings dialog's agent keys: the keys each node published, binding
// one to an agent through a request the node carries out, and the
// requests with the node's answer.
import './settings.css';
import { translate } from '../texts';
import { confirmDialog } from '../ui/confirm';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx } from './context';
import { githubSection } from './github_section';
import { devicesSection, nodeHealthSection } from './devices_section';
import { desktop } from '../main_steps';
import { networkAllowed } from '../http';
import { cloudPart, pageSync } from '../sync/sync_screens';
import { storageSection } from '../welcome/storage_section';
import { googlePart } from '../google/google_page';
import { calendarsPart } from '../google/calendars';
import { tasksPart } from '../google/tasks';
import { notifyPart } from '../alarms/alarm_run';
import { cleanName, enrollmentPart, renameForm, requestOutcome, tokenForm, toolsForm } from './keys_actions';

interface NodeKey { id: string; name: string; participant: string | null; granted_tools: string[] }
interface NodeState { node: string; keys: NodeKey[]; mcp_url: string | null; enroll_until: number | null }
interface NodeRequest { id: string; action: string; at: number; result: { ok: boolean; message: string } | null }
interface AccessPoint { id: string; label: string }
interface Participant { id: string; name: string; type: string; archived: boolean }

const NAME_MAX = 60;
const NODE_HEALTH_MS = 60_000;

// The nodes are the access points that published keys, an address or a
// window, or that were sent requests (a node whose last key went stays).
function nodes(ctx: Ctx): { point: AccessPoint; state: NodeState }[] {
  return (ctx.store.list_access_points() as AccessPoint[])
    .map((point) => ({ point, state: ctx.store.node_state(point.id) as NodeState }))
    .filter(({ point, state }) => state.keys.length > 0 || state.mcp_url !== null || state.enroll_until !== null ||
      (ctx.store.node_requests(point.id) as unknown[]).length > 0);
}

async function bind(ctx: Ctx, node: string, key: NodeKey, name: string): Promise<void> {
  const clean = cleanName(name);
  if (!clean) return;
  const r = await ctx.run(async () => {
    const agent = (await ctx.store.create_participant('agent', clean, '[]')) as string;
    return ctx.store.request_node_action(node, { action: 'bind_connection', key_id: key.id, participant: agent });
  });
  if (r.ok) showToast(translate('keys.sent'));
}

async function revokeKey(ctx: Ctx, node: string, key: NodeKey): Promise<void> {
  if (!(await confirmDialog(translate('keys.revokeTitle', { name: key.name }), translate('keys.revokeMsg'),
    translate('keys.revoke')))) return;
  const r = await ctx.run(() => ctx.store.request_node_action(node, { action: 'revoke_key', key_id: key.id }));
  if (r.ok) showToast(translate('keys.sent'));
}

function keysSection(ctx: Ctx): HTMLElement {
  const people = new Map((ctx.store.list_participants() as Participant[]).map((p) => [p.id, p.name]));
  const found = nodes(ctx);
  if (!found.length) return h('section', { id: 'keysSection' }, h('h3', {}, translate('keys.title')),
    h('p', {}, translate('keys.noNode')));
  const parts = found.map(({ point, state }) => {
    const rows = state.keys.map((k) => {
      const input = h('input', { maxlength: NAME_MAX, placeholder: translate('keys.agentName'),
        'aria-label': translate('keys.bindAria', { name: k.name }) });
      const form = h('form', { class: 'bind' }, input, h('button', { type: 'submit' }, translate('keys.bind')));
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        void bind(ctx, state.node, k, input.value);
      });
      const bound = k.participant ? translate('keys.boundTo', { name: people.get(k.participant) ?? k.participant })
        : translate('keys.unbound');
      const revoke = h('button', { type: 'button', class: 'revoke', onclick: () => void revokeKey(ctx, state.node, k) },
        translate('keys.revoke'));
      return h('li', { class: 'key', 'data-key': k.id }, h('span', { class: 'key-name' }, k.name),
        h('span', { class: 'key-bound' }, bound), k.participant ? null : form, renameForm(ctx, state.node, k), toolsForm(ctx, state.node, k), revoke);
    });
    const requests = (ctx.store.node_requests(state.node) as NodeRequest[]).map((r) =>
      h('li', { class: 'request', 'data-request': r.id }, h('span', {}, translate(`keys.action.${r.action}`)),
        h('span', { class: 'request-result' }, requestOutcome(r))));
    return h('div', { class: 'node', 'data-node': state.node },
      h('h4', {}, translate('keys.node', { node: point.label })),
      rows.length ? h('ul', { class: 'keys' }, ...rows) : h('p', {}, translate('keys.none')),
      tokenForm(ctx, state.node),
      // Only a node with a public address lets people enroll.
      state.mcp_url !== null ? enrollmentPart(ctx, state.node, state.enroll_until) : null,
      requests.length ? h('h5', {}, translate('keys.requests')) : null,
      requests.length ? h('ul', { class: 'requests' }, ...requests) : null);
  });
  return h('section', { id: 'keysSection' }, h('h3', {}, translate('keys.title')), ...parts);
}

export function settingsDialog(ctx: Ctx): { open(): void; redraw(): void } {
  const body = h('div', { class: 'settings-body' });
  const dialog = h('dialog', { id: 'settings', 'aria-labelledby': 'settingsTitle' },
    h('header', {}, h('h2', { id: 'settingsTitle' }, translate('settings.title')),
      h('button', { type: 'button', id: 'settingsClose', onclick: () => dialog.close() }, translate('settings.close'))),
    body);
  // In the page only while open: the page holds no dialog at rest.
  dialog.addEventListener('close', () => dialog.remove());
  const redraw = () => {
    if (!dialog.open) return;
    // What the person is typing survives the node's answers arriving.
    if (body.contains(document.activeElement) && (document.activeElement as HTMLInputElement).value) return;
    body.replaceChildren(keysSection(ctx), devicesSection(ctx, redraw), nodeHealthSection(ctx), cloudPart(ctx.store, redraw), googlePart(redraw),
      calendarsPart(ctx.store, redraw), tasksPart(ctx.store, redraw), notifyPart(),
      githubSection(ctx, redraw, !!desktop()));
    // Where the log lives is the desktop's data folder there.
    if (!desktop()) {
      body.append(storageSection({ store: ctx.store, dropbox: !!pageSync.connectDropbox,
        connectDropbox: pageSync.connectDropbox, redraw }));
    }
  };
  // While open, the node-health part reads the nodes again every minute
  // (outside local-only mode, where no node sends news).
  let timer: ReturnType<typeof setInterval> | undefined;
  dialog.addEventListener('close', () => clearInterval(timer));
  return {
    open() {
      document.body.append(dialog);
      dialog.showModal();
      redraw();
      clearInterval(timer);
      if (networkAllowed()) timer = setInterval(redraw, NODE_HEALTH_MS);
    },
    redraw,
  };
}
