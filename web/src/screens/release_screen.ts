// The release screen of the sidebar's releases entry: every project linked
// to a GitHub repository with its releases and next version, or only the
// project the screen is scoped to (the selection's id; "all" for every one).
import { translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx } from './context';
import { githubConnected, nextReleaseOf, projectReleases, type ReleaseItem } from './releases';
import './release_texts';

export const ALL_PROJECTS = 'all';

// The projects that have a repository, in the store's order.
export function releaseProjects(ctx: Ctx): ReleaseItem[] {
  const rows = (ctx.store.list_items({ types: ['project'], include_unavailable: true }, 'order') as ReleaseItem[])
    .filter((r) => !r.deleted);
  const out: ReleaseItem[] = [];
  for (const r of rows) {
    try {
      const p = ctx.store.get_item(r.id) as ReleaseItem;
      if (p.github_repo) out.push(p);
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

export function drawReleaseScreen(ctx: Ctx, host: HTMLElement): void {
  const projects = releaseProjects(ctx);
  if (!projects.length) {
    host.replaceChildren(h('p', { class: 'empty', id: 'rlNoProjects' }, translate('rl.noProjects')));
    return;
  }
  const scope = ctx.state.sel.id;
  const shown = projects.filter((p) => scope === ALL_PROJECTS || p.id === scope);
  const choice = h('select', { id: 'rlScope', 'aria-label': translate('rl.scope') },
    h('option', { value: ALL_PROJECTS }, translate('rl.scopeAll')),
    ...projects.map((p) => h('option', { value: p.id }, p.title)));
  choice.value = shown.length ? scope : ALL_PROJECTS;
  choice.addEventListener('change', () => ctx.select({ type: 'releases', id: choice.value }));
  const connected = githubConnected(ctx);
  host.replaceChildren(h('label', { class: 'rl-scope' }, translate('rl.scope'), choice),
    ...(shown.length ? shown : projects).map((p) => h('section', { class: 'rl-project', 'data-project': p.id },
      h('h2', {}, h('button', { type: 'button', class: 'rl-project-open', onclick: () => ctx.openItem(p.id) }, p.title)),
      projectReleases(ctx, p, connected, nextReleaseOf(p.id)) ?? '')));
}
