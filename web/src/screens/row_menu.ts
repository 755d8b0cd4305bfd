// The row menu of an item ("row:<id>"): copy, move, assign, snooze, date,
// priority, status and delete, each submenu in the same popover.
import { formatDate, translate } from '../texts';
import { confirmDialog } from '../ui/confirm';
import { h } from '../ui/dom';
import { openPopover, redrawPopover } from '../ui/popover';
import { SNOOZE_PRESETS, snoozeUntil, type SnoozePreset } from '../ui/snooze';
import { showToast } from '../ui/toast';
import { toggleDone } from './complete';
import { openDuePopover } from './due_popover';
import { closedStatus, firstStatus, isClosed, type Ctx, type Row } from './context';

const PRIORITIES = ['urgent', 'high', 'medium', 'low'] as const;
const FOLD_MS = 240;
type Level = 'root' | 'copy' | 'move' | 'assign' | 'snooze' | 'date' | 'prio' | 'status';

interface Full extends Row {
  priority: string | null;
  assignee: string | null;
  projects: string[];
  snooze: { until: number } | null;
}

const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
const when = (t: number | Date) => formatDate(t, { weekday: 'short', day: 'numeric', month: 'short', hour: 'numeric',
  minute: '2-digit' });

export const itemLink = (shortId: string) => `${location.origin}${location.pathname}?item=${encodeURIComponent(shortId)}`;

export function copyText(text: string, done: string): void {
  const failed = (e: unknown) => showToast(translate('detail.copyFailed', { v: e instanceof Error ? e.message : String(e) }));
  try {
    navigator.clipboard.writeText(text).then(() => showToast(done), failed);
  } catch (e) {
    failed(e);
  }
}

// Snoozes with Undo (waking it again).
export async function snoozeItem(ctx: Ctx, id: string, until: number): Promise<void> {
  const r = await ctx.run(() => ctx.store.snooze(id, until, null));
  if (r.ok) showToast(translate('snooze.until', { when: when(until) }), () => ctx.run(() => ctx.store.wake(id)));
}

export async function wakeItem(ctx: Ctx, id: string): Promise<void> {
  const r = await ctx.run(() => ctx.store.wake(id));
  if (r.ok) showToast(translate('toast.woken'));
}

// The statuses the menu offers: a milestone only its own and "cancel" (or
// its first status once cancelled); releases none.
export function menuStatuses(ctx: Ctx, item: Row): { id: string; label: string }[] {
  const all = ctx.statuses(item.type);
  if (item.type === 'release') return [];
  if (item.type !== 'milestone') return all;
  const first = firstStatus(ctx, item.type);
  const other = item.status === 'cancel' ? first : all.find((s) => s.id === 'cancel');
  return all.filter((s) => s.id === item.status || s.id === other?.id);
}

