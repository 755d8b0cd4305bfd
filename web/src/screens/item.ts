// The item page's head: back, the short id that copies itself, the title
// editor and one button per status of the item's type.
import { translate } from '../texts';
import './item_page.css';
import { h } from '../ui/dom';
import { confirmDialog } from '../ui/confirm';
import { openPopover } from '../ui/popover';
import { showToast } from '../ui/toast';
import { copyText, itemLink, wakeItem } from './row_menu';
import { toggleDone } from './complete';
import { fieldEditors, type FieldItem } from './item_fields';
import { assigneeButton, type AssignedItem } from './item_assignee';
import { linkButtons, noteOpened } from './item_picker';
import { linkedSection } from './item_linked';
import { shortLinkPage } from './short_links';
import { githubCards } from '../github/link_cards';
import { linkItemGithub } from '../github/item_links';
import { itemMarkdown, type ItemRecord } from './item_markdown';
import { openDecisions, timelineSection, type TimelineItem } from './timeline';
import { isClosed, type Ctx, type Row } from './context';
import { descriptionSection, promptSection, textEditorFocused, type TextItem } from './item_text_fields';
import { featureOn } from './sidebar';
import { pageSync } from '../sync/sync_screens';
import { cleanLine, refuseLongTitle } from './title_text';
import { deliverySection, flagSection } from './delivery';
import { githubConnected, nextReleaseOf, projectReleases, releaseSection, verdictPanel, type ReleaseItem } from './releases';

// The types that software development brings, hidden while it is off.
const DEV_TYPES = new Set(['ticket', 'bug', 'feature', 'release']);

// Archived items whose rows were asked for, once each.
const opening = new Set<string>();
let compactWatch: IntersectionObserver | null = null;
// Whether a release's folded history is open, across redraws.
let foldOpen = false;

function setFullScreen(on: boolean): void {
  document.documentElement.classList.toggle('item-full', on);
}

