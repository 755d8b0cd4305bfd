// A project's delivery-process settings (who owns and coordinates its
// releases, its test command and QA angles, a check of its set-up) and a
// feature's flag row (its state as the flag service reports it, a change
// asked). Both only while software development is on.
import { translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx, Row } from './context';
import { featureOn } from './sidebar';

interface Settings {
  enabled: boolean; product: string | null; test_command: string | null; owner: string | null;
  coordinator: string | null; fix_assignee: string | null; human_reviewer: string | null;
  review_angles: string[]; release_angles: string[]; [key: string]: unknown;
}
interface StavelProject { settings: Settings; green: boolean; checking: boolean; setup_error: string | null }
interface Participant { id: string; name: string; type: string; archived?: boolean }

// What was typed in a project's form and not saved yet, kept across redraws.
const drafts = new Map<string, Record<string, string | boolean>>();

// Angles typed as a list: separated by commas, blanks and repeats dropped.
export const angleList = (text: string) => [...new Set(text.split(',').map((a) => a.trim()).filter((a) => a))];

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
  const people = (ctx.store.list_participants() as Participant[]).filter((p) => !p.archived);
  const pick = (id: string, key: 'owner' | 'coordinator' | 'fix_assignee' | 'human_reviewer', types: string[]) => {
    const select = h('select', { id, 'aria-label': translate(`stavel.${key}`) }, h('option', { value: '' }, translate('stavel.nobody')),
      ...people.filter((p) => types.includes(p.type)).map((p) => h('option', { value: p.id }, p.name)));
    select.value = typeof draft[id] === 'string' ? draft[id] as string : s[key] ?? '';
    select.addEventListener('change', () => (draft[id] = select.value));
    return h('label', {}, translate(`stavel.${key}`), select);
  };
  const text = (id: string, key: string, value: string, max: number) => {
    const input = h('input', { id, maxlength: max, 'aria-label': translate(`stavel.${key}`) });
    input.value = typeof draft[id] === 'string' ? draft[id] as string : value;
    input.addEventListener('input', () => (draft[id] = input.value));
    return h('label', {}, translate(`stavel.${key}`), input);
  };
  const enabled = h('input', { type: 'checkbox', id: 'stEnabled',
    checked: typeof draft.stEnabled === 'boolean' ? draft.stEnabled : s.enabled });
  enabled.addEventListener('change', () => (draft.stEnabled = enabled.checked));
  const form = h('div', { class: 'st-form' },
    h('label', {}, enabled, translate('stavel.enabled')),
    pick('stOwner', 'owner', ['human']), pick('stCoordinator', 'coordinator', ['human']),
    pick('stFix', 'fix_assignee', ['agent', 'human']), pick('stReviewer', 'human_reviewer', ['human']),
    text('stTest', 'test_command', s.test_command ?? '', 500), text('stProduct', 'product', s.product ?? '', 200),
    text('stReview', 'review_angles', s.review_angles.join(', '), 500),
    text('stRelease', 'release_angles', s.release_angles.join(', '), 500));
  const value = (id: string) => (form.querySelector(`#${id}`) as HTMLInputElement | HTMLSelectElement).value.trim() || null;
  const save = h('button', { type: 'button', id: 'stSave', onclick: () => void (async () => {
    // The keys this form does not show are sent back as they were.
    const next: Settings = { ...s, enabled: enabled.checked, owner: value('stOwner'), coordinator: value('stCoordinator'),
      fix_assignee: value('stFix'), human_reviewer: value('stReviewer'), test_command: value('stTest'),
      product: value('stProduct'), review_angles: angleList(value('stReview') ?? ''),
      release_angles: angleList(value('stRelease') ?? '') };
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
    h('p', { id: 'stState', class: 'hint' }, state), form, h('div', { class: 'actions' }, save, check));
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
