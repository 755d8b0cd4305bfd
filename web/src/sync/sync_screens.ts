// What a person sees of cloud sync: the header's status line with the
// pass's progress, the card of a pass that stopped on a request, the cloud
// part of the settings, and the connection flow that probes the cloud
// first and asks before merging a device's data with another's.
import './sync.css';
import './sync_texts';
// The confirmation dialog's own buttons.
import '../screens/screen_texts';
import type { CloudKind, OrvaneStore } from '../store';
import { formatAgo, formatTime, translate } from '../texts';
import { confirmDialog } from '../ui/confirm';
import { h } from '../ui/dom';
import { probeCloud, SyncBusyError, type SyncOptions } from './cloud_sync';
import { type SyncRun, type SyncStatus, syncStatusText } from './sync_run';

export interface SyncFailure {
  cloud: string;
  kind: string;
  step: string;
  target: string;
  status: number | null;
  error_tag: string | null;
  succeeded: number;
  at: number;
  next_attempt_at: number;
}

interface Pair { done: number; total: number }
interface Progress { phase: string; push_facts?: Pair; pull_facts?: Pair }

export const cloudName = (kind: string) => translate(`cloud.${kind}`);

// The facts counted by the phase that counts them.
const phasePair = (p: Progress) => (p.phase === 'pushing' ? p.push_facts : p.phase === 'pulling' ? p.pull_facts : undefined);

// The progress of a running pass, one line.
export function progressText(p: Progress): string {
  const pair = phasePair(p);
  return translate(`sync.phase.${p.phase}`, { done: pair?.done ?? 0, total: pair?.total ?? 0 });
}

// The failure record as the card's lines; a record missing a field just
// lacks that line.
export function failureLines(f: SyncFailure): string[] {
  const lines = [translate(`syncFail.${f.kind}`, { cloud: f.cloud })];
  if (f.step && f.target) lines.push(translate('syncCard.where', { step: translate(`syncFail.step.${f.step}`),
    target: f.target }));
  if (typeof f.status === 'number') lines.push(translate('syncCard.status', { status: f.status }));
  if (f.error_tag) lines.push(translate('syncCard.tag', { tag: f.error_tag }));
  if (f.succeeded > 0) lines.push(translate('syncCard.succeeded', { n: f.succeeded }));
  if (f.next_attempt_at > 0) lines.push(translate('syncCard.next', { time: formatTime(f.next_attempt_at) }));
  return lines;
}

function isFailure(v: unknown): v is SyncFailure {
  const f = v as SyncFailure | null;
  return !!f && typeof f === 'object' && typeof f.kind === 'string' && typeof f.cloud === 'string';
}

// The status line and the failure card, kept up to date by the sync run.
export interface SyncView {
  status(s: SyncStatus): void;
  progress(p: unknown): void;
  bind(run: SyncRun): void;
}

export const SEARCH_YIELDS_MS = 2_000;

// A pass that lasts takes the search field's place, unless the person is
// searching.
function yieldSearch(on: boolean): void {
  const field = document.getElementById('hsearch');
  const input = document.getElementById('q') as HTMLInputElement | null;
  if (!field) return;
  field.hidden = on && !!input && !input.value && document.activeElement !== input;
}

// The header's sync status: its words and the running pass's progress bar,
// hidden until a pass has something to say.
export function syncLine(): HTMLElement {
  return h('span', { id: 'hsync', hidden: true }, h('span', { class: 'msg' }),
    h('progress', { class: 'bar', max: 1, value: 0, hidden: true }));
}