export function drawItem(ctx: Ctx, host: HTMLElement): void {
  const id = ctx.state.item;
  let row: Row | undefined;
  try {
    row = id ? (ctx.store.get_item(id) as Row) : undefined;
  } catch {
    row = undefined;
  }
  if ((!row || row.deleted) && ctx.state.routeWait) {
    setFullScreen(false);
    host.replaceChildren(h('article', { id: 'dvLoading', role: 'status' },
      h('header', { class: 'dv-hdr' }, h('button', { type: 'button', id: 'dvBack', onclick: () => ctx.openItem(null) },
        translate('detail.back'))),
      h('p', { class: 'empty' }, translate('route.loading', { code: ctx.state.routeWait }))));
    return;
  }
  if (!row || row.deleted) {
    setFullScreen(false);
    host.replaceChildren(h('p', { id: 'itemEmpty', class: 'empty' },
      h('span', { id: 'itemEmptyIc', 'aria-hidden': 'true' }, '◫'), translate('detail.choose')));
    return;
  }
  const item = row as Row & TextItem;
  noteOpened(item.id);
  shortLinkPage(item.id);
  if (item.archived && item.archive_loaded === false && !opening.has(item.id)) {
    opening.add(item.id);
    // Another item opened meanwhile is not drawn over by this one's arrival.
    const wanted = item.id;
    void ctx.store.open_archived(item.id).then(async (loaded: boolean) => {
      if (ctx.state.item === wanted) ctx.reload();
      // Rows this device does not hold: a pass reads the item's archive
      // from the cloud; one running now may be past its archive reads.
      if (loaded || !pageSync.run) return;
      await pageSync.run.syncAfterRunning();
      if (ctx.state.item === wanted) ctx.reload();
    }, () => undefined);
  }
  // A redraw while the title is being edited keeps the person's text.
  const editing = document.activeElement?.id === 'dvTitle' && host.querySelector('#dvTitle')?.getAttribute('data-id') === item.id;
  if (editing || textEditorFocused(item.id)) {
    host.querySelector('.status-bar')?.replaceWith(statusBar(ctx, item));
    // A text left for the title is drawn again; the one being typed in stays.
    if (!textEditorFocused(item.id)) {
      host.querySelector('[data-part="description"]')?.replaceWith(descriptionSection(ctx, item));
      host.querySelector('[data-part="prompt"]')?.replaceWith(promptSection(ctx, item));
    }
    return;
  }
  // A redraw while a comment is being written keeps it.
  const draft = (host.querySelector('#dvPage')?.getAttribute('data-id') === item.id
    ? (host.querySelector('#cmtText') as HTMLTextAreaElement | null)?.value : '') ?? '';
  const typing = document.activeElement?.id === 'cmtText';
  // A field being typed in keeps its text and the focus across a redraw.
  const active = document.activeElement as HTMLInputElement | null;
  const typed = active?.tagName === 'INPUT' && active.closest('#dvFields, #stSection') && active.id
    ? { id: active.id, value: active.id === 'edTag' ? '' : active.value } : null;
  const title = h('textarea', { id: 'dvTitle', rows: 1, 'data-id': item.id,
    'aria-label': translate('detail.titleAria') });
  title.value = item.title;
  title.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      title.blur();
    }
  });
  title.addEventListener('change', () => {
    const text = cleanLine(title.value);
    if (!text || text === item.title || refuseLongTitle(text)) {
      title.value = item.title;
      return;
    }
    void ctx.run(() => ctx.store.set_field(item.id, 'title', JSON.stringify(text)));
  });
  const copy = h('button', { type: 'button', class: 'sid', 'aria-label': translate('detail.copyIdOf', { id: item.short_id }),
    onclick: () => copyText(item.short_id, translate('detail.copied', { v: item.short_id })) }, item.short_id);
  const more = h('button', { type: 'button', id: 'dvMore', 'data-pop': 'detail', 'aria-label': translate('detail.more'),
    onclick: () => openDetailMenu(ctx, item.id) }, '⋯');
  const full = h('button', { type: 'button', id: 'dvFull', onclick: () => {
    setFullScreen(!document.documentElement.classList.contains('item-full'));
    ctx.reload();
  } });
  const isFull = document.documentElement.classList.contains('item-full');
  full.setAttribute('aria-pressed', String(isFull));
  full.setAttribute('aria-label', translate(isFull ? 'detail.exitFullScreen' : 'detail.fullScreen'));
  full.textContent = isFull ? '⤡' : '⤢';
  // On a phone the page opened from a list lies over it: a cross closes it.
  const narrow = ctx.layout().mode === 'phone' && !!ctx.state.fromList;
  const back = h('button', { type: 'button', id: 'dvBack', 'aria-label': translate(narrow ? 'detail.close' : 'detail.back'),
    onclick: () => ctx.back() }, narrow ? '✕' : translate('detail.back'));
  const header = h('header', { class: 'dv-hdr' }, back, copy, h('span', { class: 'dv-hdr-title' }, item.title), full, more);
  const head = h('div', { class: 'dv-head' }, title, assigneeButton(ctx, item as AssignedItem), statusBar(ctx, item));
  // A release keeps its history inside its own section, folded, with its count.
  const timeline = timelineSection(ctx, item as unknown as TimelineItem);
  const release = releaseSection(ctx, item as ReleaseItem);
  if (release) {
    const fold = h('details', { class: 'tl-fold', id: 'tlFold', open: foldOpen, ontoggle: () => (foldOpen = fold.open) },
      h('summary', {}, `${translate('tl.title')} · ${timeline.querySelectorAll('.tl > li').length}`), timeline);
    release.append(fold);
  }
  host.replaceChildren(h('article', { id: 'dvPage', 'data-id': item.id },
    header,
    DEV_TYPES.has(item.type) && !featureOn(ctx.store, 'software_development')
      ? h('p', { class: 'note', id: 'dvDevOff' }, translate('detail.devOff')) : '',
    item.archived ? h('p', { class: 'note', id: 'dvArchived' }, translate('detail.archivedNote')) : '',
    head, openDecisions(ctx, item as unknown as TimelineItem) ?? '', release ?? '', verdictPanel(ctx, item) ?? '',
    projectReleases(ctx, item as ReleaseItem, githubConnected(ctx), nextReleaseOf(item.id)) ?? '',
    deliverySection(ctx, item) ?? '', flagSection(ctx, item) ?? '',
    fieldEditors(ctx, item as unknown as FieldItem), linkButtons(ctx, item), linkedSection(ctx, item) ?? '',
    githubCards(ctx, item) ?? '',
    descriptionSection(ctx, item),
    promptSection(ctx, item), release ? '' : timeline));
  watchCompact(host, head, header);
  linkItemGithub(ctx, item);
  const composer = host.querySelector('#cmtText') as HTMLTextAreaElement | null;
  if (composer && draft) composer.value = draft;
  if (composer && typing) composer.focus();
  const again = typed ? host.querySelector<HTMLInputElement>(`#${typed.id}`) : null;
  if (again && typed) {
    if (typed.value) again.value = typed.value;
    again.focus();
  }
}

