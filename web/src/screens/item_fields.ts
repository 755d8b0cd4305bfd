// The item page's field editors: list, projects, tags, estimated duration,
// alerts and snooze. Each change is stored at once through the write runner.
import { formatDate, translate } from '../texts';
import { h } from '../ui/dom';
import { SNOOZE_PRESETS, snoozeUntil } from '../ui/snooze';
import { showToast } from '../ui/toast';
import { isClosed, type Ctx, type Row } from './context';
import { wakeItem } from './row_menu';
import { whenEditors, type WhenItem } from './item_when';

export const ALERT_OFFSETS = [0, 5, 10, 15, 30, 60, 120, 360, 720, 1440, 2880];
export const DURATIONS = [15, 30, 60, 120, 240, 480];

export interface FieldItem extends Row {
  tags: string[];
  projects: string[];
  estimated_minutes: number | null;
  alerts: { anchor: string; offset_min: number }[];
  when: { due: { type: string; start?: number } | null };
  snooze: { until: number } | null;
}

const at = (t: number) => formatDate(t, { weekday: 'short', day: 'numeric', month: 'short', hour: 'numeric',
  minute: '2-digit' });

export function alertLabel(min: number): string {
  if (min === 0) return translate('alert.atTime');
  if (min < 60 || min % 60) return translate('alert.minBefore', { n: min });
  if (min < 1440 || min % 1440) return translate('alert.hoursBefore', { n: min / 60 });
  return translate('alert.daysBefore', { count: min / 1440 });
}

export function durationLabel(min: number): string {
  if (min === 240) return translate('dur.halfDay');
  if (min === 480) return translate('dur.day');
  if (min < 60) return translate('dur.min', { n: min });
  if (min % 60 === 0) return translate('dur.h', { n: min / 60 });
  return translate('dur.hm', { h: Math.floor(min / 60), m: String(min % 60).padStart(2, '0') });
}

// A tag as typed: trimmed, a leading "#" dropped.
export const tagOf = (text: string) => text.trim().replace(/^#/, '').trim();

const row = (key: string, label: string, ...content: (Node | null)[]) =>
  h('div', { class: 'field-row', 'data-field': key }, h('span', { class: 'lbl' }, label), ...content);

function listField(ctx: Ctx, item: FieldItem): HTMLElement {
  const lists = ctx.store.list_lists() as { id: string; name: string }[];
  const select = h('select', { id: 'edList', 'aria-label': translate('ed.list') },
    h('option', { value: '' }, translate('list.inbox')), ...lists.map((l) => h('option', { value: l.id }, l.name)));
  select.value = item.list ?? '';
  select.addEventListener('change', () => void ctx.run(() => ctx.store.move_to_list(item.id, select.value)));
  return row('list', translate('ed.list'), select);
}

function projectsField(ctx: Ctx, item: FieldItem): HTMLElement {
  // The open projects, and a closed one while the item is in it (so it can leave).
  const projects = (ctx.store.list_items({ types: ['project'] }) as Row[])
    .filter((p) => p.id !== item.id && !p.deleted && (!isClosed(ctx, p) || item.projects.includes(p.id)));
  if (!projects.length) return row('proj', translate('ed.proj'), h('span', { class: 'hint' }, translate('proj.noneYet')));
  return row('proj', translate('ed.proj'), ...projects.map((p) => {
    const on = item.projects.includes(p.id);
    return h('button', { type: 'button', class: 'toggle', 'aria-pressed': String(on), title: translate('proj.hint'),
      onclick: () => void ctx.run(() => on ? ctx.store.remove_project(item.id, p.id) : ctx.store.add_project(item.id, p.id)) },
    p.title);
  }));
}

function tagsField(ctx: Ctx, item: FieldItem): HTMLElement {
  const input = h('input', { id: 'edTag', placeholder: translate('tags.new'), 'aria-label': translate('tags.new'),
    maxlength: 100 });
  const take = () => {
    const tag = tagOf(input.value.replace(/,/g, ''));
    input.value = '';
    if (!tag || item.tags.includes(tag)) return;
    void ctx.run(() => ctx.store.add_tag(item.id, tag));
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ',') {
      e.preventDefault();
      take();
    }
  });
  return row('tags', translate('ed.tags'), h('span', { class: 'tags' }, ...item.tags.map((t) => h('span', { class: 'chip' },
    t, h('button', { type: 'button', class: 'chip-x', 'aria-label': translate('detail.remove', { v: t }),
      onclick: () => void ctx.run(() => ctx.store.remove_tag(item.id, t)) }, '×')))), input);
}

function durationField(ctx: Ctx, item: FieldItem): HTMLElement {
  return row('dur', translate('ed.dur'), ...DURATIONS.map((m) => {
    const on = item.estimated_minutes === m;
    return h('button', { type: 'button', class: 'toggle', 'aria-pressed': String(on), 'data-min': m,
      onclick: () => void ctx.run(() => ctx.store.set_field(item.id, 'estimated_minutes', JSON.stringify(on ? null : m))) },
    `≈ ${durationLabel(m)}`);
  }));
}

