// Folder mode: the log lives in a folder that AI agents on the same
// computer work on through plain files. They read orvane-view.md, drop one
// command per file into queue/ and read the answer in results/; the page
// holding the folder runs the commands and keeps the view up to date.
import { readText, writeFile, entries, FolderBackend, type MetaStore } from './storage/folder';
import type { Json } from './storage/backend';
import { holdLock, type TabLocks } from './storage/idb';
import { OrvaneStore, type CommandAnswer } from './store';

export const APP_VERSION = '0.37.0';
export const REFUSED_VERBS = ['run_code_task', 'declare_identity', 'release_state', 'cut_release', 'launch_patch',
  'approve_release_step', 'abandon_release', 'set_folder_access'];
export const QUEUE_PERIOD_MS = 2000;
const QUIET_MS = 1000;
const BROKEN_WAIT_MS = 30000;
const PRUNE_EVERY_MS = 600000;
const RESULT_KEEP_MS = 7 * 86400000;
const SESSION_KEEP_MS = 30 * 86400000;
const STEP_TIMEOUT_MS = 20000;
// A command is a few kilobytes; a larger file is refused unread.
export const MAX_COMMAND_BYTES = 1 << 20;
const ID = /^[A-Za-z0-9._-]{1,64}$/;
const QUEUE_FILE = /^([A-Za-z0-9._-]{1,64})\.json$/;

export const QUEUE_AGENT = 'Folder queue';

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export interface Refusal {
  code: string;
  message: string;
}

interface Tool {
  name: string;
  description?: string;
  inputSchema?: { properties?: Record<string, Schema>; required?: string[] };
}
interface Schema {
  type?: string | string[];
  enum?: Json[];
  items?: Schema;
  minimum?: number;
  description?: string;
}

// The checks of a command, in order; undefined when it may run.
export function checkCommand(cmd: unknown, fileId: string, known: Set<string>): Refusal | undefined {
  const bad = (message: string) => ({ code: 'bad_command', message });
  if (!cmd || typeof cmd !== 'object' || Array.isArray(cmd)) return bad('the command must be a JSON object');
  const c = cmd as Record<string, unknown>;
  if (typeof c.id !== 'string' || !ID.test(c.id)) return bad('`id` must be 1 to 64 characters among A-Z a-z 0-9 - _ .');
  if (c.id !== fileId) return bad(`\`id\` (${c.id}) must match the file name (${fileId}.json)`);
  if (typeof c.session !== 'string' || !ID.test(c.session)) {
    return bad('`session` must be 1 to 64 characters among A-Z a-z 0-9 - _ .');
  }
  if (typeof c.as !== 'string' || !c.as.trim() || c.as.length > 200) {
    return bad('`as` is required: the agent of the roster who writes (its id or exact name in orvane-view.md\'s ' +
      'participants), or "self"; if you do not know who you embody, ask the user');
  }
  if (typeof c.verb !== 'string' || !c.verb) return bad('`verb` must be the name of an MCP tool');
  if (c.args !== undefined && (!c.args || typeof c.args !== 'object' || Array.isArray(c.args))) {
    return bad('`args` must be a JSON object');
  }
  if (c.verb === 'declare_identity') {
    return { code: 'refused_verb', message: "declare_identity is the MCP's: in folder mode each command names its writer in `as`" };
  }
  if (REFUSED_VERBS.includes(c.verb)) return { code: 'refused_verb', message: `${c.verb} is not available in folder mode` };
  if (!known.has(c.verb)) return { code: 'unknown_verb', message: `unknown verb: ${c.verb}` };
  return undefined;
}

interface SessionEntry {
  state: unknown;
  last_used: number;
}

// The command queue of a folder: one pass every two seconds, never two at
// once. An answer is written before its command is deleted, so a command
// never runs twice and an answer is never lost.
export class CommandQueue {
  private running = false;
  private held = new Map<string, string>();
  private lastPrune = 0;
  private timer: ReturnType<typeof setInterval> | undefined;

  constructor(
    private readonly store: OrvaneStore,
    private readonly folder: FolderBackend,
    private readonly tools: Tool[],
    private readonly hooks: { answered?: () => void | Promise<void>; stop?: () => void; now?: () => number } = {},
  ) {}

  start(): void {
    void this.pass();
    this.timer = setInterval(() => void this.pass(), QUEUE_PERIOD_MS);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = undefined;
  }

