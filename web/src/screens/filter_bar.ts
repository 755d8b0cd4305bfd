// The filter bar above a list: a chip per filter with its popover and
// counts, the sort chip, the count of the screen, and saving the setting
// on the list, onto the shown view or as a new view.
import { translate } from '../texts';
import { confirmDialog } from '../ui/confirm';
import { h } from '../ui/dom';
import { closePopover, openPopover, redrawPopover } from '../ui/popover';
import { showToast } from '../ui/toast';
import type { Ctx } from './context';
import {
  CHIP_LABEL, CHIPS, chipSet, chipValue, chosenStatuses, clearChip, dueRule, filterSummary, lists, priorities,
  PRIORITIES, projects, rangeFilter, stateStatuses, types, who, withDue, withLists, withPriorities, withProjects,
  withStatuses, withTypes, withWho, WINDOWS, type ChipEnv, type ChipId,
} from './filter_chips';
import { changeSetting, dropChange, isModified, type Filter, type Setting } from './filters';
import { coreSort, openedProject, readFilter, settingOf, type Read } from './list_sections';
import { featureOn } from './sidebar';
import { openViewForm, type ViewRow } from './view_form';

const NARROW = 600;
const SORTS: [string, string, string?][] = [['due', 'sort.due'], ['due_desc', 'sort.dueDesc'],
  ['priority', 'sort.priority'], ['title', 'sort.title'], ['order', 'sort.manual'], ['next', 'sort.next', 'sort.next.hint'],
  ['from_right', 'sort.fromRight', 'sort.fromRight.hint']];
const ALL_TYPES = ['task', 'ticket', 'bug', 'feature', 'milestone', 'project', 'release'];
const SOFTWARE = ['ticket', 'bug', 'feature', 'release'];
const WINDOW_TEXT: Record<string, string> = { overdue: 'bucket.over', today: 'day.today', next7: 'bucket.w',
  this_month: 'flt.thisMonth' };

interface ProjectRow { id: string; title: string; projects: string[]; status: string; type: string; order?: Record<string, string> }

function chipEnv(ctx: Ctx): ChipEnv {
  const software = featureOn(ctx.store, 'software_development');
  const listRows = ctx.store.list_lists() as { id: string; name: string }[];
  const people = ctx.store.list_participants() as { id: string; name: string }[];
  return {
    statuses: stateStatuses((t) => ctx.statuses(t), software),
    listName: (id) => {
      if (id === 'inbox') return translate('list.inbox');
      const name = listRows.find((l) => l.id === id)?.name ?? id;
      return name === 'System' ? translate('list.system') : name;
    },
    projectTitle: (id) => {
      try {
        return (ctx.store.get_item(id) as { title: string }).title;
      } catch {
        return id;
      }
    },
    personName: (id) => people.find((p) => p.id === id)?.name ?? id,
    opened: openedProject(ctx),
    narrow: window.innerWidth <= NARROW,
  };
}

function put(ctx: Ctx, next: Setting): void {
  changeSetting(ctx.state.sel, next, ctx.store, ctx.state.project);
  ctx.reload();
  void redrawPopover();
}

// How many items the filter gives, read as the list reads it, with
// unavailable items and without the limit.
function countOf(ctx: Ctx, f: Filter, sort: string): number {
  const read = readFilter(ctx, f);
  if (!read) return 0;
  delete read.limit;
  const software = featureOn(ctx.store, 'software_development');
  try {
    return (ctx.store.list_items(read, coreSort(ctx, sort)) as { type: string; deleted?: boolean }[])
      .filter((r) => !r.deleted && (software || !SOFTWARE.includes(r.type))).length;
  } catch {
    return 0;
  }
}

const option = (act: string, on: boolean, label: string, count?: number, extra: Record<string, string> = {}) =>
  h('button', { type: 'button', class: `pop-opt${on ? ' on' : ''}`, 'data-act': act, 'aria-pressed': String(on), ...extra },
    h('span', { class: 'opt-label' }, label), count === undefined ? null : h('span', { class: 'opt-count' }, String(count)));

const toggled = (set: string[], v: string) => (set.includes(v) ? set.filter((x) => x !== v) : [...set, v]);

