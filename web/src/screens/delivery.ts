// A project's delivery-process settings (who owns and coordinates its
// releases, its test command and QA angles, a check of its set-up) and a
// feature's flag row (its state as the flag service reports it, a change
// asked). Both only while software development is on. The form holds every
// delivery setting, so what it saves is what it shows.
import { forgetLostGithub, githubAvailable, githubTokens, isGithubUnauthorized, keepGithubReadings,
  type GithubTokens } from '../github/connect';
import { openStavelPr } from '../github/reads';
import { desktop } from '../main_steps';
import { errorText, translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx, Row } from './context';
import { onGithubWeb } from './github_section';
import { featureOn } from './sidebar';
import './delivery_texts';

interface Settings {
  enabled: boolean; product: string | null; test_command: string | null; owner: string | null; co_owners: string[];
  owner_github: string | null; coordinator: string | null; coordinators_github: string[];
  coordinator_assignees: Record<string, string>; fix_assignee: string | null; automation_assignee: string | null;
  automation_workflow_assignee: string | null; escalation_assignee: string | null; release_note_writer: string | null;
  release_note_reviewer: string | null; human_reviewer: string | null; review_angles: string[]; release_angles: string[];
  release_angle_reviewers: Record<string, string>;
}
interface DoctorCheck { name: string; state: string; detail: string }
interface CheckView { name: string; state: string; detail: string; gesture: string | null; url: string | null }
interface Step { key: string; state: string; checks: CheckView[]; link: string | null }
interface ProposedPr {
  kind: string; version: string; minor_line: string; branch: string; title: string; body: string;
  files: { path: string; content: string }[]; from_refs: string[];
  ticket: MoveTicket | null;
}
// The ticket that goes with a move: the project's open one carrying its
// marker, or the one to make.
interface MoveTicket { id: string | null; title: string; description: string; tags: string[]; assignee: string | null }
interface OpenedPr { url: string; kind: string; minor_line: string; at: number }
interface StavelProject {
  repo: string | null; settings: Settings; green: boolean; checking: boolean; setup_error: string | null;
  doctor: { at: number; version: string; checks: DoctorCheck[] } | null;
  steps: Step[]; pr: ProposedPr | null; opened_pr: OpenedPr | null;
}
interface Participant { id: string; name: string; type: string; archived?: boolean }

// What was typed in a project's form and not saved yet, kept across redraws.
const drafts = new Map<string, Record<string, string | boolean>>();

// Angles typed as a list: separated by commas, blanks and repeats dropped.
export const angleList = (text: string) => [...new Set(text.split(',').map((a) => a.trim()).filter((a) => a))];
// GitHub logins typed as a list: a leading "@" is no part of a login.
export const loginList = (text: string) => angleList(text).map((l) => l.replace(/^@+/, '')).filter((l) => l);

// The participant slots: who may fill each one. The delivery process's own
// agent acts for itself and is never offered.
const PEOPLE = ['human'];
const ACTORS = ['human', 'agent'];
const SLOTS: [string, keyof Settings, string[]][] = [
  ['stOwner', 'owner', PEOPLE], ['stCoordinator', 'coordinator', PEOPLE], ['stFix', 'fix_assignee', ACTORS],
  ['stAutomation', 'automation_assignee', ACTORS], ['stWorkflow', 'automation_workflow_assignee', ACTORS],
  ['stEscalation', 'escalation_assignee', ACTORS], ['stNoteWriter', 'release_note_writer', ACTORS],
  ['stNoteReviewer', 'release_note_reviewer', ACTORS]];

