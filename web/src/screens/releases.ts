// The release screens: a project's releases by state with the next-version
// card and the launch dialog, a release's phase banner and its actions, and
// the QA verdict panel of a consolidation step. The store answers every
// view; GitHub only gives the readings the views are computed over.
import { forgetLostGithub, githubAvailable, githubTokens, isGithubUnauthorized, keepGithubReadings,
  type GithubTokens } from '../github/connect';
import * as reads from '../github/reads';
import { translate } from '../texts';
import { confirmDialog } from '../ui/confirm';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx, Row } from './context';
import { featureOn } from './sidebar';
import './release_texts';

export interface ReleaseItem extends Row {
  projects: string[];
  tags: string[];
  github_repo: string | null;
}
interface ViewStep { key: string; state: string; run_id: number | null }
export interface ReleaseViewData {
  version: string;
  release_branch: string | null;
  phase: string;
  status: string;
  held: boolean;
  release_tag: string | null;
  failed: ViewStep | null;
  candidates: { tag: string }[];
  bridge_at: number | null;
  read_at: number;
}
interface AbandonRow { id: string; status: string; result: { ok: boolean; message: string; merge_back_url?: string } | null }
interface VersionOptions { patch: string; minor: string; major: string; proposed: string | null; why: string;
  ticket: string | null }
export interface NextReleaseData {
  repo: string;
  default_branch: string;
  cut_notes: string | null;
  version: string | null;
  version_options: VersionOptions | null;
  tickets: ReleaseTicket[];
  unlinked: ReleaseCommit[];
  dependabot: ReleaseCommit[];
  note_warnings?: Record<string, NoteProblem>;
  patch: PatchOffer | null;
}
interface ReleaseCommit { sha: string; title: string; url: string; pr: number | null }
interface ReleaseTicket { id: string; prs: number[]; dependabot: boolean;
  readiness: { done: number; open: number; post_deploy_done: number; post_deploy_open: number } }
interface PatchOffer { production: string; version: string; pulls: { number: number; title: string; tickets: string[] }[] }
interface NoteProblem { code: string; message: string; names: string[]; valid_names: string[] }

// A release-note problem in the interface's words; an unknown code keeps
// the core's message.
export function noteProblemText(p: NoteProblem): string {
  if (p.code === 'invalid_shells') {
    return translate('rl.noteProblem.invalid_shells', { names: p.names.join(', '), valid: p.valid_names.join(', ') });
  }
  if (p.code === 'missing_languages' || p.code === 'missing_note') return translate(`rl.noteProblem.${p.code}`);
  return p.message;
}

// The phases a release can be shown in; the banner's texts follow them.
const PHASES = ['cut', 'ci', 'qa', 'go', 'held', 'publication', 'closure', 'closed', 'abandoned'];
// Steps past which the reading stops being renewed.
const FINAL = new Set(['closed', 'abandoned']);

// A release item's version: the first word of its title that reads as a
// version, its "v" dropped.
export function releaseVersion(title: string): string | null {
  for (const word of title.split(/\s+/)) {
    const m = /^v?(\d+\.\d+\.\d+(?:-[0-9A-Za-z.]+)?)$/.exec(word);
    if (m) return m[1];
  }
  return null;
}

export function releaseRepo(ctx: Ctx, release: ReleaseItem): string | null {
  for (const p of release.projects) {
    try {
      const project = ctx.store.get_item(p) as ReleaseItem;
      if (project.github_repo) return project.github_repo;
    } catch {
      // a project gone: none
    }
  }
  return null;
}

// The state nothing was read for: the store's own view of the release.
function unread(repo: string, version: string) {
  return { repo, version, candidates: [], runs: [], fetched_at: 0 };
}

// One release's state read from GitHub through the core's reader.
export async function readReleaseState(ctx: Ctx, repo: string, version: string, tokens: GithubTokens,
                                       fetcher: typeof fetch = globalThis.fetch): Promise<unknown> {
  return reads.readReleaseState(ctx.store.module, repo, version, tokens, fetcher);
}

// The cut workflow dispatched on a ref ("open" a release, a "candidate",
// a "patch"); GitHub's refusal is thrown as the core reads it.
export async function cutRelease(ctx: Ctx, tokens: GithubTokens, repo: string, ref: string, action: string,
                                 notes: string | null = null, version: string | null = null, pulls: string | null = null,
                                 fetcher: typeof fetch = globalThis.fetch): Promise<void> {
  await reads.cutRelease(ctx.store.module, repo, ref, action, tokens, notes, version, pulls, fetcher);
}

// The failed jobs of a step's run started again.
export async function rerunReleaseStep(ctx: Ctx, tokens: GithubTokens, repo: string, runId: number,
                                       fetcher: typeof fetch = globalThis.fetch): Promise<void> {
  await reads.rerunReleaseStep(ctx.store.module, repo, runId, tokens, fetcher);
}

// A GitHub action of a screen: the connection's tokens, the action, a toast
// for each outcome; a refused token drops the connection.
async function withGithub(ctx: Ctx, op: (tokens: GithubTokens) => Promise<void>, done: string,
                          failed: (msg: string) => string): Promise<boolean> {
  const tokens = githubAvailable(ctx.store.module) ? await githubTokens(ctx.store) : null;
  if (!tokens) {
    showToast(translate('rl.connectScreen'));
    return false;
  }
  try {
    await op(tokens);
    showToast(done);
    return true;
  } catch (e) {
    if (isGithubUnauthorized(e)) await forgetLostGithub(ctx.store, (text) => showToast(text));
    else showToast(failed(e instanceof Error ? e.message : String(e)));
    return false;
  } finally {
    ctx.reload();
  }
}