  private now() {
    return (this.hooks.now ?? Date.now)();
  }

  async pass(): Promise<number> {
    if (this.running) return 0;
    this.running = true;
    try {
      if (!(await this.folder.ownsQueue())) {
        this.stop();
        this.hooks.stop?.();
        return 0;
      }
      const root = this.folder.root;
      const queue = await root.getDirectoryHandle('queue', { create: true });
      const results = await root.getDirectoryHandle('results', { create: true });
      const files: { id: string; name: string; file: File }[] = [];
      for await (const [name, handle] of entries(queue)) {
        const m = QUEUE_FILE.exec(name);
        if (!m || handle.kind !== 'file') continue;
        try {
          files.push({ id: m[1], name, file: await (handle as FileSystemFileHandle).getFile() });
        } catch {
          // gone meanwhile
        }
      }
      files.sort((a, b) => a.file.lastModified - b.file.lastModified || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      let answered = 0;
      for (const f of files) {
        try {
          if (await this.one(queue, results, f.id, f.name, f.file)) answered++;
        } catch (e) {
          console.warn(`write queue: ${f.name}:`, e);
        }
      }
      if (answered) await this.hooks.answered?.();
      await this.prune(results);
      return answered;
    } finally {
      this.running = false;
    }
  }

  private async one(queue: FileSystemDirectoryHandle, results: FileSystemDirectoryHandle, id: string, name: string,
                    file: File): Promise<boolean> {
    const held = this.held.get(id);
    if (held !== undefined) return this.answer(queue, results, id, name, held);
    // An empty file is what a failed write leaves behind, never an answer.
    if (await readText(results, `${id}.json`, sleep)) {
      await queue.removeEntry(name);
      return false;
    }
    const now = this.now();
    const age = now - file.lastModified;
    if (age < QUIET_MS) return false;
    const reply = (r: object) => JSON.stringify({ id, ...r, at: now });
    if (file.size > MAX_COMMAND_BYTES) {
      return this.answer(queue, results, id, name, JSON.stringify({ id, ok: false, at: now,
        error: { code: 'bad_command', message: `the command file is larger than ${MAX_COMMAND_BYTES} bytes` } }));
    }
    let cmd: unknown;
    try {
      cmd = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(await file.arrayBuffer()));
    } catch {
      if (age < BROKEN_WAIT_MS) return false;
      return this.answer(queue, results, id, name, JSON.stringify({ id, ok: false, at: now,
        error: { code: 'bad_command', message: 'the file is not valid JSON' } }));
    }
    const known = new Set(this.tools.map((t) => t.name));
    const refusal = checkCommand(cmd, id, known);
    if (refusal) return this.answer(queue, results, id, name, JSON.stringify({ id, ok: false, at: now, error: refusal }));
    const c = cmd as { session: string; as: string; verb: string; args?: Record<string, unknown> };
    let text: string;
    try {
      const sessions = await this.sessions();
      const state = sessions[c.session]?.state ?? { id: c.session, name: null, held_locks: [] };
      const r: CommandAnswer = await this.asQueueAgent(() => this.store.execute_command_as(state, c.verb, c.args ?? {},
        c.as.trim()));
      sessions[c.session] = { state: r.session, last_used: now };
      await this.store.db.setMeta('queue_sessions', sessions as unknown as Json);
      if (r.ok) {
        text = JSON.stringify({ id, ok: true, at: now, result: r.result ?? null });
      } else {
        const code = r.error?.code === 'host_verb' ? 'refused_verb' : (r.error?.code ?? 'internal_error');
        text = JSON.stringify({ id, ok: false, at: now, error: { code, message: r.error?.message ?? '' } });
      }
    } catch (e) {
      text = reply({ ok: false, error: { code: 'internal_error', message: e instanceof Error ? e.message : String(e) } });
    }
    return this.answer(queue, results, id, name, text);
  }

  // The result first, then the command's deletion; a result that cannot be
  // written waits in memory and the command stays.
  private async answer(queue: FileSystemDirectoryHandle, results: FileSystemDirectoryHandle, id: string, name: string,
                       text: string): Promise<boolean> {
    try {
      await writeFile(results, `${id}.json`, text + '\n', sleep);
    } catch (e) {
      this.held.set(id, text);
      // The file the failed write made must not pass for an answer.
      await results.removeEntry(`${id}.json`).catch(() => undefined);
      throw e;
    }
    this.held.delete(id);
    await queue.removeEntry(name).catch(() => undefined);
    return true;
  }

