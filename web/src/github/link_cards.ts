// The GitHub cards of an item's links: each pull request or issue with its
// state as GitHub shows it now (read once per link while the page is open),
// a branch with its name, and the merge of an open pull request.
import { translate } from '../texts';
import { confirmDialog } from '../ui/confirm';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx, Row } from '../screens/context';
import { forgetLostGithub, githubAvailable, githubTokens, isGithubUnauthorized, keepGithubReadings,
  type GithubTokens } from './connect';
import './github_texts';
import { type GithubLinkState, mergeGithubPr, readGithubLink } from './reads';

interface WebLink { url: string; title?: string | null; pr_status?: string | null }
type Reading = { state: GithubLinkState } | { error: string } | 'reading';

const readings = new Map<string, Reading>();
keepGithubReadings(() => readings.clear());
// The connection as last seen: the page draws at once, the store answers later.
let connected: GithubTokens | null = null;

async function currentTokens(ctx: Ctx): Promise<GithubTokens | null> {
  return githubAvailable(ctx.store.module) ? await githubTokens(ctx.store) : null;
}

async function dropIfLost(ctx: Ctx, e: unknown): Promise<boolean> {
  if (!isGithubUnauthorized(e)) return false;
  connected = null;
  await forgetLostGithub(ctx.store, (text) => showToast(text));
  return true;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// Reads the links not yet read; each answer redraws the page.
function readMissing(ctx: Ctx, links: string[]): void {
  void (async () => {
    const tokens = await currentTokens(ctx);
    if (!!tokens !== !!connected) {
      connected = tokens;
      ctx.reload();
    }
    connected = tokens;
    if (!tokens) return;
    for (const url of links.filter((l) => !readings.has(l))) {
      readings.set(url, 'reading');
      void readGithubLink(ctx.store.module, url, tokens).then(
        (state) => readings.set(url, { state }),
        async (e: unknown) => {
          if (await dropIfLost(ctx, e)) return;
          readings.set(url, { error: errorText(e) });
        }).finally(() => ctx.reload());
    }
  })();
}

const STORED_STATES = ['open', 'draft', 'merged', 'closed'];

// The word of a link's state (a class of the chip) and its text key.
function stateOf(kind: string, reading: Reading | undefined, stored: string | null | undefined):
  [string, string | null, Record<string, string>?] {
  if (reading === 'reading') return ['reading', 'prst.reading'];
  if (reading && 'error' in reading) return ['unknown', 'prst.failed', { msg: reading.error }];
  if (reading) {
    const s = reading.state;
    const word = s.state === 'open' && s.draft ? 'draft' : s.state;
    if (kind === 'issue') return [word, s.state === 'open' ? 'prst.issueOpen' : 'prst.issueClosed'];
    return [word, `prst.${word}`];
  }
  if (stored && STORED_STATES.includes(stored)) return [stored, `prst.${stored}`];
  return ['unknown', connected ? null : 'prst.unread'];
}

function stateChip(kind: string, reading: Reading | undefined, stored: string | null | undefined): HTMLElement {
  const [word, key, params] = stateOf(kind, reading, stored);
  return h('span', { class: `gh-state gh-${word}` }, key ? translate(key, params) : '');
}

async function merge(ctx: Ctx, url: string, label: string): Promise<void> {
  if (!await confirmDialog(translate('gh.mergeConfirm', { pr: label }), translate('gh.mergeConfirmMsg'),
    translate('gh.merge'), false)) return;
  const tokens = await currentTokens(ctx);
  if (!tokens) return;
  try {
    await mergeGithubPr(ctx.store.module, tokens, { url });
    showToast(translate('gh.merged', { pr: label }));
  } catch (e) {
    if (!await dropIfLost(ctx, e)) showToast(translate('gh.mergeFailed', { msg: errorText(e) }));
  }
  readings.delete(url);
  ctx.reload();
}

function prCard(ctx: Ctx, link: WebLink, ref: { owner: string; repo: string; number: number; kind: string }): HTMLElement {
  const reading = readings.get(link.url);
  const state = reading && reading !== 'reading' && 'state' in reading ? reading.state : null;
  const label = `${ref.owner}/${ref.repo}#${ref.number}`;
  const mergeable = connected && state && ref.kind === 'pull' && state.state === 'open' && !state.draft;
  return h('div', { class: 'gh-card', 'data-url': link.url, 'data-kind': ref.kind },
    h('a', { href: link.url, target: '_blank', rel: 'noopener' }, label),
    h('span', { class: 'gh-title' }, state?.title || link.title || ''),
    stateChip(ref.kind, reading, link.pr_status),
    state?.author ? h('span', { class: 'gh-by' }, translate('gh.by', { login: state.author })) : '',
    mergeable ? h('button', { type: 'button', class: 'gh-merge', onclick: () => void merge(ctx, link.url, label) },
      translate('gh.merge')) : '');
}

function branchCard(link: WebLink): HTMLElement {
  const path = link.url.replace(/^https?:\/\/[^/]+\/[^/]+\/[^/]+\/tree\//, '');
  let name = path;
  try {
    name = decodeURIComponent(path);
  } catch {
    // A stray "%" in a synced link: the name as written.
  }
  return h('div', { class: 'gh-card', 'data-url': link.url, 'data-kind': 'branch' },
    h('span', { class: 'gh-kind' }, translate('gh.branch')),
    h('a', { href: link.url, target: '_blank', rel: 'noopener' }, name),
    link.pr_status && STORED_STATES.includes(link.pr_status)
      ? h('span', { class: `gh-state gh-${link.pr_status}` }, translate(`prst.${link.pr_status}`)) : '');
}

// The item's GitHub links as cards; none when it has no such link.
export function githubCards(ctx: Ctx, item: Row & { web_links?: WebLink[] }): HTMLElement | null {
  const core = ctx.store.module;
  const cards: HTMLElement[] = [];
  const toRead: string[] = [];
  for (const link of item.web_links ?? []) {
    const parsed = core.github_parse_link(link.url) as string | undefined;
    if (parsed) {
      cards.push(prCard(ctx, link, JSON.parse(parsed)));
      toRead.push(link.url);
    } else if (core.github_is_branch_link(link.url)) {
      cards.push(branchCard(link));
    }
  }
  if (!cards.length) return null;
  readMissing(ctx, toRead);
  return h('section', { class: 'gh-cards', id: 'dvGithub' }, h('h3', {}, translate('gh.cards')), ...cards);
}
