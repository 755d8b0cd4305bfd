// The store wrapper: every screen reads and changes the log through it. It
// owns the core and one storage backend, and after each change hands the
// core's outbox to the backend (the write protocol).
import type { CoreModule, CoreStore } from './core';
import { loadCore } from './core';
import { networkAllowed } from './http';
import type { Backend, Fact, Json } from './storage/backend';
import { stateKeyFor, stateKeysFor } from './storage/idb';

export type CloudKind = 'dropbox' | 'google_drive';
const CLOUD_KINDS: CloudKind[] = ['dropbox', 'google_drive'];

export interface CommandAnswer {
  ok: boolean;
  result?: unknown;
  error?: { code: string; message: string };
  session: unknown;
}

type Fetcher = (url: string) => Promise<{ ok: boolean; status: number; text(): Promise<string> }>;

// Reads answer the core's parsed JSON; writes flush before they answer.
const READS = ['get_item', 'list_statuses', 'find_by_short_id', 'find_by_web_link', 'list_lists', 'list_groups',
  'list_participants', 'cursor', 'due_code_tasks', 'list_contexts', 'list_views', 'list_access_points', 'main_device',
  'list_activity', 'pending_suggestions', 'node_health', 'get_document', 'document_backlinks',
  'pending_document_proposals', 'priority_questions', 'list_learning_rules', 'focus_items', 'list_calendars',
  'open_work', 'search', 'list_learning_feedback', 'score_feedback',
  'priority_wizard_answered', 'focus', 'calendar_active', 'list_orvane_events', 'document_access_gains', 'stavel',
  'qa_verdict_requests', 'release_abandon_requests', 'code_catalog', 'list_folders',
  'node_state', 'node_requests', 'sidebar', 'list_filter', 'preview_item', 'merge_preview',
  'participant_node_requests', 'rank_groups', 'next_release', 'qa_verdict_panel', 'check_qa_verdict', 'life_balance',
  'period_row'] as const;
const WRITES = ['create_item', 'set_status', 'set_field', 'delete_item', 'add_tag', 'assign', 'move_to_list', 'comment',
  'create_list', 'create_group', 'create_participant', 'rename_participant', 'accept_triage', 'reject_triage',
  'add_project', 'remove_relation', 'add_web_link', 'remove_web_link', 'archive_items', 'close_item', 'line_to_item',
  'merge_items', 'set_smart_score', 'snooze', 'wake', 'reorder', 'request_decision', 'resolve_decision',
  'withdraw_decision', 'create_context', 'create_context_value', 'delete_context', 'delete_context_value',
  'rename_context', 'rename_context_value', 'set_current_context', 'set_participant_context', 'add_item_context',
  'recolor_participant', 'set_main_device', 'declare_main_capable', 'exit_focus', 'set_feature', 'add_learning_rule',
  'delete_learning_rule', 'refuse_suggestion', 'swap_merge_suggestion', 'enter_focus', 'extend_focus',
  'refresh_focus', 'create_view', 'create_queue', 'set_view_protocol', 'set_context_mode', 'set_context_value_place',
  'answer_priority_question', 'decide_learning_rule', 'update_learning_rule', 'give_score_feedback',
  'ensure_consolidation', 'set_calendar_active', 'ensure_calendar_event', 'create_event', 'set_event_estimate',
  'wait_for_event', 'stop_waiting_for_event', 'accept_document_proposal', 'refuse_document_proposal',
  'set_folder_access', 'set_stavel', 'record_stavel_pr', 'request_stavel_check', 'request_flag',
  'request_qa_verdict', 'request_release_abandon', 'request_forced_go', 'remove_tag', 'remove_project',
  'remove_item_context', 'rename_list', 'recolor_list', 'rename_group', 'plan_goal', 'whats_next',
  'delete_list', 'delete_group', 'rename_view', 'delete_view', 'move_list', 'move_view', 'update_view',
  'reorder_list', 'reorder_view', 'reorder_group', 'add_list_context', 'remove_list_context', 'set_list_filter',
  'add_alert', 'remove_alert', 'archive_participant', 'set_heartbeat_view', 'rename_access_point',
  'archive_access_point', 'remove_attachment', 'remove_completion', 'hold_release',
  'set_release_note', 'set_balance_target', 'seed_discover'] as const;
