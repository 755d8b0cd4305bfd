// The planning screen: the calendar grown over the window. The open items
// by the day they fall due over a week or a fortnight, the periods around
// today (this week, this month, the season) with what is planned for
// them, and the open items without a date. A row dragged onto a day or a
// period is dated to it.
import { formatDate, translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx } from '../screens/context';
import { addDays, byDay, dayKey, markText, startOfDay } from './calendar_data';
import { dragRow, openLink } from './calendar_rows';

const HOST_ID = 'planning';
// The planning's span and where it starts, as long as the page lives.
const state = { days: 7 as 7 | 14, offset: 0 };
let shown: Ctx | null = null;

// The season of each month, and each period's place among the period rows.
const SEASONS = ['winter', 'winter', 'pre_spring', 'pre_spring', 'spring', 'spring', 'summer', 'summer', 'fall', 'fall',
  'pre_winter', 'pre_winter'];
const PERIOD_INDEX: Record<string, number> = { week: 0, month: 1, pre_spring: 2, spring: 3, summer: 4, fall: 5,
  pre_winter: 6, winter: 7 };

interface PeriodRow { period: string; start: number; end: number;
  items: { id: string; short_id: string; title: string; period: string | null }[] }
interface Open { id: string; short_id: string; title: string; type: string }

export const planningOpen = () => shown !== null;

export function openPlanning(ctx: Ctx): void {
  shown = ctx;
  document.documentElement.classList.add('planning-full');
  drawPlanning();
}

// Closes the planning screen; false when it was not open.
export function closePlanning(): boolean {
  if (!shown) return false;
  shown = null;
  document.documentElement.classList.remove('planning-full');
  document.getElementById(HOST_ID)?.remove();
  return true;
}

let keys = false;
function watchKeys(): void {
  if (keys) return;
  keys = true;
  // Escape leaves the planning before anything under it closes; a dialog,
  // a popover, the picker, a field and a drag take their own Escape first.
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !shown || document.querySelector('dialog[open], #popover, #pkBack') ||
      document.body.classList.contains('row-dragging') ||
      (e.target as Element | null)?.closest?.('input, textarea, select, [contenteditable]')) return;
    e.stopPropagation();
    closePlanning();
  }, true);
}

// A row that can be dragged onto a day or a period; its title opens the
// item where the screens are, under the planning.
const rowOf = (ctx: Ctx, it: { id: string; short_id: string; title: string }): HTMLElement =>
  dragRow(ctx, h('li', { class: 'plan-row', 'data-id': it.id }, openLink(ctx, it, closePlanning)), it.id);

function periodRows(ctx: Ctx): PeriodRow[] {
  const season = SEASONS[new Date().getMonth()];
  const out: PeriodRow[] = [];
  for (const word of ['week', 'month', season]) {
    try {
      out.push(ctx.store.period_row(PERIOD_INDEX[word]) as PeriodRow);
    } catch {
      // a period the core cannot place around today is left out
    }
  }
  return out;
}

export function drawPlanning(): void {
  const ctx = shown;
  if (!ctx) return;
  watchKeys();
  const first = addDays(startOfDay(new Date()), state.offset - ((new Date().getDay() + 6) % 7));
  const last = addDays(first, state.days);
  const days = byDay(ctx, first.getTime(), last.getTime() - 1);
  const redraw = () => drawPlanning();
  const move = (n: number) => {
    state.offset += n;
    redraw();
  };
  const span = (n: 7 | 14, key: string) => h('button', { type: 'button', class: 'plan-span', 'data-span': String(n),
    'aria-pressed': String(state.days === n), onclick: () => {
      state.days = n;
      redraw();
    } }, translate(key));
  const head = h('div', { class: 'plan-head' },
    h('h2', { id: 'planTitle' }, translate('plan.title')),
    h('button', { type: 'button', id: 'planPrev', 'aria-label': translate('plan.prev'), onclick: () => move(-state.days) },
      '‹'),
    h('span', { id: 'planRange' }, `${formatDate(first, { day: 'numeric', month: 'short' })} – ${
      formatDate(addDays(last, -1), { day: 'numeric', month: 'short', year: 'numeric' })}`),
    h('button', { type: 'button', id: 'planNext', 'aria-label': translate('plan.next'), onclick: () => move(state.days) },
      '›'),
    h('button', { type: 'button', id: 'planToday', onclick: () => {
      state.offset = 0;
      redraw();
    } }, translate('cal.today')),
    span(7, 'plan.week'), span(14, 'plan.fortnight'),
    h('button', { type: 'button', id: 'planClose', class: 'plan-close', 'aria-label': translate('plan.close'),
      onclick: () => closePlanning() }, '✕'));

  const periods = h('div', { id: 'planPeriods', class: 'plan-periods', 'aria-label': translate('plan.periods') });
  for (const row of periodRows(ctx)) {
    const name = translate(`period.${row.period}`);
    const mine = row.items.filter((i) => i.period === row.period);
    periods.append(h('section', { class: 'plan-period', 'data-period': row.period,
      'data-drop': `period:${row.period}:${row.start}:${row.end}`, 'data-drop-name': name },
    h('h3', {}, name, ' ', h('span', { class: 'plan-count' }, translate('period.count', { count: row.items.length }))),
    h('ul', { class: 'plan-list' }, ...mine.map((i) => rowOf(ctx, i)))));
  }

  const grid = h('div', { id: 'planDays', class: `plan-days plan-${state.days}` });
  const today = dayKey(new Date());
  for (let i = 0; i < state.days; i++) {
    const d = addDays(first, i);
    const key = dayKey(d);
    const slot = days.get(key);
    const name = formatDate(d, { weekday: 'short', day: 'numeric', month: 'short' });
    const col = h('section', { class: 'plan-day', 'data-day': key, 'data-drop': `day:${key}`, 'data-drop-name': name },
      h('h3', {}, name),
      ...(slot?.marks ?? []).map((m) => h('p', { class: `cal-mark cal-${m.kind}` }, markText(m))),
      ...(slot?.events ?? []).map((e) => h('p', { class: 'cal-ev' }, e.title || translate('cal.untitled'))),
      h('ul', { class: 'plan-list' }, ...(slot?.items ?? []).sort((a, b) => a.at - b.at).map((it) => rowOf(ctx, it))));
    col.classList.toggle('today', key === today);
    grid.append(col);
  }

  let undated: Open[] = [];
  try {
    undated = (ctx.store.list_items({ state: 'open', no_due: true, limit: 200 }, 'due') as Open[])
      .filter((r) => r.type !== 'project' && r.type !== 'release');
  } catch {
    undated = [];
  }
  const loose = h('section', { id: 'planUndated', class: 'plan-undated' },
    h('h3', {}, translate('plan.undated')),
    undated.length ? h('ul', { class: 'plan-list' }, ...undated.map((r) => rowOf(ctx, r)))
      : h('p', { class: 'empty' }, translate('plan.nothingUndated')));

  let host = document.getElementById(HOST_ID);
  if (!host) {
    host = h('section', { id: HOST_ID, class: 'planning', role: 'region', 'aria-labelledby': 'planTitle' });
    document.body.append(host);
  }
  const top = document.getElementById('ghdr')?.getBoundingClientRect().bottom ?? 0;
  host.style.top = `${Math.round(top)}px`;
  host.replaceChildren(head, periods, h('div', { class: 'plan-body' }, grid, loose));
}