// The calendar of the due chip: a first click picks a day, a second a range.
let rangeFirst: Date | null = null;
let calMonth = new Date();

function calendar(f: Filter): HTMLElement {
  const y = calMonth.getFullYear();
  const m = calMonth.getMonth();
  const first = new Date(y, m, 1);
  const days = new Date(y, m + 1, 0).getDate();
  const lead = (first.getDay() + 6) % 7;
  const r = dueRule(f);
  const cells: HTMLElement[] = [];
  for (let i = 0; i < lead; i++) cells.push(h('span', {}));
  for (let d = 1; d <= days; d++) {
    const t = new Date(y, m, d).getTime();
    const inRange = r.kind === 'range' && t >= r.start && t <= r.end;
    const picked = rangeFirst && rangeFirst.getTime() === t;
    cells.push(h('button', { type: 'button', class: `cal-day${inRange ? ' in' : ''}${picked ? ' first' : ''}`,
      'data-act': `day:${t}` }, String(d)));
  }
  const hint = rangeFirst ? 'flt.rangeOne' : r.kind === 'range' ? 'flt.rangeSet' : 'flt.rangeStart';
  return h('div', { class: 'cal' },
    h('div', { class: 'cal-head' }, h('button', { type: 'button', 'data-act': 'month:-1' }, '‹'),
      h('span', {}, new Intl.DateTimeFormat(undefined, { month: 'long', year: 'numeric' }).format(first)),
      h('button', { type: 'button', 'data-act': 'month:1' }, '›')),
    h('div', { class: 'cal-grid' }, ...cells), h('p', { class: 'hint' }, translate(hint)));
}

function projectTree(ctx: Ctx): { row: ProjectRow; depth: number }[] {
  const open = (ctx.store.list_items({ types: ['project'], state: 'open' }, 'order') as ProjectRow[]);
  const byId = new Map(open.map((p) => [p.id, p]));
  const parent = (p: ProjectRow) => p.projects.find((x) => byId.has(x)) ?? null;
  const coll = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  const out: { row: ProjectRow; depth: number }[] = [];
  const walk = (at: string | null, depth: number, seen: Set<string>) => {
    const kids = open.filter((p) => parent(p) === at && !seen.has(p.id));
    if (at !== null) kids.sort((a, b) => coll.compare(a.title, b.title));
    for (const k of kids) {
      seen.add(k.id);
      out.push({ row: k, depth });
      walk(k.id, depth + 1, seen);
    }
  };
  const opened = openedProject(ctx);
  if (opened && byId.has(opened)) {
    out.push({ row: byId.get(opened)!, depth: 0 });
    walk(opened, 1, new Set([opened]));
  } else walk(null, 0, new Set());
  return out;
}

