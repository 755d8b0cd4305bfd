// The item's timeline: its change history and its comments in time order,
// earliest first, the decisions still waiting for an answer, and the
// composer that writes a comment, asks for a decision or answers one.
import { formatDate, translate } from '../texts';
import { h } from '../ui/dom';
import { renderMarkdown } from '../ui/markdown';
import { showToast } from '../ui/toast';
import './screen_texts';
import type { Ctx } from './context';
import { activityWords, fieldText } from './activity_words';
import { linkShortIds } from './short_links';

export interface Activity {
  timestamp: number; author: string; kind: string; field: string | null; old_value: unknown; new_value: unknown;
  session: string | null; session_label: string | null; surface: string | null; key: string | null;
  key_label: string | null; access_point_label: string | null;
}
interface Comment { id: string; timestamp: number; author: string; text: string; kind?: string | null;
  withdrawn?: boolean; resolves?: string | null }
export interface TimelineItem { id: string; type: string; comments: Comment[]; open_decisions?: string[];
  assignee?: string | null; lock?: { holder: string; code: string } | null }

// The heading's avatars: at most five known participants among the
// assignee and the comments' authors, in that order.
export function timelineFaces(item: TimelineItem, names: Map<string, string>): string[] {
  const ids = [...new Set([item.assignee ?? '', ...item.comments.map((c) => c.author)])].filter((id) => names.has(id));
  return ids.slice(0, 5);
}

// The composer's mode, kept across redraws: asking for a decision, or
// answering one.
let composer: { item: string; asking: boolean; answering: { id: string; q: string } | null } | null = null;

// A question as a tag shows it: past `max` characters, its first max - 1 and "…".
export const cutQuestion = (q: string, max: number) => (q.length > max ? `${q.slice(0, max - 1)}…` : q);

export function commentTag(item: TimelineItem, c: Comment): string | null {
  if (c.kind === 'decision_request') {
    if (c.withdrawn) return translate('dec.withdrawn');
    return translate((item.open_decisions ?? []).includes(c.id) ? 'dec.needed' : 'dec.made');
  }
  const q = c.resolves ? item.comments.find((r) => r.id === c.resolves) : undefined;
  return q ? translate('dec.answerTo', { q: cutQuestion(q.text, 60) }) : null;
}

// The actions that follow an open request: withdraw (its asker), answer (anyone but an agent).
function decisionActions(ctx: Ctx, item: TimelineItem, c: Comment): HTMLElement | null {
  if (c.kind !== 'decision_request' || !(item.open_decisions ?? []).includes(c.id)) return null;
  const me = ctx.store.author as string | undefined;
  const who = (ctx.store.list_participants() as { id: string; type: string }[]).find((p) => p.id === me);
  const box = h('div', { class: 'dec-actions' });
  if (me && c.author === me) {
    box.append(h('button', { type: 'button', class: 'dec-withdraw', onclick: () =>
      void ctx.run(() => ctx.store.withdraw_decision(c.id, me)) }, translate('dec.withdraw')));
  }
  if (who?.type !== 'agent') {
    box.append(h('button', { type: 'button', class: 'dec-answer', onclick: () => {
      composer = { item: item.id, asking: false, answering: { id: c.id, q: c.text } };
      ctx.reload();
      requestAnimationFrame(() => document.getElementById('cmtText')?.focus());
    } }, translate('dec.answer')));
  }
  return box.childNodes.length ? box : null;
}

const COMMENT_MAX = 10000;

export function activityText(ctx: Ctx, item: TimelineItem, a: Activity): string {
  if (a.kind === 'changed' && a.field === 'title') return translate('act.renamed', { v: String(a.new_value ?? '') });
  if (a.kind === 'changed' && a.field === 'description') return translate('act.description');
  const words = a.kind === 'changed' ? fieldText(ctx, a) : activityWords(ctx, item, a) ?? fieldText(ctx, a);
  return words ?? translate('act.changed', { v: a.field ?? a.kind });
}

export function activityOrigin(a: Activity): string {
  if (!a.session) return translate('act.fromDevice', { device: a.access_point_label ?? '' });
  const parts = [translate('act.fromSession', { label: a.session_label ?? a.session })];
  if (a.surface) parts.push(a.surface);
  if (a.key) parts.push(translate('act.viaKey', { key: a.key_label ?? a.key }));
  return parts.join(' · ');
}

// The item's changes a person reads: its creation's kind, type and
// not-deleted facts say nothing.
export function readActivity(ctx: Ctx, id: string): Activity[] {
  let activity: Activity[];
  try {
    activity = ctx.store.list_activity(id) as Activity[];
  } catch {
    return [];
  }
  return activity.filter((a) => !(a.kind === 'changed' && a.old_value === null &&
    (a.field === 'kind' || a.field === 'type' || (a.field === 'deleted' && a.new_value === false))));
}

