// The host side of the core's sync engine: the engine plans tagged requests
// with a delay, this driver carries them and feeds the answers back one at
// a time, saving facts, renewed tokens and the engine's state after each, so
// a pass cut short resumes where it stopped.
import type { HttpRequest, HttpResponse, Invoke } from '../http';
import { asNoResponse, executeHttp, NetworkBlockedError, networkAllowed } from '../http';
import type { Json } from '../storage/backend';
import { stateKeyFor } from '../storage/idb';
import type { CloudKind, OrvaneStore } from '../store';

export interface SyncRequest {
  tag: number | string;
  delay_ms: number;
  request: HttpRequest;
}

export interface SyncReport {
  facts_pushed: number;
  facts_pulled: number;
  blobs_pushed: number;
  blobs_pulled: number;
}

export type PassOutcome =
  | { state: 'off' }
  | { state: 'paused' }
  | { state: 'busy' }
  | { state: 'ok'; kind: CloudKind; report: SyncReport };

export interface Tokens {
  access: string;
  expires_at: number;
  refresh: string | null;
  account: string | null;
}

export type Progress = (progress: Json) => void;
export type Perform = (request: HttpRequest) => Promise<HttpResponse>;

export interface SyncOptions {
  // How each request is carried (default: the HTTP path).
  perform?: Perform;
  // The desktop window's commands; absent in a browser.
  invoke?: Invoke;
  // Whether the running version may still sync (the required-update gate).
  permitsSync?: () => Promise<boolean>;
  now?: () => number;
  wait?: (ms: number) => Promise<void>;
}

const MAX_ITERATIONS = 200_000;
const GOOGLE_MARGIN_MS = 120_000;
const PROBE_LOCK_RETRY_MS = 1_000;
const PROBE_LOCK_PATIENCE_MS = 60_000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export interface LoopHandlers {
  check?: () => Promise<void> | void;
  start: () => SyncRequest[];
  inFlight: () => number;
  answer: (tag: number | string, response: HttpResponse) => Promise<void> | void;
  noResponse: (tag: number | string, message: string) => Promise<void> | void;
}

type Outcome = { ok: true; response: HttpResponse } | { ok: false; reason: unknown };

// The request loop: requests run concurrently, but exactly one outcome is
// fed to the engine per iteration, the oldest settled one first.
export async function runSyncRequests(handlers: LoopHandlers, perform: Perform,
                                      wait: (ms: number) => Promise<void> = sleep): Promise<void> {
  const pending = new Map<string, { tag: number | string; outcome: Promise<Outcome>; settled?: Outcome }>();
  for (let i = 0; i < MAX_ITERATIONS; i++) {
    await handlers.check?.();
    for (const r of handlers.start()) {
      const entry: { tag: number | string; outcome: Promise<Outcome>; settled?: Outcome } = {
        tag: r.tag,
        outcome: (async (): Promise<Outcome> => {
          if (r.delay_ms > 0) await wait(r.delay_ms);
          try {
            return { ok: true, response: await perform(r.request) };
          } catch (reason) {
            return { ok: false, reason };
          }
        })(),
      };
      entry.outcome.then((o) => (entry.settled = o));
      // A replaced tag keeps its place in the map's order.
      pending.set(String(r.tag), entry);
    }
    if (handlers.inFlight() === 0) return;
    if (pending.size === 0) throw new Error('sync interrupted: an answer never came');
    await Promise.race([...pending.values()].map((e) => e.outcome));
    // Let every settled outcome record itself, then take the oldest.
    await Promise.resolve();
    let key: string | undefined;
    let first: { tag: number | string; settled?: Outcome } | undefined;
    for (const [k, e] of pending) {
      if (e.settled) {
        key = k;
        first = e;
        break;
      }
    }
    if (!first || key === undefined) continue;
    pending.delete(key);
    const outcome = first.settled!;
    if (outcome.ok) {
      await handlers.answer(first.tag, outcome.response);
      continue;
    }
    const none = asNoResponse(outcome.reason);
    if (!none) throw outcome.reason;
    await handlers.noResponse(first.tag, none.message);
  }
  throw new Error('sync interrupted: too many requests');
}

