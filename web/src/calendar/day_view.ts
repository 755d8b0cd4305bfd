// One day by the hour: what lasts the whole day in a band above (holidays,
// Orvane's dated events, all-day events and items due that day without a
// time), then the 24 hours with the timed events and items at theirs.
// Each hour takes a dragged row, and the rows drag elsewhere.
import { formatDate, formatTime, translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx } from '../screens/context';
import { addDays, byDay, type CalEvent, dayKey, markText } from './calendar_data';
import { dragRow, openLink } from './calendar_rows';

// The hour the day opens on, so the working hours show first.
const FIRST_SHOWN = 7;

export function drawDay(ctx: Ctx, day: Date, nav: { go(day: Date): void; back(): void }): HTMLElement {
  const from = day.getTime();
  const to = addDays(day, 1).getTime() - 1;
  const key = dayKey(day);
  const slot = byDay(ctx, from, to).get(key) ?? { items: [], events: [], marks: [] };
  const dayName = formatDate(day, { weekday: 'short', day: 'numeric', month: 'short' });

  const band = h('ul', { id: 'calAllDay', class: 'cal-band', 'aria-label': translate('cal.allDay') });
  for (const m of slot.marks) {
    band.append(h('li', { class: `cal-mark cal-${m.kind}`, 'data-mark': m.id }, markText(m)));
  }
  const timedEvents: CalEvent[] = [];
  for (const e of slot.events) {
    // An event of several days lies in the band on the days it fills.
    if (e.all_day || e.start < from || e.end > to + 1) {
      band.append(h('li', { class: 'cal-ev' }, e.title || translate('cal.untitled')));
    } else {
      timedEvents.push(e);
    }
  }
  for (const it of slot.items.filter((i) => !i.clock)) {
    band.append(dragRow(ctx, h('li', { class: 'cal-it', 'data-id': it.id }, openLink(ctx, it)), it.id));
  }

  const hours = h('ol', { id: 'calHoursList', class: 'cal-hours' });
  for (let hour = 0; hour < 24; hour++) {
    const at = new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour);
    const next = new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour + 1).getTime();
    const inHour = (t: number) => t >= at.getTime() && t < next;
    const li = h('li', { class: 'cal-hour', 'data-hour': String(hour),
      'data-drop': `hour:${key}T${String(hour).padStart(2, '0')}`,
      'data-drop-name': `${dayName} ${formatTime(at)}` },
    h('span', { class: 'cal-time' }, formatTime(at)));
    const body = h('div', { class: 'cal-hour-body' });
    for (const e of timedEvents.filter((ev) => inHour(ev.start))) {
      body.append(h('div', { class: 'cal-ev' },
        h('span', { class: 'cal-ttl' }, e.title || translate('cal.untitled')),
        h('span', { class: 'cal-loc' }, translate('cal.until', { time: formatTime(e.end) }))));
    }
    for (const it of slot.items.filter((i) => i.clock && inHour(i.at))) {
      body.append(dragRow(ctx, h('div', { class: 'cal-it', 'data-id': it.id },
        h('span', { class: 'cal-time' }, formatTime(it.at)), openLink(ctx, it)), it.id));
    }
    li.append(body);
    hours.append(li);
  }
  const scroller = h('div', { class: 'cal-hours-scroll' }, hours);
  requestAnimationFrame(() => {
    const first = hours.children[FIRST_SHOWN] as HTMLElement | undefined;
    if (first) scroller.scrollTop = first.offsetTop - hours.offsetTop;
  });

  return h('section', { id: 'calDay', class: 'cal-dayview', 'data-day': key },
    h('div', { class: 'cal-head' },
      h('button', { type: 'button', id: 'calDayPrev', 'aria-label': translate('cal.prevDay'),
        onclick: () => nav.go(addDays(day, -1)) }, '‹'),
      h('h2', { id: 'calDayTitle' }, formatDate(day, { weekday: 'long', day: 'numeric', month: 'long' })),
      h('button', { type: 'button', id: 'calDayNext', 'aria-label': translate('cal.nextDay'),
        onclick: () => nav.go(addDays(day, 1)) }, '›'),
      h('button', { type: 'button', id: 'calBackMonth', onclick: nav.back }, translate('cal.month'))),
    h('div', { class: 'cal-band-box', 'data-drop': `day:${key}`, 'data-drop-name': dayName },
      h('span', { class: 'cal-band-label' }, translate('cal.allDay')),
      band.childElementCount ? band : h('p', { class: 'empty', id: 'calBandEmpty' }, translate('cal.nothingAllDay'))),
    scroller);
}
