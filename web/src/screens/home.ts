// Home: the activity feed of the person in place of a list, a page at a
// time, with their own changes hidden or not and a project to follow.
// Leaving it, or hiding the page, marks the feed read up to the first
// page's marker.
import './home.css';
import { panels } from '../main_steps';
import type { Json } from '../storage/backend';
import { formatDate, translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx } from './context';
import { activityText, type Activity } from './timeline';
import { initialOf } from './sidebar';

interface FeedGroup { item: string; short_id: string | null; title: string | null; unread: boolean; author: string;
  timestamp: number; excerpt: string | null; changes: Activity[] }
interface FeedPage { activity: FeedGroup[]; cursor: string; has_more: boolean; has_items: boolean; marker: string }
interface Person { id: string; name: string; color?: string | null }
interface Project { id: string; title: string; deleted?: boolean; type: string }

let pagesShown = 1;
let firstMarker: string | null = null;

export const hideMine = () => panels.get('homeHideMine') !== false;

// The followed project while it still exists.
export function homeProject(ctx: Ctx): string | null {
  const id = panels.get('homeProject');
  if (typeof id !== 'string') return null;
  try {
    const p = ctx.store.get_item(id) as Project;
    return p.type === 'project' && !p.deleted ? id : null;
  } catch {
    return null;
  }
}

function feedArgs(ctx: Ctx): Record<string, Json> {
  const args: Record<string, Json> = { app: true, hide_mine: hideMine() };
  const project = homeProject(ctx);
  if (project) args.filter = { project, depth: 'tree' };
  return args;
}

// As many pages as were shown, from the first.
function readPages(ctx: Ctx, me: string): FeedPage[] {
  const pages: FeedPage[] = [];
  let cursor: string | undefined;
  for (let i = 0; i < pagesShown; i++) {
    const page = ctx.store.activity_feed(me, { ...feedArgs(ctx), ...(cursor ? { cursor } : {}) }) as FeedPage;
    pages.push(page);
    if (!page.has_more) break;
    cursor = page.cursor;
  }
  return pages;
}

// Marks what the first page showed as read; called when Home is left.
export async function leaveHome(ctx: Ctx): Promise<void> {
  const me = ctx.store.author;
  const marker = firstMarker;
  firstMarker = null;
  pagesShown = 1;
  if (!me || !marker) return;
  try {
    ctx.store.activity_feed(me, { mark_read: marker });
    await ctx.store.flush();
  } catch {
    // The next visit shows the same changes again.
  }
}

export function drawHome(ctx: Ctx, host: HTMLElement, title: HTMLElement): void {
  document.documentElement.classList.remove('board-on');
  title.textContent = translate('brand.home');
  const me = ctx.store.author;
  let pages: FeedPage[];
  try {
    if (!me) throw new Error('no person');
    pages = readPages(ctx, me);
  } catch {
    host.replaceChildren(h('p', { class: 'empty home-error' }, translate('home.error')));
    return;
  }
  firstMarker = pages[0]?.marker ?? null;
  const people = new Map((ctx.store.list_participants() as Person[]).map((p) => [p.id, p]));
  const groups = joinPages(pages);
  const bar = homeBar(ctx);
  if (!pages[0].has_items) {
    host.replaceChildren(h('div', { class: 'home-welcome' }, h('div', { class: 'brand-mark' }, 'Orvane'),
      h('h2', {}, translate('home.welcome')), h('p', {}, translate('home.welcomeText'))));
    return;
  }
  if (!groups.length) {
    host.replaceChildren(bar, h('p', { class: 'empty' }, translate('home.nothingNew')));
    return;
  }
  const more = pages[pages.length - 1].has_more ? h('button', { type: 'button', id: 'homeMore', onclick: () => {
    pagesShown++;
    ctx.reload();
  } }, translate('home.loadMore')) : null;
  host.replaceChildren(bar, h('ul', { id: 'homeFeed' }, ...groups.map((g) => entryEl(ctx, g, people))), more ?? '');
}