function alertsField(ctx: Ctx, item: FieldItem): HTMLElement {
  const due = item.when?.due?.type === 'fixed' ? item.when.due.start ?? null : null;
  const offsets = new Set(item.alerts.filter((a) => a.anchor === 'due').map((a) => a.offset_min));
  const now = Date.now();
  const next = due === null ? null
    : [...offsets].map((m) => due - m * 60_000).filter((t) => t > now).sort((a, b) => a - b)[0] ?? null;
  return row('alerts', translate('ed.alerts'),
    due === null ? h('span', { class: 'hint' }, translate('alerts.needDue')) : null,
    next !== null ? h('span', { class: 'next' }, translate('common.next', { v: at(next) })) : null,
    ...ALERT_OFFSETS.map((m) => {
      const on = offsets.has(m);
      return h('button', { type: 'button', class: 'toggle', 'aria-pressed': String(on), 'data-min': m,
        disabled: due === null,
        onclick: () => void ctx.run(() => on ? ctx.store.remove_alert(item.id, m) : ctx.store.add_alert(item.id, m)) },
      alertLabel(m));
    }));
}

function snoozeField(ctx: Ctx, item: FieldItem): HTMLElement {
  const snooze = async (until: number) => {
    const r = await ctx.run(() => ctx.store.snooze(item.id, until, null));
    if (r.ok) showToast(translate('toast.snoozed', { when: at(until) }));
  };
  const typed = h('input', { id: 'edSnoozeAt', type: 'datetime-local', 'aria-label': translate('snooze.custom') });
  const bad = h('p', { class: 'error', role: 'alert', hidden: true }, translate('snooze.bad'));
  const now = new Date();
  return row('snooze', translate('ed.snooze'),
    item.snooze ? h('button', { type: 'button', id: 'edWake', onclick: () => void wakeItem(ctx, item.id) },
      translate('snooze.wake')) : null,
    ...SNOOZE_PRESETS.map((p) => h('button', { type: 'button', 'data-snooze': p,
      onclick: () => void snooze(snoozeUntil(p, now).getTime()) }, translate(`snooze.${p}`))),
    typed,
    h('button', { type: 'button', id: 'edSnoozeSet', onclick: () => {
      const t = new Date(typed.value).getTime();
      bad.hidden = Number.isFinite(t);
      if (Number.isFinite(t)) void snooze(t);
    } }, translate('snooze.set')), bad);
}

export const PALETTE = ['#e5484d', '#f76b15', '#ffc53d', '#30a46c', '#12a594', '#0090ff', '#8e4ec6', '#d6409f'];

// A text field stored on Enter or change when it differs; empty stores none.
function textField(ctx: Ctx, item: FieldItem & Record<string, unknown>, field: string, key: string, label: string,
                   max: number, placeholder: string, shape: (v: string) => string = (v) => v): HTMLElement {
  const input = h('input', { id: `ed_${field}`, maxlength: max, placeholder, 'aria-label': label, autocomplete: 'off' });
  const stored = (item[field] as string | null) ?? '';
  input.value = stored;
  const save = () => {
    const v = shape(input.value.trim());
    input.value = v;
    if (v === stored) return;
    void ctx.run(() => ctx.store.set_field(item.id, field, JSON.stringify(v || null)));
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      save();
    }
  });
  input.addEventListener('change', save);
  return row(key, label, input);
}

function projectFields(ctx: Ctx, item: FieldItem & Record<string, unknown>): HTMLElement[] {
  const color = (item.color as string | null) ?? null;
  return [
    row('color', translate('ed.color'), ...[null, ...PALETTE].map((c) => h('button', { type: 'button', class: 'swatch',
      'data-color': c ?? 'auto', 'aria-pressed': String(c === color), 'aria-label': c ?? translate('color.auto'),
      style: c ? `background:${c}` : undefined,
      // Against the stored colour: one chosen back before the page redraws is still written.
      onclick: () => void (c !== ((ctx.store.get_item(item.id) as { color?: string | null } | null)?.color ?? null) &&
        ctx.run(() => ctx.store.set_field(item.id, 'color', JSON.stringify(c)))) },
    c ? '' : translate('color.auto')))),
    textField(ctx, item, 'prefix', 'prefix', translate('ed.prefix'), 8, 'TD', (v) => v.toUpperCase()),
    h('p', { class: 'hint', 'data-hint': 'prefix' }, translate('prefix.hint', { id: item.short_id })),
    textField(ctx, item, 'github_repo', 'repo', translate('ed.repo'), 200, 'owner/name'),
    textField(ctx, item, 'sentry_project', 'sentry', translate('ed.sentry'), 200, 'organization/project'),
  ];
}

// Projects, milestones and releases carry no estimate.
const NO_ESTIMATE = new Set(['project', 'milestone', 'release']);

export function fieldEditors(ctx: Ctx, item: FieldItem): HTMLElement {
  const project = item.type === 'project';
  return h('section', { class: 'fields', id: 'dvFields' }, ...(project ? projectFields(ctx, item as FieldItem & Record<string, unknown>) : []),
    ...whenEditors(ctx, item as unknown as WhenItem), listField(ctx, item), projectsField(ctx, item), tagsField(ctx, item),
    NO_ESTIMATE.has(item.type) ? null : durationField(ctx, item), alertsField(ctx, item), snoozeField(ctx, item));
}
