// Rows dropped on the calendar: on a day, on an hour of a day, or on a
// period of the planning screen. The due date moves there; an item dated
// only by when it becomes available moves that; a frequency goal gets an
// instance planned instead. Series templates are not dated by a drop.
import { translate } from '../texts';
import { showToast } from '../ui/toast';
import type { Ctx } from '../screens/context';
import { dueValue, type WhenItem } from '../screens/item_when';
import { readKey, startOfDay } from './calendar_data';

type Span = { type: string; start?: number; end?: number; period?: string } | null;
type Dropped = WhenItem & { type?: string; estimated_minutes?: number | null };
// The types the core gives no estimate.
const NO_ESTIMATE = new Set(['project', 'milestone', 'release', 'feature', 'release_step']);

// The same moment of the day on another day; a day alone stays a whole day.
const shifted = (due: { start?: number; end?: number }, day: Date) => {
  const start = due.start ?? 0;
  const delta = startOfDay(day).getTime() - startOfDay(new Date(start)).getTime();
  return { type: 'fixed', start: start + delta, end: (due.end ?? start) + delta };
};

const same = (a: Span, b: Span) => a?.type === 'fixed' && b?.type === 'fixed' && a.start === b.start &&
  (a.end ?? a.start) === (b.end ?? b.start) && (a.period ?? null) === (b.period ?? null);

// The item's date a drop changes: its due date, or its availability when
// only that dates it.
function fieldOf(item: Dropped): 'due' | 'available' {
  const due = item.when?.due ?? null;
  const avail = item.when?.available ?? null;
  return !due && avail?.type === 'fixed' ? 'available' : 'due';
}

// A goal is planned that day; false when the item takes no date from a drop.
async function planned(ctx: Ctx, item: Dropped, day: Date, clock: string, name: string): Promise<boolean> {
  if (item.frequency) {
    const r = await ctx.run(() => ctx.store.plan_goal(item.id, JSON.stringify(dueValue(day, clock))));
    const made = typeof r.value === 'string' ? r.value : '';
    if (r.ok) showToast(translate('goal.planned', { day: name }), made ? () => ctx.run(() => ctx.store.delete_item(made)) : undefined);
    return true;
  }
  return false;
}

// Sets the field, and, when given, more fields with it; Undo puts back what was.
// The core takes each write at once and the writes are awaited together, so
// one flush stores them all: no reader sees the date moved without the rest.
async function setDated(ctx: Ctx, item: Dropped, field: string, value: Span, toast: string,
                        extra: Record<string, unknown> = {}): Promise<void> {
  const was = (field === 'due' ? item.when?.due : item.when?.available) ?? null;
  const before: Record<string, unknown> = {};
  for (const k of Object.keys(extra)) before[k] = (item as unknown as Record<string, unknown>)[k] ?? null;
  const write = (k: string, v: unknown) => ctx.store.set_field(item.id, k, JSON.stringify(v));
  const r = await ctx.run(() => {
    const writes = [write(field, value)];
    try {
      for (const [k, v] of Object.entries(extra)) writes.push(write(k, v));
    } catch (e) {
      // All or nothing: a refused further field puts back what was written.
      for (const [k, v] of Object.entries(before)) writes.push(write(k, v));
      writes.push(write(field, was));
      return Promise.all(writes).then(() => { throw e; });
    }
    return Promise.all(writes);
  });
  if (!r.ok) return;
  showToast(toast, () => ctx.run(() =>
    Promise.all([write(field, was), ...Object.entries(before).map(([k, v]) => write(k, v))])));
}

const itemOf = (ctx: Ctx, id: string) => ctx.store.get_item(id) as Dropped | null;

export async function dropOnDay(ctx: Ctx, id: string, key: string, name: string): Promise<void> {
  const day = readKey(key);
  const item = itemOf(ctx, id);
  if (!day || !item || item.recurrence) return;
  if (await planned(ctx, item, day, '', name)) return;
  const field = fieldOf(item);
  const was: Span = (field === 'due' ? item.when?.due : item.when?.available) ?? null;
  const value = was?.type === 'fixed' && was.start !== undefined && !was.period ? shifted(was, day) : dueValue(day, '');
  if (same(was, value)) return;
  await setDated(ctx, item, field, value, translate(field === 'due' ? 'drag.dated' : 'drag.availableFrom', { day: name }));
}

// "yyyy-mm-ddThh": that hour of that day. An item that becomes available
// then takes an hour's estimate when it has none, so it fills the hour.
export async function dropOnHour(ctx: Ctx, id: string, key: string, name: string): Promise<void> {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2})$/.exec(key);
  const day = m ? readKey(m[1]) : null;
  const item = itemOf(ctx, id);
  if (!m || !day || Number(m[2]) > 23 || !item || item.recurrence) return;
  const clock = `${m[2]}:00`;
  if (await planned(ctx, item, day, clock, name)) return;
  const field = fieldOf(item);
  const was = (field === 'due' ? item.when?.due : item.when?.available) ?? null;
  const value = dueValue(day, clock);
  if (same(was, value)) return;
  const extra = field === 'available' && !item.estimated_minutes && !NO_ESTIMATE.has(item.type ?? '')
    ? { estimated_minutes: 60 } : {};
  await setDated(ctx, item, field, value, translate(field === 'due' ? 'drag.dated' : 'drag.availableFrom', { day: name }),
    extra);
}

// "<word>:<start>:<end>": a period of the planning screen with its bounds.
export async function dropOnPeriod(ctx: Ctx, id: string, key: string, name: string): Promise<void> {
  const m = /^([a-z_]+):(-?\d+):(-?\d+)$/.exec(key);
  const item = itemOf(ctx, id);
  if (!m || !item || item.recurrence) return;
  const value = { type: 'fixed', start: Number(m[2]), end: Number(m[3]), period: m[1] };
  if (await planned(ctx, item, new Date(value.start), '', name)) return;
  const field = fieldOf(item);
  const was = (field === 'due' ? item.when?.due : item.when?.available) ?? null;
  if (same(was, value)) return;
  await setDated(ctx, item, field, value, translate(field === 'due' ? 'plan.dated' : 'drag.availableFrom',
    { period: name, day: name }));
}

// The calendar's targets on the page.
export const CALENDAR_TARGETS = '[data-drop^="day:"], [data-drop^="hour:"], [data-drop^="period:"]';

// A calendar target of the page: "day:", "hour:" or "period:" and its key.
export function dropOnCalendar(ctx: Ctx, id: string, target: string, name: string): boolean {
  const [kind, key = ''] = target.split(/:(.*)/s);
  if (kind === 'day') void dropOnDay(ctx, id, key, name);
  else if (kind === 'hour') void dropOnHour(ctx, id, key, name);
  else if (kind === 'period') void dropOnPeriod(ctx, id, key, name);
  else return false;
  return true;
}
