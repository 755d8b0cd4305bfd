// The page shell: the header, the three panes and the item's place, laid
// out for the window's width, and the screen state every screen reads.
import './app.css';
import './screen_texts';
import { panels } from '../main_steps';
import type { OrvaneStore } from '../store';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { writeRunner } from '../ui/run';
import type { Ctx, Selection, Status } from './context';
import { BOARD_ROOM } from './board';
import { drawHome, leaveHome } from './home';
import { drawItem } from './item';
import { computeLayout, paneState, type Layout } from './layout';
import { phoneStrip } from './phone_strip';
import { DRAG_EDGE_EVENT, DRAG_END_EVENT, DRAG_MOVE_EVENT } from './drag';
import { drawCalendar } from '../calendar/calendar_pane';
import { closePlanning } from '../calendar/planning';
import { closePopover } from '../ui/popover';
import { addForm, backToProjects, clearListBars, drawList } from './list';
import { itemCodeOfPath, routeLink, setRouteLoading, startRouting } from './route';
import { searchField } from './search';
import { settingsDialog } from './settings';
import { checkSelection, drawSidebar, featureOn } from './sidebar';
import { contextButton, drawContextBar } from '../contexts/contexts';
import { contextsPanel } from '../contexts/contexts_panel';
import { drawListEditor } from './list_editor';
import { moreButton } from './more_menu';
import { focusMode } from '../focus/focus_mode';
import { syncLine } from '../sync/sync_screens';
import { closeViewForm } from './view_form';
import { fullScreenButton } from '../focus/fullscreen';
import { addCaption } from './caption';

function storedSelection(): Selection {
  const v = panels.get('sel') as Partial<Selection> | undefined;
  if (v && typeof v.id === 'string' && ['list', 'items', 'agents', 'agent', 'triage', 'view', 'project', 'releases'].includes(v.type ?? '')) {
    return { type: v.type as Selection['type'], id: v.id };
  }
  return { type: 'list', id: 'inbox' };
}

export function applyLayout(root: HTMLElement, l: Layout): void {
  root.dataset.mode = l.mode;
  root.classList.toggle('m-hidden', l.mode !== 'phone' && l.left === 0);
  root.classList.toggle('r-hidden', l.mode !== 'phone' && l.right === 0);
  const px = (n: number | undefined) => (n === undefined ? '' : `${n}px`);
  root.style.setProperty('--left-w', px(l.left));
  root.style.setProperty('--right-w', px(l.right));
  root.style.setProperty('--list-w', px(l.list));
  root.style.setProperty('--item-w', px(l.item));
}

export interface Screens {
  reload(): void;
  openLink(url: string): void;
  // The data's first loading ended: a link that waited is looked up again.
  loaded(): void;
}

