// Manual order: keys for the rows above a new place that have none (each
// after the one before), then the item between its new neighbours in the
// order place. A neighbour below without a key counts as none.
import type { Ctx } from './context';

export type KeyOf = (id: string) => string | undefined;

export const storedKey = (ctx: Ctx, place: string): KeyOf => (id) =>
  (ctx.store.get_item(id) as { order?: Record<string, string> }).order?.[place];

export async function placeAmong(ctx: Ctx, place: string, id: string, above: string[], below: string | undefined,
  keyOf: KeyOf): Promise<void> {
  let prev: string | undefined;
  for (const r of above) {
    if (keyOf(r) === undefined) await ctx.store.reorder(r, place, prev ?? '', '');
    prev = r;
  }
  await ctx.store.reorder(id, place, prev ?? '', below !== undefined && keyOf(below) !== undefined ? below : '');
}
