// The contexts panel: the current value of each context chosen or cleared,
// and, in its edit mode, the contexts and their values named, added and
// deleted. Every change goes through the write runner; the panel draws
// again after each one.
import { translate } from '../texts';
import { confirmDialog } from '../ui/confirm';
import { h } from '../ui/dom';
import type { Ctx } from '../screens/context';
import { cleanLine, refuseLongName } from '../screens/title_text';
import { chooseValue, clearContexts, CONTEXT_MODES, currentValues, iconOf, readContexts, type Context,
  type ContextMode, type ContextValue } from './contexts';

// The icon word new contexts get; the built-in ones have their own.
const NEW_ICON = 'tag';

// A name typed in place: Enter or leaving the field saves it. A blank goes
// to the core, which refuses it with its message; one past the limit never
// leaves the page.
function nameField(ctx: Ctx, name: string, label: string, save: (name: string) => unknown): HTMLInputElement {
  const input = h('input', { class: 'ctx-name', 'aria-label': label, autocomplete: 'off' });
  input.value = name;
  let sent = false;
  const commit = () => {
    const next = cleanLine(input.value);
    if (sent || next === name) return;
    if (refuseLongName(next)) {
      input.value = name;
      return;
    }
    sent = true;
    void ctx.run(() => save(next));
  };
  input.addEventListener('change', commit);
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    commit();
    input.blur();
  });
  return input;
}

// A field and its Add button; blank names go to the core as above.
function addForm(ctx: Ctx, id: string, label: string, make: (name: string) => unknown): HTMLFormElement {
  const input = h('input', { id, placeholder: label, 'aria-label': label, autocomplete: 'off' });
  const form = h('form', { class: 'ctx-add' }, input, h('button', { type: 'submit' }, translate('ctx.add')));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const name = cleanLine(input.value);
    if (refuseLongName(name)) return;
    void ctx.run(async () => {
      await make(name);
      input.value = '';
    });
  });
  return form;
}

function chooseSection(ctx: Ctx, c: Context): HTMLElement {
  const choice = (value: ContextValue | null) => {
    const id = value?.id ?? null;
    return h('button', { type: 'button', class: 'ctx-value', 'data-value': id ?? '',
      'aria-pressed': String((c.current ?? null) === id || (!id && !c.values.some((v) => v.id === c.current))),
      onclick: () => void chooseValue(ctx, c.id, id) }, value?.name ?? translate('ctx.any'));
  };
  return h('section', { class: 'ctx-sec', 'data-ctx': c.id },
    h('h3', {}, h('span', { class: 'ctx-icon', 'aria-hidden': 'true' }, iconOf(c)), ' ', c.name),
    h('div', { class: 'ctx-values', role: 'group', 'aria-label': c.name }, choice(null), ...c.values.map(choice)));
}

async function deleteAfterAsking(ctx: Ctx, title: string, message: string, op: () => unknown): Promise<void> {
  if (await confirmDialog(title, message, translate('confirm.delete'))) await ctx.run(op);
}

// The mode as the core gives it back; the core writes "auto" for the
// weather whatever is asked, so the panel offers no other.
function modeChoice(ctx: Ctx, c: Context): HTMLSelectElement {
  const fixed = c.id === 'ctx-weather';
  const shown: ContextMode = fixed ? 'auto' : c.mode;
  const select = h('select', { class: 'ctx-mode', 'data-focus': `mode:${c.id}`, disabled: fixed,
    title: fixed ? translate('ctx.modeFixed') : undefined, 'aria-label': translate('ctx.mode', { name: c.name }) },
    ...CONTEXT_MODES.map((m) => h('option', { value: m, selected: m === shown }, translate(`ctx.mode.${m}`))));
  select.addEventListener('change', () => {
    const mode = select.value as ContextMode;
    if (mode !== c.mode) void ctx.run(() => ctx.store.set_context_mode(c.id, mode));
  });
  return select;
}