// `loading`: the data is still loading (the first sync may bring the item
// a link names) until `loaded`.
export function startScreens(store: OrvaneStore, where: string, o: { loading?: boolean } = {}): Screens {
  const app = document.getElementById('app') ?? document.body.appendChild(h('main', { id: 'app' }));
  const statusCache = new Map<string, Status[]>();
  let scheduled = false;
  let current: Layout = computeLayout(window.innerWidth, 'full', 'full', null);
  const trail: { id: string; fromList: boolean }[] = [];
  const ctx: Ctx = {
    store,
    where,
    state: { sel: storedSelection(), item: null, showDone: false, stay: new Set() },
    run: writeRunner(() => ctx.reload()),
    reload() {
      if (scheduled) return;
      scheduled = true;
      queueMicrotask(() => {
        scheduled = false;
        draw();
      });
    },
    select(sel) {
      closePopover();
      closePlanning();
      const q = document.getElementById('q') as HTMLInputElement | null;
      if (q?.value) {
        q.value = '';
        q.dispatchEvent(new Event('input'));
      }
      if (ctx.state.home) {
        ctx.state.home = false;
        void leaveHome(ctx);
      }
      ctx.state.sel = sel;
      ctx.state.stay.clear();
      ctx.state.project = null;
      ctx.state.ledit = null;
      closeViewForm();
      if (window.innerWidth >= 960) {
        ctx.state.item = null;
        trail.length = 0;
      }
      panels.set('sel', sel);
      ctx.reload();
      document.getElementById('taskScroll')?.scrollTo({ top: 0 });
      if (current.mode === 'phone') phone.show(1);
    },
    openItem(id, fromList = false) {
      // An item opened from another one (a link, a linked item) goes back to it.
      if (!id || fromList) trail.length = 0;
      else if (ctx.state.item && ctx.state.item !== id) trail.push({ id: ctx.state.item, fromList: !!ctx.state.fromList });
      // Closing the item puts the address back to the root.
      if (!id && ctx.state.item && itemCodeOfPath(location.pathname)) history.replaceState(null, '', '/');
      ctx.state.item = id;
      ctx.state.routeWait = null;
      ctx.state.fromList = !!id && fromList;
      ctx.reload();
    },
    back() {
      for (let prev = trail.pop(); prev; prev = trail.pop()) {
        let item: { type: string; short_id: string; deleted?: boolean } | undefined;
        try {
          item = store.get_item(prev.id) as typeof item;
        } catch {
          item = undefined;
        }
        if (!item || item.deleted) continue;
        if (itemCodeOfPath(location.pathname)) history.replaceState(null, '', `/${item.type}/${encodeURIComponent(item.short_id)}`);
        ctx.state.item = prev.id;
        ctx.state.fromList = prev.fromList;
        ctx.state.routeWait = null;
        ctx.reload();
        return;
      }
      ctx.openItem(null);
    },
    layout: () => current,
    showCentre() {
      if (current.mode === 'phone') phone.show(1);
    },
    statuses(type) {
      let s = statusCache.get(type);
      if (!s) statusCache.set(type, (s = store.list_statuses(type) as Status[]));
      return s;
    },
  };

  const tgLeft = h('button', { type: 'button', id: 'tgLeft', 'aria-label': translate('layout.lists') }, '☰');
  const tgRight = h('button', { type: 'button', id: 'tgRight', 'aria-label': translate('layout.calendar') }, '▦');
  const contexts = contextsPanel(ctx);
  const ctxBtn = contextButton(() => contexts.open());
  const focus = focusMode(ctx);
  const hmid = h('div', { class: 'hmid' }, h('button', { type: 'button', id: 'brandBtn',
    'aria-label': translate('brand.home') }, 'Orvane'), searchField(ctx), syncLine(), ctxBtn);
  const header = h('header', { id: 'ghdr', class: 'hdr ghdr' }, tgLeft, hmid, tgRight);
  tgRight.before(focus.button, fullScreenButton());
  addCaption(header, hmid);
  const ctxBanner = h('div', { id: 'ctxBanner', role: 'status', hidden: true });
  const ledit = h('section', { id: 'ledit', 'aria-labelledby': 'leTitle', hidden: true });
  const side = h('div', { id: 'sideScroll' });
  const title = h('h1', { id: 'title' });
  const more = moreButton(ctx);
  const list = h('div', { id: 'taskList' });
  const item = h('div', { id: 'dv' });
  const paneL = h('aside', { id: 'paneL', class: 'pane pane-left' }, h('div', { id: 'innerL' }, side));
  const paneC = h('section', { id: 'paneC', class: 'pane pane-center' },
    ctxBanner, h('div', { class: 'subbar' }, title, h('span', { id: 'subtitle' }), more.button), ledit,
    h('div', { id: 'taskScroll' }, h('div', { id: 'qdraft', hidden: true }), addForm(ctx), list),
    // On a phone the add field may have scrolled away: this brings it back.
    h('button', { type: 'button', id: 'fab', 'aria-label': translate('add.taskPh'), title: translate('add.taskPh'),
      onclick: () => {
        document.getElementById('taskScroll')?.scrollTo({ top: 0 });
        document.getElementById('addTask')?.focus();
      } }, '+'));
  const grip = h('div', { id: 'listGrip', role: 'separator', 'aria-orientation': 'vertical', tabindex: 0,
    'aria-label': translate('layout.resizeList') });
  const paneI = h('section', { id: 'paneI', class: 'pane pane-item' }, item);
  const innerR = h('div', { id: 'innerR' });
  const paneR = h('aside', { id: 'paneR', class: 'pane pane-right' }, innerR);
  const calendarShows = () => current.mode === 'phone' || current.right > 0;
  const strip = h('div', { id: 'strip' }, paneL, paneC, grip, paneI, paneR);
  paneI.before(focus.host);
  app.replaceChildren(header, strip);
  const phone = phoneStrip(strip, paneC, { left: tgLeft, right: tgRight }, () => {
    if (!ctx.state.item) return false;
    ctx.openItem(null);
    return true;
  });
  const settings = settingsDialog(ctx);

  // A size that crosses the board's rule reads the list again.
  const relayout = () => {
    const was = current;
    current = computeLayout(window.innerWidth, paneState(panels.get('menu')), paneState(panels.get('right_state')),
      typeof panels.get('list_w') === 'number' ? (panels.get('list_w') as number) : null);
    applyLayout(document.documentElement, current);
    phone.laidOut(current.mode === 'phone');
    if (current.mode !== 'phone') {
      tgLeft.setAttribute('aria-pressed', String(current.left > 0));
      tgRight.setAttribute('aria-pressed', String(current.right > 0));
    }
    if (((was.room ?? 0) >= BOARD_ROOM) !== ((current.room ?? 0) >= BOARD_ROOM) || was.mode !== current.mode) ctx.reload();
    else if (was.right === 0 && current.right > 0) ctx.reload();
  };
  let frame = 0;
  window.addEventListener('resize', () => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(relayout);
  });
  const flip = (key: string) => () => {
    panels.set(key, paneState(panels.get(key)) === 'full' ? 'hidden' : 'full');
    relayout();
  };
  header.querySelector('#brandBtn')!.addEventListener('click', () => {
    ctx.state.home = true;
    if (window.innerWidth >= 960) {
      ctx.state.item = null;
      trail.length = 0;
    }
    if (current.mode === 'phone') phone.show(1);
    ctx.reload();
  });
  window.addEventListener(DRAG_EDGE_EVENT, (e) => {
    const side = (e as CustomEvent<number>).detail;
    const at = phone.pane();
    phone.show(side < 0 ? (at === 2 ? 1 : 0) : (at === 0 ? 1 : 2));
  });
  // A drag with the calendar hidden: the pane peeks in as the pointer nears
  // the right edge and opens fully at the end of the band; after the drop
  // it closes again unless the drop went to the calendar.
  let peek: 'no' | 'peeking' | 'open' = 'no';
  window.addEventListener(DRAG_MOVE_EVENT, (e) => {
    if (current.mode === 'phone' || (current.right > 0 && peek === 'no') || peek === 'open') return;
    const { x } = (e as CustomEvent<{ x: number }>).detail;
    const share = Math.min(1, Math.max(0, (140 - (window.innerWidth - x)) / (140 - 48)));
    if (share >= 1) {
      peek = 'open';
      panels.set('right_state', 'full');
      document.documentElement.classList.remove('peek');
      paneR.style.width = '';
      relayout();
      return;
    }
    if (share > 0 && peek === 'no') {
      peek = 'peeking';
      drawCalendar(ctx, innerR);
    }
    if (peek !== 'peeking') return;
    document.documentElement.classList.toggle('peek', share > 0);
    paneR.style.width = `${Math.round(share * 360)}px`;
  });
  window.addEventListener(DRAG_END_EVENT, (e) => {
    if (peek === 'no') return;
    const at = (e as CustomEvent<{ x: number; y: number } | null>).detail;
    const onCalendar = !!at && document.elementsFromPoint(at.x, at.y).some((el) => el.closest('#paneR'));
    const was = peek;
    peek = 'no';
    // The drop reads what lies under the pointer after this: the pane
    // closes once it has.
    setTimeout(() => {
      document.documentElement.classList.remove('peek');
      paneR.style.width = '';
      if (onCalendar && was === 'peeking') panels.set('right_state', 'full');
      else if (!onCalendar) panels.set('right_state', 'hidden');
      relayout();
    }, 0);
  });
  // A new calendar day reads everything again.
  let today = new Date().toDateString();
  setInterval(() => {
    const now = new Date().toDateString();
    if (now === today) return;
    today = now;
    ctx.reload();
  }, 60000);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden' && ctx.state.home) void leaveHome(ctx);
  });
  tgLeft.addEventListener('click', () => (current.mode === 'phone' ? phone.toggle(0) : flip('menu')()));
  // The planning screen shrinks back to the pane before the pane toggles.
  tgRight.addEventListener('click', () => closePlanning() ||
    (current.mode === 'phone' ? phone.toggle(2) : flip('right_state')()));
  // The grip: a drag sets the list width live and stores it at the end;
  // a double click, Enter or Home go back to automatic; arrows step it.
  const setListWidth = (w: number | null) => {
    panels.set('list_w', w === null ? null : Math.round(w));
    relayout();
  };
  grip.addEventListener('dblclick', () => setListWidth(null));
  grip.addEventListener('keydown', (e) => {
    if (current.mode !== 'wide') return;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault();
      const step = (e.shiftKey ? 64 : 16) * (e.key === 'ArrowLeft' ? -1 : 1);
      setListWidth((current.list ?? 0) + step);
    } else if (e.key === 'Enter' || e.key === 'Home') {
      e.preventDefault();
      setListWidth(null);
    }
  });
  grip.addEventListener('pointerdown', (down) => {
    if (down.button !== 0 || current.mode !== 'wide') return;
    down.preventDefault();
    document.documentElement.classList.add('resizing');
    let width = current.list ?? 0;
    const move = (e: PointerEvent) => {
      width = e.clientX - current.left;
      current = computeLayout(window.innerWidth, paneState(panels.get('menu')), paneState(panels.get('right_state')),
        width);
      applyLayout(document.documentElement, current);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      document.documentElement.classList.remove('resizing');
      setListWidth(width);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || document.querySelector('dialog[open]')) return;
    const root = document.documentElement;
    if (document.fullscreenElement) void document.exitFullscreen();
    else if (root.classList.contains('item-full')) {
      root.classList.remove('item-full');
      ctx.reload();
    } else if (ctx.state.item) ctx.back();
    else if (ctx.state.project) backToProjects(ctx);
    else if (current.mode === 'phone') phone.show(1);
  });

  function draw() {
    // A triage view needs its feature; without it the screen shows all items.
    if (ctx.state.sel.type === 'triage' && !featureOn(store, 'triage')) ctx.state.sel = { type: 'items', id: 'all' };
    checkSelection(ctx);
    drawSidebar(ctx, side, () => settings.open());
    if (ctx.state.home) {
      clearListBars(list);
      drawHome(ctx, list, title);
    }
    else drawList(ctx, list, title);
    more.draw();
    drawContextBar(ctx, ctxBtn, ctxBanner);
    drawListEditor(ctx, ledit);
    contexts.redraw();
    drawItem(ctx, item);
    focus.draw();
    if (calendarShows()) drawCalendar(ctx, innerR);
    paneI.classList.toggle('open', !!ctx.state.item || !!ctx.state.routeWait);
    settings.redraw();
  }
  relayout();
  draw();
  if (o.loading) setRouteLoading(ctx, true);
  startRouting(ctx);
  return { reload: () => ctx.reload(), openLink: (url) => routeLink(ctx, url), loaded: () => setRouteLoading(ctx, false) };
}
