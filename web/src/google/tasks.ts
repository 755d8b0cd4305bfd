// Google Tasks on the page: one Google account signed in with the Tasks
// scope (browser: the consent pop-up; desktop: the loopback sign-in), one
// of its task lists chosen, and that list imported 15 s after the start and
// then every 2 minutes through the core's import, which makes each Google
// task once, on every device.
import { asNoResponse, executeHttp, type HttpRequest, type HttpResponse, networkAllowed } from '../http';
import type { OrvaneStore } from '../store';
import type { Tokens } from '../sync/cloud_sync';
import { translate, uiLanguage } from '../texts';
import { h } from '../ui/dom';
import { afterWrites } from '../ui/run';
import { desktopGoogleConfigured, desktopGoogleSignIn } from './desktop_sign_in';
import { desktopGoogleText, withBrowserWait } from './drive';
import { browserGoogleToken, googleWebConfigured } from './identity';
import { googleSetup, messageOf, requireCore } from './setup';

export const TASKS_FIRST_MS = 15_000;
export const TASKS_EVERY_MS = 120_000;
const LIST_STEPS = 100;
const IMPORT_STEPS = 10_000;
const TOKENS_KEY = 'google_tasks_tokens';
const IMPORT_KEY = 'google_tasks_import';

type Perform = (r: HttpRequest) => Promise<HttpResponse>;
export interface TaskList { id: string; title: string }
export interface ImportSetting { on: boolean; list: string | null; list_title: string | null }
export interface ImportReport { created: number; already_imported: number; skipped: number; items: string[] }
export type ImportOutcome =
  | { state: 'off' | 'busy' | 'expired' }
  | { state: 'done'; report: ImportReport }
  | { state: 'failed'; error: string };

// What the settings show between drawings: the last outcome, and whether
// the stored token ran out (the person approves again).
export const tasksState: { last?: ImportOutcome; expired: boolean; running: boolean; redraw?: () => void;
  onImported?: () => void; lists?: { read: TaskList[]; at: number } } = { expired: false, running: false };
// The settings redraw often: the lists read for them stay a minute.
const LISTS_KEPT_MS = 60_000;

export async function tasksTokens(store: OrvaneStore): Promise<Tokens | null> {
  const stored = await store.db.getMeta(TOKENS_KEY);
  return stored && typeof stored === 'object' && !Array.isArray(stored) ? (stored as unknown as Tokens) : null;
}

export async function importSetting(store: OrvaneStore): Promise<ImportSetting> {
  const stored = (await store.db.getMeta(IMPORT_KEY)) as Partial<ImportSetting> | null;
  return { on: stored?.on === true, list: typeof stored?.list === 'string' ? stored.list : null,
    list_title: typeof stored?.list_title === 'string' ? stored.list_title : null };
}

const saveSetting = (store: OrvaneStore, s: ImportSetting) => store.db.setMeta(IMPORT_KEY, s as never);

// The engine reads a missing refresh token as empty text.
const engineTokens = (t: Tokens) => JSON.stringify({ ...t, refresh: t.refresh ?? '' });
const expiredText = (e: unknown) => /approve again/i.test(messageOf(e));

async function keepTokens(store: OrvaneStore, summary: { tokens: Tokens; tokens_changed: boolean }) {
  if (summary.tokens_changed) await store.db.setMeta(TOKENS_KEY, summary.tokens as never);
}

// Steps one of the store's Google Tasks exchanges; a request that reaches
// nothing ends it through `unreachable` when it has one.
async function stepExchange(next: () => string | undefined, receive: (status: number, body: string) => void,
                            most: number, perform: Perform, unreachable?: () => void): Promise<void> {
  for (let i = 0; i < most; i++) {
    const request = next();
    if (request === undefined) return;
    let answer: HttpResponse;
    try {
      answer = await perform(JSON.parse(request));
    } catch (e) {
      if (unreachable && asNoResponse(e)) unreachable();
      throw e;
    }
    receive(answer.status, answer.body);
  }
}

// The signed-in account's task lists; none while the network is off. The
// store runs one reading at a time: callers meanwhile share it.
let listing: Promise<TaskList[]> | undefined;
export function readTaskLists(store: OrvaneStore, perform: Perform = (r) => executeHttp(r)): Promise<TaskList[]> {
  if (!networkAllowed()) return Promise.resolve([]);
  listing ??= readListsOnce(store, perform).finally(() => (listing = undefined));
  return listing;
}

