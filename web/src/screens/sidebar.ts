// The left pane: the fixed entries, then the root's lists, views and
// projects and each group with its own, as the core's sidebar read orders
// them, their overdue counts, and at the bottom the add menu, the settings
// and the storage footer.
import './sidebar.css';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { desktop, panels } from '../main_steps';
import type { OrvaneStore } from '../store';
import { openMirrorDialog } from './mirror_dialog';
import { versionFoot } from '../updates/releases_dialog';
import type { Ctx, Selection } from './context';
import { knowViewSettings, settingChanged } from './filters';
import { openAddMenu, openGroupMenu, openListMenu, openViewMenu, renamingView, viewNameField } from './sidebar_menus';
import { entryCounts, type CountedEntry } from './sidebar_counts';

export const featureOn = (store: OrvaneStore, key: string) =>
  (store.list_features() as { key: string; enabled: boolean }[]).some((f) => f.key === key && f.enabled);

// The triage entry: only with its feature on, and then while there is a
// proposed candidate, the entry is selected, or a suggestion waits.
export function triageEntryShown(feature: boolean, candidates: number, selected: boolean, suggestions: number): boolean {
  return feature && (candidates > 0 || selected || suggestions > 0);
}

function showsTriage(ctx: Ctx): boolean {
  if (!featureOn(ctx.store, 'triage')) return false;
  const candidates = (ctx.store.list_items({ types: ['triage'], statuses: ['proposed'] }, 'order') as unknown[]).length;
  const suggestions = (ctx.store.pending_suggestions() as unknown[]).length;
  return triageEntryShown(true, candidates, ctx.state.sel.type === 'triage', suggestions);
}

export interface SideList { id: string; name: string; color?: string | null; group?: string | null; archived?: boolean }
export interface SideView { id: string; name: string; filter: Record<string, unknown>; sort: string; group: string | null;
  protocol: string | null }
export interface SideGroup { id: string; name: string }
export interface SideEntry { kind: 'list' | 'view' | 'project'; id: string }
export interface Container { group: string | null; entries: SideEntry[] }
interface Project { id: string; title: string; color?: string | null; projects?: string[]; type: string }

export const SYSTEM_LIST = 'list-system';
const TRIAGE_SLIDE_MS = 200;
const ANCESTOR_STEPS = 32;

export const initialOf = (name: string) => (name.trim() ? [...name.trim()][0].toUpperCase() : '?');
export const listName = (l: { name: string }) => (l.name === 'System' ? translate('list.system') : l.name);

// The sidebar project to mark for an opened project: itself, else its
// nearest ancestor project (by first parent project) that is in the sidebar.
export function markedProject(ctx: Ctx, opened: string, inSidebar: Set<string>): string | null {
  let at: string | undefined = opened;
  for (let i = 0; at && i <= ANCESTOR_STEPS; i++) {
    if (inSidebar.has(at)) return at;
    try {
      at = (ctx.store.get_item(at) as Project).projects?.[0];
    } catch {
      return null;
    }
  }
  return null;
}

// A list or view that no longer exists falls back: a list to the Inbox, a
// view to all items; a project that is gone to the Inbox.
export function checkSelection(ctx: Ctx): void {
  const sel = ctx.state.sel;
  const fall = (s: Selection) => {
    ctx.state.sel = s;
    panels.set('sel', s);
  };
  if (sel.type === 'list' && sel.id !== 'inbox' &&
      !(ctx.store.list_lists() as SideList[]).some((l) => l.id === sel.id && !l.archived)) fall({ type: 'list', id: 'inbox' });
  if (sel.type === 'view' && !(ctx.store.list_views() as SideView[]).some((v) => v.id === sel.id)) {
    fall({ type: 'items', id: 'all' });
  }
  // The smart entry follows its feature.
  if (sel.type === 'items' && (sel.id === 'smart' || sel.id === 'next')) {
    const id = featureOn(ctx.store, 'smart_next') ? 'smart' : 'next';
    if (id !== sel.id) fall({ type: 'items', id });
  }
  // The releases screen follows its feature; an agent entry its agent.
  if (sel.type === 'releases' && !featureOn(ctx.store, 'software_development')) fall({ type: 'items', id: 'all' });
  if (sel.type === 'agent' && !liveAgents(ctx).some((a) => a.id === sel.id)) fall({ type: 'agents', id: 'all' });
  if (sel.type === 'project') {
    let gone = true;
    try {
      const p = ctx.store.get_item(sel.id) as Project & { deleted?: boolean };
      gone = p.type !== 'project' || !!p.deleted;
    } catch {
      gone = true;
    }
    if (gone) fall({ type: 'list', id: 'inbox' });
  }
}