  // The queue writes as its own agent of the roster, so that "self" names a
  // writer: the page's person never signs an agent's command.
  private async asQueueAgent<T>(run: () => Promise<T>): Promise<T> {
    return actingAs(this.store, queueAgent(this.store), run);
  }

  private async sessions(): Promise<Record<string, SessionEntry>> {
    const stored = await this.store.db.getMeta('queue_sessions');
    const map = (stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {}) as unknown as
      Record<string, SessionEntry>;
    const now = this.now();
    for (const [k, v] of Object.entries(map)) if (!v || now - v.last_used > SESSION_KEEP_MS) delete map[k];
    return map;
  }

  private async prune(results: FileSystemDirectoryHandle): Promise<void> {
    const now = this.now();
    if (now - this.lastPrune < PRUNE_EVERY_MS) return;
    this.lastPrune = now;
    for await (const [name, handle] of entries(results)) {
      if (handle.kind !== 'file') continue;
      const file = await (handle as FileSystemFileHandle).getFile().catch(() => undefined);
      if (file && now - file.lastModified > RESULT_KEEP_MS) await results.removeEntry(name).catch(() => undefined);
    }
  }
}

// The queue's agent of the roster, made once.
export function queueAgent(store: OrvaneStore): string {
  const found = (store.list_participants() as { id: string; name: string; type: string }[])
    .find((p) => p.type === 'agent' && p.name === QUEUE_AGENT);
  if (found) return found.id;
  const id = store.core.create_participant('agent', QUEUE_AGENT, '') as string;
  void store.flush();
  return id;
}

// Runs with the core's author set to a participant, then puts the page's
// author back.
function actingAs<T>(store: OrvaneStore, participant: string, run: () => T): T {
  store.core.set_author(participant);
  const restore = () => store.core.set_author(store.author ?? '');
  try {
    const out = run();
    if (out instanceof Promise) return out.finally(restore) as T;
    restore();
    return out;
  } catch (e) {
    restore();
    throw e;
  }
}

// ------------------------------------------------------------- the view

const TYPES = ['task', 'bug', 'ticket', 'project', 'triage', 'milestone', 'release', 'feature', 'release_step'];
const GROUP_ORDER = ['active', 'validation', 'preparation', 'closed'];

interface Item {
  id: string;
  short_id: string;
  title: string;
  type: string;
  status: string;
  priority: string | null;
  list: string | null;
  inbox: boolean;
  projects: string[];
  assignee: string | null;
  lock: { holder?: string; code?: string; session?: string; until?: number } | null;
  tags: string[];
  blocked: boolean;
  available: boolean;
  updated_at: number;
  deleted: boolean;
}

