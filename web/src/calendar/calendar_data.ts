// What the calendar draws, read from the core for a span of days: the
// items falling due, the calendars' events, and Orvane's own events
// (holidays, events with an expected date, the weather's first frost).
import { hasText, translate } from '../texts';
import type { Ctx } from '../screens/context';
import type { WhenItem } from '../screens/item_when';

export const DAY_MS = 86_400_000;

interface Resolution { state: string; start?: number; end?: number }
export interface CalEvent { id: string; calendar: string; title: string; start: number; end: number; location?: string;
  all_day?: boolean }
export interface Dated { id: string; short_id: string; title: string; at: number; clock: boolean }
// An event of Orvane's own with a date: a holiday, an event whose date is
// expected (with how sure), or one the weather decides.
export interface Mark { kind: 'holiday' | 'event' | 'weather'; id: string; name: string; start: number; end: number;
  confidence: number | null }
export interface DaySlot { items: Dated[]; events: CalEvent[]; marks: Mark[] }

const pad = (n: number) => String(n).padStart(2, '0');
export const dayKey = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
export const readKey = (key: string): Date | null => {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getDate() === Number(m[3]) ? d : null;
};
export const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
export const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

// Where an item stands on the calendar: its due time once every reference
// is followed; a time of day shows as a clock.
export function datedItems(ctx: Ctx, from: number, to: number): Dated[] {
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

export function eventsOf(ctx: Ctx, from: number, to: number): CalEvent[] {
  try {
    return ctx.store.list_events(from, to) as CalEvent[];
  } catch {
    return [];
  }
}

interface OrvaneEvent { id: string; name: string; source: unknown; estimate: { start: number; end: number;
  confidence: number | null } | null }

// A holiday's own name in the person's language, else the core's.
export function holidayName(id: string, fallback: string): string {
  const key = /^holiday-(.+)-[+-]?\d+$/.exec(id)?.[1];
  return key && hasText(`holiday.${key}`) ? translate(`holiday.${key}`) : fallback;
}

// An event that follows a task of the weather functions is the weather's.
function followsWeather(ctx: Ctx, source: unknown): boolean {
  const task = source && typeof source === 'object' ? (source as { task?: unknown }).task : undefined;
  if (typeof task !== 'string') return false;
  try {
    const fn = (ctx.store.get_item(task) as { script?: { function?: string } | null }).script?.function ?? '';
    return fn.startsWith('weatherkit.');
  } catch {
    return false;
  }
}

// Orvane's events with a date that meets the span.
export function marksOf(ctx: Ctx, from: number, to: number): Mark[] {
  let events: OrvaneEvent[];
  try {
    events = ctx.store.list_orvane_events() as OrvaneEvent[];
  } catch {
    return [];
  }
  const out: Mark[] = [];
  for (const e of events) {
    const est = e.estimate;
    if (!est || est.end < from || est.start > to) continue;
    const holiday = e.id.startsWith('holiday-');
    out.push({ kind: holiday ? 'holiday' : followsWeather(ctx, e.source) ? 'weather' : 'event', id: e.id,
      name: holiday ? holidayName(e.id, e.name) : e.name, start: est.start, end: est.end,
      confidence: holiday ? null : est.confidence });
  }
  return out;
}

// The days a span covers, from its start to the moment before its end,
// within the span asked.
export function spanDays(s: { start: number; end: number }, from: number, to: number): string[] {
  const out: string[] = [];
  let d = startOfDay(new Date(Math.max(s.start, from)));
  const last = Math.min(Math.max(s.end - 1, s.start), to);
  while (d.getTime() <= last) {
    out.push(dayKey(d));
    d = addDays(d, 1);
  }
  return out;
}

// Everything of the span, by day.
export function byDay(ctx: Ctx, from: number, to: number): Map<string, DaySlot> {
  const days = new Map<string, DaySlot>();
  const slot = (key: string) => {
    let s = days.get(key);
    if (!s) days.set(key, (s = { items: [], events: [], marks: [] }));
    return s;
  };
  for (const it of datedItems(ctx, from, to)) slot(dayKey(new Date(it.at))).items.push(it);
  for (const e of eventsOf(ctx, from, to)) for (const key of spanDays(e, from, to)) slot(key).events.push(e);
  // A mark's end is its last millisecond, not the moment after.
  for (const m of marksOf(ctx, from, to)) {
    for (const key of spanDays({ start: m.start, end: m.end + 1 }, from, to)) slot(key).marks.push(m);
  }
  return days;
}

// How a mark reads: a holiday by its name, an expected event with how sure
// the date is, the weather's with its sign.
export function markText(m: Mark): string {
  const sure = m.confidence !== null && m.confidence < 1
    ? ` · ${translate('ev.likely', { pct: Math.round(m.confidence * 100) })}` : '';
  if (m.kind === 'holiday') return m.name;
  if (m.kind === 'weather') return `${translate('weather.label')}: ${m.name}${sure}`;
  return `${translate('ev.expected', { name: m.name })}${sure}`;
}