export function syncView(line: HTMLElement, cardHost: HTMLElement): SyncView {
  // A line made elsewhere gets its parts here.
  const msg = line.querySelector<HTMLElement>('.msg') ?? line.appendChild(h('span', { class: 'msg' }));
  const bar = line.querySelector('progress') ?? line.appendChild(h('progress', { class: 'bar', max: 1, value: 0,
    hidden: true }));
  let run: SyncRun | undefined;
  let dismissed: unknown;
  let lasting: ReturnType<typeof setTimeout> | undefined;
  const card = h('section', { id: 'syncCard', class: 'sync-card', role: 'alert', hidden: true });
  cardHost.prepend(card);
  const view: SyncView = {
    status(s) {
      line.hidden = s.state === 'idle' || s.state === 'off';
      msg.textContent = syncStatusText(s);
      if (s.state !== 'running') bar.hidden = true;
      clearTimeout(lasting);
      if (s.state === 'running') {
        lasting = setTimeout(() => yieldSearch(run?.status.state === 'running'), SEARCH_YIELDS_MS);
        return;
      }
      yieldSearch(false);
      const failure = s.state === 'failed' ? s.failure : undefined;
      if (!isFailure(failure) || failure === dismissed) {
        card.hidden = true;
        card.replaceChildren();
        return;
      }
      card.replaceChildren(h('h2', {}, translate('syncCard.title')),
        ...failureLines(failure).map((text) => h('p', {}, text)),
        h('div', { class: 'actions' },
          h('button', { type: 'button', id: 'syncRetry', onclick: () => void run?.syncNow() }, translate('syncCard.retry')),
          h('button', { type: 'button', id: 'syncDismiss', onclick: () => {
            dismissed = failure;
            card.hidden = true;
          } }, translate('syncCard.dismiss'))));
      card.hidden = false;
    },
    progress(p) {
      const phase = (p as Progress | null)?.phase;
      if (typeof phase !== 'string' || run?.status.state !== 'running') return;
      msg.textContent = progressText(p as Progress);
      const pair = phasePair(p as Progress);
      bar.hidden = !pair || !(pair.total > 0);
      if (pair && pair.total > 0) {
        bar.max = pair.total;
        bar.value = Math.min(pair.done, pair.total);
      }
    },
    bind(r) {
      run = r;
    },
  };
  return view;
}

export interface ConnectOptions extends SyncOptions {
  // The merge question; the person's answer.
  ask?: (kind: CloudKind, probe: CloudProbe) => Promise<boolean>;
  say?: (message: string) => void;
}

export interface CloudProbe {
  needs_confirmation: boolean;
  remote_items: number;
  // The devices' ids (or records naming them).
  remote_devices: (string | { id: string; label?: string; host?: string })[];
  local_items: number;
}

export function askMerge(kind: CloudKind, probe: CloudProbe): Promise<boolean> {
  const devices = probe.remote_devices.map((d) => (typeof d === 'string' ? d : d.label || d.host || d.id)).join(', ');
  return confirmDialog(translate('cloud.mergeTitle', { cloud: cloudName(kind) }),
    translate('cloud.mergeBody', { cloud: cloudName(kind), remote: probe.remote_items, devices,
      local: probe.local_items }), translate('cloud.merge'), false);
}

// Connects a cloud: on a device that holds data the cloud is probed first
// (it stores nothing) and, when other devices wrote there, the person is
// asked before both are merged. Answers whether it connected.
export async function connectCloudFlow(store: OrvaneStore, kind: CloudKind, tokens: unknown,
                                       options: ConnectOptions = {}): Promise<boolean> {
  const say = options.say ?? (() => undefined);
  const cloud = cloudName(kind);
  try {
    if (options.permitsSync && !(await options.permitsSync())) throw new Error('Update required');
    let use = tokens;
    if (store.has_local_data()) {
      say(translate('cloud.probing', { cloud }));
      const found = await probeCloud(store, kind, tokens as never, options);
      if (found.tokens) use = found.tokens;
      const probe = found.probe as unknown as CloudProbe;
      if (probe.needs_confirmation && !(await (options.ask ?? askMerge)(kind, probe))) {
        say(translate('cloud.notConnected'));
        return false;
      }
    }
    await store.connect_cloud(kind, use as never);
    say(translate('cloud.connected', { cloud }));
    return true;
  } catch (e) {
    const msg = e instanceof SyncBusyError ? translate('sync.busy') : e instanceof Error ? e.message : String(e);
    say(translate('cloud.connectFailed', { cloud, msg }));
    return false;
  }
}

// The last pass as the settings show it: when it ended and how.
export function lastSyncText(status: SyncStatus): string {
  return status.at ? `${translate('cloud.lastSync', { ago: formatAgo(status.at) })} · ${syncStatusText(status)}` : '';
}