function chipPopover(ctx: Ctx, id: ChipId): void {
  const env = chipEnv(ctx);
  const software = featureOn(ctx.store, 'software_development');
  const cur = () => settingOf(ctx);
  const f = () => cur().filter;
  const count = (next: Filter) => countOf(ctx, next, cur().sort);
  const build = (): Node[] => {
    const filter = f();
    switch (id) {
      case 'due': {
        const r = dueRule(filter);
        return [option('due:any', r.kind === 'any', translate('flt.anyDate'), count(withDue(filter, { kind: 'any' }))),
          ...WINDOWS.map((w) => option(`due:${w}`, r.kind === 'window' && r.window === w, translate(WINDOW_TEXT[w]),
            count(withDue(filter, { kind: 'window', window: w })))),
          option('due:none', r.kind === 'none', translate('smart.nodate'), count(withDue(filter, { kind: 'none' }))),
          calendar(filter)];
      }
      case 'prio': {
        const set = priorities(filter);
        return PRIORITIES.map((p) => option(`prio:${p}`, set.includes(p), translate(`prio.${p}`),
          count(withPriorities(filter, toggled(set, p)))));
      }
      case 'types': {
        const set = types(filter);
        return ALL_TYPES.filter((t) => software || !SOFTWARE.includes(t)).map((t) => option(`type:${t}`, set.includes(t),
          translate(`type.${t}`), count(withTypes(filter, toggled(set, t)))));
      }
      case 'state': {
        const set = chosenStatuses(filter, env.statuses);
        return [...env.statuses.map((s) => option(`status:${s.id}`, set.includes(s.id), s.label,
          count(withStatuses(filter, toggled(set, s.id), env.statuses)))),
        option('flag:decision_needed', filter.decision_needed === true, translate('dec.needed'),
          count({ ...filter, decision_needed: !filter.decision_needed })),
        option('flag:snoozed', filter.snoozed === true, translate('snooze.filter'),
          count({ ...filter, snoozed: !filter.snoozed })),
        option('refined:yes', filter.refined === true, translate('refined.yes'), count({ ...filter, refined: true })),
        option('refined:no', filter.refined === false, translate('refined.no'), count({ ...filter, refined: false }))];
      }
      case 'list': {
        const set = lists(filter);
        const all = ctx.store.list_lists() as { id: string; name: string; group: string | null; archived?: boolean }[];
        const groups = ctx.store.list_groups() as { id: string; name: string }[];
        const live = all.filter((l) => !l.archived && l.id !== 'inbox');
        const line = (l: { id: string }, label: string) => option(`list:${l.id}`, set.includes(l.id), label,
          count(withLists(filter, toggled(set, l.id))));
        const out: Node[] = [line({ id: 'inbox' }, translate('list.inbox')),
          ...live.filter((l) => !l.group).map((l) => line(l, env.listName(l.id)))];
        for (const g of groups) {
          const mine = live.filter((l) => l.group === g.id);
          if (!mine.length) continue;
          const ticked = mine.filter((l) => set.includes(l.id)).length;
          const head = option(`group:${g.id}`, ticked === mine.length, g.name);
          if (ticked && ticked < mine.length) head.classList.add('partial');
          out.push(head, ...mine.map((l) => line(l, env.listName(l.id))));
        }
        return out;
      }
      case 'proj': {
        const set = projects(filter);
        return projectTree(ctx).map(({ row, depth }) => {
          const locked = row.id === openedProject(ctx);
          const el = option(`proj:${row.id}`, set.includes(row.id), row.title,
            locked ? undefined : count(withProjects(filter, toggled(set, row.id), openedProject(ctx))));
          el.style.setProperty('--depth', String(depth));
          if (locked) (el as HTMLButtonElement).disabled = true;
          return el;
        });
      }
      case 'who': {
        const w = who(filter);
        const people = (ctx.store.list_participants() as { id: string; name: string; archived?: boolean }[])
          .filter((p) => !p.archived);
        const kinds: [string, string][] = [['anyone', 'flt.anyone'], ['next', 'flt.whatsNext'], ['me', 'flt.me'],
          ['agents', 'flt.agents'], ['nobody', 'flt.nobody']];
        return [...kinds.map(([k, key]) => option(`who:${k}`, w.kind === k, translate(key),
          count(withWho(filter, { kind: k } as never)))),
        ...people.map((p) => option(`person:${p.id}`, w.kind === 'person' && w.id === p.id, p.name,
          count(withWho(filter, { kind: 'person', id: p.id }))))];
      }
    }
  };
  const onAction = (action: string): boolean => {
    const filter = f();
    const [kind, value] = [action.slice(0, action.indexOf(':')), action.slice(action.indexOf(':') + 1)];
    let next: Filter | null = null;
    if (kind === 'due') {
      next = withDue(filter, value === 'any' ? { kind: 'any' } : value === 'none' ? { kind: 'none' }
        : { kind: 'window', window: value });
    } else if (kind === 'month') {
      calMonth = new Date(calMonth.getFullYear(), calMonth.getMonth() + Number(value), 1);
      void redrawPopover();
      return false;
    } else if (kind === 'day') {
      const day = new Date(Number(value));
      if (!rangeFirst) {
        rangeFirst = day;
        void redrawPopover();
        return false;
      }
      const r = rangeFilter(rangeFirst, day);
      rangeFirst = null;
      next = withDue(filter, { kind: 'range', start: r.due_start, end: r.due_end });
    } else if (kind === 'prio') next = withPriorities(filter, toggled(priorities(filter), value));
    else if (kind === 'type') next = withTypes(filter, toggled(types(filter), value));
    else if (kind === 'status') next = withStatuses(filter, toggled(chosenStatuses(filter, env.statuses), value), env.statuses);
    else if (kind === 'flag') next = { ...filter, [value]: !filter[value] };
    else if (kind === 'refined') {
      const want = value === 'yes';
      next = { ...filter };
      if (filter.refined === want) delete next.refined;
      else next.refined = want;
    } else if (kind === 'list') next = withLists(filter, toggled(lists(filter), value));
    else if (kind === 'group') {
      const mine = (ctx.store.list_lists() as { id: string; group: string | null }[]).filter((l) => l.group === value)
        .map((l) => l.id);
      const set = lists(filter);
      const all = mine.every((l) => set.includes(l));
      next = withLists(filter, all ? set.filter((l) => !mine.includes(l)) : [...new Set([...set, ...mine])]);
    } else if (kind === 'proj') next = withProjects(filter, toggled(projects(filter), value), openedProject(ctx));
    else if (kind === 'who') next = withWho(filter, { kind: value } as never);
    else if (kind === 'person') next = withWho(filter, { kind: 'person', id: value });
    if (next) put(ctx, { ...cur(), filter: next });
    return false;
  };
  void openPopover({ key: `chip:${id}`, anchor: () => document.querySelector(`#fbar [data-chip="${id}"]`),
    title: translate(CHIP_LABEL[id]), doneButton: true, build, onAction, onClose: () => {
      rangeFirst = null;
    } });
}

