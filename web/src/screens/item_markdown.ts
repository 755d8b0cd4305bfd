// An item as Markdown for the clipboard: the heading, its fields that have
// a value, then its description with its headings pushed down two levels.
import { translate } from '../texts';
import './screen_texts';
import type { Ctx } from './context';

export interface ItemRecord {
  short_id: string;
  title: string;
  type: string;
  status: string;
  list: string | null;
  assignee: string | null;
  tags: string[];
  description?: string;
}

export function itemMarkdown(ctx: Ctx, item: ItemRecord): string {
  const prop = (k: string, v: string) => translate('md.prop', { k: translate(k), v });
  const lines = [`# ${item.short_id} — ${item.title}`, ''];
  lines.push(prop('md.type', translate(`type.${item.type}`)));
  lines.push(prop('md.status', ctx.statuses(item.type).find((s) => s.id === item.status)?.label ?? item.status));
  if (item.list) {
    const list = (ctx.store.list_lists() as { id: string; name: string }[]).find((l) => l.id === item.list);
    if (list) lines.push(prop('md.list', list.name));
  }
  const people = ctx.store.list_participants() as { id: string; name: string; type: string }[];
  const who = people.find((p) => p.id === item.assignee);
  lines.push(prop('md.assignee', who ? who.name + (who.type === 'agent' ? ` ${translate('md.agent')}` : '')
    : translate('md.nobody')));
  if (item.tags.length) lines.push(prop('md.tags', item.tags.map((t) => `#${t}`).join(' ')));
  lines.push('', `## ${translate('md.description')}`, '');
  const text = (item.description ?? '').trim();
  lines.push(text ? text.replace(/^(#{1,4})(?=\s)/gm, '$1##') : translate('md.noDescription'));
  return lines.join('\n') + '\n';
}
