// The right pane's calendar: a month of days marked with what falls due,
// the calendars' events and Orvane's own (holidays, expected dates, the
// weather's), the agenda of the chosen day or that day by the hour, the
// way into the planning screen, the calendars read, and the life balance.
// A row dragged onto a day or an hour is dated to it.
import { formatDate, formatTime, translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx } from '../screens/context';
import { DRAG_END_EVENT, DRAG_MOVE_EVENT } from '../screens/drag';
import { CALENDAR_TARGETS } from './calendar_drop';
import { byDay as readDays, dayKey, type DaySlot, markText, readKey, startOfDay } from './calendar_data';
import { drawDay } from './day_view';
import { drawBalance } from './balance';
import { drawCalendarList } from './calendar_list';
import { dragRow, openLink } from './calendar_rows';
import { drawPlanning, openPlanning, planningOpen } from './planning';
import './calendar_texts';
import './calendar.css';

// The month shown, the day chosen and whether that day shows by the hour
// live as long as the page.
const view = { month: startOfDay(new Date()), day: dayKey(new Date()), hours: false };

// The grid starts on the Monday on or before the month's first day and
// shows six weeks, so a month never changes the pane's height.
const gridStart = (month: Date) => {
  const first = new Date(month.getFullYear(), month.getMonth(), 1);
  return new Date(first.getFullYear(), first.getMonth(), 1 - ((first.getDay() + 6) % 7));
};

export function drawCalendar(ctx: Ctx, host: HTMLElement): void {
  watchDrags();
  if (planningOpen()) drawPlanning();
  const redraw = () => drawCalendar(ctx, host);
  const planBtn = h('button', { type: 'button', id: 'calPlan', class: 'cal-plan', onclick: () => openPlanning(ctx) },
    translate('plan.open'));
  if (view.hours) {
    const day = readKey(view.day) ?? startOfDay(new Date());
    host.replaceChildren(h('div', { id: 'calView', class: 'cal' }, drawDay(ctx, day, {
      go: (d) => {
        view.day = dayKey(d);
        view.month = new Date(d.getFullYear(), d.getMonth(), 1);
        redraw();
      },
      back: () => {
        view.hours = false;
        redraw();
      },
    }), planBtn));
    return;
  }
  const month = view.month;
  const start = gridStart(month);
  const end = new Date(start.getFullYear(), start.getMonth(), start.getDate() + 42);
  const days = readDays(ctx, start.getTime(), end.getTime() - 1);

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
    const s = days.get(key);
    const count = (s?.items.length ?? 0) + (s?.events.length ?? 0);
    const holiday = s?.marks.find((m) => m.kind === 'holiday');
    const frost = s?.marks.some((m) => m.kind === 'weather');
    const cell = h('button', {
      type: 'button', class: 'cal-day', 'data-day': key, 'data-drop': `day:${key}`,
      'data-drop-name': formatDate(d, { weekday: 'short', day: 'numeric', month: 'short' }),
      'aria-label': formatDate(d, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }) +
        (holiday ? ` · ${holiday.name}` : ''),
      'aria-pressed': String(key === view.day),
      title: s?.marks.map(markText).join('\n') || undefined,
      onclick: () => {
        view.day = key;
        if (d.getMonth() !== month.getMonth()) view.month = new Date(d.getFullYear(), d.getMonth(), 1);
        redraw();
      },
      ondblclick: () => {
        view.day = key;
        view.hours = true;
        redraw();
      },
    }, h('span', { class: 'cal-n' }, String(d.getDate())),
    frost ? h('span', { class: 'cal-wx', 'aria-hidden': 'true' }, '❄') : null,
    count ? h('span', { class: 'cal-dot', title: translate('cal.count', { count }) }, String(count)) : null);
    cell.classList.toggle('other', d.getMonth() !== month.getMonth());
    cell.classList.toggle('today', key === today);
    cell.classList.toggle('sel', key === view.day);
    cell.classList.toggle('holiday', !!holiday);
    grid.append(cell);
  }
  const openHours = () => {
    view.hours = true;
    redraw();
  };
  host.replaceChildren(h('div', { id: 'calView', class: 'cal' }, head, grid,
    agenda(ctx, view.day, days.get(view.day), openHours), planBtn, drawCalendarList(ctx), drawBalance(ctx)));
}

// The chosen day: Orvane's marks and the calendars' events first (all-day
// ones as such), then the items by their time of day.
function agenda(ctx: Ctx, key: string, s: DaySlot | undefined, openHours: () => void): HTMLElement {
  const d = readKey(key) ?? new Date();
  const list = h('ul', { id: 'calAgenda', class: 'cal-agenda' });
  for (const m of s?.marks ?? []) {
    list.append(h('li', { class: `cal-mark cal-${m.kind}`, 'data-mark': m.id },
      h('span', { class: 'cal-time' }, translate(m.kind === 'holiday' ? 'holiday.label' : 'cal.allDay')),
      h('span', { class: 'cal-ttl' }, markText(m))));
  }
  const events = [...(s?.events ?? [])].sort((a, b) => Number(!a.all_day) - Number(!b.all_day) || a.start - b.start);
  for (const e of events) {
    list.append(h('li', { class: 'cal-ev' },
      h('span', { class: 'cal-time' }, e.all_day ? translate('cal.allDay') : formatTime(e.start)),
      h('span', { class: 'cal-ttl' }, e.title || translate('cal.untitled')),
      e.location ? h('span', { class: 'cal-loc' }, e.location) : null));
  }
  for (const it of [...(s?.items ?? [])].sort((a, b) => a.at - b.at)) {
    list.append(dragRow(ctx, h('li', { class: 'cal-it', 'data-id': it.id },
      h('span', { class: 'cal-time' }, it.clock ? formatTime(it.at) : ''), openLink(ctx, it)), it.id));
  }
  return h('section', { class: 'cal-day-list' },
    h('div', { class: 'cal-day-head' },
      h('h3', { id: 'calDayTitle' }, formatDate(d, { weekday: 'long', day: 'numeric', month: 'long' })),
      h('button', { type: 'button', id: 'calHours', onclick: openHours }, translate('cal.hours'))),
    list.childElementCount ? list : h('p', { class: 'empty', id: 'calNothing' }, translate('cal.nothing')));
}

// The day, hour or period under a dragged row shows that it takes the drop.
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
    markOver(document.elementsFromPoint(x, y).map((el) => el.closest(CALENDAR_TARGETS)).find(Boolean) ?? null);
  });
  window.addEventListener(DRAG_END_EVENT, () => markOver(null));
}

