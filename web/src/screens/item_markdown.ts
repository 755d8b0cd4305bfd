// An item as Markdown for the clipboard: the heading, its fields that have
// a value, its description with its headings pushed down two levels, the
// prompt, the linked items, the attachments and web links, the timeline.
import { formatDate, translate } from '../texts';
import './screen_texts';
import type { Ctx } from './context';
import { alertLabel, durationLabel } from './item_fields';
import { activityOrigin, activityText, commentTag, readActivity } from './timeline';

type Ref = string | null;
export interface ItemRecord {
  id: string;
  short_id: string;
  title: string;
  type: string;
  status: string;
  list: string | null;
  assignee: string | null;
  tags: string[];
  description?: string;
  blocked?: boolean;
  when?: { due: { type: string; start?: number; end?: number } | null;
    available: { type: string; start?: number } | null };
  alerts?: { anchor: string; offset_min: number }[];
  recurrence?: { interval: number; unit: string; base?: string } | null;
  next_occurrence?: { start: number } | null;
  estimated_minutes?: number | null;
  projects?: string[];
  executor?: { type: string } | null;
  prompt?: string | null;
  script?: { function: string; params?: unknown } | null;
  relations?: Record<string, string[] | Ref>;
  attachments?: { name: string; size: number }[];
  web_links?: { url: string; title?: string | null }[];
  comments?: { id: string; timestamp: number; author: string; text: string; kind?: string | null; withdrawn?: boolean;
    resolves?: string | null }[];
  open_decisions?: string[];
}

// The relation groups in the order they are copied.
export const RELATION_GROUPS = ['parent', 'children', 'blocked_by', 'blocks', 'related_to', 'duplicate_of',
  'duplicates', 'merged_into', 'merged_from'] as const;

const pad = (n: number) => String(n).padStart(2, '0');
const stamp = (t: number) => {
  const d = new Date(t);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
};
const day = (t: number) => formatDate(t, { dateStyle: 'medium' });
const dayTime = (t: number) => formatDate(t, { dateStyle: 'medium', timeStyle: 'short' });
// A day with no clock time starts at midnight and lasts the whole day.
const hasClock = (start: number, end?: number) => {
  const d = new Date(start);
  return d.getHours() !== 0 || d.getMinutes() !== 0 || (end !== undefined && end !== start && end - start < 86_400_000 - 1);
};

interface Resolution { state: 'none' | 'known' | 'unknown'; start?: number; end?: number; confidence?: number }

function resolvedDue(ctx: Ctx, id: string): Resolution {
  try {
    return (JSON.parse(ctx.store.core.resolve_time(id)) as { due: Resolution }).due;
  } catch {
    return { state: 'none' };
  }
}