function pad(n: number) {
  return String(n).padStart(2, '0');
}
// YYYY-MM-DD HH:MM with the local offset at that instant.
export function localText(ms: number): string {
  const d = new Date(ms);
  const off = -d.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  const abs = Math.abs(off);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}` +
    ` ${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

interface Resolution {
  state: 'none' | 'known' | 'unknown';
  start?: number;
  end?: number;
  confidence?: number;
  reason?: string;
}

// The item's due time as the core resolves it, with its text.
function dueOf(store: OrvaneStore, id: string) {
  const due = (JSON.parse(store.core.resolve_time(id)) as { due: Resolution }).due;
  if (due.state === 'unknown') return { state: 'unknown', reason: due.reason ?? '', text: `unknown (${due.reason ?? ''})` };
  if (due.state !== 'known' || typeof due.start !== 'number' || typeof due.end !== 'number') {
    return { state: 'none', text: '' };
  }
  const allDay = due.end - due.start >= 86400000 - 60000;
  let text = allDay ? localText(due.start).slice(0, 10) : localText(due.end);
  const confidence = due.confidence ?? 1;
  if (confidence < 1) text += ` (~${Math.round(confidence * 100)}%)`;
  return { state: 'known', start: due.start, end: due.end, confidence, text };
}

export function buildView(store: OrvaneStore, now: number) {
  // Nobody's entry is read as the queue's agent, which holds no item: the
  // unassigned items an agent can take. Made first, so the roster read
  // below holds it.
  const reader = queueAgent(store);
  const statuses: Record<string, { id: string; group: string; order: number }[]> = {};
  for (const t of TYPES) {
    statuses[t] = (store.list_statuses(t) as { id: string; group: string; order: number }[])
      .map(({ id, group, order }) => ({ id, group, order }));
  }
  const lists = store.list_lists() as { id: string; name: string; group: string | null }[];
  const groups = store.list_groups() as { id: string; name: string }[];
  const participants = (store.list_participants() as { id: string; name: string; type: string }[])
    .map(({ id, name, type }) => ({ id, name, type }));
  const nameOf = new Map(participants.map((p) => [p.id, p.name]));
  const listName = new Map(lists.map((l) => [l.id, l.name]));
  // Unavailable items (snoozed, waiting) are listed too: the row says so.
  const items = (store.list_items({ include_unavailable: true }) as Item[]).filter((i) => !i.deleted);
  const groupOf = (i: Item) => statuses[i.type]?.find((s) => s.id === i.status)?.group ?? '';
  const row = (i: Item) => ({
    id: i.id, short_id: i.short_id, title: i.title, type: i.type, status: i.status, status_group: groupOf(i),
    priority: i.priority, list: i.list, list_name: i.list ? (listName.get(i.list) ?? null) : null, projects: i.projects,
    due: dueOf(store, i.id),
    assignee: i.assignee ? { id: i.assignee, name: nameOf.get(i.assignee) ?? i.assignee } : null,
    lock: i.lock ? { holder: i.lock.holder ?? null, code: i.lock.code ?? null, session: i.lock.session ?? null,
      until: i.lock.until ?? null, until_text: typeof i.lock.until === 'number' ? localText(i.lock.until) : null } : null,
    tags: [...i.tags].sort(), blocked: i.blocked, available: i.available, updated_at: i.updated_at,
    updated_text: localText(i.updated_at),
  });
  const open = items.filter((i) => groupOf(i) !== 'closed');
  const rank = (i: Item) => {
    const g = GROUP_ORDER.indexOf(groupOf(i));
    const s = statuses[i.type]?.find((x) => x.id === i.status);
    return [s ? (g < 0 ? GROUP_ORDER.length : g) : GROUP_ORDER.length + 1, s?.order ?? 0];
  };
  const sorted = (xs: Item[]) => xs.map((x, n) => ({ x, n })).sort((a, b) => {
    const [ga, oa] = rank(a.x);
    const [gb, ob] = rank(b.x);
    return ga - gb || oa - ob || a.n - b.n;
  }).map(({ x }) => row(x));
  const openGroups: { list: { id: string; name: string } | null; items: ReturnType<typeof row>[] }[] = [];
  const inbox = open.filter((i) => i.inbox);
  if (inbox.length) openGroups.push({ list: null, items: sorted(inbox) });
  for (const l of lists) {
    const inList = open.filter((i) => !i.inbox && i.list === l.id);
    if (inList.length) openGroups.push({ list: { id: l.id, name: l.name }, items: sorted(inList) });
  }
  const rest = open.filter((i) => !i.inbox && !(i.list && listName.has(i.list)));
  if (rest.length) openGroups.push({ list: { id: '', name: '' }, items: sorted(rest) });
  const closed = items.filter((i) => groupOf(i) === 'closed' && now - i.updated_at <= 7 * 86400000)
    .sort((a, b) => b.updated_at - a.updated_at || (a.id < b.id ? -1 : 1)).map(row);
  const byId = new Map(items.map((i) => [i.id, i]));
  const whats = [null, ...participants.filter((p) => p.type === 'agent' && p.id !== reader)].map((p) => {
    const who = p ? p.id : reader;
    const answer = actingAs(store, who, () => JSON.parse(store.core.execute_command(
      '{"id":"orvane-view","name":null,"held_locks":[]}', 'whats_next', JSON.stringify({ participant: who, no_lock: true }),
      'web-app')));
    // Each suggestion carries its item whole, with the reason beside it.
    const found = (answer.ok ? (answer.result?.suggestions ?? []) : []) as { item?: { id?: string }; reason?: string }[];
    const picked = found.map((s) => ({ id: s.item?.id ?? '', reason: s.reason ?? '' })).filter((s) => byId.has(s.id));
    return {
      for: p ? { id: p.id, name: p.name } : null,
      items: picked.filter((s) => (byId.get(s.id)!.assignee ?? null) === (p ? p.id : null)).map((s) => {
        const i = byId.get(s.id)!;
        return { id: s.id, short_id: i.short_id, title: i.title, reason: s.reason };
      }),
    };
  });
  return {
    format: 1, generated_at: now, generated_at_text: localText(now), device: store.deviceId, app_version: APP_VERSION,
    note: 'Generated by Orvane. Do not edit. To change something, write a command file in queue/ (see AGENTS.md).',
    whats_next: whats, open_items: openGroups, closed_last_7_days: closed, statuses,
    lists: lists.map(({ id, name, group }) => ({ id, name, group })), groups: groups.map(({ id, name }) => ({ id, name })),
    participants,
  };
}

type View = ReturnType<typeof buildView>;

// A table cell: backslashes doubled, bars escaped, line breaks one blank.
export const cell = (v: unknown) => String(v ?? '').replace(/\\/g, '\\\\').replace(/\|/g, '\\|')
  .replace(/\s*\r?\n\s*/g, ' ');
const table = (head: string[], rows: unknown[][]) =>
  [`| ${head.join(' | ')} |`, `|${head.map(() => '---').join('|')}|`, ...rows.map((r) => `| ${r.map(cell).join(' | ')} |`)]
    .join('\n');

export function viewMarkdown(v: View): string {
  const out: string[] = ['# Orvane: view', '',
    `Generated ${v.generated_at_text} by device ${v.device} (Orvane ${v.app_version}). Generated: do not edit. ` +
    'To change anything, write a command file in `queue/` (see `AGENTS.md`).', '', "## What's next", '',
    'Open items an agent can take now (available, not blocked, active status), in the order of `whats_next`, read ' +
    'without locking. Take one with the `whats_next` command: it locks it for your session.', ''];
  for (const w of v.whats_next) {
    out.push(w.for ? `### Assigned to ${w.for.name} (${w.for.id})` : '### Assigned to nobody', '');
    out.push(w.items.length ? table(['#', 'ID', 'Title', 'Why'], w.items.map((x, n) => [n + 1, x.short_id || x.id,
      x.title, x.reason])) : 'Nothing.', '');
  }
  out.push('## Open items', '');
  if (!v.open_items.length) out.push('None.', '');
  for (const g of v.open_items) {
    out.push(`### ${g.list === null ? 'Inbox' : g.list.id === '' ? 'In a project, in no list' : g.list.name}`, '');
    out.push(table(['ID', 'Title', 'Type', 'Status', 'Priority', 'Due', 'Assignee', 'Lock', 'Tags'], g.items.map((i) => [
      i.short_id, i.title, i.type, i.status + (i.blocked ? ' (blocked)' : ''), i.priority ?? '', i.due.text,
      i.assignee?.name ?? '', i.lock ? `${i.lock.session ?? 'locked'} until ${i.lock.until_text ?? ''}` : '',
      i.tags.map((t) => `#${t}`).join(' ')])), '');
  }
  out.push('## Closed in the last 7 days', '');
  out.push(v.closed_last_7_days.length ? table(['ID', 'Title', 'Type', 'Status', 'Closed', 'Assignee'],
    v.closed_last_7_days.map((i) => [i.short_id, i.title, i.type, i.status, i.updated_text, i.assignee?.name ?? '']))
    : 'None.', '');
  out.push('## Statuses per type', '', 'The first status of a type is its initial status. Use these ids with `set_status`.', '');
  for (const [type, list] of Object.entries(v.statuses)) {
    out.push(`- **${type}**: ${list.map((s) => `${s.id} (${s.group})`).join(', ')}`);
  }
  out.push('', '## Lists', '');
  out.push(v.lists.length ? table(['ID', 'Name', 'Group'], v.lists.map((l) => [l.id, l.name, l.group ?? '']))
    : 'None. Items without a list are in the Inbox.', '');
  out.push('## Participants', '', 'Pass an `id` as `participant` (or `author` for `comment`) so your work is attributed.', '');
  out.push(v.participants.length ? table(['ID', 'Name', 'Type'], v.participants.map((p) => [p.id, p.name, p.type]))
    : 'None yet. Create yours with `create_participant` (type `agent`).', '');
  return out.join('\n');
}

// Writes the view two seconds after the last touch, and every five
// minutes; a view that changed only in its time is not written again.
export class ViewWriter {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private periodic: ReturnType<typeof setInterval> | undefined;
  private last: string | undefined;
  private chain: Promise<void> = Promise.resolve();
  lastError: unknown;

  constructor(private readonly store: OrvaneStore, private readonly root: FileSystemDirectoryHandle) {}

  start() {
    this.periodic = setInterval(() => this.touch(), 300000);
    this.touch();
  }
  stop() {
    clearTimeout(this.timer);
    clearInterval(this.periodic);
  }
  touch() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.write(), 2000);
  }
  write(): Promise<void> {
    this.chain = this.chain.then(async () => {
      try {
        const view = buildView(this.store, Date.now());
        const { generated_at: _a, generated_at_text: _b, ...rest } = view;
        const same = JSON.stringify(rest);
        if (same === this.last) return;
        await writeFile(this.root, 'orvane-view.json', JSON.stringify(view, null, 2) + '\n', sleep);
        await writeFile(this.root, 'orvane-view.md', viewMarkdown(view), sleep);
        this.last = same;
      } catch (e) {
        this.lastError = e;
        console.warn('view:', e);
      }
    });
    return this.chain;
  }
}