// This device's meta key of a cloud's saved state.
export async function stateKey(store: OrvaneStore, kind: CloudKind): Promise<string> {
  const stored = await store.db.getMeta('device_pool');
  const pool = Array.isArray(stored) && stored.length ? (stored as string[]) : store.devices;
  return stateKeyFor(`${kind}_cloud_state`, store.deviceId, pool);
}

// Whether tokens may start a pass: a browser Google token has no refresh
// and cannot be renewed without the person, so one about to expire waits.
export function tokensUsable(kind: CloudKind, tokens: Partial<Tokens>, now: number): boolean {
  if (kind === 'dropbox') return true;
  if (tokens.refresh) return true;
  return typeof tokens.expires_at === 'number' && tokens.expires_at - now > GOOGLE_MARGIN_MS;
}

// One pass at a time per data folder (desktop: sync.lock shared with the
// runner), per browser origin (Web Lock), never waited for.
export async function withSyncLock<T>(action: () => Promise<T>, invoke?: Invoke): Promise<T | null> {
  if (invoke) {
    const token = await invoke('sync_lock_acquire', {});
    if (token === null || token === undefined) {
      console.debug('sync pass skipped: another process of this folder is syncing');
      return null;
    }
    try {
      return await action();
    } finally {
      try {
        await invoke('sync_lock_release', { token });
      } catch (e) {
        console.debug('sync lock release failed:', e);
      }
    }
  }
  const locks = (globalThis.navigator as Navigator | undefined)?.locks;
  if (!locks) return action();
  const held = await locks.request('orvane-cloud-sync', { ifAvailable: true },
    async (lock) => (lock ? { value: await action() } : null));
  return held ? held.value : null;
}

async function saveTokensIfChanged(store: OrvaneStore, kind: CloudKind): Promise<void> {
  const summary = JSON.parse(store.core.sync_summary());
  if (summary.tokens_changed) await store.db.setMeta(`${kind}_tokens`, summary.tokens);
}

function logFileErrors(summary: { file_errors?: string[] }): void {
  for (const text of summary.file_errors ?? []) console.warn(`sync: ${text}`);
}

async function requireUpdateGate(options: SyncOptions): Promise<void> {
  if (options.permitsSync && !(await options.permitsSync())) throw new Error('Update required');
}

export async function cloudPass(store: OrvaneStore, kind: CloudKind, tokens: Json, probe: boolean,
                                progress: Progress | undefined, options: SyncOptions = {}): Promise<SyncReport | undefined> {
  store.syncing = true;
  let started = false;
  try {
    await requireUpdateGate(options);
    if (!probe) await store.handOverLocalRows();
    const key = await stateKey(store, kind);
    let saved: string | undefined;
    if (!probe) {
      const value = await store.db.getMeta(key);
      saved = typeof value === 'string' ? value : undefined;
    }
    const start = options.invoke ? 'cloud_sync_start_desktop' : 'cloud_sync_start';
    store.core[start](kind, engineTokens(tokens), probe, saved);
    started = true;
    const persist = async () => {
      if (probe) return;
      await store.flush();
      await saveTokensIfChanged(store, kind);
      const state = store.core.sync_take_state();
      if (typeof state === 'string') await store.db.setMeta(key, state);
    };
    await runSyncRequests({
      check: () => requireUpdateGate(options),
      start: () => JSON.parse(store.core.sync_start_requests()),
      inFlight: () => store.core.sync_in_flight(),
      answer: async (tag, response) => {
        try {
          store.core.sync_answer(Number(tag), JSON.stringify(response));
        } finally {
          await persist();
        }
        progress?.(JSON.parse(store.core.sync_progress()));
      },
      noResponse: async (tag, message) => {
        try {
          store.core.sync_no_response(Number(tag), message);
        } finally {
          await persist();
        }
      },
    }, options.perform ?? ((r) => executeHttp(r)), options.wait);
    const summary = JSON.parse(store.core.sync_summary());
    if (!probe) {
      if (summary.log) console.info(summary.log);
      logFileErrors(summary);
      await store.handOverLocalRows();
    }
    return summary.report as SyncReport;
  } catch (e) {
    if (started) {
      if (!probe) {
        try {
          logFileErrors(JSON.parse(store.core.sync_summary()));
        } catch {
          // no summary to report
        }
      }
      const failure = store.core.sync_failure();
      if (typeof failure === 'string') {
        const record = JSON.parse(failure);
        console.warn(`${record.cloud} sync failed: ${record.kind} at ${record.step} of ${record.target}`, record);
        if (e && typeof e === 'object') (e as { failure?: unknown }).failure = record;
      }
    }
    throw e;
  } finally {
    store.syncing = false;
  }
}