// Optional arguments these take as absent; the others read "" as none.
const ABSENT = new Set(['set_main_device', 'snooze', 'accept_triage', 'reject_triage', 'refuse_suggestion',
  'enter_focus', 'extend_focus', 'set_view_protocol', 'give_score_feedback', 'refuse_document_proposal',
  'set_context_value_place']);

export class OrvaneStore {
  running = false;
  syncing = false;
  private flushing: Promise<unknown> = Promise.resolve();

  private constructor(
    readonly core: CoreStore,
    readonly db: Backend,
    readonly deviceId: string,
    readonly devices: string[],
    private readonly fetcher: Fetcher,
    readonly module: CoreModule,
  ) {}

  author: string | undefined;

  // The author of every fact written from now on.
  set_author(participant: string): void {
    this.author = participant;
    this.core.set_author(participant);
  }

  tool_definitions(): { name: string }[] {
    return JSON.parse(this.module.tool_definitions());
  }

  // The two fixed procedures agents follow, as the core hands them out.
  procedures(): { plan: string; smartNext: string } {
    return { plan: this.module.plan_procedure(), smartNext: this.module.smart_next_procedure() };
  }

  // Opens the core on a backend whose device id is its own "device_id"
  // setting (made once), or the one a browser tab claimed.
  static async open(db: Backend, options: { deviceId?: string; devices?: string[]; core?: CoreModule;
    fetcher?: Fetcher; timeZone?: string; facts?: Promise<Fact[]> } = {}): Promise<OrvaneStore> {
    const core = options.core ?? (await loadCore());
    let deviceId = options.deviceId;
    if (!deviceId) {
      const stored = await db.getMeta('device_id');
      deviceId = typeof stored === 'string' && stored ? stored : crypto.randomUUID();
      if (stored !== deviceId) await db.setMeta('device_id', deviceId);
    }
    try {
      await (globalThis.navigator as Navigator | undefined)?.storage?.persist?.();
    } catch {
      // a page without persistent storage keeps working
    }
    const facts = await (options.facts ?? db.allFacts());
    const store = new OrvaneStore(new core.WasmStore(deviceId, JSON.stringify(facts)), db, deviceId,
      options.devices ?? [deviceId], options.fetcher ?? ((url) => fetch(url)), core);
    try {
      store.core.set_time_zone(options.timeZone ?? Intl.DateTimeFormat().resolvedOptions().timeZone);
    } catch {
      // the core keeps UTC
    }
    for (const [hash, bytes] of await db.allBlobs()) store.core.load_blob(hash, bytes);
    try {
      await store.flush();
    } catch (e) {
      console.debug('launch cleanup not stored yet:', e);
    }
    return store;
  }

  // One flush at a time: two overlapping flushes could store a later part
  // of the outbox before an earlier one.
  flush<T>(result?: T): Promise<T | undefined> {
    const run = this.flushing.then(() => this.flushOnce()).then(() => result);
    this.flushing = run.catch(() => undefined);
    return run;
  }

  private async flushOnce(): Promise<void> {
    const outbox = this.core.drain_outbox() as string;
    const facts = JSON.parse(outbox) as Fact[];
    if (facts.length) {
      try {
        await this.db.appendFacts(facts);
      } catch (e) {
        this.core.return_outbox(outbox);
        throw e;
      }
    }
    for (const [hash, bytes] of this.core.drain_blobs() as [string, Uint8Array][]) await this.db.putBlob(hash, bytes);
    const copies = JSON.parse(this.core.drain_archive_copies()) as [string, string][];
    if (copies.length) {
      const stored: string[] = [];
      const failed: string[] = [];
      for (const [path, content] of copies) {
        try {
          if (!this.db.putArchiveCopy) throw new Error('no copies kept here');
          await this.db.putArchiveCopy(path, content);
          stored.push(path);
        } catch (e) {
          console.debug('archive copy not stored:', e);
          failed.push(path);
        }
      }
      this.core.confirm_archive_copies(JSON.stringify(stored), JSON.stringify(failed));
    }
    const removals = JSON.parse(this.core.drain_removals()) as Fact[];
    if (removals.length && this.db.removeFacts) {
      try {
        await this.db.removeFacts(removals);
      } catch (e) {
        console.debug('archived rows kept in storage:', e);
      }
    }
  }