// ------------------------------------------------------------- instruction files

function typeText(s: Schema | undefined): string {
  if (!s) return 'any';
  if (s.enum) return s.enum.map((x) => JSON.stringify(x)).join(' | ');
  const types = Array.isArray(s.type) ? s.type : s.type ? [s.type] : [];
  if (!types.length) return 'any';
  return types.map((t) => {
    if (t === 'array') return `array of ${typeText(s.items)}`;
    if ((t === 'integer' || t === 'number') && typeof s.minimum === 'number') return `${t} ≥ ${s.minimum}`;
    return t;
  }).join(' | ');
}

export function agentsMd(tools: Tool[]): string {
  const accepted = tools.filter((t) => !REFUSED_VERBS.includes(t.name));
  const out = [
    '# Orvane: how to work with this folder', '',
    `Written by Orvane ${APP_VERSION}. Generated: do not edit, it is rewritten when it changes.`, '',
    '## The files', '',
    '- `orvane-view.md` (and `orvane-view.json`): the current view of the log. Read it first.',
    '- `queue/`: where you drop commands, one JSON file per command.',
    '- `results/`: where the answers appear, one file per command, named like it.',
    '- `orvane.json`, `facts/`, `blobs/`: the log itself. Never edit them.', '',
    '## Writing a command', '',
    'Write `queue/<id>.json` holding one JSON object with five members:', '',
    '- `id`: 1 to 64 characters among A-Z a-z 0-9 - _ . ; the file name without `.json`.',
    '- `session`: 1 to 64 characters among the same; commands of one session share its locks.',
    '- `as`: the agent of the roster who writes (its id or exact name in the participants of `orvane-view.md`), or ' +
    '"self"; if you do not know who you embody, ask the user.',
    '- `verb`: the name of a verb below.',
    '- `args`: the verb\'s arguments, a JSON object (may be left out).', '',
    'You may write the command as `<id>.json.tmp` and rename it. The page waits until a file has been quiet for one ' +
    'second before it reads it.', '',
    '## Reading the answer', '',
    'The queue is read every 2 seconds. The answer is `results/<id>.json`: `{"id", "ok": true, "at", "result"}` or ' +
    '`{"id", "ok": false, "at", "error": {"code", "message"}}`.', '',
    'Error codes: `item_not_found`, `invalid_status`, `invalid_value`, `unknown_type`, `cycle`, `open_work`, ' +
    '`bad_args`, `bad_command`, `unknown_verb`, `refused_verb`.', '',
    'No result after 10 seconds means the page is not open: the command runs when it opens.', '',
    '## Start here', '',
    '1. Read `orvane-view.md`.',
    '2. Name your session with `name_session`.',
    '3. Find or create your agent participant (`create_participant`, type `agent`) and name it in `as`.',
    '4. `whats_next` locks the next task for your session; finish with `mark_done`, `comment` or `release`.',
    '5. Ask a human with `request_decision`.',
    '6. Report a failed attempt with `report_run`: it is retried 30 minutes later, and a human is asked after three ' +
    'failures in a row.',
    '7. Name items by their id or short id.',
    '8. `smartnext.md` and `plans.md` hold the procedures of Smart next and of planning; a pass of Triage or Smart ' +
    'next starts with `learning_context` and ends with `finish_pass`.', '',
    '## The verbs', '',
  ];
  for (const t of accepted) {
    out.push(`### \`${t.name}\``, '', t.description ?? '', '');
    const props = Object.entries(t.inputSchema?.properties ?? {});
    const required = new Set(t.inputSchema?.required ?? []);
    if (!props.length) out.push('- (no arguments)');
    for (const [name, s] of props) {
      out.push(`- \`${name}\` (${typeText(s)}${required.has(name) ? ', required' : ''}): ${s.description ?? ''}`);
    }
    out.push('');
  }
  out.push('`run_code_task` is refused here because the folder is local only, and `declare_identity` belongs to the ' +
    'MCP server because each command names its writer in `as`.', '');
  return out.join('\n');
}

