// The centre pane's more button: the selected entry's own actions, the same
// menus its sidebar entry or its row opens. Entries without actions (Home,
// the Inbox, the agents, triage, the smart entry, releases, all items) hide it.
import { translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx } from './context';
import { openedProject } from './list_sections';
import { openRowMenu } from './row_menu';
import type { Container, SideList, SideView } from './sidebar';
import { openListMenu, openViewMenu, placeOf } from './sidebar_menus';

interface Actions { name: string; open(anchor: () => Element | null): void }

function actionsOf(ctx: Ctx): Actions | null {
  if (ctx.state.home) return null;
  const project = openedProject(ctx);
  if (project) {
    try {
      const p = ctx.store.get_item(project) as { title: string; deleted?: boolean };
      if (p.deleted) return null;
      return { name: p.title, open: (anchor) => openRowMenu(ctx, project, anchor) };
    } catch {
      return null;
    }
  }
  const { sel } = ctx.state;
  if (sel.type !== 'list' && sel.type !== 'view') return null;
  // Only what the sidebar offers a menu for: the Inbox and the system list have none.
  const containers = ctx.store.sidebar() as Container[];
  if (placeOf(containers, sel.type, sel.id).j < 0) return null;
  if (sel.type === 'list') {
    const list = (ctx.store.list_lists() as SideList[]).find((l) => l.id === sel.id && !l.archived);
    return list ? { name: list.name, open: (anchor) => openListMenu(ctx, list, containers, anchor) } : null;
  }
  const view = (ctx.store.list_views() as SideView[]).find((v) => v.id === sel.id);
  return view ? { name: view.name, open: (anchor) => openViewMenu(ctx, view, containers, anchor) } : null;
}

export function moreButton(ctx: Ctx): { button: HTMLButtonElement; draw(): void } {
  let actions: Actions | null = null;
  const button = h('button', { type: 'button', id: 'moreBtn', class: 'more-btn', 'data-pop': 'more',
    'aria-haspopup': 'menu', 'aria-controls': 'moreMenu', hidden: true, onclick: () => {
      if (!actions) return;
      actions.open(() => button);
      // The popover's body is the more menu, its first entry focused so
      // that the keys go on from there.
      requestAnimationFrame(() => {
        const body = document.querySelector('#popover[data-key] .pop-body') as HTMLElement | null;
        if (!body) return;
        body.id = 'moreMenu';
        (body.querySelector('button:not([disabled])') as HTMLElement | null)?.focus();
      });
    } }, '⋯');
  return {
    button,
    draw() {
      actions = actionsOf(ctx);
      button.hidden = !actions;
      if (actions) {
        const label = translate('center.more', { name: actions.name });
        button.setAttribute('aria-label', label);
        button.title = label;
      }
    },
  };
}
