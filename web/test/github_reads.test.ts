// The GitHub readings and actions of the item and release screens on the
// real core against a loopback GitHub: a linked pull request's and issue's
// state, the merge with and without a method, the release that shipped a
// pull request, the network rule and a refused token.
import http from 'node:http';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { CoreModule } from '../src/core';
import { isGithubUnauthorized } from '../src/github/connect';
import { findReleaseOfPr, mergeGithubPr, openStavelPr, readGithubLink, readReleaseLaunch, searchItemBranches,
  searchItemPrs } from '../src/github/reads';
import { setNetworkPolicy } from '../src/http';
import { loadTestCore } from './load_core';
import { listenLoopback } from './loopback';

let core: CoreModule;
let server: http.Server;
let origin: string;
const seen: { method: string; path: string; body: string; auth: string }[] = [];
// The tags whose compare holds the commit "m1".
let shipping = new Set<string>();
beforeAll(async () => {
  core = await loadTestCore();
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const url = req.url ?? '';
      const auth = String(req.headers.authorization ?? '');
      seen.push({ method: req.method ?? '', path: url, body, auth });
      const json = (status: number, v: unknown) => res.writeHead(status, { 'Content-Type': 'application/json' })
        .end(JSON.stringify(v));
      if (auth.includes('gho_dead')) return json(401, { message: 'Bad credentials' });
      if (url === '/repos/ana/app/pulls/7') {
        return json(200, { title: 'feat: dark mode', html_url: 'https://github.com/ana/app/pull/7', state: 'open',
          draft: false, user: { login: 'bob' }, head: { ref: 'feat/dark' }, merged_at: null, merge_commit_sha: null });
      }
      if (url === '/repos/ana/app/pulls/8') {
        return json(200, { title: 'fix: a crash', html_url: 'https://github.com/ana/app/pull/8', state: 'closed',
          merged_at: '2026-12-01T10:00:00Z', merge_commit_sha: 'm1', user: { login: 'ana' } });
      }
      if (url === '/repos/ana/app/issues/3') {
        return json(200, { title: 'It crashes', html_url: 'https://github.com/ana/app/issues/3', state: 'closed' });
      }
      if (url === '/repos/ana/app/issues/4') return res.writeHead(200).end('<html>not json</html>');
      if (url === '/repos/ana/app/pulls/7/merge') return json(200, { merged: true });
      if (url === '/repos/ana/app/pulls/9/merge') return json(405, { message: 'Pull Request is not mergeable' });
      const compare = /^\/repos\/ana\/app\/compare\/([^/.]+(?:\.\d+)*)\.\.\.m1$/.exec(url);
      if (compare) return json(200, { status: shipping.has(decodeURIComponent(compare[1])) ? 'behind' : 'ahead' });
      // The delivery process's pull request: the repository, its head, the
      // tree, the commit, the branch, the pull request.
      if (url === '/repos/ana/app') return json(200, { default_branch: 'main' });
      if (url === '/repos/ana/app/commits/main') return json(200, { sha: 'h1', commit: { tree: { sha: 't0' } } });
      if (url === '/repos/ana/app/git/trees') return json(201, { sha: 't1' });
      if (url === '/repos/ana/app/git/commits') return json(201, { sha: 'c1' });
      if (url === '/repos/ana/app/git/refs') return json(201, { ref: 'refs/heads/qor-stavel/0.4' });
      if (url === '/repos/ana/app/pulls' && req.method === 'POST') {
        return json(201, { number: 12, html_url: 'https://github.com/ana/app/pull/12' });
      }
      json(404, { message: 'Not Found' });
    });
  });
  origin = await listenLoopback(server);
});
afterAll(() => server?.close());
afterEach(() => setNetworkPolicy(() => true));

const toLoopback = ((url: string, init: RequestInit) => fetch(url.replace('https://api.github.com', origin), init)) as
  typeof fetch;
const tokens = { access: 'gho_token', expires_at: Number.MAX_SAFE_INTEGER + 10, refresh: null, account: 'ana' };
const dead = { ...tokens, access: 'gho_dead' };
const failure = (p: Promise<unknown>) => p.then(() => { throw new Error('no failure'); }, (e: unknown) => e as Error);

describe('a GitHub link read', () => {
  it.each([
    ['https://github.com/ana/app/pull/7', { state: 'open', draft: false, author: 'bob', head: 'feat/dark', title: 'feat: dark mode' }],
    ['https://github.com/ana/app/pull/8', { state: 'merged', merge_commit_sha: 'm1' }],
    ['https://github.com/ana/app/issues/3', { state: 'closed', title: 'It crashes', ref: { kind: 'issue', number: 3 } }],
  ])('reads %s with the token', async (link, expected) => {
    seen.length = 0;
    expect(await readGithubLink(core, link, tokens, toLoopback)).toMatchObject(expected);
    expect(seen.map((s) => [s.method, s.auth])).toEqual([['GET', 'Bearer gho_token']]);
  });

  it('fails on an answer that is not JSON, on a refused token as a lost connection, and sends nothing when the network is off', async () => {
    expect((await failure(readGithubLink(core, 'https://github.com/ana/app/issues/4', tokens, toLoopback))).message)
      .not.toBe('');
    const lost = await failure(readGithubLink(core, 'https://github.com/ana/app/pull/7', dead, toLoopback));
    expect(isGithubUnauthorized(lost)).toBe(true);
    expect(lost.message).not.toContain('gho_dead');
    setNetworkPolicy(() => false);
    seen.length = 0;
    const blocked = await failure(readGithubLink(core, 'https://github.com/ana/app/pull/7', tokens, toLoopback));
    const launch = await failure(readReleaseLaunch(core, 'ana/app', 1, tokens, toLoopback));
    expect([blocked.message, launch.message]).toEqual([
      'Network access is turned off here (local only): read a GitHub link',
      'Network access is turned off here (local only): read a release\'s launch']);
    expect(seen).toEqual([]);
  });
});