export function deliverySection(ctx: Ctx, project: Row & { github_repo?: string | null }): HTMLElement | null {
  if (project.type !== 'project' || !project.github_repo || !featureOn(ctx.store, 'software_development')) return null;
  let view: StavelProject;
  try {
    view = ctx.store.stavel(project.id) as StavelProject;
  } catch {
    return null;
  }
  const s = view.settings;
  const draft = drafts.get(project.id) ?? {};
  drafts.set(project.id, draft);
  const people = (ctx.store.list_participants() as Participant[])
    .filter((p) => !p.archived && !(p.type === 'agent' && p.name === 'qor-stavel'));
  const typed = (id: string, saved: string) => (typeof draft[id] === 'string' ? draft[id] as string : saved);
  const select = (id: string, label: string, saved: string, types: string[], none = translate('stavel.nobody')) => {
    const el = h('select', { id, 'aria-label': label }, h('option', { value: '' }, none),
      ...people.filter((p) => types.includes(p.type) || p.id === saved).map((p) => h('option', { value: p.id }, p.name)));
    el.value = typed(id, saved);
    el.addEventListener('change', () => (draft[id] = el.value));
    return h('label', {}, label, el);
  };
  const pick = (id: string, key: keyof Settings, types: string[]) =>
    select(id, translate(`stavel.${key}`), (s[key] as string | null) ?? '', types);
  const text = (id: string, key: string, value: string, max: number) => {
    const input = h('input', { id, maxlength: max, 'aria-label': translate(`stavel.${key}`) });
    input.value = typed(id, value);
    input.addEventListener('input', () => (draft[id] = input.value));
    return h('label', {}, translate(`stavel.${key}`), input);
  };
  const enabled = h('input', { type: 'checkbox', id: 'stEnabled',
    checked: typeof draft.stEnabled === 'boolean' ? draft.stEnabled : s.enabled });
  enabled.addEventListener('change', () => (draft.stEnabled = enabled.checked));
  // Co-owners: one box per person or agent.
  const coOwners = h('fieldset', { id: 'stCoOwners' }, h('legend', {}, translate('stavel.co_owners')),
    ...people.filter((p) => ACTORS.includes(p.type) || s.co_owners.includes(p.id)).map((p) => {
      const key = `stCo:${p.id}`;
      const box = h('input', { type: 'checkbox', value: p.id,
        checked: typeof draft[key] === 'boolean' ? draft[key] as boolean : s.co_owners.includes(p.id) });
      box.addEventListener('change', () => (draft[key] = box.checked));
      return h('label', {}, box, p.name);
    }));
  // One choice per login or angle typed, redrawn as the list is typed.
  const perName = (id: string, listId: string, parse: (t: string) => string[], saved: Record<string, string>,
                   label: (name: string) => string, none: string) => {
    const box = h('div', { id, class: 'st-per' });
    const fill = () => {
      const list = (form.querySelector(`#${listId}`) as HTMLInputElement).value;
      box.replaceChildren(...parse(list).map((name) => {
        const row = select(`${id}-${name.replace(/[^A-Za-z0-9_-]/g, '_')}`, label(name), saved[name] ?? '', ACTORS, none);
        row.dataset.name = name;
        return row;
      }));
    };
    return { box, fill };
  };
  const assignees = perName('stCoordAssignees', 'stCoordinatorsGh', loginList, s.coordinator_assignees,
    (login) => translate('stavel.coordinator_assignees', { login }), translate('stavel.nobody'));
  const reviewers = perName('stAngleReviewers', 'stRelease', angleList, s.release_angle_reviewers,
    (angle) => translate('stavel.release_angle_reviewers', { angle }), translate('stavel.coordinatorDefault'));
  const form = h('div', { class: 'st-form' },
    h('label', {}, enabled, translate('stavel.enabled')),
    ...SLOTS.slice(0, 2).map(([id, key, types]) => pick(id, key, types)), coOwners,
    text('stOwnerGh', 'owner_github', s.owner_github ?? '', 39),
    text('stCoordinatorsGh', 'coordinators_github', s.coordinators_github.join(', '), 500), assignees.box,
    ...SLOTS.slice(2).map(([id, key, types]) => pick(id, key, types)),
    text('stReviewer', 'human_reviewer', s.human_reviewer ?? '', 39),
    text('stTest', 'test_command', s.test_command ?? '', 500), text('stProduct', 'product', s.product ?? '', 200),
    text('stReview', 'review_angles', s.review_angles.join(', '), 500),
    text('stRelease', 'release_angles', s.release_angles.join(', '), 500), reviewers.box);
  for (const per of [assignees, reviewers]) per.fill();
  form.querySelector('#stCoordinatorsGh')!.addEventListener('input', assignees.fill);
  form.querySelector('#stRelease')!.addEventListener('input', reviewers.fill);
  const value = (id: string) => (form.querySelector(`#${id}`) as HTMLInputElement | HTMLSelectElement).value.trim() || null;
  const chosen = (box: HTMLElement) => Object.fromEntries([...box.querySelectorAll<HTMLElement>('label[data-name]')]
    .map((l) => [l.dataset.name!, l.querySelector('select')!.value]).filter(([, who]) => who));
  const save = h('button', { type: 'button', id: 'stSave', onclick: () => void (async () => {
    const next: Settings = {
      enabled: enabled.checked, product: value('stProduct'), test_command: value('stTest'), owner: value('stOwner'),
      co_owners: [...coOwners.querySelectorAll<HTMLInputElement>('input:checked')].map((b) => b.value),
      owner_github: value('stOwnerGh'), coordinator: value('stCoordinator'),
      coordinators_github: loginList(value('stCoordinatorsGh') ?? ''), coordinator_assignees: chosen(assignees.box),
      fix_assignee: value('stFix'), automation_assignee: value('stAutomation'),
      automation_workflow_assignee: value('stWorkflow'), escalation_assignee: value('stEscalation'),
      release_note_writer: value('stNoteWriter'), release_note_reviewer: value('stNoteReviewer'),
      human_reviewer: value('stReviewer'), review_angles: angleList(value('stReview') ?? ''),
      release_angles: angleList(value('stRelease') ?? ''), release_angle_reviewers: chosen(reviewers.box) };
    const r = await ctx.run(() => ctx.store.set_stavel(project.id, JSON.stringify(next)));
    if (r.ok) {
      drafts.delete(project.id);
      showToast(translate('stavel.saved'));
      ctx.reload();
    }
  })() }, translate('stavel.save'));
  const check = h('button', { type: 'button', id: 'stCheck', disabled: view.checking, onclick: () => void (async () => {
    const r = await ctx.run(() => ctx.store.request_stavel_check(project.id));
    if (r.ok) showToast(translate('stavel.checkAsked'));
  })() }, translate('stavel.check'));
  const state = view.setup_error ? translate('stavel.setupError', { v: view.setup_error })
    : view.checking ? translate('stavel.checking') : translate(view.green ? 'stavel.green' : 'stavel.notGreen');
  return h('section', { id: 'stSection', class: 'st' }, h('h3', {}, translate('stavel.title')),
    h('p', { id: 'stState', class: 'hint' }, state), setupSteps(view.steps), proposal(ctx, project.id, view),
    doctorAnswer(view.doctor), form, h('div', { class: 'actions' }, save, check));
}