async function readListsOnce(store: OrvaneStore, perform: Perform): Promise<TaskList[]> {
  const tokens = await tasksTokens(store);
  if (!tokens) return [];
  const core = store.core;
  core.task_lists_start(engineTokens(tokens), !!googleSetup.invoke);
  try {
    await stepExchange(() => core.task_lists_next(), (s, b) => core.task_lists_receive(s, b), LIST_STEPS, perform);
  } catch (e) {
    if (expiredText(e)) tasksState.expired = true;
    throw e;
  }
  const summary = JSON.parse(core.task_lists_summary());
  await keepTokens(store, summary);
  if (!summary.done) throw new Error('Google Tasks: the task lists were not read whole');
  tasksState.expired = false;
  tasksState.lists = { read: summary.lists as TaskList[], at: Date.now() };
  return tasksState.lists.read;
}

// Signs in for Google Tasks; answers the account's task lists.
export async function connectTasks(store: OrvaneStore, perform?: Perform): Promise<TaskList[]> {
  const core = requireCore();
  let tokens: Tokens;
  if (googleSetup.invoke) {
    tokens = await withBrowserWait(() => desktopGoogleSignIn(core.google_tasks_scope(), perform));
  } else {
    const got = await browserGoogleToken(true, core.google_tasks_scope(), 'choose');
    tokens = JSON.parse(core.google_access_tokens(got.access, got.lifetime));
  }
  await store.db.setMeta(TOKENS_KEY, tokens as never);
  tasksState.expired = false;
  return readTaskLists(store, perform);
}

export async function chooseTaskList(store: OrvaneStore, list: TaskList | null): Promise<void> {
  await saveSetting(store, { on: !!list, list: list?.id ?? null, list_title: list?.title ?? null });
}

export async function forgetTasks(store: OrvaneStore): Promise<void> {
  await store.db.setMeta(TOKENS_KEY, null);
  await store.db.setMeta(IMPORT_KEY, null);
  tasksState.expired = false;
  tasksState.last = undefined;
  tasksState.lists = undefined;
}

// One import of the chosen list: "off" without network, token or chosen
// list; "busy" while one runs; "expired" when the access ran out.
export async function importTasks(store: OrvaneStore, perform: Perform = (r) => executeHttp(r)): Promise<ImportOutcome> {
  const outcome = await importOnce(store, perform);
  if (outcome.state !== 'busy') tasksState.last = outcome;
  return outcome;
}

async function importOnce(store: OrvaneStore, perform: Perform): Promise<ImportOutcome> {
  if (!networkAllowed()) return { state: 'off' };
  if (tasksState.running) return { state: 'busy' };
  tasksState.running = true;
  try {
    const [tokens, setting] = [await tasksTokens(store), await importSetting(store)];
    if (!tokens || !setting.on || !setting.list) return { state: 'off' };
    const core = store.core;
    core.task_import_start(engineTokens(tokens), setting.list, uiLanguage, !!googleSetup.invoke);
    let failure: unknown;
    try {
      await stepExchange(() => core.task_import_next(), (s, b) => core.task_import_receive(s, b), IMPORT_STEPS,
        perform, () => core.task_import_unreachable());
    } catch (e) {
      failure = e;
    }
    const summary = JSON.parse(core.task_import_summary());
    await keepTokens(store, summary);
    // The new tasks reach the storage before anything else is said.
    await store.flush();
    if (summary.report.created > 0) {
      tasksState.onImported?.();
      for (const hook of afterWrites) hook();
    }
    if (failure !== undefined) {
      if (expiredText(failure)) {
        tasksState.expired = true;
        return { state: 'expired' };
      }
      return { state: 'failed', error: messageOf(failure) };
    }
    if (!summary.done) return { state: 'failed', error: 'Google Tasks: the import did not finish' };
    tasksState.expired = false;
    return { state: 'done', report: summary.report };
  } finally {
    tasksState.running = false;
  }
}