export function releaseView(ctx: Ctx, id: string, state: unknown): ReleaseViewData {
  return JSON.parse(ctx.store.module.store_release_view(ctx.store.core, id, JSON.stringify(state)));
}

// The phase a release is shown in: its closed status, then a failure, then
// the hold tag (until a release tag exists), then the reading's.
export function shownPhase(item: ReleaseItem, view: ReleaseViewData): string {
  if (item.status === 'abandoned') return 'abandoned';
  if (item.status === 'done') return 'closed';
  if (view.failed) return 'failed';
  const holdTag = item.tags.some((t) => t.toLowerCase() === 'hold');
  if (view.held || (holdTag && !view.release_tag)) return 'held';
  return PHASES.includes(view.phase) ? view.phase : 'cut';
}

function banner(item: ReleaseItem, view: ReleaseViewData): HTMLElement {
  const phase = shownPhase(item, view);
  if (phase === 'failed') {
    const step = translate(`rl.step.${view.failed!.key}`);
    return h('div', { class: 'rl-banner failed', 'data-phase': 'failed' },
      h('strong', {}, translate('rl.failed', { step })),
      h('p', {}, translate(view.failed!.run_id !== null ? 'rl.ph.failedRerun' : 'rl.ph.failedSub')));
  }
  const sub = phase === 'abandoned' ? null
    : phase === 'go' && view.bridge_at ? translate('rl.ph.goSeen', { time: new Date(view.bridge_at).toLocaleTimeString() })
      : translate(`rl.ph.${phase}Sub`);
  return h('div', { class: 'rl-banner', 'data-phase': phase }, h('strong', {}, translate(`rl.ph.${phase}`)),
    sub ? h('p', {}, sub) : null);
}

function abandonState(ctx: Ctx, release: string): HTMLElement | null {
  const newest = (ctx.store.release_abandon_requests(release) as AbandonRow[])[0];
  if (!newest) return null;
  if (newest.status === 'sent') return h('p', { class: 'rl-abandon', 'data-state': 'sent' }, translate('rl.abandon.sent'));
  const reason = newest.result?.message ?? '';
  if (newest.status === 'done') {
    const link = newest.result?.merge_back_url && /^https:\/\//.test(newest.result.merge_back_url)
      ? h('a', { href: newest.result.merge_back_url, target: '_blank', rel: 'noopener' }, translate('rl.abandon.mergeBack'))
      : null;
    return h('p', { class: 'rl-abandon', 'data-state': 'done' }, translate('rl.abandon.done', { reason }), ' ', link);
  }
  return h('p', { class: 'rl-abandon', 'data-state': 'failed' }, translate('rl.abandon.failed', { reason }));
}

async function nextCandidate(ctx: Ctx, item: ReleaseItem, repo: string, branch: string, version: string): Promise<void> {
  if (!(await confirmDialog(translate('rl.nextCandidate'), translate('rl.candidateConfirm', { v: version }),
    translate('rl.nextCandidate'), false))) return;
  const ok = await withGithub(ctx, (t) => cutRelease(ctx, t, repo, branch, 'candidate'), translate('rl.candidateCut'),
    (msg) => translate('rl.cutFailed', { msg }));
  if (ok) setTimeout(() => void reread(ctx, item, repo, version), 5000);
}

async function abandon(ctx: Ctx, item: ReleaseItem): Promise<void> {
  if (!(await confirmDialog(translate('rl.abandon'), translate('rl.abandonConfirm'), translate('rl.abandon')))) return;
  await ctx.run(() => ctx.store.request_release_abandon(item.id));
}

async function forceGo(ctx: Ctx, item: ReleaseItem, tag: string): Promise<void> {
  if (!(await confirmDialog(translate('rl.force'), translate('rl.forceConfirm', { tag }), translate('rl.force')))) return;
  const r = await ctx.run(() => ctx.store.request_forced_go(item.id, tag));
  if (r.ok) showToast(translate('rl.forceSent'));
}

// The readings kept per release while the page is open, and the releases
// whose first reading was asked.
const readings = new Map<string, { state: unknown; at: number }>();
const firstRead = new Set<string>();

