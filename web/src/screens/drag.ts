// Dragging a row: a mouse drag starts past 6 px with the primary button, a
// touch one after a 450 ms hold that moved no more than 8 px. A floating
// copy follows the pointer; near a scrolling pane's edge the pane scrolls
// on its own. Escape or a cancelled pointer ends it without a drop.
export const DRAG_MOUSE_PX = 6;
export const HOLD_MS = 450;
export const HOLD_SLOP_PX = 8;
export const EDGE_PX = 60;
// On a phone the strip goes a pane that way near the screen's edge.
export const PHONE_EDGE_PX = 10;
export const DRAG_EDGE_EVENT = 'orvane-drag-edge';
// The pointer's place during a drag, and the drag's end (with the place
// of the drop, or none when it was called off).
export const DRAG_MOVE_EVENT = 'orvane-drag-move';
export const DRAG_END_EVENT = 'orvane-drag-end';

export interface DragHooks {
  // When the drag starts (dim the refused targets).
  begin?(): void;
  // When it ends, dropped or not.
  end?(): void;
  // The drop at the pointer; the elements under it, topmost first.
  drop(x: number, y: number, under: Element[]): void;
  // Where a drop at the pointer would land, for the drop line (an element
  // whose top, or bottom with `after`, it marks), or null for nowhere.
  over?(x: number, y: number, under: Element[]): { at: Element; after?: boolean } | null;
}

// The line that shows where a dragged row would land: fixed over the page,
// so the rows under the pointer never move to make room for it.
let dropLine: HTMLElement | undefined;
export function showDropLine(mark: { at: Element; after?: boolean } | null): void {
  if (!mark) {
    dropLine?.remove();
    return;
  }
  dropLine ??= Object.assign(document.createElement('div'), { className: 'drop-line' });
  if (!dropLine.isConnected) document.body.append(dropLine);
  const box = mark.at.getBoundingClientRect();
  Object.assign(dropLine.style, { left: `${box.left}px`, width: `${box.width}px`,
    top: `${(mark.after ? box.bottom : box.top) - 1}px` });
}

// Presses on the row's controls never start a drag.
const CONTROLS = 'button, a, input, select, textarea, label, [contenteditable], [data-act]';

// The speed of an edge scroll: the distance into the 60 px band over 5.
export function edgeStep(pos: number, lo: number, hi: number): number {
  if (pos < lo + EDGE_PX) return -(lo + EDGE_PX - pos) / 5;
  if (pos > hi - EDGE_PX) return (pos - (hi - EDGE_PX)) / 5;
  return 0;
}

function scrollers(x: number, y: number): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (const el of document.elementsFromPoint(x, y)) {
    if (!(el instanceof HTMLElement) || out.includes(el)) continue;
    const s = getComputedStyle(el);
    const scrolls = (o: string, size: number, client: number) => (o === 'auto' || o === 'scroll') && size > client;
    if (scrolls(s.overflowX, el.scrollWidth, el.clientWidth) || scrolls(s.overflowY, el.scrollHeight, el.clientHeight)) {
      out.push(el);
    }
  }
  return out;
}

export function makeDraggable(el: HTMLElement, hooks: DragHooks): void {
  el.addEventListener('pointerdown', (down) => {
    if (down.button !== 0 || (down.target as HTMLElement).closest(CONTROLS)) return;
    const x0 = down.clientX;
    const y0 = down.clientY;
    const touch = down.pointerType === 'touch';
    let dragging = false;
    let ghost: HTMLElement | undefined;
    let hold: ReturnType<typeof setTimeout> | undefined;
    let frame = 0;
    let last = { x: x0, y: y0 };
    let atEdge = 0;
    const place = () => {
      if (!ghost) return;
      ghost.style.left = `${last.x + 4}px`;
      ghost.style.top = `${last.y + 4}px`;
    };
    const begin = () => {
      dragging = true;
      document.body.classList.add('row-dragging');
      navigator.vibrate?.(10);
      ghost = el.cloneNode(true) as HTMLElement;
      ghost.classList.add('ghost');
      ghost.removeAttribute('id');
      document.body.append(ghost);
      place();
      hooks.begin?.();
      const scroll = () => {
        for (const s of scrollers(last.x, last.y)) {
          const box = s.getBoundingClientRect();
          if (s.scrollWidth > s.clientWidth) s.scrollLeft += edgeStep(last.x, box.left, box.right);
          if (s.scrollHeight > s.clientHeight) s.scrollTop += edgeStep(last.y, box.top, box.bottom);
        }
        frame = requestAnimationFrame(scroll);
      };
      frame = requestAnimationFrame(scroll);
    };
    const move = (e: PointerEvent) => {
      last = { x: e.clientX, y: e.clientY };
      if (!dragging) {
        const dist = Math.hypot(e.clientX - x0, e.clientY - y0);
        if (touch) {
          if (dist > HOLD_SLOP_PX) end();
        } else if (dist > DRAG_MOUSE_PX) {
          begin();
        }
        return;
      }
      e.preventDefault();
      place();
      const side = document.documentElement.dataset.mode !== 'phone' ? 0
        : e.clientX <= PHONE_EDGE_PX ? -1 : e.clientX >= window.innerWidth - PHONE_EDGE_PX ? 1 : 0;
      if (side && side !== atEdge) window.dispatchEvent(new CustomEvent(DRAG_EDGE_EVENT, { detail: side }));
      atEdge = side;
      window.dispatchEvent(new CustomEvent(DRAG_MOVE_EVENT, { detail: { x: e.clientX, y: e.clientY } }));
      if (hooks.over) showDropLine(hooks.over(e.clientX, e.clientY, document.elementsFromPoint(e.clientX, e.clientY)));
    };
    const end = (e?: PointerEvent) => {
      clearTimeout(hold);
      cancelAnimationFrame(frame);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
      window.removeEventListener('keydown', escape, true);
      window.removeEventListener('touchmove', still);
      window.removeEventListener('contextmenu', still, true);
      ghost?.remove();
      showDropLine(null);
      document.body.classList.remove('row-dragging');
      if (!dragging) return;
      hooks.end?.();
      window.dispatchEvent(new CustomEvent(DRAG_END_EVENT, { detail: e ? { x: e.clientX, y: e.clientY } : null }));
      if (!e) return;
      // The click that ends a drag opens nothing.
      const swallow = (c: Event) => c.stopPropagation();
      window.addEventListener('click', swallow, { capture: true, once: true });
      setTimeout(() => window.removeEventListener('click', swallow, { capture: true }), 0);
      hooks.drop(e.clientX, e.clientY, document.elementsFromPoint(e.clientX, e.clientY));
    };
    const up = (e: PointerEvent) => end(e);
    const cancel = () => end();
    const escape = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !dragging) return;
      e.stopPropagation();
      end();
    };
    // Once the hold has made it a drag, the finger no longer scrolls the
    // page, and the long press opens no menu of the browser's.
    const still = (e: Event) => dragging && e.cancelable && e.preventDefault();
    if (touch) hold = setTimeout(begin, HOLD_MS);
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    window.addEventListener('keydown', escape, true);
    window.addEventListener('touchmove', still, { passive: false });
    window.addEventListener('contextmenu', still, true);
  });
}
