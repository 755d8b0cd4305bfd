// The right pane's calendar: a month of days marked with what falls due and
// the calendars' events, and the agenda of the chosen day. A row dragged
// from a list onto a day is dated to it.
import { formatDate, formatTime, translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx } from '../screens/context';
import { DRAG_END_EVENT, DRAG_MOVE_EVENT } from '../screens/drag';
import { dueValue, type WhenItem } from '../screens/item_when';
import './calendar_texts';
import './calendar.css';

const DAY_MS = 86_400_000;

interface Resolution { state: string; start?: number; end?: number }
interface CalEvent { id: string; calendar: string; title: string; start: number; end: number; location?: string;
  all_day?: boolean }
interface Dated { id: string; short_id: string; title: string; at: number; clock: boolean }

const pad = (n: number) => String(n).padStart(2, '0');
export const dayKey = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const readKey = (key: string): Date | null => {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getDate() === Number(m[3]) ? d : null;
};
const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
// The grid starts on the Monday on or before the month's first day and
// shows six weeks, so a month never changes the pane's height.
const gridStart = (month: Date) => {
  const first = new Date(month.getFullYear(), month.getMonth(), 1);
  return new Date(first.getFullYear(), first.getMonth(), 1 - ((first.getDay() + 6) % 7));
};

// The month shown and the day chosen live as long as the page.
const view = { month: startOfDay(new Date()), day: dayKey(new Date()) };

// Where an item stands on the calendar: its due time once every reference
// is followed; a time of day shows as a clock.
function datedItems(ctx: Ctx, from: number, to: number): Dated[] {
  const rows = ctx.store.list_items({ state: 'open', due_start: from, due_end: to, limit: 2000 }, 'due') as WhenItem[];
  const out: Dated[] = [];
  for (const row of rows) {
    const due = row.when?.due;
    let at: number | undefined;
    let end: number | undefined;
    if (due?.type === 'fixed' && due.start !== undefined) {
      at = due.start;
      end = due.end ?? due.start;
    } else {
      const r = (JSON.parse(ctx.store.core.resolve_time(row.id)) as { due: Resolution }).due;
      if (r.state === 'known') {
        at = r.start;
        end = r.end;
      }
    }
    if (at === undefined) continue;
    const d = new Date(at);
    const clock = d.getHours() !== 0 || d.getMinutes() !== 0 || (end !== undefined && end !== at && end - at < DAY_MS - 1);
    out.push({ id: row.id, short_id: row.short_id, title: row.title, at: Math.max(at, from), clock });
  }
  return out;
}

function eventsOf(ctx: Ctx, from: number, to: number): CalEvent[] {
  try {
    return ctx.store.list_events(from, to) as CalEvent[];
  } catch {
    return [];
  }
}

// The days an event covers, from its start to the moment before its end.
function eventDays(e: CalEvent, from: number, to: number): string[] {
  const out: string[] = [];
  let d = startOfDay(new Date(Math.max(e.start, from)));
  const last = Math.min(Math.max(e.end - 1, e.start), to);
  while (d.getTime() <= last) {
    out.push(dayKey(d));
    d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1);
  }
  return out;
}

export function drawCalendar(ctx: Ctx, host: HTMLElement): void {
  watchDrags();
  const month = view.month;
  const start = gridStart(month);
  const end = new Date(start.getFullYear(), start.getMonth(), start.getDate() + 42);
  const from = start.getTime();
  const to = end.getTime() - 1;
  const items = datedItems(ctx, from, to);
  const events = eventsOf(ctx, from, to);
  const byDay = new Map<string, { items: Dated[]; events: CalEvent[] }>();
  const slot = (key: string) => {
    let s = byDay.get(key);
    if (!s) byDay.set(key, (s = { items: [], events: [] }));
    return s;
  };
  for (const it of items) slot(dayKey(new Date(it.at))).items.push(it);
  for (const e of events) for (const key of eventDays(e, from, to)) slot(key).events.push(e);

  const redraw = () => drawCalendar(ctx, host);
  const go = (months: number) => {
    view.month = new Date(month.getFullYear(), month.getMonth() + months, 1);
    redraw();
  };
  const today = dayKey(new Date());
  const head = h('div', { class: 'cal-head' },
    h('button', { type: 'button', id: 'calPrev', 'aria-label': translate('cal.prev'), onclick: () => go(-1) }, '‹'),
    h('h2', { id: 'calMonth' }, formatDate(month, { month: 'long', year: 'numeric' })),
    h('button', { type: 'button', id: 'calNext', 'aria-label': translate('cal.next'), onclick: () => go(1) }, '›'),
    h('button', { type: 'button', id: 'calToday', onclick: () => {
      view.month = startOfDay(new Date());
      view.day = today;
      redraw();
    } }, translate('cal.today')));
  const names = Array.from({ length: 7 }, (_, i) =>
    h('span', { class: 'cal-wd' }, formatDate(new Date(2024, 0, 1 + i), { weekday: 'narrow' })));
  const grid = h('div', { class: 'cal-grid', role: 'grid' }, ...names);
  for (let i = 0; i < 42; i++) {
    const d = new Date(start.getFullYear(), start.getMonth(), start.getDate() + i);
    const key = dayKey(d);
    const s = byDay.get(key);
    const count = (s?.items.length ?? 0) + (s?.events.length ?? 0);
    const cell = h('button', {
      type: 'button', class: 'cal-day', 'data-day': key, 'data-drop': `day:${key}`,
      'data-drop-name': formatDate(d, { weekday: 'short', day: 'numeric', month: 'short' }),
      'aria-label': formatDate(d, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }),
      'aria-pressed': String(key === view.day),
      onclick: () => {
        view.day = key;
        if (d.getMonth() !== month.getMonth()) view.month = new Date(d.getFullYear(), d.getMonth(), 1);
        redraw();
      },
    }, h('span', { class: 'cal-n' }, String(d.getDate())),
    count ? h('span', { class: 'cal-dot', title: translate('cal.count', { count }) }, String(count)) : null);
    cell.classList.toggle('other', d.getMonth() !== month.getMonth());
    cell.classList.toggle('today', key === today);
    cell.classList.toggle('sel', key === view.day);
    grid.append(cell);
  }
  host.replaceChildren(h('div', { id: 'calPane', class: 'cal' }, head, grid, agenda(ctx, view.day, byDay.get(view.day))));
}