// The engine reads a missing refresh token as empty text, never null.
function engineTokens(tokens: Json): string {
  const t = tokens as Partial<Tokens>;
  return JSON.stringify(t && typeof t === 'object' && t.refresh === null ? { ...t, refresh: '' } : tokens);
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === 'string' ? e : String((e as { message?: unknown })?.message ?? '');
}

// One pass over the connected cloud, or why none ran.
export async function synchronizeCloud(store: OrvaneStore, progress?: Progress,
                                       options: SyncOptions = {}): Promise<PassOutcome> {
  if (!networkAllowed()) return { state: 'off' };
  const kind = await store.cloud_kind();
  const tokens = kind ? ((await store.cloud_tokens(kind)) as Partial<Tokens> | undefined) : undefined;
  if (!kind || !tokens) return { state: 'off' };
  if (!tokensUsable(kind, tokens, (options.now ?? Date.now)())) return { state: 'paused' };
  if (store.syncing) return { state: 'busy' };
  // Claimed before the first wait, so a second call meanwhile finds it.
  store.syncing = true;
  try {
    const result = await withSyncLock(async () => ({
      report: (await cloudPass(store, kind, tokens as Json, false, progress, options))!,
    }), options.invoke);
    if (!result) return { state: 'busy' };
    return { state: 'ok', kind, report: result.report };
  } catch (e) {
    const message = messageOf(e).toLowerCase();
    if (kind === 'google_drive' && (message.includes('approve again') ||
        (options.invoke && message.includes('reconnection needed')))) return { state: 'paused' };
    throw e;
  } finally {
    store.syncing = false;
  }
}

// The probe's answer when another pass kept the lock for a whole minute.
export class SyncBusyError extends Error {
  constructor() {
    super('sync busy: another process of this folder is still syncing');
    this.name = 'SyncBusyError';
  }
}

// What the cloud holds before it is connected on a device with data. It
// stores nothing; it waits up to a minute for another pass to end.
export async function probeCloud(store: OrvaneStore, kind: CloudKind, tokens: Json,
                                 options: SyncOptions = {}): Promise<{ probe: Json; tokens: Json }> {
  if (!networkAllowed()) throw new NetworkBlockedError(`probe ${kind}`);
  if (store.syncing) throw new Error('a sync is already running');
  store.syncing = true;
  const wait = options.wait ?? sleep;
  const pass = () => cloudPass(store, kind, tokens, true, undefined, options).then(() => true);
  let waited = 0;
  try {
    // Never without the lock: a probe beside another pass would read the
    // cloud half-written. After a minute it gives up as busy.
    for (;;) {
      if (await withSyncLock(pass, options.invoke)) break;
      if (waited >= PROBE_LOCK_PATIENCE_MS) {
        console.debug('cloud probe: the sync lock is still held by another process; not probing');
        throw new SyncBusyError();
      }
      await wait(PROBE_LOCK_RETRY_MS);
      waited += PROBE_LOCK_RETRY_MS;
    }
  } finally {
    store.syncing = false;
  }
  return {
    probe: JSON.parse(store.core.cloud_probe_report()),
    tokens: JSON.parse(store.core.sync_summary()).tokens,
  };
}
