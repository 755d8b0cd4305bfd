// Completing and reopening from a check: a done item goes back to its
// type's first status; an open one is closed, with Undo to its old status.
// Open work (boxes, children, blockers) asks the close dialog first.
import { translate } from '../texts';
import { closeDialog, hasOpenWork, type OpenWork } from '../ui/close_dialog';
import { showToast } from '../ui/toast';
import { closedStatus, firstStatus, isClosed, type Ctx, type Row } from './context';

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
  let work: OpenWork | undefined;
  try {
    work = ctx.store.open_work(row.id) as OpenWork;
  } catch {
    work = undefined;
  }
  const choice = work && hasOpenWork(work) ? await closeDialog(work) : undefined;
  if (choice === null) return;
  ctx.state.stay.add(row.id);
  const r = await ctx.run(() => choice ? ctx.store.close_item(row.id, choice) : ctx.store.set_status(row.id, done));
  if (!r.ok) {
    ctx.state.stay.delete(row.id);
    return;
  }
  if (choice === 'complete_all') showToast(translate('close.completedAll'));
  else showToast(translate('toast.completed'), () => ctx.run(() => ctx.store.set_status(row.id, before)));
}