// The header turns compact, showing the title, once the head has scrolled
// out of view (10 pixels above the top).
function watchCompact(host: HTMLElement, head: HTMLElement, header: HTMLElement): void {
  compactWatch?.disconnect();
  const root = host.closest('.pane');
  if (typeof IntersectionObserver === 'undefined' || !root) return;
  compactWatch = new IntersectionObserver((entries) => {
    for (const e of entries) header.classList.toggle('compact', !e.isIntersecting);
  }, { root, rootMargin: '-10px 0px 0px 0px' });
  compactWatch.observe(head);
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

// The header's more menu: copies, snooze or wake, and delete after asking.
function openDetailMenu(ctx: Ctx, id: string): void {
  const read = () => ctx.store.get_item(id) as Row & { snooze: { until: number } | null; archived: boolean };
  const entry = (act: string, label: string, danger = false) =>
    h('button', { type: 'button', class: `rm-entry${danger ? ' danger' : ''}`, 'data-act': act }, label);
  void openPopover({ key: 'detail', anchor: () => document.getElementById('dvMore'), title: read().title,
    build: () => {
      const item = read();
      return [entry('copyId', translate('detail.copyId')), entry('copyLink', translate('detail.copyLink')),
        entry('copyMd', translate('detail.copyMd')),
        item.snooze ? entry('wake', translate('snooze.wake')) : entry('snooze', `${translate('snooze.action')}…`),
        ...(item.type === 'ticket' ? [item.archived ? entry('restore', translate('detail.restore'))
          : entry('archive', translate('detail.archive'))] : []),
        entry('delete', translate('detail.deleteTask'), true)];
    },
    onAction: async (action) => {
      const item = read();
      if (action === 'copyId') copyText(item.short_id, translate('detail.copied', { v: item.short_id }));
      else if (action === 'copyLink') copyText(itemLink(item.short_id), translate('detail.linkCopied'));
      else if (action === 'copyMd') copyText(itemMarkdown(ctx, item as unknown as ItemRecord), translate('detail.copiedMd'));
      else if (action === 'wake') await wakeItem(ctx, item.id);
      else if (action === 'archive') await ctx.run(() => ctx.store.archive_items(JSON.stringify([item.id])));
      else if (action === 'restore') await ctx.run(() => ctx.store.restore_item(item.id));
      else if (action === 'snooze') document.querySelector<HTMLElement>('[data-field="snooze"] [data-snooze]')?.focus();
      else if (action === 'delete') {
        if (!(await confirmDialog(translate('row.confirmDelete', { title: item.title }), translate('row.deleteMsg'),
          translate('row.delete')))) return true;
        const r = await ctx.run(() => ctx.store.delete_item(item.id));
        if (r.ok) {
          ctx.openItem(null);
          showToast(translate('row.deleted'));
        }
      }
      return true;
    } });
}
