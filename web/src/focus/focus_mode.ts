// Focus mode: one focus per data folder, seen by every app and device. While
// it runs the page shows only its short list, the item's page and the time
// left; the header's button (or its key) starts one on a domain.
import './focus_texts';
import './focus.css';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { openPopover } from '../ui/popover';
import { showToast } from '../ui/toast';
import { showAnswering } from '../ui/confirm';
import { toggleDone } from '../screens/complete';
import { apple } from '../screens/search';
import type { Ctx, Row } from '../screens/context';

interface Focus { domain: string; until: number | null; remaining_ms: number | null; finished: boolean }
interface FocusRow { item: Row & { estimated_minutes: number | null }; fits: boolean; active: boolean; done: boolean;
  completed_occurrence: number | null }
interface Value { id: string; name: string; builtin?: boolean; renamed?: boolean }

const WORK_CONTEXT = 'ctx-work';
const DURATIONS = [25, 50, 90];
const EXTENSIONS = [15, 30, 60];
// The core's limit on a focus's minutes.
const MAX_MINUTES = 4294967295;
export const focusKeyHint = () => (apple() ? '⌘⇧F' : 'Ctrl Shift F');
export const isFocusKey = (e: KeyboardEvent) =>
  (e.ctrlKey || e.metaKey) && e.shiftKey && !e.altKey && e.key.toLowerCase() === 'f';

// The domains: the values of the Domain context, the built-in ones named in
// the page's language until someone renames them.
function domains(ctx: Ctx): { values: Value[]; current: string | null } {
  let contexts: { id: string; current: string | null; values: Value[] }[] = [];
  try {
    contexts = ctx.store.list_contexts();
  } catch {
    contexts = [];
  }
  const work = contexts.find((c) => c.id === WORK_CONTEXT);
  return { values: work?.values ?? [], current: work?.current ?? null };
}

export function domainName(v: Value): string {
  const short = v.id.startsWith(`${WORK_CONTEXT}-`) ? v.id.slice(WORK_CONTEXT.length + 1) : '';
  return v.builtin && !v.renamed && ['work', 'personal', 'chores'].includes(short) ? translate(`cx.${short}`) : v.name;
}

export const timeLeft = (ms: number): string => {
  const s = Math.max(0, Math.ceil(ms / 1000));
  const hh = Math.floor(s / 3600);
  const mm = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return hh ? `${hh}:${String(mm).padStart(2, '0')}:${ss}` : `${mm}:${ss}`;
};

// A whole number of minutes from 1 to the core's limit; "" is no duration.
export function readMinutes(text: string): number | null | undefined {
  const t = text.trim();
  if (!t) return null;
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n >= 1 && n <= MAX_MINUTES ? n : undefined;
}

function startDialog(ctx: Ctx): void {
  if (document.getElementById('focusStart')) return;
  const { values, current } = domains(ctx);
  const cancel = h('button', { type: 'button', id: 'cxCancel' }, translate('cx.cancel'));
  const dialog = h('dialog', { id: 'focusStart', 'aria-labelledby': 'cxTitle' }, h('h2', { id: 'cxTitle' }, translate('cx.title')));
  if (!values.length) {
    dialog.append(h('p', { class: 'note' }, translate('cx.noDomain')), h('div', { class: 'actions' }, cancel));
    cancel.addEventListener('click', () => dialog.close());
    showAnswering(dialog, cancel, () => undefined);
    return;
  }
  const chosen = values.some((v) => v.id === current) ? current : values[0].id;
  const domainSet = h('fieldset', { id: 'cxDomains' }, h('legend', {}, translate('cx.domain')),
    ...values.map((v) => h('label', {}, h('input', { type: 'radio', name: 'cxDomain', value: v.id, checked: v.id === chosen }),
      ' ', domainName(v))));
  const custom = h('input', { type: 'text', id: 'cxCustom', inputmode: 'numeric', size: 5, 'aria-label': translate('cx.custom'),
    placeholder: translate('cx.custom') });
  const durations = h('fieldset', { id: 'cxMinutes' }, h('legend', {}, translate('cx.minutes')),
    ...DURATIONS.map((n, i) => h('label', {}, h('input', { type: 'radio', name: 'cxMin', value: String(n), checked: i === 0 }),
      ' ', translate('focus.minutes', { count: n }))),
    h('label', {}, h('input', { type: 'radio', name: 'cxMin', value: '' }), ' ', translate('cx.noLimit')),
    h('label', {}, h('input', { type: 'radio', name: 'cxMin', value: 'custom', id: 'cxMinCustom' }), ' ', custom));
  custom.addEventListener('input', () => ((durations.querySelector('#cxMinCustom') as HTMLInputElement).checked = true));
  const error = h('p', { id: 'cxError', class: 'error', role: 'alert', hidden: true });
  const start = h('button', { type: 'submit', id: 'cxStart' }, translate('cx.start'));
  const form = h('form', { method: 'dialog' }, domainSet, durations, error, h('div', { class: 'actions' }, cancel, start));
  dialog.append(form);
  cancel.addEventListener('click', () => dialog.close());
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const domain = (form.querySelector('input[name="cxDomain"]:checked') as HTMLInputElement | null)?.value ?? chosen!;
    const pick = (form.querySelector('input[name="cxMin"]:checked') as HTMLInputElement | null)?.value ?? '';
    const minutes = readMinutes(pick === 'custom' ? custom.value : pick);
    if (minutes === undefined || (pick === 'custom' && minutes === null)) {
      error.textContent = translate('cx.badMinutes');
      error.hidden = false;
      custom.focus();
      return;
    }
    start.disabled = true;
    void ctx.run(() => ctx.store.enter_focus(domain, minutes ?? undefined)).then((r) => {
      if (r.ok) dialog.close();
      else start.disabled = false;
    });
  });
  showAnswering(dialog, form.querySelector<HTMLInputElement>('input[name="cxDomain"]:checked') ?? start, () => undefined);
}

