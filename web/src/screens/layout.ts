// The widths of the page's panes for a window width and the side panes'
// states: phone, medium or wide, the list and the item sharing the room.
export const PHONE_BREAK = 960;
export const LISTS_W = 280;
export const CAL_W = 360;
export const LIST_MIN = 320;
export const LIST_AUTO_MAX = 480;
export const LIST_SHARE = 0.42;
export const ITEM_MIN = 440;
export const WIDE_BREAK = LISTS_W + CAL_W + LIST_MIN + ITEM_MIN;

export type PaneState = 'full' | 'hidden';
export interface Layout {
  mode: 'phone' | 'medium' | 'wide';
  left: number;
  right: number;
  room?: number;
  list?: number;
  item?: number;
}

export const paneState = (v: unknown): PaneState => (v === 'hidden' ? 'hidden' : 'full');
const clamp = (x: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, x));

export function computeLayout(width: number, menu: PaneState, right: PaneState, chosen: number | null): Layout {
  if (width < PHONE_BREAK) return { mode: 'phone', left: LISTS_W, right: CAL_W };
  const left = menu === 'full' ? LISTS_W : 0;
  const cal = right === 'full' ? CAL_W : 0;
  const room = width - left - cal;
  if (width < WIDE_BREAK) return { mode: 'medium', left, right: cal, room };
  const list = chosen === null
    ? clamp(Math.round(room * LIST_SHARE), LIST_MIN, LIST_AUTO_MAX)
    : clamp(Math.round(chosen), LIST_MIN, room - ITEM_MIN);
  return { mode: 'wide', left, right: cal, room, list, item: room - list };
}
