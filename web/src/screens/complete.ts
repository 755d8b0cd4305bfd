// Completing and reopening from a check: a done item goes back to its
// type's first status; an open one is closed, with Undo to its old status.
import { translate } from '../texts';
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
  ctx.state.stay.add(row.id);
  const r = await ctx.run(() => ctx.store.set_status(row.id, done));
  if (r.ok) showToast(translate('toast.completed'), () => ctx.run(() => ctx.store.set_status(row.id, before)));
}