// The release's section on its item page: the banner over the last
// reading (the store's own view before any), the reading line and the
// actions. A reading from GitHub is asked when the page holds a connection.
export function releaseSection(ctx: Ctx, item: ReleaseItem): HTMLElement | null {
  if (item.type !== 'release') return null;
  const version = releaseVersion(item.title);
  const repo = releaseRepo(ctx, item);
  const box = h('section', { id: 'rlRelease', class: 'rl-release' });
  if (!version || !repo) {
    box.append(h('p', { class: 'hint' }, translate('rl.noRepo')));
    return box;
  }
  const kept = readings.get(item.id);
  let view: ReleaseViewData;
  try {
    view = releaseView(ctx, item.id, kept?.state ?? unread(repo, version));
  } catch (e) {
    box.append(h('p', { class: 'error' }, e instanceof Error ? e.message : String(e)));
    return box;
  }
  const phase = shownPhase(item, view);
  const open = !FINAL.has(phase);
  const candidate = view.candidates.at(-1)?.tag;
  const failedRun = view.failed?.run_id ?? null;
  const actions = h('div', { class: 'rl-actions' },
    open && view.release_branch && phase !== 'publication' && phase !== 'closure'
      ? h('button', { type: 'button', id: 'rlCandidate', onclick: () => void nextCandidate(ctx, item, repo,
        view.release_branch!, version) }, translate('rl.nextCandidate')) : null,
    open && phase !== 'held' && !view.release_tag ? h('button', { type: 'button', id: 'rlHold',
      onclick: () => void ctx.run(() => ctx.store.add_tag(item.id, 'hold')) }, translate('rl.hold')) : null,
    phase === 'failed' && failedRun !== null ? h('button', { type: 'button', id: 'rlRerun', onclick: () => void (async () => {
      const ok = await withGithub(ctx, (t) => rerunReleaseStep(ctx, t, repo, failedRun), translate('rl.rerunDone'),
        (msg) => translate('rl.rerunFailed', { msg }));
      if (ok) setTimeout(() => void reread(ctx, item, repo, version), 5000);
    })() }, translate('rl.rerun')) : null,
    open ? h('button', { type: 'button', id: 'rlAbandon', class: 'danger', onclick: () => void abandon(ctx, item) },
      translate('rl.abandon')) : null,
    open && candidate ? h('button', { type: 'button', id: 'rlForce', onclick: () => void forceGo(ctx, item, candidate) },
      translate('rl.force')) : null,
    h('button', { type: 'button', id: 'rlReread', onclick: () => void reread(ctx, item, repo, version) },
      translate('rl.reread')));
  const line = kept ? h('p', { class: 'rl-read' }, translate('rl.readLive', { time: new Date(kept.at).toLocaleTimeString() }))
    : h('p', { class: 'rl-read' }, translate('rl.notRead'));
  box.append(h('h3', {}, translate('rl.release', { v: view.version })), banner(item, view), line, actions);
  if (kept && open) readAgainLater(ctx, item, repo, version);
  // Opened with a connection and nothing read yet: read it once now; the
  // 30 s pace follows from there.
  if (!kept && open && !firstRead.has(item.id) && githubConnected(ctx)) {
    firstRead.add(item.id);
    void reread(ctx, item, repo, version);
  }
  const state = abandonState(ctx, item.id);
  if (state) box.append(state);
  box.append(notesPart(ctx, item));
  return box;
}

// An in-flight release's card names its phase as its own screen does,
// over the last reading kept (the store's view before any).
function cardBanner(ctx: Ctx, row: ReleaseItem, repo: string): HTMLElement | null {
  const version = releaseVersion(row.title);
  if (!version) return null;
  try {
    const item = ctx.store.get_item(row.id) as ReleaseItem;
    return banner(item, releaseView(ctx, row.id, readings.get(row.id)?.state ?? unread(repo, version)));
  } catch {
    return null;
  }
}

// The release's tickets: its children and its milestones' children.
function releaseTickets(ctx: Ctx, release: string): Row[] {
  const under = (parent: string) => (ctx.store.list_items({ parent, include_unavailable: true }, 'order') as Row[])
    .filter((r) => !r.deleted);
  const out: Row[] = [];
  for (const child of under(release)) {
    if (child.type === 'milestone') out.push(...under(child.id).filter((r) => r.type === 'ticket' || r.type === 'bug'));
    else if (child.type === 'ticket' || child.type === 'bug') out.push(child);
  }
  return out;
}

// The tickets being edited, with the text typed so far.
const noteDrafts = new Map<string, string>();

// The notes tab: each ticket's note, edited in place and saved into the
// ticket's own release-note section.
function notesPart(ctx: Ctx, release: ReleaseItem): HTMLElement {
  const tickets = releaseTickets(ctx, release.id);
  const box = h('div', { id: 'rlNotes', class: 'rl-notes' }, h('h4', {}, translate('rl.notes')),
    h('p', { class: 'hint' }, translate('rl.notesHint')));
  if (!tickets.length) {
    box.append(h('p', {}, translate('rl.notesNone')));
    return box;
  }
  box.append(h('ul', {}, ...tickets.map((t) => {
    const description = (ctx.store.get_item(t.id) as { description?: string }).description ?? '';
    const note = String(ctx.store.module.release_note_of(description));
    const draft = noteDrafts.get(t.id);
    const head = h('span', {}, h('span', { class: 'sid' }, t.short_id), ' ', t.title);
    if (draft === undefined) {
      return h('li', { 'data-id': t.id }, head,
        note ? h('pre', { class: 'rl-note' }, note) : h('p', { class: 'rl-note missing' }, translate('rl.noteProblem.missing_note')),
        h('button', { type: 'button', class: 'rl-note-edit', onclick: () => {
          noteDrafts.set(t.id, note);
          ctx.reload();
        } }, translate('rl.noteEdit')));
    }
    const area = h('textarea', { class: 'rl-note-text', rows: 4, 'aria-label': translate('rl.noteEdit') });
    area.value = draft;
    area.addEventListener('input', () => noteDrafts.set(t.id, area.value));
    return h('li', { 'data-id': t.id }, head, area,
      h('button', { type: 'button', class: 'rl-note-save', onclick: () => void ctx.run(async () => {
        ctx.store.module.store_set_release_note(ctx.store.core, t.id, area.value);
        await ctx.store.flush();
        noteDrafts.delete(t.id);
      }) }, translate('rl.noteSave')));
  })));
  return box;
}

// While the release is open on a visible page, its reading is renewed every
// 30 s; closing the screen or a final phase ends it.
const REREAD_MS = 30_000;
const pending = new Set<string>();
function readAgainLater(ctx: Ctx, item: ReleaseItem, repo: string, version: string): void {
  if (pending.has(item.id)) return;
  pending.add(item.id);
  setTimeout(() => {
    pending.delete(item.id);
    if (ctx.state.item !== item.id) return;
    if (document.visibilityState !== 'visible') readAgainLater(ctx, item, repo, version);
    else void reread(ctx, item, repo, version);
  }, REREAD_MS);
}

