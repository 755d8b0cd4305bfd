// The header's search: the core's weighted search as the person types,
// the results under the header, their keys, and Ctrl+K from anywhere.
import { translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx, Row } from './context';

export const SEARCH_DEBOUNCE_MS = 130;
export const SEARCH_MAX_ITEMS = 50;

interface Answer { items: { item: Row & { archived?: boolean } }[]; lists: { id: string; name: string }[] }
type Result = { kind: 'item'; id: string } | { kind: 'list'; id: string };

const apple = () => /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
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
    const row = (r: Result, ...content: (Node | string)[]) => {
      const index = results.push(r) - 1;
      const el = h('li', { role: 'option', 'data-result': index, class: `res res-${r.kind}` }, ...content);
      el.addEventListener('mousedown', (e) => e.preventDefault());
      el.addEventListener('click', () => choose(r));
      el.addEventListener('mousemove', () => {
        selected = index;
        mark();
      });
      return el;
    };
    if (answer.lists.length) {
      parts.push(h('li', { class: 'res-head' }, translate('search.lists')));
      for (const l of answer.lists) {
        parts.push(row({ kind: 'list', id: l.id }, h('span', { class: 'ttl' }, l.name),
          h('span', { class: 'meta' }, translate('search.list'))));
      }
    }
    if (answer.items.length) {
      parts.push(h('li', { class: 'res-head' }, translate('search.items')));
      for (const { item } of answer.items.slice(0, SEARCH_MAX_ITEMS)) {
        const status = ctx.statuses(item.type).find((s) => s.id === item.status);
        const meta = [item.short_id, status?.label ?? item.status, item.archived ? translate('search.archived') : '']
          .filter(Boolean).join(' · ');
        parts.push(row({ kind: 'item', id: item.id }, h('span', { class: 'ttl' }, item.title),
          h('span', { class: 'meta' }, meta)));
      }
      const more = answer.items.length - SEARCH_MAX_ITEMS;
      if (more > 0) parts.push(h('li', { class: 'res-more' }, translate('search.more', { count: more })));
    }
    if (!answer.items.length && !answer.lists.length && !onlyMarks(text)) {
      parts.push(h('li', { class: 'res-empty' }, translate('empty.noResults')),
        h('li', { class: 'res-empty' }, translate('empty.noMatch', { q: text.trim() })));
    }
    parts.push(h('li', { class: 'res-hint' }, translate('search.hint')));
    list.replaceChildren(...parts);
    list.hidden = false;
    input.setAttribute('aria-expanded', 'true');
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
    if (input.value.trim() && list.childElementCount) {
      list.hidden = false;
      input.setAttribute('aria-expanded', 'true');
    }
  });
  clear.addEventListener('click', () => {
    reset();
    input.focus();
  });
  document.addEventListener('pointerdown', (e) => {
    if (!label.contains(e.target as Node) && !list.contains(e.target as Node)) hide();
  });
  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'k') {
      e.preventDefault();
      document.getElementById('hsync')?.setAttribute('hidden', '');
      input.focus();
      input.select();
    }
  });
  return h('div', { class: 'search' }, label, list);
}