// The settings' cloud part: the connected cloud with "Sync now" and
// "Disconnect", the last outcome and the connection message.
export async function cloudSection(store: OrvaneStore, run: SyncRun | undefined, message: string,
                                   redraw: () => void, connectDropbox?: () => void,
                                   host?: HTMLElement): Promise<HTMLElement> {
  const kind = await store.connected_cloud();
  const section = h('section', { id: 'cloudSection' }, h('h3', {}, translate('cloud.title')));
  const said = h('p', { class: 'cloud-message', role: 'status' }, message);
  said.hidden = !message;
  if (!kind) {
    section.append(h('p', {}, translate('cloud.none')));
    if (pageSync.dropboxCode?.awaiting()) section.append(dropboxCodeForm(pageSync.dropboxCode, redraw, said));
    else if (connectDropbox) section.append(h('button', { type: 'button', id: 'cloudConnectDropbox',
      onclick: connectDropbox }, translate('cloud.connectDropbox')));
    else if (!pageSync.driveAvailable) section.append(h('p', { class: 'cloud-missing' }, translate('dropbox.missingKey')));
  } else {
    section.append(h('p', { class: 'cloud-connected' }, translate('cloud.connectedTo', { cloud: cloudName(kind) })));
    const lastLine = h('p', { class: 'cloud-last' });
    const syncNow = run ? h('button', { type: 'button', id: 'cloudSyncNow', onclick: () => void run.syncNow().then(redraw) },
      translate('cloud.syncNow')) : null;
    // Like the devices part's request, it waits while any pass runs; `host`,
    // in the page already, holds the section once it is read.
    if (run && syncNow) followSync(host ?? section, run, (s) => {
      syncNow.disabled = s.state === 'running';
      if (s.state === 'running') return;
      lastLine.textContent = lastSyncText(s);
      lastLine.hidden = !lastLine.textContent;
    });
    else lastLine.hidden = true;
    section.append(lastLine, h('div', { class: 'actions' }, syncNow,
      h('button', { type: 'button', id: 'cloudDisconnect', onclick: () => {
        pageSync.onDisconnect?.();
        void store.disconnect_cloud().then(() => redraw());
      } }, translate('cloud.disconnect'))));
  }
  section.append(said);
  return section;
}

// The desktop's pasted Dropbox code: the form's actions.
export interface DropboxCodeStep {
  awaiting(): boolean;
  submit(code: string): Promise<boolean>;
  openAgain(): Promise<unknown>;
  cancel(): void;
}

// The code step: Dropbox's page shows a code, the person pastes it. A blank
// code does nothing; the field waits while the code is checked.
export function dropboxCodeForm(step: DropboxCodeStep, done: () => void, message?: HTMLElement): HTMLElement {
  const input = h('input', { type: 'text', id: 'dropboxCode', autocomplete: 'off', spellcheck: 'false',
    placeholder: translate('dropbox.codePlaceholder') });
  const submit = h('button', { type: 'submit', id: 'dropboxCodeSubmit' }, translate('dropbox.codeSubmit'));
  const form = h('form', { class: 'dropbox-code', onsubmit: (e: Event) => {
    e.preventDefault();
    if (!input.value.trim() || input.disabled) return;
    input.disabled = submit.disabled = true;
    void step.submit(input.value).then((ok) => {
      input.disabled = submit.disabled = false;
      if (message) {
        message.textContent = pageSync.message;
        message.hidden = !pageSync.message;
      }
      if (ok) done();
      else input.focus();
    });
  } },
  h('p', {}, translate('dropbox.codeStep')), input, submit,
  h('button', { type: 'button', id: 'dropboxOpenAgain', onclick: () => void step.openAgain().then(done) },
    translate('dropbox.openAgain')),
  h('button', { type: 'button', id: 'dropboxCodeCancel', onclick: () => {
    step.cancel();
    done();
  } }, translate('dropbox.codeCancel')));
  return form;
}

// The page's sync as the settings show it: the run, the last connection
// message and, where Dropbox may be signed in to, its start (and in the
// desktop the pasted code's step).
export const pageSync: { run?: SyncRun; message: string; connectDropbox?: () => void; dropboxCode?: DropboxCodeStep;
  driveAvailable?: boolean; redraw?: () => void; onDisconnect?: () => void;
  // Told of each state of the run; one answering false is dropped.
  watchers: Set<(s: SyncStatus) => boolean> } = { message: '', watchers: new Set() };

// Shows the run's state now and each new one while `part` stands in the
// page.
export function followSync(part: HTMLElement, run: SyncRun, show: (s: SyncStatus) => void): void {
  show(run.status);
  pageSync.watchers.add((s) => {
    if (!part.isConnected) return false;
    show(s);
    return true;
  });
}

// The settings' cloud part, filled once the stored cloud is read.
export function cloudPart(store: OrvaneStore, redraw: () => void): HTMLElement {
  const host = h('div', { class: 'cloud-part' });
  pageSync.redraw = redraw;
  void cloudSection(store, pageSync.run, pageSync.message, redraw, pageSync.connectDropbox, host)
    .then((section) => host.replaceChildren(section))
    .catch((e: unknown) => console.warn('cloud settings:', e));
  return host;
}