async function reread(ctx: Ctx, item: ReleaseItem, repo: string, version: string): Promise<void> {
  const tokens = githubAvailable(ctx.store.module) ? await githubTokens(ctx.store) : null;
  if (!tokens) {
    showToast(translate('rl.connectScreen'));
    return;
  }
  try {
    const state = await readReleaseState(ctx, repo, version, tokens);
    readings.set(item.id, { state, at: Date.now() });
  } catch (e) {
    if (isGithubUnauthorized(e)) {
      readings.delete(item.id);
      await forgetLostGithub(ctx.store, (text) => showToast(text));
    } else {
      showToast(translate('toast.error', { msg: e instanceof Error ? e.message : String(e) }));
    }
  }
  ctx.reload();
}

// ----------------------------------------------------------------- a project

// Whether the page holds a GitHub connection: the last answer, asked again
// at each draw; a change redraws.
let connectedSeen: boolean | null = null;
export function githubConnected(ctx: Ctx): boolean {
  const tokens = githubAvailable(ctx.store.module) ? githubTokens(ctx.store) : Promise.resolve(null);
  void tokens.then((t) => {
    if (!!t !== connectedSeen) {
      connectedSeen = !!t;
      ctx.reload();
    }
  }, () => undefined);
  return connectedSeen ?? false;
}

// The next-version readings kept per project (the page reads them when its
// module has the repository reader).
const nextReadings = new Map<string, NextReleaseData>();
const nextSources = new Map<string, unknown>();
export const nextReleaseOf = (project: string): NextReleaseData | null => nextReadings.get(project) ?? null;
// The repository's next release read through the core's reader when the
// module has it, once per project while the page is open.
const nextAsked = new Set<string>();
// A dropped connection forgets what it read; a new one reads again.
keepGithubReadings(() => {
  readings.clear();
  firstRead.clear();
  nextReadings.clear();
  nextSources.clear();
  nextAsked.clear();
});
export async function readNextRelease(ctx: Ctx, repo: string, tokens: GithubTokens,
                                      fetcher: typeof fetch = globalThis.fetch): Promise<unknown> {
  return reads.readNextRelease(ctx.store.module, repo, tokens, fetcher);
}
function askNextRelease(ctx: Ctx, project: ReleaseItem): void {
  if (nextAsked.has(project.id) || typeof ctx.store.module.ReleaseNextFetch !== 'function') return;
  nextAsked.add(project.id);
  void (async () => {
    const tokens = githubAvailable(ctx.store.module) ? await githubTokens(ctx.store) : null;
    if (!tokens || !project.github_repo) return;
    try {
      keepNextRelease(ctx, project.id, await readNextRelease(ctx, project.github_repo, tokens));
      ctx.reload();
    } catch (e) {
      if (isGithubUnauthorized(e)) await forgetLostGithub(ctx.store, (text) => showToast(text));
      else console.warn('github: next release:', e instanceof Error ? e.message : e);
    }
  })();
}

export function keepNextRelease(ctx: Ctx, project: string, source: unknown): NextReleaseData {
  const next = JSON.parse(ctx.store.module.store_next_release(ctx.store.core, JSON.stringify(source))) as NextReleaseData;
  nextReadings.set(project, next);
  nextSources.set(next.repo, source);
  return next;
}

const IN_FLIGHT_CLOSED = new Set(['done', 'abandoned']);

// A project's releases, grouped; without GitHub the section says why the
// next version cannot be read and lists the releases the store knows.
export function projectReleases(ctx: Ctx, project: ReleaseItem, connected: boolean,
                                next: NextReleaseData | null): HTMLElement | null {
  if (project.type !== 'project' || !project.github_repo || !featureOn(ctx.store, 'software_development')) return null;
  const releases = (ctx.store.list_items({ types: ['release'], project: project.id, include_unavailable: true },
    'order') as ReleaseItem[]).filter((r) => !r.deleted);
  const group = (key: string, rows: ReleaseItem[]) => rows.length ? h('div', { class: 'rl-group', 'data-group': key },
    h('h4', {}, translate(key)), h('ul', {}, ...rows.map((r) => h('li', { 'data-id': r.id },
      h('button', { type: 'button', class: 'rl-open', onclick: () => ctx.openItem(r.id) }, r.title),
      key === 'rl.inFlight' ? cardBanner(ctx, r, project.github_repo!) : null)))) : null;
  const inFlight = releases.filter((r) => !IN_FLIGHT_CLOSED.has(r.status));
  if (connected) askNextRelease(ctx, project);
  // A launch on its way holds the Launch button back; a failed one gives it back.
  const line = launchLineOf(ctx, project.id);
  const launching = !!line && line.state !== 'failed';
  if (launching) ensureLaunchTimer(ctx);
  const box = h('section', { id: 'rlList', class: 'rl-list' }, h('h3', {}, translate('rl.title')),
    connected ? null : h('p', { class: 'hint', id: 'rlConnect' }, translate('rl.connectScreen')),
    line ? launchLineRow(line) : null,
    connected && next ? nextCard(ctx, project.id, next, inFlight.length > 0 || launching) : null,
    group('rl.inFlight', inFlight),
    group('rl.published', releases.filter((r) => r.status === 'done')),
    group('rl.abandoned', releases.filter((r) => r.status === 'abandoned')));
  return box;
}

