// The triage view's candidates: accept as a type, reject with a reason and
// a note, or mark already done. The core decides; one action at a time per
// candidate, and a row folds away once its write has gone through.
import { translate } from '../texts';
import { showAnswering } from '../ui/confirm';
import { h } from '../ui/dom';
import { openPopover } from '../ui/popover';
import { showToast } from '../ui/toast';
import type { Ctx, Row } from './context';
import { featureOn } from './sidebar';
import { typeGlyph } from './type_glyph';
import './release_texts';

export interface Candidate extends Row {
  source: string | null;
  source_url: string | null;
  projects?: string[];
}

export const REJECT_REASONS = ['not_mine', 'already_covered', 'not_a_task', 'ignore', 'will_resurface'] as const;
const NOTE_MAX = 2000;
const FOLD_MS = 500;

// Candidates with an action under way, with the action's name.
const busy = new Map<string, 'accept' | 'reject' | 'done'>();

export function acceptTypes(ctx: Ctx): string[] {
  return featureOn(ctx.store, 'software_development') ? ['task', 'ticket', 'bug', 'project'] : ['task', 'project'];
}

// The row folds away: the wait ends with the animation, after 500 ms at
// most, at once when reduced motion is asked.
function fold(row: HTMLElement | null): Promise<void> {
  if (!row || matchMedia('(prefers-reduced-motion: reduce)').matches) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(done, FOLD_MS);
    row.style.height = `${row.offsetHeight}px`;
    row.style.overflow = 'hidden';
    row.style.transition = 'height 200ms ease';
    row.addEventListener('transitionend', done, { once: true });
    requestAnimationFrame(() => (row.style.height = '0px'));
  });
}

function stillProposed(ctx: Ctx, id: string): boolean {
  try {
    const now = ctx.store.get_item(id) as Candidate;
    return now.type === 'triage' && now.status === 'proposed' && !now.deleted;
  } catch {
    return false;
  }
}

async function act(ctx: Ctx, c: Candidate, action: 'accept' | 'reject' | 'done', write: () => Promise<unknown>,
                   toast: string): Promise<void> {
  if (busy.has(c.id)) return;
  busy.set(c.id, action);
  ctx.reload();
  let ok = false;
  try {
    // Another writer may have decided it since the list was read: their
    // facts are taken in first, and a candidate no longer proposed is left
    // as it is.
    await ctx.store.refresh_external().catch((e: unknown) => console.warn('other writers:', e));
    if (stillProposed(ctx, c.id)) ok = (await ctx.run(write)).ok;
    if (ok) await fold(document.querySelector(`#taskList li.tri[data-id="${c.id}"]`));
  } finally {
    busy.delete(c.id);
  }
  // Left or refused, the row is drawn again as it now stands.
  ctx.reload();
  if (!ok) return;
  ctx.openItem(c.id);
  showToast(toast);
}

// The types to accept as, in the page's one popover: Escape and a click
// outside close it there, and the same button again closes it.
function acceptMenu(ctx: Ctx, c: Candidate, anchor: HTMLElement): void {
  void openPopover({ key: `triage:${c.id}`, anchor: () => anchor.isConnected ? anchor
    : document.querySelector(`#taskList li.tri[data-id="${c.id}"] .tri-accept`), title: translate('triage.acceptAs'),
  // A narrow screen's sheet carries the title already.
  build: () => [...(window.innerWidth > 600 ? [h('h4', {}, translate('triage.acceptAs'))] : []),
    ...acceptTypes(ctx).map((t) => h('button', { type: 'button', role: 'menuitem', 'data-act': `accept:${t}` },
      translate(`type.${t}`)))],
  onAction: (action) => {
    const t = action.slice('accept:'.length);
    if (!acceptTypes(ctx).includes(t)) return false;
    void act(ctx, c, 'accept', () => ctx.store.accept_triage(c.id, t, null),
      translate('triage.accepted', { type: translate(`type.${t}`) }));
    return true;
  } }).then(() => (document.querySelector('#popover [data-act^="accept:"]') as HTMLButtonElement | null)?.focus());
}

