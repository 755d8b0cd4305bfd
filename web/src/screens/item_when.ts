// The item page's type, due date, availability, repeat and frequency editors. Each change is stored
// at once through the write runner.
import { formatDate, translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx, Row } from './context';

type Due = { type: string; start?: number; end?: number; item?: string; output?: string; offset_ms?: number } | null;
export interface Rule {
  interval: number;
  unit: string;
  base: string;
  end: { type: string; n?: number; date?: number };
}
export interface Goal {
  count: number;
  interval: number;
  unit: string;
  carry_over: boolean;
}
export interface WhenItem extends Row {
  when: { due: Due; available: Due };
  waiting_for: { event: string }[];
  recurrence: Rule | null;
  frequency: Goal | null;
  goal: { target: number; done: number; period_start: number; period_end: number } | null;
}

const DAY_MS = 86_400_000;
export const UNITS = ['minute', 'hour', 'day', 'week', 'month', 'year'];
const PRESETS = ['day', 'week', 'month', 'year'];
// The types a person may switch an item between; triage candidates and
// release steps keep theirs.
const TYPES = ['task', 'ticket', 'bug', 'milestone', 'project'];
const FIXED_TYPE = new Set(['triage', 'release_step']);

const row = (key: string, label: string, ...content: (Node | null)[]) =>
  h('div', { class: 'field-row', 'data-field': key }, h('span', { class: 'lbl' }, label), ...content);

const pad = (n: number) => String(n).padStart(2, '0');
const dayText = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
// "yyyy-mm-dd" read as a local day; null when it does not read.
const readDay = (text: string): Date | null => {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getDate() === Number(m[3]) ? d : null;
};

// A due span has a clock time when it is not a whole day from midnight.
export const dueHasClock = (due: Due) => {
  if (due?.type !== 'fixed' || due.start === undefined) return false;
  const d = new Date(due.start);
  const end = due.end ?? due.start;
  return d.getHours() !== 0 || d.getMinutes() !== 0 || (end !== due.start && end - due.start < DAY_MS - 1);
};

// A day alone covers the whole day; with a clock time the span is that instant.
export function dueValue(day: Date, clock: string): { type: 'fixed'; start: number; end: number } {
  const m = /^(\d{2}):(\d{2})$/.exec(clock);
  if (m) {
    const t = new Date(day.getFullYear(), day.getMonth(), day.getDate(), Number(m[1]), Number(m[2])).getTime();
    return { type: 'fixed', start: t, end: t };
  }
  const start = startOfDay(day);
  return { type: 'fixed', start, end: new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1).getTime() - 1 };
}

// Typed counts: what does not read as a whole number of at least 1 counts
// as 1, what lies above the range as its ceiling.
export const clampCount = (text: string, max: number) =>
  /^\s*\d+\s*$/.test(text) ? Math.min(Math.max(Number(text), 1), max) : 1;

// What the handlers compare with: the item as stored now, not as it was
// when the page was drawn (a write may land between the two).
const live = (ctx: Ctx, id: string) => ctx.store.get_item(id) as WhenItem;
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// Enter stores a typed field the way leaving it does.
const onEnter = (input: HTMLElement, fn: () => void) => input.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') {
    e.preventDefault();
    fn();
  }
});

function typeField(ctx: Ctx, item: WhenItem): HTMLElement | null {
  if (FIXED_TYPE.has(item.type)) return null;
  const types = TYPES.includes(item.type) ? TYPES : [...TYPES, item.type];
  const select = h('select', { id: 'edType', 'aria-label': translate('ed.type') },
    ...types.map((t) => h('option', { value: t }, translate(`type.${t}`))));
  select.value = item.type;
  select.addEventListener('change', () => {
    // Against the stored type: a change back before the page redraws is still written.
    if (select.value === live(ctx, item.id).type) return;
    void ctx.run(() => ctx.store.set_field(item.id, 'type', JSON.stringify(select.value)));
  });
  return row('type', translate('ed.type'), select, h('span', { class: 'hint' }, translate('type.hint')));
}