// The launch: the number chosen, then GitHub asked to cut it from the
// default branch with the tickets' notes.
async function launch(ctx: Ctx, project: string, next: NextReleaseData): Promise<void> {
  const version = await launchDialog(next);
  if (!version) return;
  const at = Date.now();
  if (await withGithub(ctx, (t) => cutRelease(ctx, t, next.repo, next.default_branch, 'open', next.cut_notes, version),
    translate('rl.launching', { v: version }), (msg) => translate('rl.launchCutFailed', { msg }))) {
    startLaunch({ project, version, requested_at: at }, next.repo);
  }
}

// ----------------------------------------------------------------- the launch line

export interface Launch { project: string; version: string; requested_at: number }
export interface LaunchLine { state: 'launching' | 'branch' | 'arrived' | 'failed'; version: string;
  branch: string | null; run_url: string | null; failure: 'no_branch' | 'cut' | null }
interface Launching { launch: Launch; repo: string; reading: string | null; reads: number }

// The launches asked for from this page, one per project, until their
// release item comes. A drawn line that waits starts the timer; the timer
// stops once no line waits.
const launches = new Map<string, Launching>();
const LAUNCH_EVERY_MS = 15_000;
let launchTimer: ReturnType<typeof setInterval> | null = null;

export function startLaunch(launch: Launch, repo: string): void {
  launches.set(launch.project, { launch, repo, reading: null, reads: 0 });
}

// The core's line of the project's launch now; an arrived one is dropped.
export function launchLineOf(ctx: Ctx, project: string, now = Date.now()): LaunchLine | null {
  const l = launches.get(project);
  if (!l) return null;
  const line = JSON.parse(ctx.store.module.store_launch_line(ctx.store.core, JSON.stringify(l.launch), l.reading, now)) as
    LaunchLine;
  if (line.state === 'arrived') {
    launches.delete(project);
    return null;
  }
  return line;
}

// The launch's branches and cut run read from GitHub through the core's reader.
export async function readLaunch(ctx: Ctx, repo: string, requestedAt: number, tokens: GithubTokens,
                                 fetcher: typeof fetch = globalThis.fetch): Promise<unknown> {
  return reads.readReleaseLaunch(ctx.store.module, repo, requestedAt, tokens, fetcher);
}

// One pass of the timer: every line still launching or on its branch gets
// a fresh reading, one at a time per project. Answers whether any line
// still needs the timer.
export async function renewLaunches(ctx: Ctx, tokens: GithubTokens | null,
                                    fetcher: typeof fetch = globalThis.fetch): Promise<boolean> {
  let waiting = false;
  for (const [project, l] of [...launches]) {
    const line = launchLineOf(ctx, project);
    if (!line || line.state === 'failed') continue;
    waiting = true;
    if (!tokens || l.reads > 0) continue;
    l.reads++;
    try {
      l.reading = JSON.stringify(await readLaunch(ctx, l.repo, l.launch.requested_at, tokens, fetcher));
    } catch (e) {
      if (isGithubUnauthorized(e)) await forgetLostGithub(ctx.store, (text) => showToast(text));
      else console.warn('github: launch:', e instanceof Error ? e.message : e);
    } finally {
      l.reads--;
    }
  }
  return waiting;
}

function ensureLaunchTimer(ctx: Ctx): void {
  if (launchTimer) return;
  launchTimer = setInterval(() => void (async () => {
    const tokens = githubAvailable(ctx.store.module) ? await githubTokens(ctx.store) : null;
    const waiting = await renewLaunches(ctx, tokens);
    if (!waiting && launchTimer) {
      clearInterval(launchTimer);
      launchTimer = null;
    }
    ctx.reload();
  })(), LAUNCH_EVERY_MS);
}

// The line's title and the line below it.
export function launchLineTexts(line: LaunchLine): [string, string] {
  if (line.state === 'branch') return [translate('rl.launchBranch', { v: line.version }), translate('rl.launchBranchSub')];
  if (line.state === 'failed') {
    return [translate('rl.launchFailed'), line.failure === 'no_branch' ? translate('rl.launchNoBranch')
      : translate('rl.launchCutFailed', { msg: line.run_url ?? '' })];
  }
  return [translate('rl.launching', { v: line.version }), translate('rl.launchingSub')];
}

function launchLineRow(line: LaunchLine): HTMLElement {
  const [title, sub] = launchLineTexts(line);
  return h('div', { class: `rl-launch ${line.state}`, id: 'rlLaunchLine', 'data-state': line.state },
    h('strong', {}, title), h('p', {}, sub),
    line.run_url?.startsWith('https://github.com/') ? h('a', { href: line.run_url, target: '_blank',
      rel: 'noopener noreferrer' }, line.run_url) : null);
}

// Pull request numbers typed, separated by commas; null for anything else.
export function prNumbers(text: string): number[] | null {
  const parts = text.split(',').map((p) => p.trim()).filter((p) => p !== '');
  if (!parts.every((p) => /^[1-9][0-9]{0,9}$/.test(p))) return null;
  return parts.map(Number);
}