export interface FocusMode {
  button: HTMLButtonElement;
  host: HTMLElement;
  draw(): void;
  // The header's button and key: starts a focus, or shows the running one.
  open(): void;
}

export function focusMode(ctx: Ctx): FocusMode {
  const host = h('section', { id: 'focusMode', hidden: true, 'aria-labelledby': 'focusTitle' });
  const button = h('button', { type: 'button', id: 'focusBtn', 'aria-pressed': 'false' }, '◎');
  const label = translate('focus.button', { key: focusKeyHint() });
  button.setAttribute('aria-label', label);
  button.title = label;
  let running: Focus | null = null;
  let ticker: ReturnType<typeof setInterval> | undefined;
  let refreshing = false;

  const read = (): { focus: Focus | null; rows: FocusRow[] } => {
    try {
      const focus = ctx.store.focus() as Focus | null;
      return { focus, rows: focus ? (ctx.store.focus_items() as FocusRow[]) : [] };
    } catch {
      return { focus: null, rows: [] };
    }
  };

  const extend = (minutes: number | undefined) => ctx.run(() => ctx.store.extend_focus(minutes));
  const leave = async () => {
    const r = await ctx.run(() => ctx.store.exit_focus());
    if (r.ok) showToast(translate('focus.exited'));
  };

  // The list fills up as rows are done or time is added; the core notes
  // what it showed, so another device shows the same rows.
  const refill = (shown: FocusRow[]) => {
    if (refreshing) return;
    refreshing = true;
    const before = JSON.stringify(shown.map((r) => r.item.id));
    Promise.resolve(ctx.store.refresh_focus()).then((text) => {
      const rows = (typeof text === 'string' ? JSON.parse(text) : text) as FocusRow[];
      if (JSON.stringify(rows.map((r) => r.item.id)) !== before) ctx.reload();
    }, (e) => console.debug('focus list not refilled:', e)).finally(() => (refreshing = false));
  };

  const tick = () => {
    const time = host.querySelector('#focusTime');
    if (!running?.until || !time) return;
    const ms = running.until - Date.now();
    time.textContent = translate('focus.left', { time: timeLeft(ms) });
    if (ms <= 0) ctx.reload();
  };

  function rowOf(r: FocusRow): HTMLElement {
    const item = r.item;
    const cls = ['frow', r.done ? 'done' : '', r.active ? 'active' : '', r.fits ? '' : 'nofit'].filter(Boolean).join(' ');
    const check = h('button', { type: 'button', class: 'check', 'aria-pressed': String(r.done),
      'aria-label': translate(r.done ? 'focus.reopen' : 'focus.complete', { title: item.title }),
      // An occurrence done in this focus is the series' next one now: nothing to undo here.
      disabled: r.done && r.completed_occurrence !== null,
      onclick: () => void toggleDone(ctx, item) }, r.done ? '✓' : '');
    return h('li', { class: cls, 'data-id': item.id, title: r.fits ? undefined : translate('focus.noFit') },
      check,
      h('button', { type: 'button', class: 'ttl', onclick: () => ctx.openItem(item.id, true) }, item.title),
      h('span', { class: 'sid' }, item.short_id),
      item.estimated_minutes ? h('span', { class: 'est' }, translate('focus.minutes', { count: item.estimated_minutes })) : null,
      r.active ? h('span', { class: 'badge' }, translate('focus.active')) : null);
  }

  function drawRunning(f: Focus, rows: FocusRow[]): void {
    const value = domains(ctx).values.find((v) => v.id === f.domain);
    const done = rows.filter((r) => r.done).length;
    const head = h('header', { class: 'focus-head' },
      h('h2', { id: 'focusTitle' }, translate('focus.title', { domain: value ? domainName(value) : f.domain })),
      h('p', { id: 'focusTime', role: 'timer' },
        f.until ? translate('focus.left', { time: timeLeft(f.until - Date.now()) }) : translate('focus.noLimit')),
      rows.length ? h('p', { id: 'focusProgress' }, translate('focus.progress', { done, total: rows.length, count: done })) : null);
    if (f.finished) {
      host.replaceChildren(head, h('div', { id: 'focusEnd', role: 'alertdialog', 'aria-labelledby': 'faTitle' },
        h('h3', { id: 'faTitle' }, translate('fa.title')), h('p', {}, translate('fa.text')),
        h('div', { class: 'actions' },
          h('button', { type: 'button', id: 'faMore', onclick: () => void extend(EXTENSIONS[0]) },
            translate('fa.more', { count: EXTENSIONS[0] })),
          h('button', { type: 'button', id: 'faOpen', onclick: () => void extend(undefined) }, translate('fa.open')),
          h('button', { type: 'button', id: 'faLeave', onclick: () => void leave() }, translate('fa.leave')))),
      ...(rows.length ? [h('ul', { id: 'focusList', 'aria-label': translate('focus.listAria') }, ...rows.map(rowOf))] : []));
      return;
    }
    const extendBtn = h('button', { type: 'button', id: 'focusExtend', 'data-pop': 'focus-extend',
      onclick: () => void openPopover({ key: 'focus-extend', anchor: () => extendBtn, title: translate('focus.extend'),
        build: () => [
          ...EXTENSIONS.map((n) => h('button', { type: 'button', class: 'rm-entry', 'data-act': String(n) },
            translate('focus.extendTo', { count: n }))),
          h('button', { type: 'button', class: 'rm-entry', 'data-act': 'open' }, translate('focus.extendOpen'))],
        onAction: (act) => {
          void extend(act === 'open' ? undefined : Number(act));
          return true;
        } }) }, translate('focus.extend'));
    const actions = h('div', { class: 'actions' }, extendBtn,
      h('button', { type: 'button', id: 'focusExit', onclick: () => void leave() }, translate('focus.exit')));
    host.replaceChildren(head, actions, rows.length
      ? h('ul', { id: 'focusList', 'aria-label': translate('focus.listAria') }, ...rows.map(rowOf))
      : h('p', { id: 'focusEmpty', class: 'empty' }, translate('focus.empty')));
  }

  function draw(): void {
    const { focus, rows } = read();
    running = focus;
    document.documentElement.classList.toggle('focusing', !!focus);
    host.hidden = !focus;
    button.setAttribute('aria-pressed', String(!!focus));
    clearInterval(ticker);
    ticker = undefined;
    if (!focus) {
      host.replaceChildren();
      return;
    }
    // A focus another writer started answers the open start dialog.
    (document.getElementById('focusStart') as HTMLDialogElement | null)?.close();
    drawRunning(focus, rows);
    if (focus.until && !focus.finished) ticker = setInterval(tick, 1000);
    if (!focus.finished) refill(rows);
  }

  const open = () => {
    if (running) (host.querySelector('#focusList .ttl, #focusExit, #faMore') as HTMLElement | null)?.focus();
    else startDialog(ctx);
  };
  button.addEventListener('click', open);
  document.addEventListener('keydown', (e) => {
    if (!isFocusKey(e) || document.querySelector('dialog[open]')) return;
    e.preventDefault();
    open();
  });
  return { button, host, draw, open };
}