export interface SideAgent { id: string; name: string; type: string; archived?: boolean; color?: string | null }
export const liveAgents = (ctx: Ctx) =>
  (ctx.store.list_participants() as SideAgent[]).filter((p) => p.type === 'agent' && !p.archived);

// Whether the last draw showed the triage entry: it slides in when it
// comes and out when it goes, never on a plain redraw.
let triageShown = false;

export const collapsedGroups = () => new Set((panels.get('collapsed') as string[] | undefined) ?? []);

export function drawSidebar(ctx: Ctx, host: HTMLElement, openSettings: () => void): void {
  const sel = ctx.state.sel;
  const lists = (ctx.store.list_lists() as SideList[]).filter((l) => !l.archived);
  const views = ctx.store.list_views() as SideView[];
  knowViewSettings(views);
  const groups = ctx.store.list_groups() as SideGroup[];
  const containers = ctx.store.sidebar() as Container[];
  const listOf = new Map(lists.map((l) => [l.id, l]));
  const viewOf = new Map(views.map((v) => [v.id, v]));
  const groupName = new Map(groups.map((g) => [g.id, g.name]));
  const projectIds = new Set(containers.flatMap((c) => c.entries.filter((e) => e.kind === 'project').map((e) => e.id)));
  const marked = sel.type === 'project' ? markedProject(ctx, sel.id, projectIds) : null;
  // The agents entry stays marked while one agent is selected; the releases
  // entry whatever project the release screen is scoped to.
  const isSelected = (s: Selection) => !ctx.state.home && (sel.type === 'project'
    ? s.type === 'project' && s.id === marked
    : (sel.type === s.type && (sel.id === s.id || s.type === 'releases')) ||
      (sel.type === 'agent' && s.type === 'agents'));
  const counted: CountedEntry[] = [];
  const count = (key: string) => h('span', { class: 'side-count danger', 'data-count': key, hidden: true });
  const button = (s: Selection, label: string, extra: (Node | null)[] = [], attrs: Record<string, string> = {}) => {
    const key = `${s.type}:${s.id}`;
    return h('li', {}, h('button', { type: 'button', class: 'side-entry', 'data-sel': key,
      'aria-current': isSelected(s) ? 'true' : undefined, onclick: () => ctx.select(s), ...attrs },
    ...extra, h('span', { class: 'side-name' }, label), count(key)));
  };
  // The colour goes through the style object: a page whose policy refuses
  // style attributes still shows it. Only "#" hex colours reach it.
  const mark = (color: string | null | undefined, name: string) => {
    const el = h('span', { class: 'side-mark' }, initialOf(name));
    if (color) el.style.background = /^#[0-9a-fA-F]{3,8}$/.test(color) ? color : 'transparent';
    return el;
  };
  const entryEl = (e: SideEntry): HTMLElement | null => {
    if (e.kind === 'list') {
      const l = listOf.get(e.id);
      if (!l) return null;
      counted.push({ key: `list:${l.id}`, filter: { list: l.id } });
      const li = button({ type: 'list', id: l.id }, listName(l), [mark(l.color, l.name)],
        { 'data-drop': `list:${l.id}`, 'data-drop-name': listName(l) });
      li.firstElementChild!.addEventListener('contextmenu', (ev) => {
        ev.preventDefault();
        openListMenu(ctx, l, containers, () => host.querySelector(`[data-sel="list:${l.id}"]`));
      });
      return li;
    }
    if (e.kind === 'view') {
      const v = viewOf.get(e.id);
      if (!v) return null;
      const s: Selection = { type: 'view', id: v.id };
      counted.push({ key: `view:${v.id}`, filter: v.filter });
      if (renamingView() === v.id) return h('li', {}, viewNameField(ctx, v));
      const li = button(s, v.name, [h('span', { class: 'side-icon', 'aria-hidden': 'true' }, v.protocol ? '☑' : '≡')]);
      if (settingChanged(s)) {
        li.querySelector('.side-name')!.after(h('span', { class: 'side-dirty', 'aria-label': translate('view.dirtyAria') }, '●'));
      }
      li.firstElementChild!.addEventListener('contextmenu', (ev) => {
        ev.preventDefault();
        openViewMenu(ctx, v, containers, () => host.querySelector(`[data-sel="view:${v.id}"]`));
      });
      return li;
    }
    let p: Project;
    try {
      p = ctx.store.get_item(e.id) as Project;
    } catch {
      return null;
    }
    return button({ type: 'project', id: p.id }, p.title, [mark(p.color, p.title)],
      { 'data-drop': `project:${p.id}`, 'data-drop-name': p.title });
  };
  const collapsed = collapsedGroups();
  const sections = containers.map((c, i) => {
    const items = h('ul', { class: 'side-lists' }, ...c.entries.map(entryEl));
    if (c.group === null) {
      const add = h('button', { type: 'button', id: 'sideAdd', class: 'side-add', 'data-pop': 'add',
        'aria-label': translate('side.add'), onclick: () => openAddMenu(ctx, () => add) }, '+');
      return h('section', { class: 'side-root' }, h('h2', {}, translate('pane.lists'), add), items);
    }
    const id = c.group;
    const name = groupName.get(id) ?? '';
    const open = !collapsed.has(id);
    const fold = h('button', { type: 'button', class: 'group-fold', 'aria-expanded': String(open), onclick: () => {
      const now = collapsedGroups();
      if (now.has(id)) now.delete(id);
      else now.add(id);
      panels.set('collapsed', [...now]);
      ctx.reload();
    } }, name);
    const menu = h('button', { type: 'button', class: 'group-menu', 'data-pop': 'group',
      'aria-label': translate('group.menuOf', { name }),
      onclick: () => openGroupMenu(ctx, id, name, containers, i, () => menu) }, '⋯');
    return h('section', { class: 'side-group', 'data-group': id }, h('h3', {}, fold, menu), open ? items : null);
  });
  const system = lists.find((l) => l.id === SYSTEM_LIST);
  const triage = showsTriage(ctx);
  const triageEntry = triage || triageShown ? button({ type: 'triage', id: 'triage' }, translate('nav.triage')) : null;
  if (triageEntry && triage !== triageShown) {
    const entry = triageEntry.firstElementChild as HTMLButtonElement;
    entry.classList.add(triage ? 'side-coming' : 'side-leaving');
    if (!triage) {
      entry.disabled = true;
      setTimeout(() => triageEntry.remove(), TRIAGE_SLIDE_MS);
    }
  }
  triageShown = triage;
  // Each live agent under the agents entry: a row dropped on one is assigned.
  const agents = liveAgents(ctx).map((a) => {
    counted.push({ key: `agent:${a.id}`, filter: { assignee: a.id } });
    const li = button({ type: 'agent', id: a.id }, a.name, [mark(a.color, a.name)],
      { 'data-drop': `agent:${a.id}`, 'data-drop-name': a.name });
    li.classList.add('side-agent');
    return li;
  });
  const releases = featureOn(ctx.store, 'software_development');
  const smart = featureOn(ctx.store, 'smart_next');
  if (triage) counted.unshift({ key: 'triage:triage', filter: { types: ['triage'] } });
  counted.unshift({ key: 'list:inbox', filter: { inbox: true } }, { key: 'items:all', filter: {} });
  const addBtn = h('button', { type: 'button', id: 'sideAddBottom', class: 'side-add', 'data-pop': 'add',
    onclick: () => openAddMenu(ctx, () => addBtn) }, translate('side.add'));
  host.replaceChildren(
    h('ul', { class: 'side-fixed' },
      triageEntry,
      button({ type: 'list', id: 'inbox' }, translate('list.inbox'), [],
        { 'data-drop': 'list:inbox', 'data-drop-name': translate('list.inbox') }),
      button({ type: 'items', id: 'all' }, translate('smart.all')),
      button({ type: 'agents', id: 'all' }, translate('nav.agents')), ...agents,
      smart ? button({ type: 'items', id: 'smart' }, translate('nav.smartNext'))
        : button({ type: 'items', id: 'next' }, translate('nav.whatsNext')),
      releases ? button({ type: 'releases', id: 'all' }, translate('nav.releases')) : null,
      system ? button({ type: 'list', id: system.id }, listName(system)) : null),
    ...sections, addBtn,
    mirrorButton(ctx) ?? '',
    h('button', { type: 'button', id: 'settingsBtn', onclick: openSettings }, translate('settings.title')),
    h('footer', { 'data-device': ctx.store.deviceId }, `${ctx.where} · ${ctx.store.deviceId}`), versionFoot());
  entryCounts(ctx, host, counted);
}

// The agent sessions' mirror: in the desktop window only, with its feature.
function mirrorButton(ctx: Ctx): HTMLElement | null {
  const available = () => !!desktop() && featureOn(ctx.store, 'claude_sessions');
  if (!available()) return null;
  return h('button', { type: 'button', id: 'mirrorBtn', onclick: () => {
    const bridge = desktop();
    if (bridge) openMirrorDialog((c, a) => bridge.invoke(c, a ?? {}), available);
  } }, translate('mr.title'));
}
