// The left pane: the fixed entries, the lists, the settings and the
// storage footer.
import { translate } from '../texts';
import { h } from '../ui/dom';
import { desktop } from '../main_steps';
import type { OrvaneStore } from '../store';
import { openMirrorDialog } from './mirror_dialog';
import { versionFoot } from '../updates/releases_dialog';
import type { Ctx, Selection } from './context';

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

export function drawSidebar(ctx: Ctx, host: HTMLElement, openSettings: () => void): void {
  const sel = ctx.state.sel;
  const entry = (s: Selection, label: string) => h('li', {},
    h('button', { type: 'button', class: 'side-entry', 'data-sel': `${s.type}:${s.id}`,
      'aria-current': sel.type === s.type && sel.id === s.id ? 'true' : undefined,
      onclick: () => ctx.select(s) }, label));
  const lists = (ctx.store.list_lists() as { id: string; name: string; archived?: boolean; system?: boolean }[])
    .filter((l) => !l.archived && l.id !== 'inbox');
  host.replaceChildren(
    h('ul', { class: 'side-fixed' },
      showsTriage(ctx) ? entry({ type: 'triage', id: 'triage' }, translate('nav.triage')) : null,
      entry({ type: 'list', id: 'inbox' }, translate('list.inbox')),
      entry({ type: 'items', id: 'all' }, translate('smart.all')),
      entry({ type: 'agents', id: 'all' }, translate('nav.agents'))),
    h('h2', {}, translate('pane.lists')),
    h('ul', { class: 'side-lists' }, ...lists.map((l) =>
      entry({ type: 'list', id: l.id }, l.name === 'System' ? translate('list.system') : l.name))),
    mirrorButton(ctx) ?? '',
    h('button', { type: 'button', id: 'settingsBtn', onclick: openSettings }, translate('settings.title')),
    h('footer', { 'data-device': ctx.store.deviceId }, `${ctx.where} · ${ctx.store.deviceId}`), versionFoot());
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
