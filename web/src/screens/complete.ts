// Completing and reopening from a check: a done item goes back to its
// type's first status; an open one is closed, with Undo to its old status.
// Open work (boxes, children, blockers) asks the close dialog first.
import { closeDialog, hasOpenWork, type OpenWork } from '../ui/close_dialog';
import { hideToast, showToast } from '../ui/toast';
import { formatDate, translate } from '../texts';
import { closedStatus, firstStatus, isClosed, type Ctx, type Row } from './context';
import { goalCounter, type GoalCount } from './item_when';

interface Series { recurrence: unknown; frequency: unknown; goal: GoalCount | null;
  next_occurrence: { start: number } | null }
const dayText = (t: number) => {
  const d = new Date(t);
  return formatDate(t, d.getHours() || d.getMinutes() ? { dateStyle: 'medium', timeStyle: 'short' } : { dateStyle: 'medium' });
};
const read = (ctx: Ctx, id: string) => ctx.store.get_item(id) as Row & Series;

let completions = 0;

export async function toggleDone(ctx: Ctx, row: Row, closeTo?: string): Promise<void> {
  if (row.type === 'milestone' || row.type === 'release') return;
  if (isClosed(ctx, row)) {
    const first = firstStatus(ctx, row.type);
    if (first) await ctx.run(() => ctx.store.set_status(row.id, first.id));
    return;
  }
  const done = closeTo ?? closedStatus(ctx, row.type)?.id;
  if (!done) return;
  const before = row.status;
  // A frequency goal counts one more done time; the item itself stays.
  if (read(ctx, row.id).frequency) {
    const r = await ctx.run(() => ctx.store.set_status(row.id, done));
    if (!r.ok) return;
    const goal = read(ctx, row.id).goal;
    showToast(goal ? goalCounter(goal) : translate('toast.completed'));
    return;
  }
  const recurring = !!read(ctx, row.id).recurrence;
  let work: OpenWork | undefined;
  try {
    work = ctx.store.open_work(row.id) as OpenWork;
  } catch {
    work = undefined;
  }
  const choice = work && hasOpenWork(work) ? await closeDialog(work) : undefined;
  if (choice === null) return;
  // The last toast's Undo is not this one's: dropped while this write is
  // stored, and this one's toast is not shown once a later completion began.
  hideToast();
  const mine = ++completions;
  ctx.state.stay.add(row.id);
  const r = await ctx.run(() => choice ? ctx.store.close_item(row.id, choice) : ctx.store.set_status(row.id, done));
  if (!r.ok) {
    ctx.state.stay.delete(row.id);
    return;
  }
  if (mine !== completions) return;
  const undo = () => ctx.run(() => ctx.store.set_status(row.id, before));
  if (recurring) {
    // The series moves on: the next date, or its end; Undo takes this completion back.
    const next = read(ctx, row.id).next_occurrence;
    showToast(next ? translate('common.next', { v: dayText(next.start) })
      : translate('toast.seriesDone'), undo);
  } else if (choice === 'complete_all') showToast(translate('close.completedAll'));
  else showToast(translate('toast.completed'), undo);
}