// The patch dialog: the production release's pulls to check, others typed;
// the answer is the pulls chosen, or null.
export function patchDialog(patch: PatchOffer): Promise<number[] | null> {
  return new Promise((resolve) => {
    const boxes = patch.pulls.map((p) => h('label', { class: 'rl-pull' },
      h('input', { type: 'checkbox', value: String(p.number), checked: true }), ` #${p.number} ${p.title}`));
    const other = h('input', { id: 'rlPatchOther', inputmode: 'numeric', 'aria-label': translate('rl.patchOther') });
    const problem = h('p', { class: 'error', role: 'alert' });
    const cancel = h('button', { type: 'button' }, translate('confirm.cancel'));
    const go = h('button', { type: 'button', id: 'rlPatchGo' }, translate('rl.patchGo', { version: patch.version }));
    const dialog = h('dialog', { id: 'rlPatchDialog', class: 'confirm' },
      h('h2', {}, translate('rl.patchTitle', { production: patch.production })),
      boxes.length ? h('fieldset', {}, h('legend', {}, translate('rl.patchPulls')), ...boxes)
        : h('p', {}, translate('rl.patchNoPulls')),
      h('label', { for: 'rlPatchOther' }, translate('rl.patchOther')), other, problem,
      h('div', { class: 'actions' }, cancel, go));
    let answer: number[] | null = null;
    cancel.addEventListener('click', () => dialog.close());
    go.addEventListener('click', () => {
      const typed = prNumbers(other.value);
      if (!typed) {
        problem.textContent = translate('rl.patchBadNumbers');
        return;
      }
      const checked = boxes.map((b) => b.querySelector('input')!).filter((i) => i.checked).map((i) => Number(i.value));
      const all = [...new Set([...checked, ...typed])];
      if (!all.length) return;
      answer = all;
      dialog.close();
    });
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.append(dialog);
    dialog.showModal();
  });
}

// A patch of the production release: cut from its tag with the notes of
// the pulls chosen.
async function launchPatch(ctx: Ctx, next: NextReleaseData): Promise<void> {
  const patch = next.patch!;
  const pulls = await patchDialog(patch);
  if (!pulls) return;
  const source = nextSources.get(next.repo);
  const notes = source === undefined ? ''
    : String(ctx.store.module.store_patch_notes(ctx.store.core, JSON.stringify(source), JSON.stringify(pulls)));
  await withGithub(ctx, (t) => cutRelease(ctx, t, next.repo, patch.production, 'patch', notes || null, patch.version,
    pulls.join(',')), translate('rl.patchSent', { version: patch.version }), (msg) => translate('rl.cutFailed', { msg }));
}

// A ticket of the next version: its short id and title, how much of its
// own work and of its post-deploy list is done.
function ticketRow(ctx: Ctx, t: ReleaseTicket): HTMLElement {
  let head: (string | HTMLElement)[] = [t.id];
  try {
    const item = ctx.store.get_item(t.id) as Row;
    head = [h('span', { class: 'sid' }, item.short_id), ' ', item.title];
  } catch {
    // an item that no longer reads keeps its id
  }
  const r = t.readiness;
  const boxes = r.done + r.open;
  const post = r.post_deploy_done + r.post_deploy_open;
  return h('li', { 'data-id': t.id }, h('button', { type: 'button', class: 'rl-ticket', onclick: () => ctx.openItem(t.id) },
    ...head),
    boxes ? h('span', { class: 'rl-boxes' }, ` ${translate('rl.boxes', { done: r.done, total: boxes })}`) : null,
    post ? h('span', { class: 'rl-post' }, ` ${translate('rl.post', { done: r.post_deploy_done, total: post })}`) : null);
}

// A commit by its title, linked to GitHub when its address is GitHub's.
const commitRow = (c: ReleaseCommit) => h('li', { 'data-sha': c.sha }, c.url.startsWith('https://github.com/')
  ? h('a', { href: c.url, target: '_blank', rel: 'noopener noreferrer' }, c.title) : c.title);

function nextCard(ctx: Ctx, project: string, next: NextReleaseData, cycle: boolean): HTMLElement {
  const empty = !next.tickets.length && !next.unlinked.length && !next.dependabot.length;
  const warnings = Object.entries(next.note_warnings ?? {});
  return h('div', { class: 'rl-next' }, h('h4', {}, translate('rl.nextVersion')),
    h('p', {}, translate(cycle ? 'rl.nextWhatCycle' : 'rl.nextWhat')),
    empty ? h('p', {}, translate('rl.nothing')) : null,
    next.tickets.length ? h('ul', { class: 'rl-tickets' }, ...next.tickets.map((t) => ticketRow(ctx, t))) : null,
    next.unlinked.length ? h('div', { class: 'rl-unlinked' }, h('h5', {}, translate('rl.unlinked')),
      h('ul', {}, ...next.unlinked.map(commitRow))) : null,
    next.dependabot.length ? h('div', { class: 'rl-dependabot' }, h('h5', {}, translate('rl.dependabot')),
      h('ul', {}, ...next.dependabot.map(commitRow))) : null,
    warnings.length ? h('div', { class: 'rl-warnings' }, h('p', {}, translate('rl.noteWarnings')),
      h('ul', {}, ...warnings.map(([ticket, p]) => h('li', { 'data-id': ticket }, noteProblemText(p))))) : null,
    cycle ? h('p', { class: 'hint' }, translate('rl.heldByCycle'))
      : h('button', { type: 'button', id: 'rlLaunch', disabled: !next.version_options,
        onclick: () => void launch(ctx, project, next) }, translate('rl.launch')),
    next.patch ? h('button', { type: 'button', id: 'rlPatch', onclick: () => void launchPatch(ctx, next) },
      translate('rl.patch', { production: next.patch.production })) : null);
}

// The reason line of the proposed number.
export function whyText(options: VersionOptions): string {
  const t = options.ticket ? { ticket: options.ticket } : undefined;
  switch (options.why) {
    case 'feat': return translate(t ? 'rl.whyFeatTicket' : 'rl.whyFeat', t);
    case 'breaking': return translate(t ? 'rl.whyBreakingTicket' : 'rl.whyBreaking', t);
    case 'fixes': return translate('rl.whyFixes');
    default: return translate('rl.whyNothing');
  }
}

