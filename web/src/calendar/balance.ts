// The life balance under the calendar: how the items done over the last
// seven days spread over the lists, each with the share it takes, the
// target share a person sets per list (kept as facts, so every device
// shows the same), and how far each frequency goal is this period.
import { formatDate, translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx } from '../screens/context';
import { openLink } from './calendar_rows';

interface BalanceRow { id: string | null; name: string; color: string; done: number; share: number;
  target: number | null; gap: number | null }
interface GoalRow { id: string; short_id: string; title: string; target: number; done: number; remaining: number;
  period_end: number }
interface Balance { done: number; lists: BalanceRow[]; goals?: GoalRow[] }

const pct = (n: number) => `${Math.round(n)} %`;

// The pane drawn again under a person typing a target (other writers'
// facts, a sync): the new field takes the focus and what was typed, and
// the old one, whose removal fires its change, stores nothing half-typed.
const handedOver = new WeakSet<HTMLInputElement>();
function takeTyping(): { list: string; text: string | null } | null {
  const el = document.activeElement;
  if (!(el instanceof HTMLInputElement) || !el.matches('#balRows .bal-target')) return null;
  handedOver.add(el);
  return { list: el.closest<HTMLElement>('.bal-row')?.dataset.list ?? '',
    text: el.value === el.defaultValue ? null : el.value };
}

export function drawBalance(ctx: Ctx): HTMLElement {
  const typing = takeTyping();
  let data: Balance;
  try {
    data = ctx.store.life_balance() as Balance;
  } catch {
    data = { done: 0, lists: [] };
  }
  const rows = h('ul', { id: 'balRows', class: 'bal-rows' });
  for (const r of data.lists) {
    const name = r.id === null ? translate('bal.noList') : r.name;
    const bar = h('span', { class: 'bal-bar' }, h('span', { class: 'bal-fill' }));
    (bar.firstChild as HTMLElement).style.width = `${Math.min(100, r.share)}%`;
    if (r.color) (bar.firstChild as HTMLElement).style.background = r.color;
    if (r.target !== null) {
      const mark = h('span', { class: 'bal-goal' });
      mark.style.left = `${r.target}%`;
      bar.append(mark);
    }
    const gap = r.gap === null || Math.round(r.gap) === 0 ? null
      : h('span', { class: `bal-gap ${r.gap > 0 ? 'over' : 'under'}` },
        translate(r.gap > 0 ? 'bal.over' : 'bal.under', { gap: pct(Math.abs(r.gap)) }));
    let target: HTMLInputElement | null = null;
    if (r.id !== null) {
      const list = r.id;
      const kept = r.target === null ? '' : String(r.target);
      target = h('input', { type: 'number', min: '0', max: '100', step: '1', class: 'bal-target', inputmode: 'numeric',
        'aria-label': translate('bal.targetOf', { list: name }), placeholder: translate('bal.target'),
        value: kept || undefined });
      const input = target;
      if (typing?.list === list) {
        if (typing.text !== null) input.value = typing.text;
        // In the page once the pane is swapped in; a number field's caret stays at the end.
        queueMicrotask(() => {
          if (input.isConnected) input.focus();
        });
      }
      let sent = '';
      const store = () => {
        if (handedOver.has(input)) return;
        const text = input.value.trim();
        const n = Number(text);
        // No target is ever taken away here: a field left blank shows the one kept.
        if (!text) input.value = kept;
        if (!text || n === r.target || text === sent) return;
        sent = text;
        // The write's reload draws the pane again, refused or not.
        void ctx.run(() => ctx.store.set_balance_target(list, n));
      };
      input.addEventListener('change', store);
      // Enter stores: text handed over from a field drawn before fires no change.
      input.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter') return;
        store();
        input.blur();
      });
    }
    rows.append(h('li', { class: 'bal-row', 'data-list': r.id ?? '' },
      h('span', { class: 'bal-name' }, name),
      h('span', { class: 'bal-done' }, translate('bal.done', { count: r.done, share: pct(r.share) })),
      bar, gap, target));
  }
  const goals = (data.goals ?? []).map((g) => {
    const bar = h('span', { class: 'bal-bar' }, h('span', { class: 'bal-fill' }));
    (bar.firstChild as HTMLElement).style.width = `${g.target ? Math.min(100, (100 * g.done) / g.target) : 0}%`;
    return h('li', { class: 'bal-goal-row', 'data-id': g.id },
      h('span', { class: 'bal-name' }, openLink(ctx, g)),
      h('span', { class: 'bal-done' }, translate('bal.goalDone', { done: g.done, target: g.target,
        end: formatDate(g.period_end, { weekday: 'short', day: 'numeric', month: 'short' }) })),
      bar);
  });
  return h('section', { id: 'balPane', class: 'bal', 'aria-labelledby': 'balTitle' },
    h('h3', { id: 'balTitle' }, translate('bal.title')),
    h('p', { class: 'bal-sub' }, data.done ? translate('bal.week', { count: data.done }) : translate('bal.none')),
    data.lists.length ? rows : null,
    goals.length ? h('h4', { class: 'bal-goals-title' }, translate('bal.goals')) : null,
    goals.length ? h('ul', { id: 'balGoals', class: 'bal-rows' }, ...goals) : null);
}