// ------------------------------------------------------------- opening a folder

export class StepTimeout extends Error {
  constructor(readonly step: string, readonly ms: number) {
    super(`folder startup: step "${step}" did not answer within ${ms} ms`);
    this.name = 'StepTimeout';
  }
}

export async function step<T>(name: string, work: Promise<T>, ms = STEP_TIMEOUT_MS, late?: (v: T) => void): Promise<T> {
  const started = Date.now();
  let timedOut = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      timedOut = true;
      console.warn(`Orvane folder startup: step "${name}" did not answer within ${ms} ms; showing the « reopen the folder » screen`);
      reject(new StepTimeout(name, ms));
    }, ms);
  });
  work.then((v) => {
    if (!timedOut) return;
    console.warn(`Orvane folder startup: step "${name}" answered after ${Date.now() - started} ms, too late: ignored`);
    late?.(v);
  }, () => {
    if (timedOut) console.warn(`Orvane folder startup: step "${name}" failed after ${Date.now() - started} ms, too late: ignored`);
  });
  try {
    return await Promise.race([work, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export interface OpenFolder {
  store: OrvaneStore;
  folder: FolderBackend;
  close(): void;
  startQueue(): Promise<void>;
}

// Opens a folder: the tab's lock, the backend, the store; then the 3 s
// intake of other writers and, on the queue's owner, the agent services.
// Undefined when another tab holds the folder.
export async function openFolder(root: FileSystemDirectoryHandle, tab: TabLocks, meta: MetaStore,
                                 hooks: { redraw?: () => void } = {}): Promise<OpenFolder | undefined> {
  const lockTab: TabLocks = { locks: tab.locks, releases: [] };
  const release = () => {
    for (const r of lockTab.releases.splice(0)) r();
  };
  const granted = await step('lock', (async () => {
    for (let i = 0; i < 4; i++) {
      if (await holdLock(lockTab, 'orvane-folder')) return true;
      if (i < 3) await sleep(400);
    }
    return false;
  })(), STEP_TIMEOUT_MS, () => release());
  if (!granted) return undefined;
  try {
    const folder = await step('folder', FolderBackend.open(root, { meta }));
    const store = await step('facts', OrvaneStore.open(folder));
    let queue: CommandQueue | undefined;
    let view: ViewWriter | undefined;
    let unWrite: (() => void) | undefined;
    const intake = setInterval(async () => {
      try {
        if ((await store.refresh_external()) > 0) {
          view?.touch();
          hooks.redraw?.();
        }
      } catch (e) {
        console.warn('folder intake:', e);
      }
    }, 3000);
    const stopServices = () => {
      queue?.stop();
      view?.stop();
      unWrite?.();
      queue = undefined;
      view = undefined;
    };
    const startServices = async () => {
      if (queue) return;
      const tools = store.tool_definitions() as Tool[];
      view = new ViewWriter(store, root);
      unWrite = folder.onWrite(() => view?.touch());
      const { plan, smartNext } = store.procedures();
      for (const [name, text] of [['AGENTS.md', agentsMd(tools)], ['smartnext.md', smartNext], ['plans.md', plan]]) {
        try {
          if ((await readText(root, name, sleep)) !== text) await writeFile(root, name, text, sleep);
        } catch (e) {
          console.warn(`${name}:`, e);
        }
      }
      view.start();
      queue = new CommandQueue(store, folder, tools, {
        answered: async () => {
          hooks.redraw?.();
          await view?.write();
        },
        stop: stopServices,
      });
      queue.start();
    };
    if (folder.isQueueOwner()) await startServices();
    return {
      store,
      folder,
      close() {
        clearInterval(intake);
        stopServices();
        release();
      },
      async startQueue() {
        await folder.takeQueue();
        await startServices();
      },
    };
  } catch (e) {
    release();
    throw e;
  }
}