// The launch dialog: patch, minor and major in that order, the proposed
// one chosen; the answer is the version chosen, or null.
export function launchDialog(next: NextReleaseData): Promise<string | null> {
  const options = next.version_options!;
  return new Promise((resolve) => {
    const bumps = (['patch', 'minor', 'major'] as const).map((b) => {
      const input = h('input', { type: 'radio', name: 'rlBump', value: options[b], 'data-bump': b,
        checked: options.proposed === b });
      return h('label', { class: 'rl-bump' }, input, h('span', {}, translate(`rl.bump.${b}`, { v: options[b] })),
        h('small', {}, translate(`rl.bumpHint.${b}`)));
    });
    const chosen = () => (dialog.querySelector('input[name=rlBump]:checked') as HTMLInputElement | null)?.value ?? null;
    const go = h('button', { type: 'button', id: 'rlLaunchGo', disabled: !options.proposed });
    const label = () => {
      const v = chosen();
      go.textContent = v ? translate('rl.launchNumbered', { v }) : translate('rl.launch');
      go.toggleAttribute('disabled', !v);
    };
    const intro = next.tickets.length ? translate('rl.launchIntro', { count: next.tickets.length })
      : translate('rl.launchIntroCommits', { count: next.unlinked.length + next.dependabot.length });
    const cancel = h('button', { type: 'button' }, translate('confirm.cancel'));
    const dialog = h('dialog', { id: 'rlLaunchDialog', class: 'confirm' }, h('h2', {}, translate('rl.launchTitle')),
      h('p', {}, intro), h('fieldset', {}, ...bumps), h('p', { class: 'rl-why' }, whyText(options)),
      h('div', { class: 'actions' }, cancel, go));
    let answer: string | null = null;
    dialog.addEventListener('change', label);
    cancel.addEventListener('click', () => dialog.close());
    go.addEventListener('click', () => {
      answer = chosen();
      dialog.close();
    });
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(answer);
    });
    label();
    document.body.append(dialog);
    dialog.showModal();
  });
}

// ----------------------------------------------------------------- the verdict

interface Finding { angle: string; id: string; summary: string; blocking: boolean; decision: string }
interface VerdictRequest { status: string; result: { ok: boolean; message: string } | null }
interface Panel { item: string; candidate: string; request: VerdictRequest | null; findings: Finding[] }
interface Participant { id: string; type: string }

export type Choice = 'blocking' | 'non_blocking' | 'rejected';
export interface VerdictDraft { call: 'go' | 'hold' | ''; reason: string; between: string;
  choices: Record<string, { choice?: Choice; reason: string }> }

// A finding is one angle's: the pair names it. The bridge may file a pair
// twice; each listing is a row of its own, told apart by its rank.
const findingKey = (f: Finding) => `${f.angle}/${f.id}`;
export function rowKeys(findings: Finding[]): string[] {
  const seen = new Map<string, number>();
  return findings.map((f) => {
    const n = seen.get(findingKey(f)) ?? 0;
    seen.set(findingKey(f), n + 1);
    return `${findingKey(f)}#${n}`;
  });
}

export interface Judgment { angle: string; id: string; decision: 'accepted' | 'rejected'; blocking: boolean;
  reason?: string }

// The judgments the rows make, one per pair: two rows of one pair that
// judge it alike count once.
export function judgments(draft: VerdictDraft, findings: Finding[]): Judgment[] {
  const keys = rowKeys(findings);
  const out: Judgment[] = [];
  findings.forEach((f, i) => {
    const c = draft.choices[keys[i]];
    if (!c?.choice) return;
    const j: Judgment = c.choice === 'rejected'
      ? { angle: f.angle, id: f.id, decision: 'rejected', blocking: false, reason: c.reason.trim() }
      : { angle: f.angle, id: f.id, decision: 'accepted', blocking: c.choice === 'blocking' };
    if (!out.some((o) => JSON.stringify(o) === JSON.stringify(j))) out.push(j);
  });
  return out;
}

// What stops a verdict from being sent, each as its text, and the choices
// kept for rows the panel no longer lists.
export function verdictProblems(draft: VerdictDraft, findings: Finding[]): { problems: string[]; stale: string[] } {
  const out: string[] = [];
  const keys = rowKeys(findings);
  const stale = Object.keys(draft.choices).filter((k) => draft.choices[k].choice && !keys.includes(k));
  for (const k of stale) out.push(translate('vd.p.unknown', { id: k.slice(k.indexOf('/') + 1, k.lastIndexOf('#')) }));
  findings.forEach((f, i) => {
    const c = draft.choices[keys[i]];
    if (!c?.choice) out.push(translate('vd.p.undecided', { id: f.id }));
    else if (c.choice === 'rejected' && !c.reason.trim()) out.push(translate('vd.p.reason', { id: f.id }));
    else if (c.choice === 'blocking' && draft.call === 'go') out.push(translate('vd.p.blocking_go', { id: f.id }));
  });
  const judged = judgments(draft, findings);
  const twice = new Set<string>();
  judged.forEach((j, i) => {
    const key = `${j.angle}/${j.id}`;
    if (judged.findIndex((o) => `${o.angle}/${o.id}` === key) !== i && !twice.has(key)) {
      twice.add(key);
      out.push(translate('vd.p.twice', { id: j.id, angle: j.angle }));
    }
  });
  if (!draft.call) out.push(translate(draft.reason.trim() ? 'vd.p.verdict' : 'rls.vd.incomplete'));
  else if (!draft.reason.trim()) out.push(translate('rls.vd.incomplete'));
  if (!draft.between.trim()) out.push(translate('vd.p.between_angles'));
  return { problems: out, stale };
}

