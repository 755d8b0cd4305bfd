// The header's search: the core's weighted search as the person types,
// the results under the header, their keys, and Ctrl+K from anywhere.
import { CALENDAR_TARGETS, dropOnCalendar } from '../calendar/calendar_drop';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { isClosed, type Ctx, type Row } from './context';
import { hiddenTypes } from './list_sections';
import { typeGlyph } from './type_glyph';

export const SEARCH_DEBOUNCE_MS = 130;
export const SEARCH_MAX_ITEMS = 50;

type Hit = Row & { archived?: boolean; projects?: string[]; assignee?: string | null; outside_context?: string[] };
interface Answer { items: { item: Hit }[]; lists: { id: string; name: string }[] }
type Result = { kind: 'item'; id: string } | { kind: 'list'; id: string };

export const apple = () => /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
const GAP = 6;
const EDGE = 8;
const NARROW = 600;

// Only "#" and "@" words: a filter still being typed, not a miss.
const onlyMarks = (q: string) => q.trim().split(/\s+/).every((w) => /^[#@]/.test(w));

export function searchField(ctx: Ctx): HTMLElement {
  const input = h('input', { id: 'q', type: 'search', role: 'combobox', autocomplete: 'off', 'aria-controls': 'qRes',
    'aria-expanded': 'false', placeholder: translate('search.placeholder'), 'aria-label': translate('search.placeholder') });
  const clear = h('button', { type: 'button', id: 'qClear', 'aria-label': translate('search.clear') }, '×');
  const label = h('label', { id: 'hsearch' }, input, h('span', { id: 'qKey' }, apple() ? '⌘K' : 'Ctrl K'), clear);
  const list = h('ul', { id: 'qRes', role: 'listbox', 'aria-label': translate('search.results'), hidden: true });
  let results: Result[] = [];
  let selected = -1;
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The result being dragged, for the calendar's days to take.
  let dragged: string | null = null;

  // Under the label, as wide as it but 440 at least, kept off the edges;
  // a narrow screen gets the whole width less the margins.
  const place = () => {
    if (list.hidden) return;
    const vw = window.innerWidth;
    const vh = window.visualViewport?.height ?? window.innerHeight;
    const a = label.getBoundingClientRect();
    let width: number;
    let left: number;
    if (vw < NARROW) {
      width = vw - 2 * EDGE;
      left = EDGE;
    } else {
      width = Math.min(Math.max(a.width, 440), vw - 2 * EDGE);
      left = Math.max(EDGE, Math.min(a.left + a.width / 2 - width / 2, vw - EDGE - width));
    }
    const top = a.bottom + GAP;
    Object.assign(list.style, { position: 'fixed', transform: 'none', left: `${left}px`, top: `${top}px`,
      width: `${width}px`, maxWidth: 'none', boxSizing: 'border-box',
      maxHeight: `${Math.min(560, Math.max(160, vh - 12 - top))}px` });
  };
  const show = () => {
    list.hidden = false;
    input.setAttribute('aria-expanded', 'true');
    place();
  };
  const hide = () => {
    list.hidden = true;
    input.setAttribute('aria-expanded', 'false');
  };
  const reset = () => {
    clearTimeout(timer);
    timer = undefined;
    generation++;
    input.value = '';
    results = [];
    selected = -1;
    label.classList.remove('filled');
    hide();
  };
  const choose = (r: Result | undefined) => {
    if (!r) return;
    reset();
    if (r.kind === 'item') ctx.openItem(r.id);
    else ctx.select({ type: 'list', id: r.id });
  };
  const mark = () => list.querySelectorAll('[data-result]').forEach((el, i) =>
    el.setAttribute('aria-selected', String(i === selected)));

  const run = () => {
    timer = undefined;
    const text = input.value;
    const mine = ++generation;
    let answer: Answer;
    try {
      answer = ctx.store.search(text) as Answer;
    } catch {
      answer = { items: [], lists: [] };
    }
    if (mine !== generation) return;
    results = [];
    selected = -1;
    const parts: HTMLElement[] = [];
    const row = (r: Result, ...content: (Node | string | null)[]) => {
      const index = results.push(r) - 1;
      const el = h('li', { role: 'option', 'data-result': index, class: `res res-${r.kind}` }, ...content);
      // The field keeps the focus, but a row that drags needs its press.
      el.addEventListener('mousedown', (e) => {
        if (!el.draggable) e.preventDefault();
      });
      el.addEventListener('click', () => choose(r));
      el.addEventListener('mousemove', () => {
        selected = index;
        mark();
      });
      return el;
    };
    const hidden = hiddenTypes(ctx);
    const items = answer.items.filter(({ item }) => !hidden.has(item.type));
    const lists = new Map((ctx.store.list_lists() as { id: string; name: string; color?: string | null }[])
      .map((l) => [l.id, l]));
    if (answer.lists.length) {
      parts.push(h('li', { class: 'res-head' }, translate('search.lists')));
      for (const l of answer.lists) {
        const color = lists.get(l.id)?.color;
        parts.push(row({ kind: 'list', id: l.id }, h('span', { class: 'res-line' },
          h('span', { class: 'dot', 'aria-hidden': 'true',
            style: color && /^#[0-9a-fA-F]{3,8}$/.test(color) ? `background:${color}` : undefined }),
          h('span', { class: 'ttl' }, l.name)),
        h('span', { class: 'meta' }, translate('search.list'))));
      }
    }
    if (items.length) {
      parts.push(h('li', { class: 'res-head' }, translate('search.items')));
      const names = new Map((ctx.store.list_participants() as { id: string; name: string }[]).map((p) => [p.id, p.name]));
      const titleOf = (id: string) => {
        try {
          return (ctx.store.get_item(id) as Row).title;
        } catch {
          return '';
        }
      };
      let named: Map<string, string> | undefined;
      const contextNames = () => (named ??= new Map((ctx.store.list_contexts() as { id: string; name: string }[])
        .map((c) => [c.id, c.name])));
      for (const { item } of items.slice(0, SEARCH_MAX_ITEMS)) {
        const status = ctx.statuses(item.type).find((s) => s.id === item.status);
        const place = [item.list ? lists.get(item.list)?.name ?? '' : translate('list.inbox'),
          ...(item.projects ?? []).map(titleOf)].filter(Boolean).join(', ');
        const meta = [item.short_id, place, item.assignee ? names.get(item.assignee) ?? '' : '', status?.label ?? item.status,
          item.archived ? translate('search.archived') : ''].filter(Boolean).join(' · ');
        // The core names the contexts by id: the person reads their names.
        const outside = item.outside_context?.length
          ? h('span', { class: 'outside' }, translate('ctx.outside', {
            names: item.outside_context.map((c) => contextNames().get(c) ?? c).join(', ') })) : null;
        const closed = isClosed(ctx, item);
        const el = row({ kind: 'item', id: item.id }, h('span', { class: 'res-line' },
          typeGlyph(item.type), ' ', h('span', { class: 'ttl' }, item.title)),
        h('span', { class: 'meta' }, meta), outside);
        if (closed) el.classList.add(/cancel/.test(item.status) ? 'canceled' : 'closed');
        // A series is not dated by a drop; any other item goes onto a day of the calendar.
        if (!(item as { recurrence?: unknown }).recurrence) {
          el.draggable = true;
          el.addEventListener('dragstart', (e) => {
            if (!e.dataTransfer) return;
            e.dataTransfer.setData('text/plain', item.id);
            e.dataTransfer.effectAllowed = 'move';
            dragged = item.id;
            // Hidden once the browser has taken its picture of the row.
            requestAnimationFrame(hide);
          });
          el.addEventListener('dragend', () => {
            dragged = null;
          });
        }
        parts.push(el);
      }
      const more = items.length - SEARCH_MAX_ITEMS;
      if (more > 0) parts.push(h('li', { class: 'res-more' }, translate('search.more', { count: more })));
    }
    if (!items.length && !answer.lists.length && !onlyMarks(text)) {
      parts.push(h('li', { class: 'res-empty' }, translate('empty.noResults')),
        h('li', { class: 'res-empty' }, translate('empty.noMatch', { q: text.trim() })));
    }
    parts.push(h('li', { class: 'res-hint' }, translate('search.hint')));
    list.replaceChildren(...parts);
    show();
  };

  input.addEventListener('input', () => {
    selected = -1;
    label.classList.toggle('filled', input.value !== '');
    clearTimeout(timer);
    if (!input.value.trim()) {
      timer = undefined;
      generation++;
      hide();
      return;
    }
    timer = setTimeout(run, SEARCH_DEBOUNCE_MS);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && (input.value || !list.hidden)) {
      e.preventDefault();
      e.stopPropagation();
      reset();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (timer !== undefined) {
        clearTimeout(timer);
        run();
      } else if (list.hidden) {
        return;
      }
      choose(results[selected >= 0 ? selected : 0]);
    } else if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && !list.hidden && results.length) {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      selected = (selected + step + results.length) % results.length;
      if (selected < 0) selected = results.length - 1;
      mark();
    }
  });
  input.addEventListener('focus', () => {
    if (input.value.trim() && list.childElementCount) show();
  });
  clear.addEventListener('click', () => {
    reset();
    input.focus();
  });
  // A day, an hour or a period of the calendar takes a result dropped on it.
  const dayUnder = (e: DragEvent) => (e.target as Element | null)?.closest?.<HTMLElement>(CALENDAR_TARGETS) ?? null;
  document.addEventListener('dragover', (e) => {
    if (!dragged || !dayUnder(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
  });
  document.addEventListener('drop', (e) => {
    const day = dayUnder(e);
    const id = dragged;
    // A drag that ended elsewhere leaves its id behind: only the same id counts.
    if (!id || !day || e.dataTransfer?.getData('text/plain') !== id) return;
    e.preventDefault();
    dragged = null;
    dropOnCalendar(ctx, id, day.dataset.drop!, day.dataset.dropName ?? '');
  });
  window.addEventListener('resize', place);
  window.visualViewport?.addEventListener('resize', place);
  document.addEventListener('pointerdown', (e) => {
    if (!label.contains(e.target as Node) && !list.contains(e.target as Node)) hide();
  });
  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'k') {
      e.preventDefault();
      // The sync line may hold the search's place: the field comes back first.
      document.getElementById('hsync')?.setAttribute('hidden', '');
      label.hidden = false;
      input.focus();
      input.select();
    }
  });
  return h('div', { class: 'search' }, label, list);
}
