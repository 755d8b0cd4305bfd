// The contexts panel: the current value of each context chosen or cleared,
// and, in its edit mode, the contexts and their values named, added and
// deleted. Every change goes through the write runner; the panel draws
// again after each one.
import { translate } from '../texts';
import { confirmDialog } from '../ui/confirm';
import { h } from '../ui/dom';
import type { Ctx } from '../screens/context';
import { cleanLine, refuseLongName } from '../screens/title_text';
import { chooseValue, clearContexts, currentValues, iconOf, readContexts, type Context, type ContextValue } from './contexts';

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

function editSection(ctx: Ctx, c: Context): HTMLElement {
  // The core keeps the weather's values; the domain's may go.
  const deletable = (v: ContextValue) => !v.builtin || v.context === 'ctx-work';
  return h('section', { class: 'ctx-sec editing', 'data-ctx': c.id },
    h('div', { class: 'ctx-head' }, h('span', { class: 'ctx-icon', 'aria-hidden': 'true' }, iconOf(c)),
      nameField(ctx, c.name, translate('ctx.contextName', { name: c.name }), (n) => ctx.store.rename_context(c.id, n)),
      c.builtin ? null : h('button', { type: 'button', class: 'danger', 'data-delete-context': c.id,
        onclick: () => void deleteAfterAsking(ctx, translate('confirm.delCtxTitle', { name: c.name }),
          translate('confirm.delCtxMsg'), () => ctx.store.delete_context(c.id)) }, translate('ctx.deleteContext'))),
    h('ul', { class: 'ctx-edit-values' }, ...c.values.map((v) => h('li', { 'data-value': v.id },
      nameField(ctx, v.name, translate('ctx.valueName', { name: v.name }), (n) => ctx.store.rename_context_value(v.id, n)),
      deletable(v) ? h('button', { type: 'button', class: 'danger', 'aria-label': translate('ctx.deleteValue', { name: v.name }),
        onclick: () => void deleteAfterAsking(ctx, translate('confirm.delValueTitle', { name: v.name }),
          translate('confirm.delValueMsg'), () => ctx.store.delete_context_value(v.id)) }, '×') : null))),
    addForm(ctx, `ctxNew_${c.id}`, translate('ctx.newValue', { name: c.name }),
      (n) => ctx.store.create_context_value(c.id, n)));
}

export interface ContextsPanel {
  open(): void;
  redraw(): void;
}

export function contextsPanel(ctx: Ctx): ContextsPanel {
  let editing = false;
  const body = h('div', { class: 'ctx-body' });
  const editBtn = h('button', { type: 'button', id: 'ctxEdit' });
  const dialog = h('dialog', { id: 'ctxPanel', 'aria-labelledby': 'ctxTitle' },
    h('header', {}, h('h2', { id: 'ctxTitle' }, translate('ctx.title')), editBtn,
      h('button', { type: 'button', id: 'ctxClose', onclick: () => dialog.close() }, translate('ctx.close'))),
    body);
  dialog.addEventListener('close', () => {
    dialog.remove();
    editing = false;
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
    editBtn.textContent = translate(editing ? 'ctx.editDone' : 'ctx.edit');
    editBtn.setAttribute('aria-pressed', String(editing));
    body.replaceChildren(h('p', { class: 'ctx-help' }, translate('ctx.help')),
      ...contexts.map((c) => (editing ? editSection(ctx, c) : chooseSection(ctx, c))),
      editing ? addForm(ctx, 'ctxNewContext', translate('ctx.newContext'), (n) => ctx.store.create_context(n, NEW_ICON))
        : h('button', { type: 'button', id: 'ctxClear', disabled: !currentValues(contexts).length,
          onclick: () => void clearContexts(ctx) }, translate('ctx.clear')));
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