// A page may end inside an item's changes: the next page's first entry
// then goes on with the same item, shown as one.
export function joinPages(pages: { activity: FeedGroup[] }[]): FeedGroup[] {
  const out: FeedGroup[] = [];
  for (const p of pages) {
    p.activity.forEach((g, i) => {
      const prev = out[out.length - 1];
      if (i === 0 && prev && prev.item === g.item) {
        out[out.length - 1] = { ...g, unread: prev.unread || g.unread, excerpt: g.excerpt ?? prev.excerpt,
          changes: [...prev.changes, ...g.changes] };
      } else {
        out.push(g);
      }
    });
  }
  return out;
}

function homeBar(ctx: Ctx): HTMLElement {
  const box = h('input', { type: 'checkbox', id: 'homeHideMine' });
  box.checked = hideMine();
  box.addEventListener('change', () => {
    panels.set('homeHideMine', box.checked);
    pagesShown = 1;
    ctx.reload();
  });
  const chosen = homeProject(ctx);
  const open = (ctx.store.list_items({ types: ['project'], state: 'open' }, 'title') as Project[]).filter((p) => !p.deleted);
  if (chosen && !open.some((p) => p.id === chosen)) open.push(ctx.store.get_item(chosen) as Project);
  const pick = h('select', { id: 'homeProject', 'aria-label': translate('home.allProjects') },
    h('option', { value: '' }, translate('home.allProjects')),
    ...open.map((p) => h('option', { value: p.id }, p.title)));
  pick.value = chosen ?? '';
  pick.addEventListener('change', () => {
    panels.set('homeProject', pick.value || null);
    pagesShown = 1;
    ctx.reload();
  });
  return h('div', { class: 'home-bar' }, h('label', {}, box, ' ', translate('home.hideMine')), pick);
}

function entryEl(ctx: Ctx, g: FeedGroup, people: Map<string, Person>): HTMLElement {
  const who = people.get(g.author);
  const name = who?.name ?? g.author;
  let type = 'task';
  try {
    type = (ctx.store.get_item(g.item) as { type: string }).type;
  } catch {
    // a gone item still tells its changes
  }
  const sentence = (a: Activity) => (a.field === 'comment' ? translate('home.commented')
    : activityText(ctx, { id: g.item, type, comments: [] }, a));
  const last = g.changes[g.changes.length - 1];
  const colour = who?.color && /^#[0-9a-fA-F]{3,8}$/.test(who.color) ? who.color : '#8a94a6';
  const el = h('li', { class: `home-entry${g.unread ? ' unread' : ''}`, 'data-item': g.item },
    h('span', { class: 'avatar', style: `background:${colour}`, 'aria-hidden': 'true' }, initialOf(name)),
    h('div', { class: 'home-body' },
      h('p', { class: 'home-line' }, h('strong', {}, name), ' ', last ? sentence(last) : '',
        g.unread ? h('span', { class: 'home-new' }, translate('home.new')) : null, ' ',
        h('time', {}, formatDate(g.timestamp, { dateStyle: 'medium', timeStyle: 'short' }))),
      h('button', { type: 'button', class: 'home-item', onclick: () => ctx.openItem(g.item) },
        h('span', { class: 'sid' }, g.short_id ?? ''), ' ', h('span', { class: 'ttl' }, g.title ?? '')),
      g.excerpt ? h('p', { class: 'home-excerpt' }, g.excerpt) : null));
  if (g.changes.length > 1) {
    const list = h('ul', { class: 'home-changes', hidden: true }, ...g.changes.map((a) => h('li', {}, sentence(a))));
    const toggle = h('button', { type: 'button', class: 'home-toggle', 'aria-expanded': 'false', onclick: () => {
      list.hidden = !list.hidden;
      toggle.setAttribute('aria-expanded', String(!list.hidden));
    } }, translate('home.changes', { count: g.changes.length }));
    el.querySelector('.home-body')!.append(toggle, list);
  }
  return el;
}