function sortPopover(ctx: Ctx): void {
  const cur = () => settingOf(ctx);
  const smart = featureOn(ctx.store, 'smart_next');
  const build = (): Node[] => {
    const s = cur();
    const shown = s.sort === 'smart_next' ? 'next' : s.sort;
    const depth = typeof s.filter.depth === 'string' ? s.filter.depth : 'first_level';
    const max = h('input', { class: 'flt-max', inputmode: 'numeric', 'aria-label': translate('flt.max'),
      placeholder: translate('flt.maxNone'), value: typeof s.filter.limit === 'number' ? String(s.filter.limit) : '' });
    max.addEventListener('change', () => {
      const digits = max.value.replace(/\D+/g, '');
      const next = { ...s.filter };
      if (digits && Number(digits) > 0) next.limit = Number(digits);
      else delete next.limit;
      put(ctx, { ...s, filter: next });
    });
    const narrow = window.innerWidth <= NARROW;
    return [
      ...SORTS.map(([sort, key, hint]) => {
        const el = option(`sort:${sort}`, shown === sort, translate(key));
        const tip = sort === 'next' && smart ? 'sort.smartNext.hint' : hint;
        if (tip) el.append(h('small', { class: 'opt-hint' }, translate(tip)));
        return el;
      }),
      h('hr', {}),
      ...[['first_level', 'flt.depth.first'], ['items', 'flt.depth.items'], ['tree', 'flt.depth.tree']]
        .map(([d, key]) => option(`depth:${d}`, depth === d, translate(key))),
      narrow ? null : h('hr', {}),
      ...(narrow ? [] : [['list', 'flt.layout.list'], ['board', 'flt.layout.board']]
        .map(([l, key]) => option(`layout:${l}`, (s.filter.layout ?? 'list') === l, translate(key)))),
      !narrow && s.filter.layout === 'board' ? h('p', { class: 'hint' }, translate('board.orderHint')) : null,
      h('label', { class: 'flt-max-line' }, translate('flt.max'), max),
    ].filter((n) => !!n) as Node[];
  };
  const onAction = (action: string): boolean => {
    const s = cur();
    const [kind, value] = action.split(':');
    if (kind === 'sort') {
      put(ctx, { ...s, sort: value });
      const sel = ctx.state.sel;
      if (value === 'order' && (sel.type === 'list' || openedProject(ctx) || projects(s.filter).length === 1)) {
        showToast(translate('toast.dragHintList'));
      }
    } else if (kind === 'depth') {
      const next = { ...s.filter };
      if (value === 'first_level') delete next.depth;
      else next.depth = value;
      put(ctx, { ...s, filter: next });
    } else if (kind === 'layout') put(ctx, { ...s, filter: { ...s.filter, layout: value } });
    return false;
  };
  void openPopover({ key: 'chip:sort', anchor: () => document.querySelector('#fbar [data-chip="sort"]'),
    title: translate('flt.sort'), doneButton: true, build, onAction });
}