// The due date and time inputs, stored at once on change, the clear button
// and the note of a due time that follows another item. The item page and
// the row's date popover both use them, under their own ids.
export function dueInputs(ctx: Ctx, item: WhenItem, ids: 'edDue' | 'popDue'): HTMLElement[] {
  const due = item.when?.due ?? null;
  const fixed = due?.type === 'fixed' && due.start !== undefined ? new Date(due.start) : null;
  const date = h('input', { id: `${ids}Date`, type: 'date', 'aria-label': translate('due.date') });
  const clock = h('input', { id: `${ids}Time`, type: 'time', 'aria-label': translate('due.time') });
  if (fixed) date.value = dayText(fixed);
  if (fixed && dueHasClock(due)) clock.value = `${pad(fixed.getHours())}:${pad(fixed.getMinutes())}`;
  const save = () => {
    const day = readDay(date.value);
    const value = day ? dueValue(day, clock.value) : null;
    const due = live(ctx, item.id).when?.due ?? null;
    if (!value && !due) return;
    if (value && due?.type === 'fixed' && value.start === due.start && value.end === (due.end ?? due.start)) return;
    void ctx.run(() => ctx.store.set_field(item.id, 'due', JSON.stringify(value)));
  };
  date.addEventListener('change', save);
  clock.addEventListener('change', save);
  return [date, clock,
    ...(due ? [h('button', { type: 'button', id: `${ids}Clear`, 'data-act': 'dueClear', onclick: () => void ctx.run(() =>
      ctx.store.set_field(item.id, 'due', 'null')) }, translate('due.clear'))] : []),
    ...(due?.type === 'reference' ? [h('span', { class: 'hint' }, translate('due.follows'))] : [])];
}

function dueField(ctx: Ctx, item: WhenItem): HTMLElement {
  return row('due', translate('ed.due'), ...dueInputs(ctx, item, 'edDue'));
}

// The end of the day 30 days from today, the default "until".
const defaultUntil = () => {
  const d = new Date();
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 31).getTime() - 1;
};
const endOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() - 1;

function recField(ctx: Ctx, item: WhenItem): HTMLElement {
  const rule = item.recurrence;
  const due = item.when?.due ?? null;
  // The rule is counted from the due time: an item without one gets today.
  const store = (next: Rule | null) => ctx.run(async () => {
    const now = live(ctx, item.id);
    if (same(next, now.recurrence)) return;
    if (next && !now.when?.due) await ctx.store.set_field(item.id, 'due', JSON.stringify(dueValue(new Date(), '')));
    return ctx.store.set_field(item.id, 'recurrence', JSON.stringify(next));
  });
  const kept = (unit: string, interval = 1): Rule => {
    const r = live(ctx, item.id).recurrence;
    return { interval, unit, base: r?.base ?? 'due', end: r?.end ?? { type: 'never' } };
  };
  const preset = (key: string, label: string, on: boolean, next: () => Rule | null, disabled = false) =>
    h('button', { type: 'button', class: 'toggle', 'data-rec': key, 'aria-pressed': String(on), disabled,
      onclick: () => void store(next()) }, label);
  const linkedEvent = (item.waiting_for ?? []).length > 0;
  const presets = [
    preset('none', translate('rec.noneOpt'), !rule, () => null),
    ...PRESETS.map((u) => preset(u, translate(`rec.${u}`), rule?.interval === 1 && rule.unit === u, () => kept(u))),
    linkedEvent ? preset('event', translate('rec.everyEvent'), false, () => ({ ...kept('year'), base: 'due' }))
      : preset('event', translate('rec.everyEventPick'), false, () => null, true),
  ];
  const interval = h('input', { id: 'edRecN', inputmode: 'numeric', maxlength: 3, 'aria-label': translate('rec.interval') });
  interval.value = String(rule?.interval ?? 1);
  const unit = h('select', { id: 'edRecUnit', 'aria-label': translate('rec.unit') },
    ...UNITS.map((u) => h('option', { value: u }, translate(`unit.${u}`))));
  unit.value = rule?.unit ?? 'week';
  const custom = () => {
    const n = clampCount(interval.value, 99);
    interval.value = String(n);
    void store(kept(unit.value, n));
  };
  onEnter(interval, custom);
  interval.addEventListener('change', custom);
  unit.addEventListener('change', custom);
  const parts: (Node | null)[] = [h('span', { class: 'rec-presets' }, ...presets),
    h('span', { class: 'rec-custom' }, translate('rec.every'), interval, unit)];
  if (rule) {
    const current = (): Rule => live(ctx, item.id).recurrence ?? rule;
    const from = h('input', { id: 'edRecBase', type: 'checkbox' });
    from.checked = rule.base === 'completion';
    from.addEventListener('change', () => void store({ ...current(), base: from.checked ? 'completion' : 'due' }));
    const end = h('select', { id: 'edRecEnd', 'aria-label': translate('rec.end') },
      ...['never', 'after_n', 'until'].map((e) => h('option', { value: e }, translate(`rec.end_${e}`))));
    end.value = rule.end.type;
    end.addEventListener('change', () => void store({ ...current(), end: end.value === 'after_n' ? { type: 'after_n', n: 10 }
      : end.value === 'until' ? { type: 'until', date: defaultUntil() } : { type: 'never' } }));
    parts.push(h('label', { class: 'rec-base' }, from, translate('rec.fromCompletion')), end);
    if (rule.end.type === 'after_n') {
      const count = h('input', { id: 'edRecCount', inputmode: 'numeric', maxlength: 6, 'aria-label': translate('rec.count') });
      count.value = String(rule.end.n ?? 10);
      const save = () => {
        const n = clampCount(count.value, 999);
        count.value = String(n);
        // A change on leaving the field after Enter comes late: an end chosen since stays.
        if (current().end.type !== 'after_n') return;
        void store({ ...current(), end: { type: 'after_n', n } });
      };
      onEnter(count, save);
      count.addEventListener('change', save);
      parts.push(count, h('span', {}, translate('rec.times')));
    }
    if (rule.end.type === 'until') {
      const until = h('input', { id: 'edRecUntil', type: 'date', 'aria-label': translate('rec.end_until') });
      until.value = dayText(new Date(rule.end.date ?? defaultUntil()));
      until.addEventListener('change', () => {
        const day = readDay(until.value);
        if (day) void store({ ...current(), end: { type: 'until', date: endOfDay(day) } });
      });
      parts.push(until);
    }
    if ((rule.unit === 'minute' || rule.unit === 'hour') && !dueHasClock(due)) {
      parts.push(h('p', { class: 'hint', 'data-hint': 'subDaily' }, translate('rec.subDailyNeedsTime')));
    }
  }
  return row('rec', translate('ed.rec'), ...parts);
}

