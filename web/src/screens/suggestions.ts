// The suggested changes at the head of the triage view: one card per item,
// a line per suggestion, accepted or refused by the person. The core keeps,
// applies and refuses them; a status change that meets open work asks first.
import { errorText, formatDate, hasText, translate } from '../texts';
import { closeDialog, type OpenWork } from '../ui/close_dialog';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx } from './context';
import { durationLabel } from './item_fields';
import { inProgress } from './list_rules';
import { typeGlyph } from './type_glyph';
import './release_texts';

interface Suggestion { id: string; author: string; field: string; current: unknown; value: unknown; reason: string | null }
interface ItemSuggestions { item: string; short_id: string; type: string; title: string; suggestions: Suggestion[] }
interface Participant { id: string; name: string; type: string; archived: boolean }
interface Side { short_id: string; title: string; status: string; type: string; projects: string[];
  description: string; deleted: boolean }

export const MOTIVES = ['not_done_yet', 'partial', 'wrong_task', 'already_applied'] as const;
const LINE_MAX = 140;

const busyCards = new Set<string>();
let motivesOpen: string | null = null;

// A text on one line: blanks made one, cut to 139 characters and "…" past 140.
export function oneLine(text: string): string {
  const t = text.replace(/\s+/g, ' ').trim();
  return t.length > LINE_MAX ? `${t.slice(0, LINE_MAX - 1).trimEnd()}…` : t;
}

const dateOf = (ms: number) => formatDate(ms, { dateStyle: 'medium' });

function valueText(ctx: Ctx, type: string, field: string, v: unknown): string {
  if (v === null || v === undefined || v === '' || (Array.isArray(v) && !v.length)) return translate('sug.none');
  const title = (id: string): string | null => {
    try {
      return (ctx.store.get_item(id) as { title: string }).title;
    } catch {
      return null;
    }
  };
  const name = (id: string) => title(id)
    ?? (ctx.store.list_participants() as Participant[]).find((x) => x.id === id)?.name ?? id;
  const many = (f: (x: string) => string) => (Array.isArray(v) ? v : [v]).map((x) => f(String(x))).join(', ');
  switch (field) {
    case 'status': return ctx.statuses(type).find((s) => s.id === v)?.label ?? String(v);
    case 'type': return translate(`type.${String(v)}`);
    case 'priority': return translate(`prio.${String(v)}`);
    case 'due': case 'available': {
      if (typeof v === 'number') return dateOf(v);
      // A fixed date, or a date relative to an event: the event's name.
      const w = v as { type?: string; start?: number; item?: string };
      if (typeof w.start === 'number') return dateOf(w.start);
      if (typeof w.item === 'string') return oneLine(title(w.item) ?? w.item);
      return oneLine(JSON.stringify(v));
    }
    case 'assignee': return name(String(v));
    case 'list': {
      const list = (ctx.store.list_lists() as { id: string; name: string }[]).find((l) => l.id === v);
      return list?.name ?? String(v);
    }
    case 'projects': return many(name);
    case 'contexts': {
      const known = new Map((ctx.store.list_contexts() as { id: string; name: string }[]).map((c) => [c.id, c.name]));
      return many((id) => known.get(id) ?? id);
    }
    case 'tags': case 'legacy_ids': return many((x) => x);
    case 'estimated_minutes': return typeof v === 'number' ? durationLabel(v) : String(v);
    case 'recurrence': {
      const r = v as { interval?: number; unit?: string; base?: string };
      const rule = translate('md.every', { n: r.interval ?? 1, unit: translate(`unit.${r.unit ?? 'day'}`) });
      return r.base === 'completion' ? `${rule} · ${translate('rec.afterCompletion')}` : rule;
    }
    case 'executor': {
      const t = typeof v === 'string' ? v : (v as { type?: string }).type;
      return translate(t === 'agent' ? 'who.anyAgent' : 'who.anyHuman');
    }
    default: return oneLine(typeof v === 'string' ? v : JSON.stringify(v));
  }
}

function me(ctx: Ctx): string | null {
  const who = ctx.store.author;
  const p = (ctx.store.list_participants() as Participant[]).find((x) => x.id === who);
  return p && p.type === 'human' ? p.id : null;
}

