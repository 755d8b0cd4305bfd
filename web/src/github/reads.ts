// What the item and release screens read and do on GitHub. The core plans
// every request and reads every answer; here each request is performed,
// within a step limit, and the core's reader is always freed.
import type { CoreModule } from '../core';
import { executeHttp, requireNetwork } from '../http';
import { type GithubTokens, tokensForCore } from './connect';

interface CoreReader {
  next_request(tokens: string): unknown;
  feed(status: number, body: string): void;
  result(): unknown;
  delete(): void;
}

// The reader's result as text, or undefined when it did not finish in
// `steps` requests.
async function drive(read: CoreReader, steps: number, tokens: GithubTokens,
                     fetcher: typeof fetch): Promise<string | undefined> {
  try {
    const forCore = tokensForCore(tokens);
    for (let i = 0; i < steps; i++) {
      const request = read.next_request(forCore) as string | undefined;
      if (request === undefined) break;
      const answer = await executeHttp(JSON.parse(request), fetcher);
      read.feed(answer.status, answer.body);
    }
    return read.result() as string | undefined;
  } finally {
    read.delete();
  }
}

async function driveJson(make: () => CoreReader, what: string, steps: number, unfinished: string,
                         tokens: GithubTokens, fetcher: typeof fetch): Promise<unknown> {
  requireNetwork(what);
  const result = await drive(make(), steps, tokens, fetcher);
  if (result === undefined) throw new Error(unfinished);
  return JSON.parse(result);
}

const READ_UNFINISHED = 'github: the reading did not finish';

// A pull request or issue as GitHub shows it now.
export interface GithubLinkState {
  ref: { owner: string; repo: string; number: number; kind: 'pull' | 'issue' };
  title: string;
  state: 'open' | 'closed' | 'merged';
  url: string;
  author: string | null;
  draft: boolean;
  head: string | null;
  merge_commit_sha: string | null;
  merged_at: number | null;
  updated_at: number | null;
}

export function readGithubLink(core: CoreModule, link: string, tokens: GithubTokens,
                               fetcher: typeof fetch = globalThis.fetch): Promise<GithubLinkState> {
  return driveJson(() => new core.GithubLinkFetch(link), 'read a GitHub link', 10, READ_UNFINISHED, tokens,
    fetcher) as Promise<GithubLinkState>;
}

// A pull request that names an item, as the core's search read it.
export interface FoundPr {
  repository: string;
  number: number;
  title: string;
  state: 'open' | 'closed' | 'merged';
  url: string;
  draft: boolean;
  merged: boolean;
}
// A branch of a repository whose name carries an item's short id.
export interface FoundBranch {
  repository: string;
  name: string;
  url: string;
  sha: string | null;
}

export function searchItemPrs(core: CoreModule, shortId: string, tokens: GithubTokens,
                              fetcher: typeof fetch = globalThis.fetch): Promise<FoundPr[]> {
  return driveJson(() => new core.GithubPrSearch(shortId), 'search the PRs of an item', 4,
    'github: the search did not finish', tokens, fetcher) as Promise<FoundPr[]>;
}

export function searchItemBranches(core: CoreModule, shortId: string, repository: string, tokens: GithubTokens,
                                   fetcher: typeof fetch = globalThis.fetch): Promise<FoundBranch[]> {
  return driveJson(() => new core.GithubBranchSearch(shortId, repository), 'search the branches of an item', 24,
    'github: the branch search did not finish', tokens, fetcher) as Promise<FoundBranch[]>;
}

// The delivery process's proposed pull request (its plan as the status
// view gives it) opened on the repository; answers its address.
export async function openStavelPr(core: CoreModule, repository: string, spec: unknown, tokens: GithubTokens,
                                   fetcher: typeof fetch = globalThis.fetch): Promise<string> {
  requireNetwork('open a pull request');
  const url = await drive(new core.StavelOpenPr(repository, JSON.stringify(spec)), 12, tokens, fetcher);
  if (url === undefined) throw new Error('github: the pull request was not opened');
  return url;
}

export function readNextRelease(core: CoreModule, repository: string, tokens: GithubTokens,
                                fetcher: typeof fetch = globalThis.fetch): Promise<unknown> {
  return driveJson(() => new core.ReleaseNextFetch(repository), 'read a repository\'s next release', 6,
    READ_UNFINISHED, tokens, fetcher);
}

export function readReleaseState(core: CoreModule, repository: string, release: string, tokens: GithubTokens,
                                 fetcher: typeof fetch = globalThis.fetch): Promise<unknown> {
  // One request a candidate's consolidation, a candidate and angle's report,
  // a run ref and a job: a release with many of them needs far more than 40.
  return driveJson(() => new core.ReleaseStateRead(repository, release), 'read a release on GitHub', 400,
    READ_UNFINISHED, tokens, fetcher);
}

export function readReleaseLaunch(core: CoreModule, repository: string, requestedAt: number, tokens: GithubTokens,
                                  fetcher: typeof fetch = globalThis.fetch): Promise<unknown> {
  return driveJson(() => new core.ReleaseLaunchFetch(repository, requestedAt), 'read a release\'s launch', 4,
    READ_UNFINISHED, tokens, fetcher);
}

// The release that first shipped a merged pull request, or null: also when
// the search did not finish, and at once for one never merged.
export async function findReleaseOfPr(core: CoreModule, repository: string,
                                      pull: { merge_commit_sha?: string | null; merged_at?: number | null },
                                      releases: unknown[], tokens: GithubTokens,
                                      fetcher: typeof fetch = globalThis.fetch): Promise<string | null> {
  if (!pull.merge_commit_sha || pull.merged_at == null) return null;
  requireNetwork('find the release of a PR');
  const found = await drive(new core.ReleasedInFetch(repository, pull.merge_commit_sha, pull.merged_at,
    JSON.stringify(releases)), 4, tokens, fetcher);
  return found ?? null;
}

export async function rerunReleaseStep(core: CoreModule, repository: string, runId: number, tokens: GithubTokens,
                                       fetcher: typeof fetch = globalThis.fetch): Promise<void> {
  requireNetwork('rerun a release step');
  const answer = await executeHttp(JSON.parse(core.release_rerun_request(tokensForCore(tokens), repository, runId)),
    fetcher);
  core.release_parse_rerun(answer.status, answer.body);
}

// The cut workflow on a reference: "open" a release candidate, a "patch",
// or the cut the release screen names.
export async function cutRelease(core: CoreModule, repository: string, reference: string, kind: string,
                                 tokens: GithubTokens, notes: string | null = null, version: string | null = null,
                                 extra: string | null = null, fetcher: typeof fetch = globalThis.fetch): Promise<void> {
  requireNetwork('cut a release');
  const answer = await executeHttp(JSON.parse(core.release_cut_request(tokensForCore(tokens), repository, reference,
    kind, notes, version, extra)), fetcher);
  core.release_parse_cut(answer.status, answer.body);
}

// The pull request as {owner, repo, number} or {url}; the empty method
// leaves the repository's default.
export async function mergeGithubPr(core: CoreModule, tokens: GithubTokens,
                                    pull: { owner: string; repo: string; number: number } | { url: string },
                                    method: '' | 'merge' | 'squash' | 'rebase' = '',
                                    fetcher: typeof fetch = globalThis.fetch): Promise<void> {
  requireNetwork('merge a GitHub pull request');
  const answer = await executeHttp(JSON.parse(core.github_merge_request(tokensForCore(tokens), JSON.stringify(pull),
    method)), fetcher);
  core.github_parse_merge(answer.status, answer.body);
}