describe('the merge of a pull request', () => {
  it('merges by the repository\'s default or the method chosen, and throws GitHub\'s refusal', async () => {
    seen.length = 0;
    await mergeGithubPr(core, tokens, { url: 'https://github.com/ana/app/pull/7' }, '', toLoopback);
    await mergeGithubPr(core, tokens, { owner: 'ana', repo: 'app', number: 7 }, 'squash', toLoopback);
    expect(seen.map((s) => [s.method, s.path])).toEqual([['PUT', '/repos/ana/app/pulls/7/merge'],
      ['PUT', '/repos/ana/app/pulls/7/merge']]);
    expect(seen[0].body.includes('merge_method')).toBe(false);
    expect(JSON.parse(seen[1].body)).toMatchObject({ merge_method: 'squash' });
    expect((await failure(mergeGithubPr(core, tokens, { owner: 'ana', repo: 'app', number: 9 }, '', toLoopback))).message)
      .not.toBe('');
    expect(isGithubUnauthorized(await failure(mergeGithubPr(core, dead, { owner: 'ana', repo: 'app', number: 7 }, '',
      toLoopback)))).toBe(true);
  });
});

describe('the release that shipped a pull request', () => {
  const release = (tag: string, day: number) => ({ tag, name: tag, url: `https://github.com/ana/app/releases/${tag}`,
    published_at: Date.UTC(2026, 11, day), prerelease: false });
  const releases = [release('v1.0.0', 2), release('v1.1.0', 3), release('v1.2.0', 4), release('v1.3.0', 5),
    release('v1.4.0', 6), release('v1.5.0', 7)];
  const merged = { merge_commit_sha: 'm1', merged_at: Date.UTC(2026, 11, 1, 10) };

  it('answers the first release holding the merge, null past four steps, and null without a request when not merged', async () => {
    shipping = new Set(['v1.1.0', 'v1.2.0']);
    expect(await findReleaseOfPr(core, 'ana/app', merged, releases, tokens, toLoopback)).toBe('v1.1.0');
    shipping = new Set(['v1.5.0']);
    seen.length = 0;
    expect(await findReleaseOfPr(core, 'ana/app', merged, releases, tokens, toLoopback)).toBeNull();
    expect(seen.length).toBe(4);
    seen.length = 0;
    setNetworkPolicy(() => false);
    expect(await findReleaseOfPr(core, 'ana/app', { merge_commit_sha: null, merged_at: merged.merged_at }, releases,
      tokens, toLoopback)).toBeNull();
    expect(await findReleaseOfPr(core, 'ana/app', { merge_commit_sha: 'm1', merged_at: null }, releases, tokens,
      toLoopback)).toBeNull();
    expect(seen).toEqual([]);
  });
});

describe('the searches of an item and the delivery pull request', () => {
  const plan = { kind: 'setup', version: '0.4.0', minor_line: '0.4', branch: 'qor-stavel/0.4', title: 'Set up',
    body: 'b', files: [{ path: 'docs/process.md', content: '# Process' }], from_refs: [], ticket: null };

  it('opens the proposed pull request and answers its address; a plan the core refuses sends nothing', async () => {
    seen.length = 0;
    expect(await openStavelPr(core, 'ana/app', plan, tokens, toLoopback)).toBe('https://github.com/ana/app/pull/12');
    expect(seen.map((s) => `${s.method} ${s.path}`)).toEqual(['GET /repos/ana/app', 'GET /repos/ana/app/commits/main',
      'POST /repos/ana/app/git/trees', 'POST /repos/ana/app/git/commits', 'POST /repos/ana/app/git/refs',
      'POST /repos/ana/app/pulls']);
    expect(JSON.parse(seen[5].body)).toEqual({ title: 'Set up', body: 'b', head: 'qor-stavel/0.4', base: 'main' });
    seen.length = 0;
    expect((await failure(openStavelPr(core, 'ana/app', { ...plan, files: [] }, tokens, toLoopback)) as { code?: string })
      .code).toBe('invalid_value');
    expect(seen).toEqual([]);
  });

  it('says what it would reach when the network is off, and a refused token is a lost connection', async () => {
    expect(isGithubUnauthorized(await failure(searchItemPrs(core, 'TD-1', dead, toLoopback)))).toBe(true);
    setNetworkPolicy(() => false);
    seen.length = 0;
    expect((await Promise.all([failure(searchItemPrs(core, 'TD-1', tokens, toLoopback)),
      failure(searchItemBranches(core, 'TD-1', 'ana/app', tokens, toLoopback)),
      failure(openStavelPr(core, 'ana/app', plan, tokens, toLoopback))])).map((e) => e.message)).toEqual([
      'Network access is turned off here (local only): search the PRs of an item',
      'Network access is turned off here (local only): search the branches of an item',
      'Network access is turned off here (local only): open a pull request']);
    expect(seen).toEqual([]);
  });
});