// Where the screen's setting may be stored: its list, a root project, the shown view.
function saveTargets(ctx: Ctx): { onList: string | null; view: ViewRow | null } {
  const sel = ctx.state.sel;
  const project = openedProject(ctx);
  let onList: string | null = null;
  if (project) {
    try {
      const p = ctx.store.get_item(project) as { projects: string[] };
      if (!p.projects.length) onList = project;
    } catch {
      onList = null;
    }
  } else if (sel.type === 'list' && sel.id !== 'inbox') onList = sel.id;
  const view = sel.type === 'view'
    ? ((ctx.store.list_views() as ViewRow[]).find((v) => v.id === sel.id) ?? null) : null;
  return { onList, view };
}

const stored = (f: Filter): Filter => {
  const out = { ...f };
  delete out.include_unavailable;
  delete out.in_context;
  if (out.depth === 'first_level') delete out.depth;
  return out;
};

function savePopover(ctx: Ctx): void {
  const env = chipEnv(ctx);
  const { onList, view } = saveTargets(ctx);
  const build = (): Node[] => {
    const s = settingOf(ctx);
    const name = h('input', { class: 'view-name', 'aria-label': translate('view.name'), value: translate('view.defaultName'),
      maxlength: 200 });
    return [
      onList ? option('save:list', false, translate('view.saveOnList')) : null,
      view ? option('save:view', false, translate('view.saveThis')) : null,
      h('div', { class: 'view-new' }, h('strong', {}, translate('view.saveAsNew')), name,
        h('p', { class: 'hint view-summary' }, filterSummary(s.filter, env)),
        h('button', { type: 'button', 'data-act': 'save:new', 'data-submit': '' }, translate('view.create'))),
      option('save:queue', false, translate('queue.newTitle')),
    ].filter((n) => !!n) as Node[];
  };
  const onAction = async (action: string, el: HTMLElement): Promise<boolean> => {
    const s = settingOf(ctx);
    const { sel, project } = ctx.state;
    const filter = JSON.stringify(stored(s.filter));
    const sort = s.sort;
    if (action === 'save:list' && onList) {
      const r = await ctx.run(() => ctx.store.set_list_filter(onList, filter, sort));
      if (r.ok) dropChange(sel, project);
      ctx.reload();
      return true;
    }
    if (action === 'save:view' && view) {
      const r = await ctx.run(() => ctx.store.update_view(view.id, filter, sort));
      if (r.ok) dropChange(sel, project);
      ctx.reload();
      return true;
    }
    if (action === 'save:queue') {
      closePopover();
      openViewForm(ctx, { filter: stored(s.filter), sort }, undefined, () => dropChange(sel, project));
      return false;
    }
    if (action === 'save:new') {
      const input = el.closest('.pop-body')?.querySelector('.view-name') as HTMLInputElement | null;
      const name = (input?.value ?? '').replace(/[\u0000-\u001f\u007f]+/g, ' ').trim() || translate('view.defaultName');
      const r = await ctx.run(() => ctx.store.create_view(name, filter, sort, ''));
      if (r.ok && typeof r.value === 'string') {
        dropChange(sel, project);
        ctx.select({ type: 'view', id: r.value });
      }
      return true;
    }
    return false;
  };
  void openPopover({ key: 'view:save', anchor: () => document.getElementById('fSave'), title: translate('view.saveBtn'),
    doneButton: true, build, onAction });
}

function renamePopover(ctx: Ctx, view: ViewRow): void {
  void openPopover({ key: 'view:rename', anchor: () => document.getElementById('fRename'), title: translate('view.rename'),
    build: () => [h('input', { class: 'view-name', 'aria-label': translate('view.name'), value: view.name, maxlength: 200 }),
      h('button', { type: 'button', 'data-act': 'rename', 'data-submit': '' }, translate('view.renameDo'))],
    onAction: async (action, el) => {
      if (action !== 'rename') return false;
      const input = el.closest('.pop-body')?.querySelector('.view-name') as HTMLInputElement | null;
      const name = (input?.value ?? '').replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();
      // Only a new, non-empty name is stored.
      if (name && name !== view.name) await ctx.run(() => ctx.store.rename_view(view.id, name));
      return true;
    } });
}