const GOAL_UNITS = ['day', 'week', 'month', 'year'];
const shortDay = (t: number) => formatDate(t, { day: 'numeric', month: 'short' });
export type GoalCount = NonNullable<WhenItem["goal"]>;
export const goalCounter = (goal: GoalCount) => translate('goal.counter', { done: goal.done, target: goal.target,
  period: `${shortDay(goal.period_start)} – ${shortDay(goal.period_end)}` });

// A frequency goal: set once, then each change stored at once.
function freqField(ctx: Ctx, item: WhenItem): HTMLElement | null {
  if (item.type !== 'task' || item.recurrence) return null;
  const goal = item.frequency;
  const count = h('input', { id: 'edFreqCount', inputmode: 'numeric', maxlength: 3, 'aria-label': translate('goal.count') });
  const interval = h('input', { id: 'edFreqN', inputmode: 'numeric', maxlength: 3, 'aria-label': translate('rec.interval') });
  const unit = h('select', { id: 'edFreqUnit', 'aria-label': translate('rec.unit') },
    ...GOAL_UNITS.map((u) => h('option', { value: u }, translate(`unit.${u}`))));
  const carry = h('input', { id: 'edFreqCarry', type: 'checkbox' });
  count.value = String(goal?.count ?? 1);
  interval.value = String(goal?.interval ?? 1);
  unit.value = goal?.unit ?? 'week';
  carry.checked = goal?.carry_over ?? false;
  const read = (): Goal => {
    const next = { count: clampCount(count.value, 99), interval: clampCount(interval.value, 99), unit: unit.value,
      carry_over: carry.checked };
    count.value = String(next.count);
    interval.value = String(next.interval);
    return next;
  };
  const save = () => void ctx.run(() => ctx.store.set_field(item.id, 'frequency', JSON.stringify(read())));
  if (goal) {
    const changed = () => {
      const next = read();
      const now = live(ctx, item.id).frequency;
      if (!now || next.count !== now.count || next.interval !== now.interval || next.unit !== now.unit
        || next.carry_over !== now.carry_over) save();
    };
    for (const input of [count, interval]) onEnter(input, changed);
    for (const input of [count, interval, unit, carry]) input.addEventListener('change', changed);
  }
  const counter = item.goal ? h('span', { class: 'next', 'data-hint': 'goal' }, goalCounter(item.goal)) : null;
  return row('freq', translate('ed.freq'), count, h('span', {}, translate('goal.timesEvery')), interval, unit,
    h('label', { class: 'goal-carry' }, carry, translate('goal.carry')),
    goal ? h('button', { type: 'button', id: 'edFreqClear', onclick: () => void ctx.run(() =>
      ctx.store.set_field(item.id, 'frequency', 'null')) }, translate('goal.clear'))
      : h('button', { type: 'button', id: 'edFreqSet', onclick: save }, translate('goal.set')), counter);
}