// Runs an action of the card; without a person nothing happens.
async function withCard(ctx: Ctx, item: string, op: (person: string) => Promise<void>): Promise<void> {
  const person = me(ctx);
  if (!person) {
    showToast(translate('sug.noHuman'));
    return;
  }
  if (busyCards.has(item)) return;
  busyCards.add(item);
  ctx.reload();
  try {
    await op(person);
  } finally {
    busyCards.delete(item);
    ctx.reload();
  }
}

// Accepts through the person's own tool; open work asks what to do with it
// and the acceptance is asked again with that answer.
async function accept(ctx: Ctx, person: string, verb: 'accept_suggestion' | 'accept_all_suggestions',
                      args: Record<string, string>, item: string): Promise<unknown> {
  let answer = await ctx.store.execute_command(null, verb, { ...args, participant: person, close: 'ask' });
  if (!answer.ok && answer.error?.code === 'open_work') {
    ctx.reload();
    const choice = await closeDialog(ctx.store.open_work(item) as OpenWork);
    if (!choice) return undefined;
    answer = await ctx.store.execute_command(null, verb, { ...args, participant: person, close: choice });
  }
  if (!answer.ok) {
    showToast(translate('toast.error', { msg: errorText(answer.error) }));
    return undefined;
  }
  return answer.result ?? true;
}

function fieldLine(ctx: Ctx, card: ItemSuggestions, s: Suggestion, busy: boolean): HTMLElement {
  const field = hasText(`sug.field.${s.field}`) ? translate(`sug.field.${s.field}`) : s.field;
  const from = valueText(ctx, card.type, s.field, s.current);
  const to = valueText(ctx, card.type, s.field, s.value);
  // The dictionary's words around the struck old value.
  const FROM = '\u0000from\u0000';
  const [before, after = ''] = translate('sug.change', { field, from: FROM, to }).split(FROM);
  const change = h('span', { class: 'sug-change' }, before, h('s', {}, from), after);
  change.setAttribute('aria-label', translate('sug.change', { field, from, to }));
  const motives = motivesOpen === s.id ? h('div', { class: 'sug-motives', role: 'menu',
    onkeydown: (e: Event) => {
      if ((e as KeyboardEvent).key === 'Escape') {
        e.stopPropagation();
        motivesOpen = null;
        ctx.reload();
      }
    } }, h('p', {}, translate('sug.refuseTitle', { field })),
  ...[...MOTIVES, null].map((m) => h('button', { type: 'button', 'data-motive': m ?? '', onclick: () => {
    motivesOpen = null;
    void withCard(ctx, card.item, async (person) => {
      const r = await ctx.run(() => ctx.store.refuse_suggestion(s.id, person, m, null));
      if (r.ok) showToast(translate('sug.refused'));
    });
  } }, translate(m ? `sug.motive.${m}` : 'sug.refuseNoMotive')))) : null;
  return h('li', { class: 'sug-line', 'data-suggestion': s.id }, change,
    s.reason ? h('p', { class: 'sug-reason' }, s.reason) : null,
    h('button', { type: 'button', class: 'sug-accept', disabled: busy, onclick: () => void withCard(ctx, card.item,
      async (person) => {
        if (await accept(ctx, person, 'accept_suggestion', { suggestion: s.id }, card.item)) showToast(translate('sug.accepted'));
      }) }, translate('sug.accept')),
    h('button', { type: 'button', class: 'sug-refuse', disabled: busy, 'aria-expanded': String(motivesOpen === s.id),
      onclick: () => {
        motivesOpen = motivesOpen === s.id ? null : s.id;
        ctx.reload();
      } }, translate('sug.refuse')),
    motives);
}