// A page on GitHub's web site, opened outside the page: through the desktop
// in its window, else in a new window. Any other address is no link.
function githubLink(address: string | null, text: string, attrs: Record<string, string> = {}): HTMLElement | null {
  if (!address || !onGithubWeb(address)) return null;
  const a = h('a', { ...attrs, href: address, target: '_blank', rel: 'noopener' }, text);
  a.addEventListener('click', (e) => {
    const bridge = desktop();
    if (!bridge) return;
    e.preventDefault();
    void bridge.invoke('open_external', { url: address }).catch((err: unknown) => console.warn('github:', err));
  });
  return a;
}

// A link after what it follows, or nothing.
function linked(address: string | null, text: string, cls: string): (HTMLElement | string)[] {
  const a = githubLink(address, text, { class: cls });
  return a ? [' · ', a] : [];
}

const STEP_STATES = ['ok', 'todo', 'unchecked', 'unknown'];

// The five set-up steps in their order: each one's state, the page on
// GitHub where it is done, and the failed checks fixed there.
function setupSteps(steps: Step[]): HTMLElement {
  const fix = (c: CheckView) => h('li', { 'data-state': c.state }, h('strong', {}, c.name),
    c.detail ? ` · ${c.detail}` : '', c.gesture ? ` · ${c.gesture}` : '',
    ...linked(c.url, translate('stavel.fixPage'), 'st-fix-link'));
  const state = (s: string) => (STEP_STATES.includes(s) ? translate(`stavel.stepState.${s}`) : s);
  return h('ol', { id: 'stSteps', class: 'st-steps' }, ...steps.map((step) =>
    h('li', { 'data-step': step.key, 'data-state': step.state },
      h('strong', {}, translate(`stavel.step.${step.key}`)), ' · ', h('span', { class: 'st-step-state' }, state(step.state)),
      ...linked(step.link, translate('stavel.stepLink'), 'st-step-link'),
      step.checks.length ? h('ul', { class: 'st-fixes' }, ...step.checks.map(fix)) : '')));
}

