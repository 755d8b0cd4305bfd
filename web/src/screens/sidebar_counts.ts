// The sidebar's overdue counts: after each draw, one entry per turn of the
// event loop, thrown away once a newer draw has started. The last counts
// show at once on a redraw.
import type { Json } from '../storage/backend';
import type { Ctx } from './context';

export interface CountedEntry { key: string; filter: Record<string, unknown> }

const last = new Map<string, number>();
let generation = 0;

function show(host: HTMLElement, key: string, n: number): void {
  const el = host.querySelector<HTMLElement>(`[data-count="${CSS.escape(key)}"]`);
  if (!el) return;
  el.textContent = String(n);
  el.hidden = n === 0;
}

export function overdueCount(ctx: Ctx, filter: Record<string, unknown>): number {
  const f: Record<string, unknown> = { ...filter, state: 'open', due_window: 'overdue', in_context: true };
  delete f.layout;
  delete f.limit;
  return (ctx.store.list_items(f as Json, 'due') as { deleted?: boolean }[]).filter((r) => !r.deleted).length;
}

export function entryCounts(ctx: Ctx, host: HTMLElement, entries: CountedEntry[]): void {
  const mine = ++generation;
  for (const e of entries) show(host, e.key, last.get(e.key) ?? 0);
  let i = 0;
  const step = () => {
    if (mine !== generation || i >= entries.length) return;
    const e = entries[i++];
    try {
      const n = overdueCount(ctx, e.filter);
      last.set(e.key, n);
      show(host, e.key, n);
    } catch {
      // A filter the core no longer reads counts nothing.
    }
    setTimeout(step, 0);
  };
  setTimeout(step, 0);
}
