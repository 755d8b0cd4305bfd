// The item page's description and prompt: shown as Markdown, edited in a
// text area that stores the text when it is left, and copied on demand.
import { translate } from '../texts';
import { h } from '../ui/dom';
import { renderMarkdown } from '../ui/markdown';
import type { Ctx, Row } from './context';
import { copyText } from './row_menu';
import { linkShortIds } from './short_links';

export interface TextItem extends Row {
  description?: string;
  prompt?: string | null;
  archived?: boolean;
  archive_loaded?: boolean;
}

type Field = 'description' | 'prompt';
const TEXT_MAX = 100_000;

// The text being edited, one at a time for the whole page.
let editing: { id: string; field: Field } | null = null;

export const editingText = (id: string) => editing?.id === id ? editing.field : null;

// Keeps the area's text when the page redraws while someone types.
export function textEditorFocused(id: string): boolean {
  const area = document.activeElement as HTMLTextAreaElement | null;
  return !!area && (area.id === 'descEdit' || area.id === 'promptEdit') && area.getAttribute('data-id') === id;
}

function editor(ctx: Ctx, item: TextItem, field: Field, stored: string): HTMLElement {
  const area = h('textarea', { id: field === 'description' ? 'descEdit' : 'promptEdit', 'data-id': item.id,
    rows: 6, maxlength: TEXT_MAX,
    placeholder: translate(field === 'description' ? 'desc.placeholder' : 'prompt.placeholder'),
    'aria-label': translate(field === 'description' ? 'desc.edit' : 'prompt.edit') });
  area.value = stored;
  const grow = () => {
    area.style.height = 'auto';
    area.style.height = `${area.scrollHeight + 2}px`;
  };
  area.addEventListener('input', grow);
  requestAnimationFrame(grow);
  let left = false;
  const leave = () => {
    if (left) return;
    left = true;
    editing = null;
    const text = area.value.replace(/\r\n?/g, '\n');
    // The item as stored now: another writer may have changed it meanwhile.
    let now = stored;
    try {
      now = ((ctx.store.get_item(item.id) as TextItem)[field] ?? '') as string;
    } catch {
      // the page redraws to its empty state
    }
    if (field === 'prompt') {
      const v = text.trim() ? text : null;
      if ((v ?? '') === now) ctx.reload();
      else void ctx.run(() => ctx.store.set_field(item.id, 'prompt', JSON.stringify(v)));
    } else if (text === now) {
      ctx.reload();
    } else {
      void ctx.run(() => ctx.store.set_field(item.id, 'description', JSON.stringify(text)));
    }
  };
  area.addEventListener('blur', leave);
  area.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      area.blur();
    }
  });
  return area;
}

function start(ctx: Ctx, id: string, field: Field): void {
  editing = { id, field };
  ctx.reload();
  // The area comes with the redraw.
  requestAnimationFrame(() => document.getElementById(field === 'description' ? 'descEdit' : 'promptEdit')?.focus());
}

// A release's description carries the delivery process's hidden markers:
// people read it without them, and edit it whole.
const shownText = (ctx: Ctx, item: TextItem, text: string): string =>
  item.type === 'release' ? JSON.parse(String(ctx.store.module.release_description_shown(text))) as string : text;

export function descriptionSection(ctx: Ctx, item: TextItem): HTMLElement {
  const text = item.description ?? '';
  const shown = shownText(ctx, item, text);
  const tools = h('div', { class: 'txt-tools' },
    h('button', { type: 'button', id: 'descEditBtn', 'aria-label': translate('desc.edit'),
      onclick: () => start(ctx, item.id, 'description') }, '✎'),
    shown.trim() ? h('button', { type: 'button', id: 'descCopy', 'aria-label': translate('rw.copyDesc'),
      onclick: () => copyText(shown, translate('rw.copiedDesc')) }, '⧉') : '');
  if (editingText(item.id) === 'description') {
    return h('section', { class: 'txt-sec', 'data-part': 'description' },
      editor(ctx, item, 'description', text), h('p', { class: 'hint' }, translate('desc.hint')));
  }
  let body: HTMLElement;
  if (item.archived && item.archive_loaded === false) {
    body = h('div', { class: 'desc empty', id: 'descLoading' }, translate('detail.archiveLoading'));
  } else if (!shown.trim()) {
    body = h('div', { class: 'desc empty', role: 'button', tabindex: 0,
      onclick: () => start(ctx, item.id, 'description') }, translate('desc.placeholder'));
  } else {
    body = h('div', { class: 'desc' });
    body.append(renderMarkdown(shown));
    linkShortIds(ctx, body);
  }
  return h('section', { class: 'txt-sec', 'data-part': 'description' }, tools, body);
}

export function promptSection(ctx: Ctx, item: TextItem): HTMLElement {
  const text = item.prompt ?? '';
  const head = h('h3', {}, translate('prompt.title'));
  if (editingText(item.id) === 'prompt') {
    return h('section', { class: 'txt-sec', 'data-part': 'prompt' }, head, editor(ctx, item, 'prompt', text));
  }
  if (!text.trim()) {
    return h('section', { class: 'txt-sec', 'data-part': 'prompt' },
      h('button', { type: 'button', id: 'promptAdd', onclick: () => start(ctx, item.id, 'prompt') },
        translate('prompt.add')));
  }
  const body = h('div', { class: 'prompt' });
  body.append(renderMarkdown(text));
  return h('section', { class: 'txt-sec', 'data-part': 'prompt' }, head,
    h('div', { class: 'txt-tools' },
      h('button', { type: 'button', id: 'promptEditBtn', 'aria-label': translate('prompt.edit'),
        onclick: () => start(ctx, item.id, 'prompt') }, '✎'),
      h('button', { type: 'button', id: 'promptCopy', 'aria-label': translate('rw.copyPrompt'),
        onclick: () => copyText(text, translate('rw.copiedPrompt')) }, '⧉'),
      h('button', { type: 'button', id: 'promptRemove', 'aria-label': translate('prompt.remove'),
        onclick: () => void ctx.run(() => ctx.store.set_field(item.id, 'prompt', 'null')) }, '✕')),
    body);
}