// GitHub as last seen by this section (undefined: not read yet); a lost
// connection is forgotten here too.
let connected: GithubTokens | null | undefined;
keepGithubReadings(() => (connected = null));
const opening = new Set<string>();
const refusals = new Map<string, string>();

async function currentTokens(ctx: Ctx): Promise<GithubTokens | null> {
  return githubAvailable(ctx.store.module) ? await githubTokens(ctx.store) : null;
}

function readConnection(ctx: Ctx): void {
  void currentTokens(ctx).then((tokens) => {
    const changed = !!tokens !== !!connected;
    connected = tokens;
    if (changed) ctx.reload();
  });
}

// GitHub's own answer when it refused a step, else the core's message.
function refusalText(e: unknown): string {
  const err = e as { code?: unknown; params?: { detail?: unknown } } | null;
  const detail = err?.code === 'sync' ? err.params?.detail : undefined;
  return typeof detail === 'string' && detail ? detail : errorText(e);
}

// Opens the proposed pull request on GitHub, then records it on the
// project; a refusal is shown and nothing is recorded.
async function openProposal(ctx: Ctx, project: string, repo: string, pr: ProposedPr): Promise<void> {
  if (opening.has(project)) return;
  opening.add(project);
  refusals.delete(project);
  ctx.reload();
  try {
    const tokens = await currentTokens(ctx);
    connected = tokens;
    if (!tokens) return;
    const url = await openStavelPr(ctx.store.module, repo, pr, tokens);
    try {
      await ctx.store.record_stavel_pr(project, url, pr.kind, pr.minor_line);
    } catch (e) {
      // Opened on GitHub, but the project refuses its address.
      refusals.set(project, translate('stavel.prNotRecorded', { msg: refusalText(e) }));
    }
  } catch (e) {
    if (isGithubUnauthorized(e)) {
      connected = null;
      await forgetLostGithub(ctx.store, (text) => showToast(text));
    } else {
      refusals.set(project, translate('stavel.prRefused', { msg: refusalText(e) }));
    }
  } finally {
    opening.delete(project);
    ctx.reload();
  }
}

function moveTicket(ctx: Ctx, project: string, ticket: MoveTicket): HTMLElement {
  if (ticket.id) {
    let short = '';
    try {
      short = (ctx.store.get_item(ticket.id) as { short_id: string }).short_id;
    } catch {
      short = '';
    }
    const id = ticket.id;
    return h('p', { id: 'stPrTicket' }, translate('stavel.prTicket'), ' ',
      h('a', { href: '#', class: 'st-ticket', onclick: (e: Event) => {
        e.preventDefault();
        ctx.openItem(id);
      } }, short ? `${short} ${ticket.title}` : ticket.title));
  }
  // Made in the project, the next view finds it by its marker and names the branch after it.
  // Pressed once: a second press while the first is stored would make a second ticket.
  const make: HTMLButtonElement = h('button', { type: 'button', id: 'stMakeTicket', onclick: () => {
    make.disabled = true;
    void ctx.run(async () => {
      await ctx.store.create_item('ticket', { title: ticket.title, description: ticket.description, tags: ticket.tags,
        projects: [project], ...(ticket.assignee ? { assignee: ticket.assignee } : {}) });
    }).then(() => ctx.reload());
  } }, translate('stavel.prTicketMake'));
  return h('p', { id: 'stPrTicket' }, translate('stavel.prTicketNone', { title: ticket.title }), ' ', make);
}