  async refresh_external(): Promise<number> {
    if (!this.db.externalFacts) return 0;
    const facts = await this.db.externalFacts();
    return facts.length ? (this.core.absorb(JSON.stringify(facts)) as number) : 0;
  }

  on_external(listener: () => void): void {
    this.db.onExternal?.(listener);
  }

  // The core asked for its archived rows: every stored fact goes back.
  async handOverLocalRows(): Promise<void> {
    if (this.core.local_rows_wanted?.()) {
      const facts = this.db.readFacts ? await this.db.readFacts() : await this.db.allFacts();
      this.core.restore_local_rows(JSON.stringify(facts));
    }
    await this.handOverCopies();
  }

  async handOverCopies(): Promise<void> {
    const paths = JSON.parse(this.core.archive_copies_wanted()) as string[];
    if (!paths.length) return;
    const found = this.db.getArchiveCopies ? await this.db.getArchiveCopies(paths) : [];
    this.core.load_archive_copies?.(JSON.stringify(paths), JSON.stringify(found));
    await this.flush();
  }

  async execute_command(session: unknown, verb: string, args: unknown = {}, surface = 'web-app'): Promise<CommandAnswer> {
    const text = this.core.execute_command(session ? JSON.stringify(session) : '', verb, JSON.stringify(args ?? {}),
      surface) as string;
    return (await this.flush(JSON.parse(text))) as CommandAnswer;
  }

  async execute_command_as(session: unknown, verb: string, args: unknown, as: string): Promise<CommandAnswer> {
    const text = this.core.execute_command_as(session ? JSON.stringify(session) : '', verb, JSON.stringify(args ?? {}),
      as) as string;
    return (await this.flush(JSON.parse(text))) as CommandAnswer;
  }

  list_items(filter: Json = {}, sort = 'order'): unknown[] {
    return JSON.parse(this.core.list_items(JSON.stringify(filter ?? {}), sort));
  }

  // Due code tasks, one after the other; [] when the network is off or a
  // run is under way.
  async run_due_code_tasks(surface = 'web-app'): Promise<unknown[]> {
    if (!networkAllowed() || this.running) return [];
    this.running = true;
    try {
      const out: unknown[] = [];
      for (const task of JSON.parse(this.core.due_code_tasks()) as CodeTask[]) out.push(await this.runTask(task, surface));
      return out;
    } finally {
      this.running = false;
    }
  }

  async run_code_task(item: string, surface = 'web-app'): Promise<unknown> {
    if (!networkAllowed()) return null;
    const task = JSON.parse(this.core.prepare_code_task(item)) as CodeTask;
    if (task.weather !== undefined) return null;
    return this.runTask(task, surface);
  }

  private async runTask(task: CodeTask, surface: string): Promise<unknown> {
    let body: string | null = null;
    let error: string | null = null;
    if (!task.error && task.request) {
      // An item's address is synced input: only https is fetched.
      if (!/^https:\/\//i.test(task.request)) {
        error = 'only https addresses are fetched';
      } else {
        try {
          const answer = await this.fetcher(task.request);
          if (answer.ok) body = await answer.text();
          else error = `HTTP ${answer.status}`;
        } catch (e) {
          error = e instanceof Error ? e.message : String(e);
        }
      }
    }
    const report = JSON.parse(this.core.finish_code_task(task.item, body, error, surface));
    await this.flush();
    return report;
  }