function commentBlock(ctx: Ctx, item: TimelineItem, c: Comment, names: Map<string, string>, tagged: boolean): HTMLElement {
  const when = (t: number) => formatDate(t, { dateStyle: 'medium', timeStyle: 'short' });
  const body = h('div', { class: 'tl-text' });
  body.append(renderMarkdown(c.text));
  linkShortIds(ctx, body);
  const tag = tagged ? commentTag(item, c) : null;
  const name = names.get(c.author) ?? c.author;
  return h('li', { class: 'tl-cmt', 'data-comment': c.id },
    h('span', { class: 'avatar', 'aria-hidden': 'true', 'data-who': c.author }, ([...name.trim()][0] ?? '?').toUpperCase()),
    ' ', h('strong', {}, name), ' ', h('time', {}, when(c.timestamp)),
    tag ? h('span', { class: 'tl-tag' }, ` ${tag}`) : '', body, decisionActions(ctx, item, c) ?? '');
}

// The block of the requests still waiting, drawn at the top of the page.
export function openDecisions(ctx: Ctx, item: TimelineItem): HTMLElement | null {
  const open = item.comments.filter((c) => c.kind === 'decision_request' && (item.open_decisions ?? []).includes(c.id));
  if (!open.length) return null;
  const names = new Map((ctx.store.list_participants() as { id: string; name: string }[]).map((p) => [p.id, p.name]));
  return h('section', { id: 'decOpen', class: 'dec-open' }, h('h3', {}, translate('dec.needed')),
    h('ul', {}, ...open.map((c) => commentBlock(ctx, item, c, names, false))));
}

export function timelineSection(ctx: Ctx, item: TimelineItem): HTMLElement {
  const names = new Map((ctx.store.list_participants() as { id: string; name: string }[]).map((p) => [p.id, p.name]));
  const activity = readActivity(ctx, item.id);
  const when = (t: number) => formatDate(t, { dateStyle: 'medium', timeStyle: 'short' });
  const entries: { t: number; el: HTMLElement }[] = [
    ...activity.map((a) => ({ t: a.timestamp, el: h('li', { class: 'tl-act' },
      h('strong', {}, names.get(a.author) ?? a.author), ` (${activityOrigin(a)}) `,
      h('span', { class: 'tl-what' }, activityText(ctx, item, a)), ' ',
      h('time', {}, when(a.timestamp))) })),
    ...item.comments.map((c) => ({ t: c.timestamp, el: commentBlock(ctx, item, c, names, true) })),
  ];
  // Stable: at equal times the history comes before the comments.
  entries.sort((x, y) => x.t - y.t);

  if (composer?.item !== item.id) composer = { item: item.id, asking: false, answering: null };
  const mode = composer;
  // A request answered or withdrawn meanwhile: the text goes as a comment.
  if (mode.answering && !(item.open_decisions ?? []).includes(mode.answering.id)) mode.answering = null;
  const placeholder = translate(mode.answering ? 'dec.answerPh' : mode.asking ? 'dec.askPh' : 'cmt.placeholder');
  const text = h('textarea', { id: 'cmtText', maxlength: COMMENT_MAX, rows: 2, placeholder, 'aria-label': placeholder });
  // The area grows with its text.
  text.addEventListener('input', () => {
    text.style.height = 'auto';
    text.style.height = `${text.scrollHeight}px`;
  });
  const send = () => {
    const body = text.value.trim();
    if (!body) return;
    const me = ctx.store.author as string | undefined;
    if (!me) {
      showToast(translate('cmt.noAuthor'));
      return;
    }
    text.value = '';
    const answering = mode.answering;
    const asking = mode.asking;
    mode.answering = null;
    mode.asking = false;
    void ctx.run(() => answering ? ctx.store.resolve_decision(answering.id, me, body)
      : asking ? ctx.store.request_decision(item.id, me, body) : ctx.store.comment(item.id, me, body)).then(() =>
      requestAnimationFrame(() => {
        // A release's history sits in its section: its last comment, not the page's end.
        const last = item.type === 'release' ? [...document.querySelectorAll('#dvPage .tl-cmt')].pop() : undefined;
        if (last) last.scrollIntoView({ behavior: 'smooth', block: 'end' });
        else document.getElementById('paneI')?.scrollTo({ top: 1e9, behavior: 'smooth' });
      }));
  };
  text.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      send();
    }
  });
  const banner = mode.answering ? h('div', { class: 'dec-banner', id: 'decBanner' },
    translate('dec.answerTo', { q: cutQuestion(mode.answering.q, 80) }),
    h('button', { type: 'button', id: 'decCancel', 'aria-label': translate('dec.cancel'), onclick: () => {
      mode.answering = null;
      ctx.reload();
    } }, '✕')) : null;
  const ask = mode.answering ? null : h('button', { type: 'button', id: 'decAsk', 'aria-pressed': String(mode.asking),
    onclick: () => {
      mode.asking = !mode.asking;
      ctx.reload();
    } }, translate('dec.ask'));
  const faces = timelineFaces(item, names).map((id) => h('span', { class: 'avatar', title: names.get(id)!,
    'data-who': id }, names.get(id)!.slice(0, 1).toUpperCase()));
  return h('section', { class: 'timeline' }, h('h3', {}, translate('tl.title'), ...(faces.length
    ? [' ', h('span', { class: 'tl-faces' }, ...faces)] : [])),
    h('ul', { class: 'tl' }, ...entries.map((e) => e.el)),
    banner ?? '', h('div', { class: 'composer' }, ask ?? '', text, h('button', { type: 'button', id: 'cmtSend', onclick: send },
      translate('cmt.send'))));
}