function agenda(ctx: Ctx, key: string, s?: { items: Dated[]; events: CalEvent[] }): HTMLElement {
  const d = readKey(key) ?? new Date();
  const list = h('ul', { id: 'calAgenda', class: 'cal-agenda' });
  const events = [...(s?.events ?? [])].sort((a, b) => Number(!a.all_day) - Number(!b.all_day) || a.start - b.start);
  for (const e of events) {
    list.append(h('li', { class: 'cal-ev' },
      h('span', { class: 'cal-time' }, e.all_day ? translate('cal.allDay') : formatTime(e.start)),
      h('span', { class: 'cal-ttl' }, e.title || translate('cal.untitled')),
      e.location ? h('span', { class: 'cal-loc' }, e.location) : null));
  }
  for (const it of [...(s?.items ?? [])].sort((a, b) => a.at - b.at)) {
    list.append(h('li', { class: 'cal-it', 'data-id': it.id },
      h('span', { class: 'cal-time' }, it.clock ? formatTime(it.at) : ''),
      h('button', { type: 'button', class: 'cal-open', onclick: () => ctx.openItem(it.id) },
        h('span', { class: 'sid' }, it.short_id), ' ', it.title)));
  }
  return h('section', { class: 'cal-day-list' },
    h('h3', { id: 'calDayTitle' }, formatDate(d, { weekday: 'long', day: 'numeric', month: 'long' })),
    list.childElementCount ? list : h('p', { class: 'empty', id: 'calNothing' }, translate('cal.nothing')));
}

// The day under a dragged row shows that it takes the drop.
let over: Element | null = null;
const markOver = (el: Element | null) => {
  if (el === over) return;
  over?.classList.remove('drop-over');
  el?.classList.add('drop-over');
  over = el;
};
let watching = false;
function watchDrags(): void {
  if (watching) return;
  watching = true;
  window.addEventListener(DRAG_MOVE_EVENT, (e) => {
    const { x, y } = (e as CustomEvent<{ x: number; y: number }>).detail;
    markOver(document.elementsFromPoint(x, y).map((el) => el.closest('.cal-day')).find(Boolean) ?? null);
  });
  window.addEventListener(DRAG_END_EVENT, () => markOver(null));
}

// The same moment of the day on another day; a day alone stays a whole day.
const shifted = (due: { start?: number; end?: number }, day: Date) => {
  const start = due.start ?? 0;
  const delta = startOfDay(day).getTime() - startOfDay(new Date(start)).getTime();
  return { type: 'fixed', start: start + delta, end: (due.end ?? start) + delta };
};

// A row dropped on a day. The due date moves there; an item dated only by
// when it becomes available moves that; a frequency goal gets an instance
// planned that day. Series templates are not dated by a drop.
export async function dropOnDay(ctx: Ctx, id: string, key: string, name: string): Promise<void> {
  const day = readKey(key);
  const item = ctx.store.get_item(id) as WhenItem & { series?: unknown };
  if (!day || !item) return;
  if (item.recurrence) return;
  if (item.frequency) {
    const r = await ctx.run(() => ctx.store.plan_goal(item.id, JSON.stringify(dueValue(day, ''))));
    const made = typeof r.value === 'string' ? r.value : '';
    if (r.ok) showToast(translate('goal.planned', { day: name }), made ? () => ctx.run(() => ctx.store.delete_item(made)) : undefined);
    return;
  }
  const due = item.when?.due ?? null;
  const avail = item.when?.available ?? null;
  const field = !due && avail?.type === 'fixed' ? 'available' : 'due';
  const was = field === 'due' ? due : avail;
  const value = was?.type === 'fixed' && was.start !== undefined ? shifted(was, day) : dueValue(day, '');
  if (was?.type === 'fixed' && was.start === value.start && (was.end ?? was.start) === value.end) return;
  const r = await ctx.run(() => ctx.store.set_field(item.id, field, JSON.stringify(value)));
  if (!r.ok) return;
  showToast(translate(field === 'due' ? 'drag.dated' : 'drag.availableFrom', { day: name }),
    () => ctx.run(() => ctx.store.set_field(item.id, field, JSON.stringify(was))));
}