// A place as typed, kept across redraws until the core takes it, so a
// refused one stays in its fields to be mended.
interface PlaceDraft { address: string; lat: string; lon: string }
type Drafts = Map<string, PlaceDraft>;

const shownNumber = (n: number | null | undefined) => (typeof n === 'number' ? String(n) : '');
const hasPlace = (v: ContextValue) => !!v.address || typeof v.lat === 'number' || typeof v.lon === 'number';

// A coordinate typed with a point or a decimal comma; blank is none. What
// does not read as a number goes as NaN, which the core refuses on its
// field as it does a number out of range.
function coordinate(text: string): number | null {
  const t = text.trim().replace(',', '.');
  return t ? Number(t) : null;
}

function placeSummary(v: ContextValue): string {
  if (!hasPlace(v)) return translate('ctx.noPlace');
  const at = typeof v.lat === 'number' && typeof v.lon === 'number' ? `${v.lat}, ${v.lon}` : '';
  return [v.address ?? '', at].filter(Boolean).join(' · ');
}

// A value's place: its address and its latitude and longitude, saved in one
// call; cleared by another.
function placeEditor(ctx: Ctx, v: ContextValue, drafts: Drafts, open: Set<string>, redraw: () => void): HTMLElement {
  const draft = drafts.get(v.id) ?? { address: v.address ?? '', lat: shownNumber(v.lat), lon: shownNumber(v.lon) };
  const field = (key: keyof PlaceDraft, label: string, mode: string) => {
    const input = h('input', { class: `ctx-${key}`, 'data-focus': `${key}:${v.id}`, 'aria-label': label,
      placeholder: label, autocomplete: 'off', inputmode: mode });
    input.value = draft[key];
    input.addEventListener('input', () => drafts.set(v.id, { ...(drafts.get(v.id) ?? draft), [key]: input.value }));
    return input;
  };
  const address = field('address', translate('ctx.address'), 'text');
  const lat = field('lat', translate('ctx.lat'), 'decimal');
  const lon = field('lon', translate('ctx.lon'), 'decimal');
  const save = async (place: { address: string; lat: number | null; lon: number | null }) => {
    const done = await ctx.run(() => ctx.store.set_context_value_place(v.id, place.address, place.lat, place.lon));
    if (!done.ok) return;
    drafts.delete(v.id);
    redraw();
  };
  const form = h('form', { class: 'ctx-place-form' }, address, lat, lon,
    h('button', { type: 'submit', class: 'ctx-place-save' }, translate('ctx.placeSave')),
    hasPlace(v) ? h('button', { type: 'button', class: 'ctx-place-clear',
      onclick: () => void save({ address: '', lat: null, lon: null }) }, translate('ctx.placeClear')) : null);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    drafts.set(v.id, { address: address.value, lat: lat.value, lon: lon.value });
    (document.activeElement as HTMLElement | null)?.blur();
    void save({ address: cleanLine(address.value).trim(), lat: coordinate(lat.value), lon: coordinate(lon.value) });
  });
  const box = h('details', { class: 'ctx-place', open: open.has(v.id) || drafts.has(v.id) },
    h('summary', { title: translate('ctx.placeOf', { name: v.name }) }, `📍 ${placeSummary(v)}`), form);
  box.addEventListener('toggle', () => {
    if (box.open) open.add(v.id);
    else open.delete(v.id);
  });
  return box;
}