export function filterBar(ctx: Ctx, read?: Read): HTMLElement {
  const { sel, project } = ctx.state;
  const setting = settingOf(ctx);
  const env = chipEnv(ctx);
  const f = setting.filter;
  const set = CHIPS.filter((c) => chipSet(c, f, env));
  const chip = (id: ChipId) => {
    const on = set.includes(id);
    return h('span', { class: `chip${on ? ' set' : ''}`, 'data-chip': id },
      h('button', { type: 'button', class: 'chip-open', 'data-pop': 'chip', onclick: () => chipPopover(ctx, id) },
        translate(CHIP_LABEL[id]), on ? h('span', { class: 'chip-value' }, chipValue(id, f, env)) : null),
      on ? h('button', { type: 'button', class: 'chip-clear', 'aria-label': translate('flt.clearOne'),
        onclick: () => {
          closePopover();
          put(ctx, { ...setting, filter: clearChip(id, f, env) });
        } }, '×') : null);
  };
  const sortKey = SORTS.find(([s]) => s === (setting.sort === 'smart_next' ? 'next' : setting.sort))?.[1] ?? 'sort.manual';
  const limit = typeof f.limit === 'number' && f.limit > 0 ? f.limit : 0;
  const sortChip = h('span', { class: 'chip sort', 'data-chip': 'sort' },
    h('button', { type: 'button', class: 'chip-open', 'data-pop': 'chip', onclick: () => sortPopover(ctx) },
      translate('flt.sort'), h('span', { class: 'chip-value' }, translate(sortKey)),
      limit ? h('span', { class: 'chip-max', 'data-chip': 'max' },
        env.narrow ? translate('abbr.max', { n: limit }) : translate('flt.maxValue', { n: limit })) : null));
  const modified = isModified(sel, project);
  const { onList, view } = saveTargets(ctx);
  const counted = read ? (read.total > read.rows.length
    ? translate('flt.countOf', { count: read.rows.length, total: read.total })
    : translate('flt.count', { count: read.rows.length })) : '';
  return h('div', { id: 'fbar' },
    h('div', { class: 'chips' }, ...CHIPS.map(chip), sortChip,
      set.length ? null : h('span', { class: 'all-open' }, translate('flt.allOpen')),
      set.length ? h('button', { type: 'button', id: 'fClear', onclick: () => {
        let next = f;
        for (const c of set) next = clearChip(c, next, env);
        put(ctx, { ...setting, filter: next });
      } }, translate('flt.clearAll')) : null),
    h('div', { class: 'fbar-foot' },
      h('span', { id: 'fCount' }, counted),
      modified ? h('span', { class: 'modified' }, translate('view.modified')) : null,
      modified ? h('button', { type: 'button', id: 'fReset', onclick: () => {
        dropChange(sel, project);
        ctx.reload();
      } }, translate('view.reset')) : null,
      modified || (!onList && !view) ? h('button', { type: 'button', id: 'fSave', 'data-pop': 'view',
        onclick: () => savePopover(ctx) }, translate('view.saveBtn')) : null,
      view ? h('button', { type: 'button', id: 'fRename', 'data-pop': 'view', onclick: () => renamePopover(ctx, view) },
        translate('view.rename')) : null,
      view ? h('button', { type: 'button', id: 'fEdit', onclick: () => openViewForm(ctx, setting, view) },
        translate('queue.editTitle')) : null,
      view ? h('button', { type: 'button', id: 'fDelete', onclick: () => void (async () => {
        if (!(await confirmDialog(translate('confirm.delViewTitle', { name: view.name }), translate('confirm.delViewMsg'),
          translate('confirm.delete')))) return;
        const r = await ctx.run(() => ctx.store.delete_view(view.id));
        if (r.ok) ctx.select({ type: 'items', id: 'all' });
      })() }, translate('view.delete')) : null));
}