export function rejectDialog(ctx: Ctx, c: Candidate): void {
  let reason: string | null = null;
  const buttons = REJECT_REASONS.map((r) => h('button', { type: 'button', class: 'reason', 'data-reason': r,
    'aria-pressed': 'false', onclick: () => {
      reason = reason === r ? null : r;
      for (const b of buttons) b.setAttribute('aria-pressed', String(b.dataset.reason === reason));
    } }, translate(`triage.code.${r}`)));
  const note = h('textarea', { id: 'triNote', maxlength: NOTE_MAX, placeholder: translate('triage.notePh') });
  const cancel = h('button', { type: 'button' }, translate('triage.cancel'));
  const submit = h('button', { type: 'submit', class: 'danger' }, translate('triage.reject'));
  const form = h('form', { method: 'dialog' }, h('h2', {}, translate('triage.rejectTitle')),
    h('p', { class: 'tri-title' }, c.title),
    h('div', { class: 'reasons', role: 'group', 'aria-label': translate('triage.reasonLabel') },
      h('span', {}, translate('triage.reasonLabel')), ...buttons),
    h('label', { for: 'triNote' }, translate('triage.noteLabel')), note, h('div', { class: 'actions' }, cancel, submit));
  const dialog = h('dialog', { id: 'triReject', class: 'confirm' }, form);
  const send = () => {
    dialog.close();
    const text = note.value.replace(/[\u0000-\u0008\u000b-\u001f\u007f]+/g, ' ').trim();
    void act(ctx, c, 'reject', () => ctx.store.reject_triage(c.id, reason, text || null), translate('triage.rejected'));
  };
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    send();
  });
  form.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      send();
    }
  });
  cancel.addEventListener('click', () => dialog.close());
  // A press on the dimming layer, outside the box, closes it as Cancel does.
  showAnswering(dialog, buttons[0], () => undefined);
}

export function triageRow(ctx: Ctx, c: Candidate): HTMLElement {
  const running = busy.get(c.id);
  const proposed = c.status === 'proposed';
  const button = (action: 'accept' | 'reject' | 'done', key: string, onclick: (e: Event) => void) =>
    h('button', { type: 'button', class: `tri-${action}${running === action ? ' spinning' : ''}`,
      disabled: !!running || !proposed, 'aria-busy': running === action ? 'true' : undefined,
      'data-pop': action === 'accept' ? 'triage' : undefined,
      onclick: (e: Event) => {
        e.stopPropagation();
        onclick(e);
      } }, translate(key));
  const source = [c.source, c.source_url].filter(Boolean).join(' · ');
  // Where it would land: its list (or the Inbox) and its projects.
  const lists = new Map((ctx.store.list_lists() as { id: string; name: string }[]).map((l) => [l.id, l.name]));
  const projects = (c.projects ?? []).map((p) => {
    try {
      return (ctx.store.get_item(p) as Row).title;
    } catch {
      return '';
    }
  });
  const where = [c.list ? lists.get(c.list) ?? '' : translate('list.inbox'), ...projects].filter(Boolean).join(', ');
  const place = [source, where].filter(Boolean).join(' · ');
  const el = h('li', { class: 'row tri', 'data-id': c.id, 'data-short': c.short_id },
    h('span', { class: 'tri-type' }, typeGlyph('triage'), ' ', translate('type.triage')),
    h('span', { class: 'sid' }, c.short_id),
    h('span', { class: 'ttl' }, c.title),
    place ? h('span', { class: 'src' }, place) : null,
    h('span', { class: 'tri-actions' },
      button('accept', 'triage.accept', (e) => acceptMenu(ctx, c, e.currentTarget as HTMLElement)),
      button('reject', 'triage.reject', () => rejectDialog(ctx, c)),
      button('done', 'triage.alreadyDone', () => void act(ctx, c, 'done',
        () => ctx.store.reject_triage(c.id, 'already_done', null), translate('triage.markedDone')))));
  el.addEventListener('click', () => ctx.openItem(c.id, true));
  return el;
}

// The open candidates, unavailable ones included, in context.
export function readCandidates(ctx: Ctx): Candidate[] {
  return (ctx.store.list_items({ types: ['triage'], state: 'open', include_unavailable: true, in_context: true },
    'order') as Candidate[]).filter((r) => !r.deleted);
}
