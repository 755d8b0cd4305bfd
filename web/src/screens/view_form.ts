// The form of a view with a protocol (a queue): its name, the protocol that
// agents and people follow, the core's presets to start from; and the
// notice when another device changed a view's protocol.
import { panels } from '../main_steps';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx } from './context';
import type { Filter } from './filters';

export interface ViewRow {
  id: string;
  name: string;
  filter: Filter;
  sort: string;
  protocol: string | null;
  protocol_at: number | null;
  protocol_device: string | null;
}

interface Preset { name: string; text: string }

const clean = (s: string) => s.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();

export const presets = (ctx: Ctx): Preset[] => {
  try {
    return JSON.parse(ctx.store.module.queue_presets()) as Preset[];
  } catch {
    return [];
  }
};

// The open draft's host in the centre's scrolling part, above the filter bar.
const draftHost = () => document.getElementById('qdraft');

export function closeViewForm(): void {
  const host = draftHost();
  if (!host) return;
  host.replaceChildren();
  host.hidden = true;
}

// The form opens as a draft at the top of the centre's list, one at a time.
// A new view takes the screen's setting; an existing one keeps its own.
// `opts.group`: where a new view goes (the root without one); `opts.focus`:
// the field that takes the focus first.
export function openViewForm(ctx: Ctx, setting: { filter: Filter; sort: string }, view?: ViewRow,
  saved?: () => void, opts: { group?: string; focus?: 'protocol' } = {}): HTMLElement {
  const known = presets(ctx);
  const name = h('input', { id: 'qName', maxlength: 200, 'aria-label': translate('view.name'),
    value: view?.name ?? translate('view.defaultName') });
  const text = h('textarea', { id: 'qProtocol', rows: 8, 'aria-label': translate('queue.protocol') });
  text.value = view?.protocol ?? '';
  const follows = h('p', { class: 'hint', id: 'qFollows' });
  const problem = h('p', { class: 'error', id: 'qProblem', role: 'alert' });
  const followed = () => known.find((p) => p.text.trim() === text.value.trim() && text.value.trim());
  const showFollows = () => {
    const p = followed();
    follows.textContent = p ? translate('queue.followsPreset', { name: translate(`queue.preset.${p.name}`) }) : '';
  };
  const choose = h('select', { id: 'qPreset', 'aria-label': translate('queue.fromPreset') },
    h('option', { value: '' }, translate('queue.fromPreset')),
    ...known.map((p) => h('option', { value: p.name }, translate(`queue.preset.${p.name}`))));
  choose.addEventListener('change', () => {
    const p = known.find((x) => x.name === choose.value);
    if (p) text.value = p.text;
    choose.value = '';
    showFollows();
  });
  text.addEventListener('input', showFollows);
  showFollows();
  const heading = translate(view ? 'queue.editTitle' : 'queue.newTitle');
  const form = h('section', { class: 'view-form', id: 'viewForm', 'aria-label': heading },
    h('h2', {}, heading),
    h('label', {}, translate('view.name'), name),
    choose,
    h('label', {}, translate('queue.protocol'), text),
    follows, problem,
    h('div', { class: 'actions' },
      h('button', { type: 'button', value: 'cancel', onclick: () => closeViewForm() }, translate('confirm.cancel')),
      h('button', { type: 'button', value: 'save', class: 'primary', onclick: () => void save() }, translate('queue.save'))));
  // Escape leaves the draft alone, not the screen behind it.
  form.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    closeViewForm();
  });
  // A draft opened meanwhile in its place stays.
  const done = () => {
    if (form.isConnected) closeViewForm();
    saved?.();
  };
  const save = async () => {
    const n = clean(name.value);
    if (!n) {
      problem.textContent = translate('queue.needName');
      name.focus();
      return;
    }
    const protocol = text.value.trim();
    if (view) {
      // A refused change keeps the form and what was typed in it.
      if (n !== view.name && !(await ctx.run(() => ctx.store.rename_view(view.id, n))).ok) return;
      if (protocol !== (view.protocol ?? '').trim() &&
          !(await ctx.run(() => ctx.store.set_view_protocol(view.id, protocol || undefined))).ok) return;
      done();
      return;
    }
    const filter = JSON.stringify(setting.filter);
    const r = await ctx.run(() => protocol ? ctx.store.create_queue(n, filter, setting.sort, opts.group ?? '', protocol)
      : ctx.store.create_view(n, filter, setting.sort, opts.group ?? ''));
    if (!r.ok || typeof r.value !== 'string') return;
    done();
    ctx.select({ type: 'view', id: r.value });
  };
  let host = draftHost();
  if (!host) {
    host = h('div', { id: 'qdraft' });
    document.body.append(host);
  }
  host.replaceChildren(form);
  host.hidden = false;
  ctx.showCentre?.();
  document.getElementById('taskScroll')?.scrollTo({ top: 0 });
  (opts.focus === 'protocol' ? text : name).focus();
  return form;
}

// Every draw records the protocol times seen; on the first one of a page
// load, a view whose protocol another device changed since is named.
let loaded = false;
export function noticeChangedProtocols(ctx: Ctx): void {
  const first = !loaded;
  loaded = true;
  const seen = (panels.get('protocolSeen') as Record<string, number> | undefined) ?? {};
  const views = ctx.store.list_views() as ViewRow[];
  const changed: string[] = [];
  const next: Record<string, number> = {};
  for (const v of views) {
    if (typeof v.protocol_at !== 'number') continue;
    const before = seen[v.id];
    if (first && typeof before === 'number' && v.protocol_at > before && v.protocol_device !== ctx.store.deviceId) {
      changed.push(translate('queue.changed', { name: v.name }));
    }
    next[v.id] = v.protocol_at;
  }
  if (JSON.stringify(next) !== JSON.stringify(seen)) panels.set('protocolSeen', next);
  if (changed.length) showToast(changed.join(' '));
}