// The pull request the process proposes (its title, kind and files) with
// the button that opens it, and the one already opened. An opened pull
// request of the same kind and minor line stands in for the button.
function proposal(ctx: Ctx, project: string, view: StavelProject): HTMLElement | null {
  readConnection(ctx);
  const { pr, opened_pr: opened } = view;
  if (!pr && !opened) return null;
  const openedLink = opened ? h('p', { id: 'stOpened' }, translate('stavel.prOpened'), ' ',
    githubLink(opened.url, opened.url) ?? opened.url) : null;
  if (!pr) return h('div', { id: 'stPr', class: 'st-pr' }, openedLink);
  const done = opened && opened.kind === pr.kind && opened.minor_line === pr.minor_line;
  const refusal = refusals.get(project);
  let action: HTMLElement | null = null;
  if (!done && view.repo) {
    action = connected
      ? h('button', { type: 'button', id: 'stOpenPr', disabled: opening.has(project),
        onclick: () => void openProposal(ctx, project, view.repo!, pr) },
      translate(opening.has(project) ? 'stavel.prOpening' : 'stavel.openPr'))
      : h('p', { id: 'stPrConnect', class: 'hint' }, translate('stavel.prConnect'));
  }
  return h('div', { id: 'stPr', class: 'st-pr', 'data-kind': pr.kind },
    h('h4', {}, translate(pr.kind === 'upgrade' ? 'stavel.prUpgrade' : 'stavel.prSetup', { v: pr.minor_line })),
    h('p', { class: 'st-pr-title' }, pr.title),
    h('ul', { class: 'st-pr-files' }, ...pr.files.map((f) => h('li', {}, h('code', {}, f.path)))),
    pr.ticket ? moveTicket(ctx, project, pr.ticket) : null,
    openedLink, action,
    refusal ? h('p', { id: 'stPrRefused', class: 'error', role: 'alert' }, refusal) : null);
}

// The runner's last check of the set-up: when, with which process, and
// each check's state and detail.
function doctorAnswer(doctor: StavelProject['doctor']): HTMLElement | null {
  if (!doctor) return null;
  const word = (state: string) => (['ok', 'missing', 'invalid'].includes(state) ? translate(`stavel.check.${state}`) : state);
  return h('div', { id: 'stDoctor' },
    h('p', { class: 'hint' }, translate('stavel.doctorAt', { time: new Date(doctor.at).toLocaleString(),
      version: doctor.version })),
    h('ul', { class: 'st-checks' }, ...doctor.checks.map((c) => h('li', { 'data-state': c.state },
      h('strong', {}, c.name), ` · ${word(c.state)}`, c.detail ? ` · ${c.detail}` : ''))));
}

interface Audience { kind: string; rollout?: number; name?: string; property?: string; count?: number; description?: string }
interface Flagged extends Row {
  flag?: string | null;
  flag_state?: { key: string; active: boolean; audience: Audience[]; url: string | null } | null;
  flag_request?: unknown;
}

export function audienceText(a: Audience): string {
  const rollout = a.rollout ?? 0;
  if (a.kind === 'everyone') return translate('flag.everyone', { n: rollout });
  if (a.kind === 'group') return translate('flag.group', { name: a.name ?? '', n: rollout });
  if (a.kind === 'users') return translate('flag.users', { property: a.property ?? '', count: a.count ?? 0, n: rollout });
  return translate('flag.rule', { v: a.description ?? '', n: rollout });
}

export function flagSection(ctx: Ctx, item: Flagged): HTMLElement | null {
  if (item.type !== 'feature' || !item.flag || !featureOn(ctx.store, 'software_development')) return null;
  const st = item.flag_state ?? null;
  const ask = (active: boolean) => h('button', { type: 'button', id: active ? 'flagOn' : 'flagOff', onclick: () => void (async () => {
    const r = await ctx.run(() => ctx.store.request_flag(item.id,
      JSON.stringify(active ? { active: true, audience: { kind: 'everyone' } } : { active: false })));
    if (r.ok) showToast(translate('flag.asked'));
  })() }, translate(active ? 'flag.turnOn' : 'flag.turnOff'));
  return h('section', { id: 'flagSection', class: 'flag' }, h('h3', {}, translate('flag.title')),
    h('p', {}, h('code', {}, item.flag), ' ',
      h('span', { id: 'flagState' }, st ? translate(st.active ? 'flag.on' : 'flag.off') : translate('flag.unknown'))),
    st?.audience.length ? h('ul', { class: 'flag-aud' }, ...st.audience.map((a) => h('li', {}, audienceText(a)))) : null,
    item.flag_request ? h('p', { id: 'flagPending', class: 'hint' }, translate('flag.pending')) : null,
    h('div', { class: 'actions' }, st?.active ? ask(false) : ask(true)));
}