function requestLine(request: VerdictRequest | null): HTMLElement | null {
  if (!request) return null;
  if (request.status === 'sent') return h('p', { class: 'vd-req', 'data-state': 'sent' }, translate('rls.vd.sent'));
  if (request.status === 'applied') return h('p', { class: 'vd-req', 'data-state': 'applied' }, translate('rls.vd.applied'));
  return h('p', { class: 'vd-req', 'data-state': 'refused' },
    translate('rls.vd.refused', { reason: request.result?.message ?? '' }));
}

const drafts = new Map<string, VerdictDraft>();

const CHOICES: [Choice, string][] = [['blocking', 'vd.acceptBlocking'], ['non_blocking', 'vd.acceptNonBlocking'],
  ['rejected', 'vd.reject']];

// One row per finding: accepted as blocking or not, or rejected with a reason.
function findingChoices(draft: VerdictDraft, findings: Finding[]): HTMLElement {
  const keys = rowKeys(findings);
  return h('ul', { class: 'vd-findings' }, ...findings.map((f, i) => {
    const key = findingKey(f);
    const c = (draft.choices[keys[i]] ??= { reason: '' });
    const why = h('input', { type: 'text', class: 'vd-why', placeholder: translate('vd.reasonPh'),
      'aria-label': translate('vd.reasonPh'), hidden: c.choice !== 'rejected' });
    why.value = c.reason;
    why.addEventListener('input', () => (c.reason = why.value));
    const radios = CHOICES.map(([choice, label]) => h('label', {}, h('input', { type: 'radio', name: `vdF${i}`,
      value: choice, checked: c.choice === choice, onchange: () => {
        c.choice = choice;
        why.hidden = choice !== 'rejected';
      } }), translate(label)));
    return h('li', { class: 'vd-finding', 'data-finding': key },
      h('span', { class: 'sid' }, f.id), ' ', h('span', { class: 'vd-angle' }, f.angle), ' ', f.summary,
      f.blocking ? h('strong', { class: 'vd-blocking' }, ` ${translate('vd.blockingMark')}`) : '',
      h('div', { class: 'vd-choices', role: 'radiogroup', 'aria-label': f.id }, ...radios), why);
  }));
}

// The verdict panel of a consolidation step: only a person may send.
export function verdictPanel(ctx: Ctx, item: Row & { release_step?: { kind?: string } | null }): HTMLElement | null {
  // The item's type reads "releasestep" in its JSON.
  if (item.type !== 'releasestep' && item.type !== 'release_step') return null;
  let panel: Panel;
  try {
    panel = JSON.parse(ctx.store.module.store_qa_verdict_panel(ctx.store.core, item.id)) as Panel;
  } catch {
    return null;
  }
  if (!panel.candidate) return null;
  const me = ctx.store.author;
  const people = ctx.store.list_participants() as Participant[];
  const who = people.find((p) => p.id === me);
  const box = h('section', { id: 'vdPanel', class: 'vd' }, h('h3', {}, translate('vd.title')));
  if (!me) {
    box.append(h('p', { class: 'hint', id: 'vdWho' }, translate('vd.noMe')));
    return box;
  }
  if (who && who.type !== 'human') {
    box.append(h('p', { class: 'hint', id: 'vdWho' }, translate('vd.agentOnly')));
    return box;
  }
  box.append(requestLine(panel.request) ?? '');
  const draft = drafts.get(item.id) ?? { call: '', reason: '', between: '', choices: {} };
  drafts.set(item.id, draft);
  const findings = panel.findings ?? [];
  const calls = (['go', 'hold'] as const).map((c) => h('label', {}, h('input', { type: 'radio', name: 'vdCall', value: c,
    checked: draft.call === c, onchange: () => (draft.call = c) }), translate(c === 'go' ? 'vd.go' : 'vd.hold')));
  const reason = h('textarea', { id: 'vdReason', placeholder: translate('vd.reasonPh') });
  reason.value = draft.reason;
  reason.addEventListener('input', () => (draft.reason = reason.value));
  const between = h('textarea', { id: 'vdBetween', 'aria-label': translate('vd.between') });
  between.value = draft.between;
  between.addEventListener('input', () => (draft.between = between.value));
  const problems = h('ul', { class: 'vd-problems' });
  const sending = panel.request?.status === 'sent';
  const send = h('button', { type: 'button', id: 'vdSend', disabled: sending, onclick: () => void (async () => {
    const { problems: found, stale } = verdictProblems(draft, findings);
    problems.replaceChildren(...found.map((p) => h('li', {}, p)));
    // A finding no longer listed is said once; its choice goes with it.
    for (const k of stale) delete draft.choices[k];
    if (found.length) return;
    const title = draft.call === 'go' ? translate('vd.confirmGo', { tag: panel.candidate })
      : translate('vd.confirmHold', { tag: panel.candidate });
    if (!(await confirmDialog(title, translate('vd.confirmMsg'), translate('vd.send'), draft.call !== 'go'))) return;
    const reasonText = `${draft.reason.trim()}\n\n${translate('vd.between')}: ${draft.between.trim()}`;
    const judged = judgments(draft, findings);
    const r = await ctx.run(() => ctx.store.request_qa_verdict(item.id, draft.call, reasonText, JSON.stringify(judged)));
    if (r.ok) drafts.delete(item.id);
  })() }, translate('vd.send'));
  box.append(findingChoices(draft, findings), h('div', { class: 'vd-call' }, ...calls), reason,
    h('label', {}, translate('vd.between')), between, problems, send);
  return box;
}