  // The documents the person reads, with the zip's bytes.
  export_documents(folder?: string | null): Record<string, unknown> & { zip: Uint8Array } {
    const info = JSON.parse(this.core.export_documents_info(folder ?? ''));
    return { ...info, zip: this.core.export_documents_zip(folder ?? '') as Uint8Array };
  }

  // ----------------------------------------------------------- cloud settings

  async cloud_kind(): Promise<CloudKind | null> {
    const kind = await this.db.getMeta('cloud');
    if (kind === 'dropbox' || kind === 'google_drive') return kind;
    // Older storage has no word or another one; its Dropbox tokens still count.
    return (await this.db.getMeta('dropbox_tokens')) ? 'dropbox' : null;
  }

  async connected_cloud(): Promise<CloudKind | null> {
    const kind = await this.cloud_kind();
    return kind && (await this.cloud_tokens(kind)) ? kind : null;
  }

  async cloud_tokens(kind: CloudKind): Promise<Json | undefined> {
    return this.db.getMeta(`${kind}_tokens`);
  }

  dropbox_tokens(): Promise<Json | undefined> {
    return this.cloud_tokens('dropbox');
  }

  // This device's Dropbox change cursor, or null when missing, empty or
  // unreadable.
  async dropbox_cursor(): Promise<string | null> {
    const state = await this.db.getMeta(stateKeyFor('dropbox_cloud_state', this.deviceId, await this.pool()));
    try {
      const cursor = typeof state === 'string' ? JSON.parse(state).cursor : undefined;
      return typeof cursor === 'string' && cursor ? cursor : null;
    } catch {
      return null;
    }
  }

  // Connecting a cloud starts every device's sync state afresh and drops
  // the other kind's tokens.
  async connect_cloud(kind: CloudKind, tokens: Json): Promise<void> {
    const pool = await this.pool();
    for (const k of CLOUD_KINDS) for (const key of stateKeysFor(`${k}_cloud_state`, pool)) await this.db.setMeta(key, null);
    await this.db.setMeta(`${kind === 'dropbox' ? 'google_drive' : 'dropbox'}_tokens`, null);
    await this.db.setMeta(`${kind}_tokens`, tokens);
    await this.db.setMeta('cloud', kind);
  }

  async dropbox_save_tokens(tokens: Json | null): Promise<void> {
    if (tokens) await this.connect_cloud('dropbox', tokens);
    else await this.db.setMeta('dropbox_tokens', null);
  }

  async disconnect_cloud(): Promise<void> {
    const kind = await this.connected_cloud();
    if (kind) await this.db.setMeta(`${kind}_tokens`, null);
  }

  private async pool(): Promise<string[]> {
    const stored = await this.db.getMeta('device_pool');
    return Array.isArray(stored) && stored.length ? (stored as string[]) : this.devices;
  }

  has_local_data(): boolean {
    return this.core.list_access_points ? JSON.parse(this.core.list_access_points()).length > 0 : false;
  }
}

interface CodeTask {
  item: string;
  function: string;
  request: string | null;
  error: string | null;
  weather?: unknown;
}

