// The item's timeline: its change history and its comments in time order,
// earliest first, and the composer that writes a comment.
import { formatDate, translate } from '../texts';
import { h } from '../ui/dom';
import { renderMarkdown } from '../ui/markdown';
import { showToast } from '../ui/toast';
import './screen_texts';
import type { Ctx } from './context';
import { activityWords, fieldText } from './activity_words';

export interface Activity {
  timestamp: number; author: string; kind: string; field: string | null; old_value: unknown; new_value: unknown;
  session: string | null; session_label: string | null; surface: string | null; key: string | null;
  key_label: string | null; access_point_label: string | null;
}
interface Comment { id: string; timestamp: number; author: string; text: string }
export interface TimelineItem { id: string; type: string; comments: Comment[] }

const COMMENT_MAX = 10000;

export function activityText(ctx: Ctx, item: TimelineItem, a: Activity): string {
  if (a.field === 'title') return translate('act.renamed', { v: String(a.new_value ?? '') });
  if (a.field === 'description') return translate('act.description');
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

export function timelineSection(ctx: Ctx, item: TimelineItem): HTMLElement {
  const names = new Map((ctx.store.list_participants() as { id: string; name: string }[]).map((p) => [p.id, p.name]));
  const activity = readActivity(ctx, item.id);
  const when = (t: number) => formatDate(t, { dateStyle: 'medium', timeStyle: 'short' });
  const entries: { t: number; el: HTMLElement }[] = [
    ...activity.map((a) => ({ t: a.timestamp, el: h('li', { class: 'tl-act' },
      h('strong', {}, names.get(a.author) ?? a.author), ` (${activityOrigin(a)}) `, activityText(ctx, item, a), ' ',
      h('time', {}, when(a.timestamp))) })),
    ...item.comments.map((c) => {
      const body = h('div', { class: 'tl-text' });
      body.append(renderMarkdown(c.text));
      return { t: c.timestamp, el: h('li', { class: 'tl-cmt', 'data-comment': c.id },
        h('strong', {}, names.get(c.author) ?? c.author), ' ', h('time', {}, when(c.timestamp)), body) };
    }),
  ];
  // Stable: at equal times the history comes before the comments.
  entries.sort((x, y) => x.t - y.t);
  const text = h('textarea', { id: 'cmtText', maxlength: COMMENT_MAX, rows: 2, placeholder: translate('cmt.placeholder'),
    'aria-label': translate('cmt.placeholder') });
  const send = () => {
    const body = text.value.trim();
    if (!body) return;
    const me = ctx.store.author as string | undefined;
    if (!me) {
      showToast(translate('cmt.noAuthor'));
      return;
    }
    text.value = '';
    void ctx.run(() => ctx.store.comment(item.id, me, body));
  };
  text.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      send();
    }
  });
  return h('section', { class: 'timeline' }, h('h3', {}, translate('tl.title')),
    h('ul', { class: 'tl' }, ...entries.map((e) => e.el)),
    h('div', { class: 'composer' }, text, h('button', { type: 'button', id: 'cmtSend', onclick: send },
      translate('cmt.send'))));
}
