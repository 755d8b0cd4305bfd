// The phone's strip: the lists, the centre and the calendar side by side,
// scrolled a pane at a time. A scroll settles 90 ms after it stops; the
// toggles go to their pane or back to the centre.
import './phone_strip.css';
import { panels } from '../main_steps';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import { LISTS_W, CAL_W } from './layout';

export const SETTLE_MS = 90;
export const HINT_MS = 700;

// The pane a scroll settles on: the lists when more than half of them
// shows, the calendar when more than half of it shows, else the centre.
export function settledPane(scrollLeft: number, maxScroll: number, lists = LISTS_W, cal = CAL_W): 0 | 1 | 2 {
  const listsShown = Math.max(0, lists - scrollLeft);
  const calShown = Math.max(0, cal - (maxScroll - scrollLeft));
  if (listsShown > lists / 2) return 0;
  if (calShown > cal / 2) return 2;
  return 1;
}

export interface PhoneStrip {
  // Where the strip shows now.
  pane(): 0 | 1 | 2;
  show(pane: 0 | 1 | 2): void;
  // A toggle's press: its pane, or the centre when already there.
  toggle(pane: 0 | 2): void;
  // Once the layout is applied: the strip back in place for the mode.
  laidOut(phone: boolean): void;
}

export function phoneStrip(strip: HTMLElement, centre: HTMLElement, toggles: { left: HTMLElement; right: HTMLElement },
  closeItem: () => boolean): PhoneStrip {
  let phone = false;
  let current: 0 | 1 | 2 = 1;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const root = document.documentElement;
  // Over the centre while a side pane shows: a tap on it brings the centre back.
  const layer = h('div', { id: 'catch', 'aria-hidden': 'true' });
  centre.append(layer);
  const leftOf = (p: 0 | 1 | 2) => (p === 0 ? 0 : p === 1 ? centre.offsetLeft : strip.scrollWidth - strip.clientWidth);
  const mark = () => {
    root.classList.toggle('side-open', phone && current !== 1);
    if (!phone) return;
    toggles.left.setAttribute('aria-pressed', String(current === 0));
    toggles.right.setAttribute('aria-pressed', String(current === 2));
  };
  const show = (p: 0 | 1 | 2) => {
    current = p;
    strip.scrollTo({ left: leftOf(p) });
    mark();
  };
  strip.addEventListener('scroll', () => {
    if (!phone) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      const p = settledPane(strip.scrollLeft, strip.scrollWidth - strip.clientWidth);
      // Within a pixel is in place: a fractional scroll never loops.
      if (p !== current || Math.abs(strip.scrollLeft - leftOf(p)) > 1) show(p);
    }, SETTLE_MS);
  });
  layer.addEventListener('click', (e) => {
    e.preventDefault();
    show(1);
  });
  return {
    pane: () => current,
    show,
    toggle(p) {
      // An open item closes first; on the right it then shows the calendar.
      const closed = closeItem();
      show(current === p && !closed ? 1 : p);
    },
    laidOut(isPhone) {
      const was = phone;
      phone = isPhone;
      if (phone) {
        strip.scrollTo({ left: leftOf(current) });
        if (!was && panels.get('hinted') !== true) {
          panels.set('hinted', true);
          setTimeout(() => showToast(translate('hint.swipe')), HINT_MS);
        }
      }
      mark();
    },
  };
}
