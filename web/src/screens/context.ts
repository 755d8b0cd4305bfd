// What every screen draws from: the store, the screen state and the one
// write runner.
import type { OrvaneStore } from '../store';
import type { Layout } from './layout';

export interface Selection {
  type: 'list' | 'items' | 'agents' | 'agent' | 'triage' | 'view' | 'project' | 'releases';
  id: string;
}

export interface Row {
  id: string;
  short_id: string;
  title: string;
  type: string;
  status: string;
  list: string | null;
  deleted: boolean;
}

export interface Status {
  id: string;
  label: string;
  group: string;
}

export interface Ctx {
  store: OrvaneStore;
  where: string;
  state: {
    sel: Selection;
    item: string | null;
    showDone: boolean;
    // Home shows in place of the selected entry.
    home?: boolean;
    // Rows completed here stay in their place until the selection changes.
    stay: Set<string>;
    // The project opened from a summary, until the selection changes.
    project?: string | null;
    showNotYet?: boolean;
    // The open item was opened from a row of a list: a phone closes it with a cross.
    fromList?: boolean;
    // The code of an item link waiting for the data still loading.
    routeWait?: string | null;
    // The lists show the items the current context leaves out too.
    showOutside?: boolean;
    // The list whose editor is open, until the selection changes.
    ledit?: string | null;
  };
  run<T>(op: () => Promise<T> | T): Promise<{ ok: boolean; value?: T }>;
  reload(): void;
  select(sel: Selection): void;
  openItem(id: string | null, fromList?: boolean): void;
  // Back to the item this one was opened from, or closed.
  back(): void;
  statuses(type: string): Status[];
  layout(): Layout;
  // On a phone, the centre pane comes into view.
  showCentre?(): void;
}

export const closedStatus = (ctx: Ctx, type: string) => ctx.statuses(type).find((s) => s.group === 'closed');
export const firstStatus = (ctx: Ctx, type: string) => ctx.statuses(type)[0];
export const isClosed = (ctx: Ctx, row: Row) =>
  ctx.statuses(row.type).find((s) => s.id === row.status)?.group === 'closed';