// The import's timer: 15 s after the start, then every 2 minutes.
export function startTasksImport(store: OrvaneStore, onImported?: () => void, perform?: Perform): () => void {
  tasksState.onImported = onImported;
  const run = () => void importTasks(store, perform).then((o) => {
    if (o.state === 'failed') console.warn('Google Tasks:', o.error);
    tasksState.redraw?.();
  }, (e: unknown) => console.warn('Google Tasks:', messageOf(e)));
  let timer: ReturnType<typeof setInterval> | undefined;
  const first = setTimeout(() => {
    run();
    timer = setInterval(run, TASKS_EVERY_MS);
  }, TASKS_FIRST_MS);
  return () => {
    clearTimeout(first);
    if (timer) clearInterval(timer);
  };
}

function outcomeText(o: ImportOutcome | undefined): string {
  if (!o) return '';
  if (o.state === 'done') {
    return translate('import.done', { created: o.report.created, already: o.report.already_imported,
      skipped: o.report.skipped });
  }
  if (o.state === 'failed') return translate('import.failed', { msg: o.error });
  return translate(`import.${o.state}`);
}

// The settings' Google Tasks: connect, choose the list, import now, approve
// again, forget.
export function tasksPart(store: OrvaneStore, redraw: () => void): HTMLElement {
  tasksState.redraw = redraw;
  const host = h('section', { id: 'googleTasks' }, h('h3', {}, translate('import.title')));
  const configured = googleSetup.invoke ? desktopGoogleConfigured() : googleWebConfigured();
  const say = h('p', { class: 'gtasks-message', role: 'status' }, outcomeText(tasksState.last));
  const failed = (e: unknown) => {
    say.textContent = expiredText(e) ? translate('import.expired')
      : desktopGoogleText(e) ?? translate('import.failed', { msg: messageOf(e) });
  };
  // Said in place as well: the settings keep their drawing while the list
  // chooser holds the focus.
  const importNow = () => void importTasks(store).then((o) => {
    say.textContent = outcomeText(o);
    redraw();
  }, failed);
  void Promise.all([tasksTokens(store), importSetting(store)]).then(async ([tokens, setting]) => {
    if (!tokens) {
      host.append(h('p', {}, translate('import.none')));
      if (configured) {
        host.append(h('button', { type: 'button', id: 'gtasksConnect',
          onclick: () => void connectTasks(store).then(redraw, failed) }, translate('import.connect')));
      }
      host.append(say);
      return;
    }
    const select = h('select', { id: 'gtasksList', 'aria-label': translate('import.list') }) as HTMLSelectElement;
    select.append(h('option', { value: '' }, translate('import.noList')));
    if (setting.list) select.append(h('option', { value: setting.list }, setting.list_title ?? setting.list));
    select.value = setting.list ?? '';
    const titles = new Map<string, string>();
    select.addEventListener('change', () => {
      const id = select.value;
      void chooseTaskList(store, id ? { id, title: titles.get(id) ?? id } : null).then(() => {
        if (id) importNow();
        else redraw();
      });
    });
    host.append(h('label', {}, translate('import.list'), ' ', select));
    if (tasksState.expired && configured) {
      host.append(h('button', { type: 'button', id: 'gtasksApprove',
        onclick: () => void connectTasks(store).then(redraw, failed) }, translate('google.approve')));
    }
    if (setting.on && setting.list) {
      host.append(h('button', { type: 'button', id: 'gtasksImport', onclick: importNow }, translate('import.now')));
    }
    host.append(h('button', { type: 'button', id: 'gtasksForget',
      onclick: () => void forgetTasks(store).then(redraw, failed) }, translate('import.forget')), say);
    if (!networkAllowed()) {
      say.textContent = translate('import.off');
      return;
    }
    try {
      const kept = tasksState.lists && Date.now() - tasksState.lists.at < LISTS_KEPT_MS ? tasksState.lists.read : undefined;
      for (const l of kept ?? await readTaskLists(store)) {
        titles.set(l.id, l.title);
        if (l.id === setting.list) {
          select.querySelector(`option[value="${CSS.escape(l.id)}"]`)!.textContent = l.title;
          continue;
        }
        select.append(h('option', { value: l.id }, l.title));
      }
    } catch (e) {
      failed(e);
      if (tasksState.expired && configured && !host.querySelector('#gtasksApprove')) {
        host.insertBefore(h('button', { type: 'button', id: 'gtasksApprove',
          onclick: () => void connectTasks(store).then(redraw, failed) }, translate('google.approve')), say);
      }
    }
  }).catch((e: unknown) => console.warn('Google Tasks:', e));
  return host;
}