const AVAIL_UNITS: [string, number][] = [['hour', 3_600_000], ['day', DAY_MS], ['week', 7 * DAY_MS]];
type AvailTab = 'date' | 'due' | 'event';
// The availability editor's tab, kept across redraws of the same item.
let availTab: { id: string; tab: AvailTab } | null = null;

function availField(ctx: Ctx, item: WhenItem): HTMLElement {
  const avail = item.when?.available ?? null;
  const beforeDue = avail?.type === 'reference' && avail.item === item.id && avail.output === 'due';
  const waits = new Set((item.waiting_for ?? []).map((w) => w.event));
  const tab: AvailTab = availTab?.id === item.id ? availTab.tab : beforeDue ? 'due' : waits.size ? 'event' : 'date';
  const store = (value: unknown) => ctx.run(() => ctx.store.set_field(item.id, 'available', JSON.stringify(value)));
  const tabs = h('span', { class: 'tabs', role: 'tablist' }, ...([['date', 'avail.date'], ['due', 'avail.beforeDue'],
    ['event', 'ev.section']] as const).map(([key, label]) => h('button', { type: 'button', role: 'tab',
    'data-tab': key, 'aria-selected': String(key === tab), onclick: () => {
      availTab = { id: item.id, tab: key };
      ctx.reload();
    } }, translate(label))));
  const body: (Node | null)[] = [];
  if (tab === 'date') {
    const date = h('input', { id: 'edAvailDate', type: 'date', 'aria-label': translate('avail.date') });
    if (avail?.type === 'fixed' && avail.start !== undefined) date.value = dayText(new Date(avail.start));
    date.addEventListener('change', () => {
      const day = readDay(date.value);
      const start = day ? startOfDay(day) : null;
      const avail = live(ctx, item.id).when?.available ?? null;
      if (start === null ? avail : start !== avail?.start || avail?.type !== 'fixed') {
        void store(start === null ? null : { type: 'fixed', start, end: start });
      }
    });
    body.push(date);
  } else if (tab === 'due') {
    const offset = beforeDue ? -(avail?.offset_ms ?? 0) : 0;
    const [unitName, unitMs] = AVAIL_UNITS.slice().reverse().find(([, ms]) => offset > 0 && offset % ms === 0)
      ?? AVAIL_UNITS[1];
    const count = h('input', { id: 'edAvailN', inputmode: 'numeric', maxlength: 3, 'aria-label': translate('avail.count') });
    count.value = offset > 0 ? String(offset / unitMs) : '';
    const unit = h('select', { id: 'edAvailUnit', 'aria-label': translate('rec.unit') },
      ...AVAIL_UNITS.map(([u]) => h('option', { value: u }, translate(`unit.${u}`))));
    unit.value = unitName;
    // A positive count stores a time that far before the due time; anything else clears.
    const save = () => {
      const n = /^\s*\d+\s*$/.test(count.value) ? Number(count.value) : 0;
      const ms = n * (AVAIL_UNITS.find(([u]) => u === unit.value)?.[1] ?? DAY_MS);
      const avail = live(ctx, item.id).when?.available ?? null;
      if (n > 0 && !(avail?.type === 'reference' && avail.item === item.id && avail.offset_ms === -ms)) {
        void store({ type: 'reference', item: item.id, output: 'due', offset_ms: -ms });
      } else if (n <= 0 && avail) void store(null);
    };
    onEnter(count, save);
    count.addEventListener('change', save);
    unit.addEventListener('change', save);
    body.push(count, unit, h('span', {}, translate('avail.beforeDueTail')));
  } else {
    const events = ctx.store.list_orvane_events() as { id: string; name: string }[];
    if (!events.length) body.push(h('span', { class: 'hint' }, translate('ev.none')));
    body.push(...events.map((ev) => {
      const on = waits.has(ev.id);
      return h('button', { type: 'button', class: 'toggle', 'data-event': ev.id, 'aria-pressed': String(on),
        onclick: () => void ctx.run(() => (live(ctx, item.id).waiting_for ?? []).some((w) => w.event === ev.id)
          ? ctx.store.stop_waiting_for_event(item.id, ev.id) : ctx.store.wait_for_event(item.id, ev.id, 0)) }, ev.name);
    }));
  }
  return row('avail', translate('ed.avail'), tabs, ...body,
    avail ? h('button', { type: 'button', id: 'edAvailNow', onclick: () => void store(null) }, translate('avail.now'))
      : null);
}

export function whenEditors(ctx: Ctx, item: WhenItem): (HTMLElement | null)[] {
  return [typeField(ctx, item), dueField(ctx, item), availField(ctx, item), recField(ctx, item), freqField(ctx, item)];
}