export function itemMarkdown(ctx: Ctx, item: ItemRecord): string {
  const prop = (k: string, v: string) => translate('md.prop', { k: translate(k), v });
  const people = ctx.store.list_participants() as { id: string; name: string; type: string }[];
  const nameOf = (id: string) => {
    const who = people.find((p) => p.id === id);
    if (!who) return id;
    const mark = who.type === 'agent' ? ` ${translate('md.agent')}` : who.type === 'service' ? ` ${translate('md.service')}` : '';
    return who.name + mark;
  };
  const lines = [`# ${item.short_id} — ${item.title}`, ''];
  lines.push(prop('md.type', translate(`type.${item.type}`)));
  const status = ctx.statuses(item.type).find((s) => s.id === item.status)?.label ?? item.status;
  lines.push(prop('md.status', item.blocked ? `${status} ${translate('md.blocked')}` : status));
  if (item.list) {
    const list = (ctx.store.list_lists() as { id: string; name: string }[]).find((l) => l.id === item.list);
    if (list) lines.push(prop('md.list', list.name));
  }
  lines.push(prop('md.assignee', item.assignee ? nameOf(item.assignee) : translate('md.nobody')));
  // The due time as the core resolves it: a reference or an estimate too.
  const due = resolvedDue(ctx, item.id);
  if (due.state === 'unknown') lines.push(prop('md.due', translate('row.dueUnknown')));
  else if (due.state === 'known' && due.start !== undefined) {
    let text = hasClock(due.start, due.end) ? dayTime(due.start) : day(due.start);
    if (due.confidence !== undefined && due.confidence < 1) text += ` (~${Math.round(due.confidence * 100)}%)`;
    if ((due.end ?? due.start) < Date.now()) text += ` ${translate('md.overdue')}`;
    lines.push(prop('md.due', text));
  }
  const avail = item.when?.available;
  if (avail?.type === 'fixed' && avail.start !== undefined) {
    lines.push(prop('md.avail', hasClock(avail.start) ? dayTime(avail.start) : day(avail.start)));
  }
  const alerts = (item.alerts ?? []).map((a) => a.offset_min).sort((a, b) => a - b);
  if (alerts.length) lines.push(prop('md.alerts', alerts.map(alertLabel).join(', ')));
  if (item.recurrence) {
    const r = item.recurrence;
    const parts = [translate('md.every', { n: r.interval, unit: translate(`unit.${r.unit}`) })];
    if (r.base === 'completion') parts.push(translate('rec.afterCompletion'));
    if (item.next_occurrence) parts.push(translate('common.next', { v: dayTime(item.next_occurrence.start) }));
    lines.push(prop('md.rec', parts.join(' · ')));
  }
  if (item.estimated_minutes) lines.push(prop('md.dur', `≈ ${durationLabel(item.estimated_minutes)}`));
  const projects = (item.projects ?? []).map((id) => {
    try {
      return (ctx.store.get_item(id) as { title: string }).title;
    } catch {
      return null;
    }
  }).filter((t): t is string => !!t);
  if (projects.length) lines.push(prop('md.projects', projects.join(', ')));
  if (item.tags.length) lines.push(prop('md.tags', item.tags.map((t) => `#${t}`).join(' ')));
  // A person is every item's executor unless told otherwise: only an agent says something.
  if (item.executor?.type === 'agent') lines.push(prop('md.executor', translate('who.anyAgent')));
  if (item.script?.function) {
    const params = item.script.params === null || item.script.params === undefined ? ''
      : ` ${JSON.stringify(item.script.params)}`;
    lines.push(prop('script.title', `\`${item.script.function}\`${params}`));
  }
  lines.push('', `## ${translate('md.description')}`, '');
  const text = (item.description ?? '').trim();
  lines.push(text ? text.replace(/^(#{1,4})(?=\s)/gm, '$1##') : translate('md.noDescription'));
  if (item.prompt?.trim()) lines.push('', `## ${translate('prompt.title')}`, '', item.prompt.trim());

  const linked: string[] = [];
  for (const group of RELATION_GROUPS) {
    const v = item.relations?.[group];
    const ids = Array.isArray(v) ? v : v ? [v] : [];
    const rows = ids.flatMap((id) => {
      try {
        const other = ctx.store.get_item(id) as { short_id: string; title: string; type: string; status: string };
        const done = ctx.statuses(other.type).find((s) => s.id === other.status)?.group === 'closed';
        return [`- [${done ? 'x' : ' '}] ${other.short_id} ${other.title}`];
      } catch {
        return [];
      }
    });
    if (rows.length) linked.push('', `### ${translate(`rel.${group}`)}`, '', ...rows);
  }
  const files = item.attachments ?? [];
  if (files.length) linked.push('', `### ${translate('files.title')}`, '', ...files.map((f) => `- ${f.name} (${f.size})`));
  const links = item.web_links ?? [];
  if (links.length) linked.push('', `### ${translate('web.title')}`, '', ...links.map((l) => `- [${l.title || l.url}](${l.url})`));
  if (linked.length) lines.push('', `## ${translate('md.linked')}`, ...linked);

  const activity = readActivity(ctx, item.id);
  // A comment's tag as the timeline shows it: a request's state, the question answered.
  const tagOf = (c: NonNullable<ItemRecord['comments']>[number]) => {
    const tag = commentTag({ id: item.id, type: item.type, comments: item.comments ?? [], open_decisions: item.open_decisions }, c);
    return tag ? ` *(${tag})*` : '';
  };
  const entries = [
    ...activity.map((a) => ({ t: a.timestamp, text: `- ${stamp(a.timestamp)} — **${nameOf(a.author)}** (${activityOrigin(a)}) ${
      activityText(ctx, { id: item.id, type: item.type, comments: [] }, a)}` })),
    ...(item.comments ?? []).map((c) => ({ t: c.timestamp, text: [`- ${stamp(c.timestamp)} — **${nameOf(c.author)}** ${
      translate('md.commented')}${tagOf(c)}`,
    ...c.text.split('\n').map((l) => `  > ${l}`)].join('\n') })),
  ].sort((a, b) => a.t - b.t);
  if (entries.length) lines.push('', `## ${translate('md.timeline')}`, '', ...entries.map((e) => e.text));
  return lines.join('\n') + '\n';
}
