// An item's pull requests and branches linked from GitHub: while GitHub is
// connected and software development is on, showing an item searches for
// the pull requests naming its short id, and for the branches carrying it
// in its project's repository, at most once per 30 s per item, and links
// what the item does not show yet.
import type { Ctx, Row } from '../screens/context';
import { featureOn } from '../screens/sidebar';
import { afterWrites } from '../ui/run';
import { showToast } from '../ui/toast';
import { forgetLostGithub, githubAvailable, githubTokens, isGithubUnauthorized, keepGithubReadings } from './connect';
import { searchItemBranches, searchItemPrs } from './reads';

const SEARCH_EVERY_MS = 30_000;

// When each item was last searched; a dropped connection searches anew.
const searched = new Map<string, number>();
keepGithubReadings(() => searched.clear());

type LinkedItem = Row & { projects?: string[] };

// The repository of the first of the item's projects that names one.
function repositoryOf(ctx: Ctx, item: LinkedItem): string | null {
  for (const id of item.projects ?? []) {
    try {
      const repo = (ctx.store.get_item(id) as { github_repo?: string | null }).github_repo;
      if (repo) return repo;
    } catch {
      // A project not here (archived elsewhere): no repository from it.
    }
  }
  return null;
}

export function linkItemGithub(ctx: Ctx, item: LinkedItem): void {
  const core = ctx.store.module;
  if (item.deleted || !githubAvailable(core) || !featureOn(ctx.store, 'software_development')) return;
  const now = Date.now();
  const last = searched.get(item.id);
  if (last !== undefined && now - last < SEARCH_EVERY_MS) return;
  searched.set(item.id, now);
  void (async () => {
    const tokens = await githubTokens(ctx.store);
    if (!tokens) {
      // Not connected: the item is searched once a connection exists.
      searched.delete(item.id);
      return;
    }
    let made = 0;
    try {
      const prs = await searchItemPrs(core, item.short_id, tokens);
      made += ((await ctx.store.link_found_prs(item.id, prs)) as unknown[]).length;
      const repo = repositoryOf(ctx, item);
      if (repo) {
        const branches = await searchItemBranches(core, item.short_id, repo, tokens);
        made += ((await ctx.store.link_found_branches(item.id, branches)) as unknown[]).length;
      }
    } catch (e) {
      if (isGithubUnauthorized(e)) {
        await forgetLostGithub(ctx.store, (text) => showToast(text));
        ctx.reload();
      } else {
        console.warn('github: linked PRs:', e instanceof Error ? e.message : e);
      }
    } finally {
      if (made) {
        ctx.reload();
        for (const hook of afterWrites) hook();
      }
    }
  })();
}
