// The left pane: the fixed entries, the lists, the settings and the
// storage footer.
import { translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx, Selection } from './context';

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
      entry({ type: 'list', id: 'inbox' }, translate('list.inbox')),
      entry({ type: 'items', id: 'all' }, translate('smart.all')),
      entry({ type: 'agents', id: 'all' }, translate('nav.agents'))),
    h('h2', {}, translate('pane.lists')),
    h('ul', { class: 'side-lists' }, ...lists.map((l) =>
      entry({ type: 'list', id: l.id }, l.name === 'System' ? translate('list.system') : l.name))),
    h('button', { type: 'button', id: 'settingsBtn', onclick: openSettings }, translate('settings.title')),
    h('footer', { 'data-device': ctx.store.deviceId }, `${ctx.where} · ${ctx.store.deviceId}`));
}
