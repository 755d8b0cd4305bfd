// The item page's head: back, the short id that copies itself, the title
// editor and one button per status of the item's type.
import { translate } from '../texts';
import { h } from '../ui/dom';
import { renderMarkdown } from '../ui/markdown';
import { showToast } from '../ui/toast';
import { toggleDone } from './complete';
import { fieldEditors, type FieldItem } from './item_fields';
import { linkButtons, noteOpened } from './item_picker';
import { itemMarkdown, type ItemRecord } from './item_markdown';
import { timelineSection, type TimelineItem } from './timeline';
import { isClosed, type Ctx, type Row } from './context';
import { githubConnected, nextReleaseOf, projectReleases, releaseSection, verdictPanel, type ReleaseItem } from './releases';

const TITLE_MAX = 500;

export function drawItem(ctx: Ctx, host: HTMLElement): void {
  const id = ctx.state.item;
  let row: Row | undefined;
  try {
    row = id ? (ctx.store.get_item(id) as Row) : undefined;
  } catch {
    row = undefined;
  }
  if (!row || row.deleted) {
    host.replaceChildren(h('p', { id: 'itemEmpty', class: 'empty' }, translate('detail.choose')));
    return;
  }
  const item = row;
  noteOpened(item.id);
  // A redraw while the title is being edited keeps the person's text.
  const editing = document.activeElement?.id === 'dvTitle' && host.querySelector('#dvTitle')?.getAttribute('data-id') === item.id;
  if (editing) {
    host.querySelector('.status-bar')?.replaceWith(statusBar(ctx, item));
    return;
  }
  // A redraw while a comment is being written keeps it.
  const draft = (host.querySelector('#dvPage')?.getAttribute('data-id') === item.id
    ? (host.querySelector('#cmtText') as HTMLTextAreaElement | null)?.value : '') ?? '';
  const typing = document.activeElement?.id === 'cmtText';
  // The tag field keeps the focus across the redraw after each tag.
  const tagging = document.activeElement?.id === 'edTag';
  const title = h('textarea', { id: 'dvTitle', rows: 1, maxlength: TITLE_MAX, 'data-id': item.id,
    'aria-label': translate('detail.titleAria') });
  title.value = item.title;
  title.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      title.blur();
    }
  });
  title.addEventListener('change', () => {
    const text = title.value.replace(/[\r\n]+/g, ' ').replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();
    if (!text || text === item.title) {
      title.value = item.title;
      return;
    }
    void ctx.run(() => ctx.store.set_field(item.id, 'title', JSON.stringify(text)));
  });
  const copy = h('button', { type: 'button', class: 'sid', 'aria-label': translate('detail.copyIdOf', { id: item.short_id }),
    onclick: () => {
      void navigator.clipboard?.writeText(item.short_id).then(
        () => showToast(translate('detail.copied', { v: item.short_id })), () => undefined);
    } }, item.short_id);
  const copyMd = h('button', { type: 'button', id: 'dvCopyMd', onclick: () => {
    const text = itemMarkdown(ctx, item as unknown as ItemRecord);
    const failed = (e: unknown) => showToast(translate('detail.copyFailed', { v: e instanceof Error ? e.message : String(e) }));
    try {
      navigator.clipboard.writeText(text).then(() => showToast(translate('detail.copiedMd')), failed);
    } catch (e) {
      failed(e);
    }
  } }, translate('detail.copyMd'));
  host.replaceChildren(h('article', { id: 'dvPage', 'data-id': item.id },
    h('header', { class: 'dv-hdr' },
      h('button', { type: 'button', id: 'dvBack', onclick: () => ctx.openItem(null) }, translate('detail.back')), copy,
      copyMd),
    title, statusBar(ctx, item), releaseSection(ctx, item as ReleaseItem) ?? '', verdictPanel(ctx, item) ?? '',
    projectReleases(ctx, item as ReleaseItem, githubConnected(ctx), nextReleaseOf(item.id)) ?? '',
    fieldEditors(ctx, item as unknown as FieldItem), linkButtons(ctx, item), description(item), timelineSection(ctx, item as unknown as TimelineItem)));
  const composer = host.querySelector('#cmtText') as HTMLTextAreaElement | null;
  if (composer && draft) composer.value = draft;
  if (composer && typing) composer.focus();
  if (tagging) (host.querySelector('#edTag') as HTMLInputElement | null)?.focus();
}

function description(item: Row & { description?: string }): HTMLElement {
  const text = item.description ?? '';
  if (!text.trim()) return h('div', { class: 'desc empty' }, translate('desc.placeholder'));
  const box = h('div', { class: 'desc' });
  box.append(renderMarkdown(text));
  return box;
}

function statusBar(ctx: Ctx, item: Row): HTMLElement {
  const buttons = ctx.statuses(item.type).map((s) => h('button', { type: 'button', 'data-status': s.id,
    'aria-pressed': String(s.id === item.status), onclick: () => {
      if (s.id === item.status) return;
      if (s.group === 'closed' && !isClosed(ctx, item)) void toggleDone(ctx, item, s.id);
      else void ctx.run(() => ctx.store.set_status(item.id, s.id));
    } }, s.label));
  return h('div', { class: 'status-bar', role: 'group', 'aria-label': translate('detail.status') }, ...buttons);
}