// The forwarding methods, from their tables.
export interface OrvaneStore {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  [name: string]: any;
}
// Optional arguments left off at the end are sent as missing ones: the
// core's method takes them all.
function padded(call: unknown, args: unknown[]): unknown[] {
  const n = (call as { argCount?: unknown }).argCount;
  return typeof n === 'number' && args.length < n ? [...args, ...new Array(n - args.length).fill(undefined)] : args;
}
for (const name of READS) {
  (OrvaneStore.prototype as Record<string, unknown>)[name] = function (this: OrvaneStore, ...args: unknown[]) {
    const call = this.core[name] as (...a: unknown[]) => string;
    return JSON.parse(call.apply(this.core, padded(call, args).map((a) => asText(a, false))));
  };
}
for (const name of WRITES) {
  (OrvaneStore.prototype as Record<string, unknown>)[name] = function (this: OrvaneStore, ...args: unknown[]) {
    const call = this.core[name] as (...a: unknown[]) => unknown;
    return this.flush(call.apply(this.core, padded(call, args).map((a) => asText(a, ABSENT.has(name)))));
  };
}
// add_relation takes a block kind as a fourth argument through add_relation_with.
OrvaneStore.prototype.add_relation = function (this: OrvaneStore, item: string, kind: string, other: string,
                                               block?: string) {
  return this.flush(block === undefined ? this.core.add_relation(item, kind, other)
    : this.core.add_relation_with(item, kind, other, block));
};
// A request for a node's runner: stored at once, answering its id.
OrvaneStore.prototype.request_node_action = async function (this: OrvaneStore, node: string, action: Json) {
  const id = JSON.parse(this.core.request_node_action(node, JSON.stringify(action))) as string;
  await this.flush();
  return id;
};
OrvaneStore.prototype.smart_scores_at = function (this: OrvaneStore) {
  return this.core.smart_scores_at() ?? null;
};
OrvaneStore.prototype.list_features = function (this: OrvaneStore) {
  return JSON.parse(this.core.features());
};
// The core's restore, a flush, then the archived rows handed over.
OrvaneStore.prototype.restore_item = async function (this: OrvaneStore, id: string) {
  this.core.restore_item(id);
  await this.flush();
  await this.handOverLocalRows();
};
// True when the core has the item's archive already; else the local rows
// and copies are handed over first.
OrvaneStore.prototype.open_archived = async function (this: OrvaneStore, id: string) {
  if (this.core.open_archived(id)) return true;
  await this.handOverLocalRows();
  return !!(this.get_item(id) as { archive_loaded?: boolean }).archive_loaded;
};
// What a GitHub search found, handed to the core, which links what the
// item does not show yet; stored at once, answering the links made.
OrvaneStore.prototype.link_found_prs = function (this: OrvaneStore, item: string, found: unknown[]) {
  return this.flush(JSON.parse(this.core.link_found_prs(item, JSON.stringify(found))));
};
OrvaneStore.prototype.link_found_branches = function (this: OrvaneStore, item: string, found: unknown[]) {
  return this.flush(JSON.parse(this.core.link_found_branches(item, JSON.stringify(found))));
};
// A closing change asks what to do with open work unless told.
OrvaneStore.prototype.accept_suggestion = function (this: OrvaneStore, suggestion: string, participant?: string,
                                                    choice?: string) {
  return this.flush(this.core.accept_suggestion(suggestion, participant ?? '', choice ?? 'ask'));
};
// The accepted changes that went in before a failure are stored too.
OrvaneStore.prototype.accept_all_suggestions = async function (this: OrvaneStore, item: string, participant?: string,
                                                               choice?: string) {
  let answer: unknown;
  try {
    answer = JSON.parse(this.core.accept_all_suggestions(item, participant ?? '', choice ?? 'ask'));
  } catch (e) {
    await this.flush();
    throw e;
  }
  return this.flush(answer);
};
OrvaneStore.prototype.delete = function (this: OrvaneStore, id: string) {
  return this.flush(this.core.delete_item(id));
};
// Marking the feed read writes; reading it does not.
OrvaneStore.prototype.activity_feed = function (this: OrvaneStore, participant: string, options: Json = {}) {
  const page = JSON.parse(this.core.activity_feed(participant ?? '', JSON.stringify(options ?? {})));
  const marks = !!options && typeof options === 'object' && !Array.isArray(options) && options.mark_read !== undefined;
  return marks ? this.flush(page) : page;
};
OrvaneStore.prototype.resolve_time = function (this: OrvaneStore, item: string | { id: string }) {
  return JSON.parse(this.core.resolve_time(typeof item === 'string' ? item : item.id));
};
// A range {start, end}, or its two ends.
for (const name of ['upcoming_alerts', 'list_events', 'list_occurrences']) {
  (OrvaneStore.prototype as Record<string, unknown>)[name] = function (this: OrvaneStore,
                                                                       range: number | { start: number; end: number },
                                                                       end?: number) {
    const [a, b] = typeof range === 'object' && range ? [range.start, range.end] : [range, end];
    return JSON.parse(this.core[name](a, b));
  };
}
OrvaneStore.prototype.assistant_calendar_updated_at = function (this: OrvaneStore) {
  return this.core.assistant_calendar_updated_at() ?? null;
};
OrvaneStore.prototype.open_tickets_and_bugs = function (this: OrvaneStore) {
  return this.core.open_tickets_and_bugs() as number;
};
OrvaneStore.prototype.may_abandon_release = function (this: OrvaneStore, release: string) {
  return !!this.core.may_abandon_release(release);
};
OrvaneStore.prototype.may_force_go = function (this: OrvaneStore, release: string) {
  return !!this.core.may_force_go(release);
};
OrvaneStore.prototype.release_view = function (this: OrvaneStore, id: string, state: Json) {
  return JSON.parse(this.core.release_view(id, JSON.stringify(state ?? {})));
};
// The notes text itself, "" without a notes folder.
OrvaneStore.prototype.patch_notes = function (this: OrvaneStore, source: Json, pulls: number[]) {
  return this.core.patch_notes(JSON.stringify(source ?? {}), JSON.stringify(pulls ?? [])) as string;
};
OrvaneStore.prototype.launch_line = function (this: OrvaneStore, launch: Json, reading: Json | null | undefined,
                                              now: number = Date.now()) {
  return JSON.parse(this.core.launch_line(JSON.stringify(launch), reading == null ? null : JSON.stringify(reading), now));
};
// Every step of a release in order, archived and unavailable ones too.
OrvaneStore.prototype.release_steps_of = function (this: OrvaneStore, release: string) {
  return this.list_items({ parent: release, type: 'release_step', release_steps: true, include_unavailable: true,
    include_archived: true }, 'order');
};
OrvaneStore.prototype.queue_presets = function (this: OrvaneStore) {
  return JSON.parse(this.module.queue_presets());
};
OrvaneStore.prototype.smart_next_procedure = function (this: OrvaneStore) {
  return this.module.smart_next_procedure() as string;
};
OrvaneStore.prototype.plan_procedure = function (this: OrvaneStore) {
  return this.module.plan_procedure() as string;
};
// A file's bytes, its given name (else its own, else "file") and its type.
OrvaneStore.prototype.add_attachment = async function (this: OrvaneStore, item: string, file: Blob & { name?: string },
                                                       name?: string) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const made = this.core.add_attachment(item, name || file.name || 'file', file.type || '', bytes);
  return JSON.parse((await this.flush(made)) as string);
};
// No file (or an empty one) removes the picture.
OrvaneStore.prototype.set_participant_avatar = async function (this: OrvaneStore, participant: string,
                                                               file?: Blob | null) {
  const bytes = file ? new Uint8Array(await file.arrayBuffer()) : new Uint8Array(0);
  return this.flush(this.core.set_participant_avatar(participant, bytes) ?? null);
};
OrvaneStore.prototype.new_agent_key = function (this: OrvaneStore) {
  return this.core.agent_key_from_random(crypto.getRandomValues(new Uint8Array(32))) as [string, string];
};
// Content kept on this device, or null.
OrvaneStore.prototype.read_avatar = async function (this: OrvaneStore, hash: string) {
  const bytes = hash ? await this.db.getBlob(hash) : undefined;
  return bytes ? new Blob([bytes as BlobPart], { type: 'image/jpeg' }) : null;
};
OrvaneStore.prototype.read_attachment = async function (this: OrvaneStore,
                                                        attachment: { hash: string; mime_type?: string }) {
  const bytes = attachment?.hash ? await this.db.getBlob(attachment.hash) : undefined;
  return bytes ? new Blob([bytes as BlobPart], { type: attachment.mime_type || 'application/octet-stream' }) : null;
};
function asText(a: unknown, absent: boolean): unknown {
  if (a === undefined || a === null) return absent ? undefined : '';
  // Bytes cross as they are.
  return typeof a === 'object' && !(a instanceof Uint8Array) ? JSON.stringify(a) : a;
}