function sideBox(ctx: Ctx, key: string, id: unknown): HTMLElement {
  let side: Side | null = null;
  try {
    side = ctx.store.get_item(String(id)) as Side;
  } catch {
    side = null;
  }
  if (!side) return h('div', { class: 'sug-side' }, translate(key), ' ', String(id));
  const project = side.projects[0] ? valueText(ctx, side.type, 'projects', [side.projects[0]]) : translate('sug.merge.noProject');
  const status = ctx.statuses(side.type).find((s) => s.id === side!.status)?.label ?? side.status;
  return h('div', { class: 'sug-side', 'data-side': key }, h('strong', {}, translate(key)),
    h('span', { class: 'sid' }, side.short_id), h('span', {}, side.title), h('span', {}, status), h('span', {}, project),
    side.description ? h('p', {}, oneLine(side.description)) : null,
    inProgress(side, ctx.statuses(side.type)) ? h('p', { class: 'warn' }, translate('sug.merge.warning')) : null);
}

function mergeLine(ctx: Ctx, card: ItemSuggestions, s: Suggestion, busy: boolean): HTMLElement {
  const v = (s.value ?? {}) as { keep?: string; merged?: string };
  return h('li', { class: 'sug-line sug-merge', 'data-suggestion': s.id },
    h('div', { class: 'sug-sides' }, sideBox(ctx, 'sug.merge.absorbed', v.merged), h('span', { 'aria-hidden': 'true' }, '→'),
      sideBox(ctx, 'sug.merge.keep', v.keep)),
    s.reason ? h('p', { class: 'sug-reason' }, s.reason) : null,
    h('button', { type: 'button', disabled: busy, onclick: () => void withCard(ctx, card.item, async (person) => {
      const r = await ctx.run(() => ctx.store.swap_merge_suggestion(s.id, person));
      if (r.ok) showToast(translate('sug.mergeSwapped'));
    }) }, translate('sug.merge.swap')),
    h('button', { type: 'button', class: 'sug-accept', disabled: busy, onclick: () => void withCard(ctx, card.item,
      async (person) => {
        if (await accept(ctx, person, 'accept_suggestion', { suggestion: s.id }, card.item)) showToast(translate('sug.merged'));
      }) }, translate('sug.merge.accept')),
    h('button', { type: 'button', class: 'sug-refuse', disabled: busy, onclick: () => void withCard(ctx, card.item,
      async (person) => {
        const r = await ctx.run(() => ctx.store.refuse_suggestion(s.id, person, null, null));
        if (r.ok) showToast(translate('sug.refused'));
      }) }, translate('sug.merge.refuse')));
}

function cardEl(ctx: Ctx, card: ItemSuggestions): HTMLElement {
  const busy = busyCards.has(card.item);
  const people = new Map((ctx.store.list_participants() as Participant[]).map((p) => [p.id, p.name]));
  const who = [...new Set(card.suggestions.map((s) => people.get(s.author) ?? s.author))].join(', ');
  const allMerges = card.suggestions.every((s) => s.field === 'merge');
  return h('article', { class: 'sug-card', 'data-item': card.item, 'aria-busy': busy ? 'true' : undefined },
    h('header', {}, typeGlyph(card.type), h('span', { class: 'sid' }, card.short_id),
      h('button', { type: 'button', class: 'sug-open', 'aria-label': translate('sug.open'),
        onclick: () => ctx.openItem(card.item) }, card.title)),
    h('p', { class: 'sug-by' }, translate('sug.by', { who, count: card.suggestions.length })),
    h('ul', {}, ...card.suggestions.map((s) => s.field === 'merge' ? mergeLine(ctx, card, s, busy)
      : fieldLine(ctx, card, s, busy))),
    allMerges ? null : h('button', { type: 'button', class: 'sug-all', disabled: busy, onclick: () =>
      void withCard(ctx, card.item, async (person) => {
        const done = await accept(ctx, person, 'accept_all_suggestions', { id: card.item }, card.item) as { accepted?: unknown[] } | undefined;
        if (done) showToast(translate('sug.acceptedAll', { count: done.accepted?.length ?? card.suggestions.length }));
      }) }, translate('sug.acceptAll')));
}

// The section heads the triage view while any suggestion waits.
export function suggestionsSection(ctx: Ctx): HTMLElement | null {
  const cards = ctx.store.pending_suggestions() as ItemSuggestions[];
  if (!cards.length) return null;
  return h('section', { id: 'sugSection', class: 'sec' },
    h('h3', {}, translate('sug.section'), ' ', h('span', { class: 'count' }, String(cards.length))),
    ...cards.map((c) => cardEl(ctx, c)));
}