export function openRowMenu(ctx: Ctx, rowId: string, anchor: () => Element | null): void {
  let level: Level = 'root';
  let query = '';
  const narrow = () => window.innerWidth <= 600;
  const read = () => ctx.store.get_item(rowId) as Full;
  const entry = (act: string, label: string, opts: { current?: boolean; danger?: boolean; sub?: boolean } = {}) =>
    h('button', { type: 'button', class: `rm-entry${opts.danger ? ' danger' : ''}`, 'data-act': act,
      'aria-current': opts.current ? 'true' : undefined },
    label, opts.current ? h('span', { class: 'rm-tick' }, ' ✓') : null, opts.sub ? h('span', { class: 'rm-sub' }, ' ›') : null);
  const heading = (text: string) => h('p', { class: 'rm-head' }, text);
  // Headings with no entry under them after the query are left out.
  const filtered = (groups: [string | null, HTMLElement[]][]) => groups.flatMap(([title, entries]) => {
    const kept = entries.filter((e) => !query || fold(e.textContent ?? '').includes(fold(query)));
    return kept.length ? [...(title ? [heading(title)] : []), ...kept] : [];
  });
  const search = () => {
    const input = h('input', { type: 'search', class: 'rm-search', placeholder: translate('rm.search'),
      'aria-label': translate('rm.search') });
    input.value = query;
    return input;
  };
  const back = () => entry('back', `‹ ${translate('rm.back')}`);

  function build(): Node[] {
    const item = read();
    if (level === 'copy') return [back(), entry('copyId', translate('rm.copyId')), entry('copyLink', translate('rm.copyLink'))];
    if (level === 'move') {
      const lists = (ctx.store.list_lists() as { id: string; name: string }[]);
      const projects = (ctx.store.list_items({ types: ['project'], state: 'open' }) as Row[])
        .filter((p) => p.id !== item.id && !p.deleted);
      const onProject = item.projects ?? [];
      return [back(), search(), ...filtered([
        [null, [entry('list:', translate('list.inbox'), { current: !item.list && !onProject.length })]],
        [translate('rm.lists'), lists.map((l) => entry(`list:${l.id}`, l.name, { current: item.list === l.id && !onProject.length }))],
        [translate('rm.projects'), projects.map((p) => entry(`proj:${p.id}`, p.title, { current: onProject.includes(p.id) }))],
      ])];
    }
    if (level === 'assign') {
      const people = (ctx.store.list_participants() as { id: string; name: string; type: string; archived: boolean }[])
        .filter((p) => !p.archived);
      const of = (type: string) => people.filter((p) => p.type === type)
        .map((p) => entry(`who:${p.id}`, p.name, { current: item.assignee === p.id }));
      return [back(), search(), ...filtered([
        [null, [entry('who:', translate('rm.nobody'), { current: !item.assignee })]],
        [translate('side.agents'), of('agent')],
        [translate('rm.people'), of('human')],
      ])];
    }
    if (level === 'snooze') {
      const now = new Date();
      return [back(), ...SNOOZE_PRESETS.map((p) => {
        const b = entry(`snz:${p}`, translate(`snooze.${p}`));
        b.append(h('span', { class: 'rm-when' }, ` ${when(snoozeUntil(p, now))}`));
        return b;
      }), item.snooze ? entry('wake', translate('snooze.wake')) : null, entry('open', translate('rm.otherDate'))]
        .filter((n): n is HTMLButtonElement => !!n);
    }
    if (level === 'date') return [back(), entry('due', translate('ed.due')), entry('avail', translate('rm.available'))];
    const prios = [...PRIORITIES.map((p) => entry(`prio:${p}`, translate(`prio.${p}`), { current: item.priority === p })),
      entry('prio:', translate('prio.none'), { current: !item.priority })];
    if (level === 'prio') return [back(), ...prios];
    if (level === 'status') {
      return [back(), ...menuStatuses(ctx, item).map((s) => entry(`st:${s.id}`, s.label, { current: s.id === item.status }))];
    }
    const statuses = menuStatuses(ctx, item);
    return [
      ...(narrow() ? [entry('sub:copy', translate('rm.copy'), { sub: true })]
        : [entry('copyId', translate('rm.copyId')), entry('copyLink', translate('rm.copyLink'))]),
      entry('sub:move', translate('rm.moveTo'), { sub: true }),
      entry('sub:assign', translate('rm.assignTo'), { sub: true }),
      entry('sub:snooze', translate('snooze.action'), { sub: true }),
      entry('sub:date', translate('rm.date'), { sub: true }),
      narrow() ? entry('sub:prio', translate('rm.priority'), { sub: true })
        : h('div', { class: 'rm-prio', role: 'group', 'aria-label': translate('rm.priority') }, ...prios.slice(0, PRIORITIES.length)),
      ...(statuses.length ? [entry('sub:status', translate('rm.status'), { sub: true })] : []),
      entry('delete', translate('row.delete'), { danger: true }),
    ];
  }

  async function onAction(action: string): Promise<boolean> {
    const item = read();
    const [verb, arg = ''] = action.split(/:(.*)/s);
    if (verb === 'sub' || verb === 'back') {
      level = verb === 'back' ? 'root' : arg as Level;
      query = '';
      await redrawPopover();
      (document.querySelector('#popover .rm-search') as HTMLInputElement | null)?.focus();
      return false;
    }
    if (verb === 'copyId') copyText(item.short_id, translate('detail.copied', { v: item.short_id }));
    else if (verb === 'copyLink') copyText(itemLink(item.short_id), translate('detail.linkCopied'));
    else if (verb === 'list') {
      const name = arg ? (ctx.store.list_lists() as { id: string; name: string }[]).find((l) => l.id === arg)?.name ?? ''
        : translate('list.inbox');
      const r = await ctx.run(async () => {
        for (const p of item.projects ?? []) await ctx.store.remove_project(item.id, p);
        await ctx.store.move_to_list(item.id, arg);
      });
      if (r.ok) showToast(translate('rm.moved', { where: name }));
    } else if (verb === 'proj') {
      const project = ctx.store.get_item(arg) as Row;
      const r = (item.projects ?? []).includes(arg) ? { ok: true }
        : await ctx.run(() => ctx.store.add_project(item.id, arg));
      if (r.ok) showToast(translate('rm.moved', { where: project.title }));
    } else if (verb === 'who') {
      if ((item.assignee ?? '') !== arg) await ctx.run(() => ctx.store.assign(item.id, arg));
    } else if (verb === 'snz') {
      await snoozeItem(ctx, item.id, snoozeUntil(arg as SnoozePreset, new Date()).getTime());
    } else if (verb === 'wake') {
      await wakeItem(ctx, item.id);
    } else if (verb === 'open') {
      // The item's page with its snooze editor at hand.
      ctx.openItem(item.id);
      requestAnimationFrame(() => document.querySelector<HTMLElement>('[data-field="snooze"] [data-snooze]')?.focus());
    } else if (verb === 'due') {
      openDuePopover(ctx, item.id, anchor);
    } else if (verb === 'avail') {
      // The item's page with its availability editor at hand.
      ctx.openItem(item.id);
      requestAnimationFrame(() => document.querySelector<HTMLElement>('[data-field="avail"] input, [data-field="avail"] button')
        ?.focus());
    } else if (verb === 'prio') {
      // The current priority again clears it.
      const next = arg && arg !== item.priority ? arg : null;
      if (next !== item.priority) await ctx.run(() => ctx.store.set_field(item.id, 'priority', JSON.stringify(next)));
    } else if (verb === 'st') {
      if (arg === item.status) return true;
      const closed = closedStatus(ctx, item.type);
      if (arg === closed?.id && !isClosed(ctx, item)) await toggleDone(ctx, item, arg);
      else await ctx.run(() => ctx.store.set_status(item.id, arg));
    } else if (verb === 'delete') {
      if (await confirmDialog(translate('confirm.delTaskTitle', { name: item.title }), translate('confirm.delTaskMsg'),
        translate('confirm.delete'))) {
        // The row folds away first; a refused delete draws it back.
        const el = document.querySelector(`li.row[data-id="${item.id}"]`) as HTMLElement | null;
        if (el) {
          el.style.maxHeight = `${el.offsetHeight}px`;
          void el.offsetHeight;
          el.classList.add('folding');
        }
        await new Promise((r) => setTimeout(r, FOLD_MS));
        const r = await ctx.run(() => ctx.store.delete_item(item.id));
        if (r.ok) {
          if (ctx.state.item === item.id) ctx.openItem(null);
          showToast(translate('toast.taskDeleted'));
        }
      }
    }
    return true;
  }

  void openPopover({ key: `row:${rowId}`, anchor, title: read().title, build, onAction,
    onInput: (el) => {
      if (!el.classList.contains('rm-search')) return;
      query = el.value;
      const box = document.querySelector('#popover .pop-body');
      const at = el.selectionStart;
      void redrawPopover().then(() => {
        const again = box?.querySelector('.rm-search') as HTMLInputElement | null;
        again?.focus();
        if (at !== null) again?.setSelectionRange(at, at);
      });
    } });
}