function editSection(ctx: Ctx, c: Context, drafts: Drafts, open: Set<string>, redraw: () => void): HTMLElement {
  // The core keeps the weather's values; the domain's may go.
  const deletable = (v: ContextValue) => !v.builtin || v.context === 'ctx-work';
  return h('section', { class: 'ctx-sec editing', 'data-ctx': c.id },
    h('div', { class: 'ctx-head' }, h('span', { class: 'ctx-icon', 'aria-hidden': 'true' }, iconOf(c)),
      nameField(ctx, c.name, translate('ctx.contextName', { name: c.name }), (n) => ctx.store.rename_context(c.id, n)),
      c.builtin ? null : h('button', { type: 'button', class: 'danger', 'data-delete-context': c.id,
        onclick: () => void deleteAfterAsking(ctx, translate('confirm.delCtxTitle', { name: c.name }),
          translate('confirm.delCtxMsg'), () => ctx.store.delete_context(c.id)) }, translate('ctx.deleteContext'))),
    h('label', { class: 'ctx-mode-row' }, translate('ctx.modeLabel'), ' ', modeChoice(ctx, c)),
    h('ul', { class: 'ctx-edit-values' }, ...c.values.map((v) => h('li', { 'data-value': v.id },
      h('div', { class: 'ctx-value-row' },
        nameField(ctx, v.name, translate('ctx.valueName', { name: v.name }), (n) => ctx.store.rename_context_value(v.id, n)),
        deletable(v) ? h('button', { type: 'button', class: 'danger', 'aria-label': translate('ctx.deleteValue', { name: v.name }),
          onclick: () => void deleteAfterAsking(ctx, translate('confirm.delValueTitle', { name: v.name }),
            translate('confirm.delValueMsg'), () => ctx.store.delete_context_value(v.id)) }, '×') : null),
      placeEditor(ctx, v, drafts, open, redraw)))),
    addForm(ctx, `ctxNew_${c.id}`, translate('ctx.newValue', { name: c.name }),
      (n) => ctx.store.create_context_value(c.id, n)));
}

export interface ContextsPanel {
  open(): void;
  redraw(): void;
}

export function contextsPanel(ctx: Ctx): ContextsPanel {
  let editing = false;
  const drafts: Drafts = new Map();
  const openPlaces = new Set<string>();
  const body = h('div', { class: 'ctx-body' });
  const editBtn = h('button', { type: 'button', id: 'ctxEdit' });
  const dialog = h('dialog', { id: 'ctxPanel', 'aria-labelledby': 'ctxTitle' },
    h('header', {}, h('h2', { id: 'ctxTitle' }, translate('ctx.title')), editBtn,
      h('button', { type: 'button', id: 'ctxClose', onclick: () => dialog.close() }, translate('ctx.close'))),
    body);
  dialog.addEventListener('close', () => {
    dialog.remove();
    editing = false;
    drafts.clear();
    openPlaces.clear();
  });
  // A press on the backdrop closes it, as the other dialogs do.
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) dialog.close();
  });
  const redraw = () => {
    if (!dialog.open) return;
    // What the person is typing survives another writer's facts arriving.
    const typing = document.activeElement as HTMLInputElement | null;
    if (typing && body.contains(typing) && typing.tagName === 'INPUT' && typing.value) return;
    const contexts = readContexts(ctx);
    // The choice just made keeps the keyboard focus through the redraw.
    const focusKey = (document.activeElement as HTMLElement | null)?.dataset?.focus;
    editBtn.textContent = translate(editing ? 'ctx.editDone' : 'ctx.edit');
    editBtn.setAttribute('aria-pressed', String(editing));
    body.replaceChildren(h('p', { class: 'ctx-help' }, translate('ctx.help')),
      ...contexts.map((c) => (editing ? editSection(ctx, c, drafts, openPlaces, redraw) : chooseSection(ctx, c))),
      editing ? addForm(ctx, 'ctxNewContext', translate('ctx.newContext'), (n) => ctx.store.create_context(n, NEW_ICON))
        : h('button', { type: 'button', id: 'ctxClear', disabled: !currentValues(contexts).length,
          onclick: () => void clearContexts(ctx) }, translate('ctx.clear')));
    if (focusKey) body.querySelector<HTMLElement>(`[data-focus="${CSS.escape(focusKey)}"]`)?.focus();
  };
  editBtn.addEventListener('click', () => {
    editing = !editing;
    (document.activeElement as HTMLElement | null)?.blur();
    redraw();
  });
  return {
    open() {
      if (dialog.open) return;
      document.body.append(dialog);
      dialog.showModal();
      redraw();
    },
    redraw,
  };
}
