// A release's state read from a loopback GitHub through the core's reader,
// the page performing each request, then the store's view over it and the
// phase the release screen shows; a refused token reads as a lost
// connection.
import http from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CoreModule } from '../src/core';
import { forgetLostGithub, isGithubUnauthorized } from '../src/github/connect';
import type { Ctx } from '../src/screens/context';
import { cutRelease, keepNextRelease, launchLineOf, launchLineTexts, renewLaunches, startLaunch, nextReleaseOf, noteProblemText, prNumbers, rerunReleaseStep, readReleaseState, releaseVersion, releaseView, shownPhase, whyText,
  judgments, verdictProblems, type ReleaseItem, type VerdictDraft } from '../src/screens/releases';
import { OrvaneStore } from '../src/store';
import { translate } from '../src/texts';
import { memoryBackend } from './fake_cloud';
import { loadTestCore } from './load_core';
import { listenLoopback } from './loopback';

let core: CoreModule;
let server: http.Server;
let origin: string;
let refuse = false;
// What the fake shows of the launches of "ana/shop": its release branches and cut runs.
const shop = { branches: [] as string[], runs: [] as unknown[] };
const posted: { url: string; body: string }[] = [];
beforeAll(async () => {
  core = await loadTestCore();
  server = http.createServer((req, res) => {
    const url = req.url ?? '';
    if (req.method === 'POST') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        posted.push({ url, body });
        if (body.includes('"candidate"')) {
          res.writeHead(422, { 'Content-Type': 'application/json' }).end(JSON.stringify({ message: 'No ref found' }));
        } else {
          res.writeHead(204).end();
        }
      });
      return;
    }
    const json = (status: number, v: unknown) => res.writeHead(status, { 'Content-Type': 'application/json' })
      .end(JSON.stringify(v));
    if (refuse) return json(401, { message: 'Bad credentials' });
    if (url.startsWith('/repos/ana/app/git/matching-refs/tags/')) {
      return json(200, [{ ref: 'refs/tags/v1.3.0', object: { sha: 'a1' } },
        { ref: 'refs/tags/v1.4.0-rc.1', object: { sha: 'b1' } }, { ref: 'refs/tags/v1.4.0-rc.2', object: { sha: 'b2' } }]);
    }
    if (url.startsWith('/repos/ana/app/git/matching-refs/heads/release/')) {
      return json(200, [{ ref: 'refs/heads/release/1.4.0', object: { sha: 'b2' } }]);
    }
    // A long release: 45 candidates, each with its own consolidation read.
    if (url.startsWith('/repos/ana/big/git/matching-refs/tags/')) {
      return json(200, Array.from({ length: 45 }, (_, i) => ({ ref: `refs/tags/v2.0.0-rc.${i + 1}`, object: { sha: `s${i}` } })));
    }
    if (url.startsWith('/repos/ana/big/git/matching-refs/heads/release/')) return json(200, []);
    if (/^\/repos\/ana\/(app|big)\/releases/.test(url)) return json(200, []);
    if (/^\/repos\/ana\/(app|big)\/actions\/runs/.test(url)) return json(200, { total_count: 0, workflow_runs: [] });
    if (url.startsWith('/repos/ana/shop/git/matching-refs/heads/release/')) {
      return shop.branches.length ? json(200, shop.branches.map((b) => ({ ref: `refs/heads/${b}`, object: { sha: 'c' } })))
        : json(404, { message: 'Not Found' });
    }
    if (url === '/repos/ana/shop/actions/workflows/release-cut.yml/runs?per_page=20') {
      return json(200, { total_count: shop.runs.length, workflow_runs: shop.runs });
    }
    json(404, { message: 'Not Found' });
  });
  origin = await listenLoopback(server);
});
afterAll(() => server?.close());

const toLoopback = ((url: string, init: RequestInit) => fetch(url.replace('https://api.github.com', origin), init)) as
  typeof fetch;
const tokens = { access: 'gho_token', expires_at: Number.MAX_SAFE_INTEGER, refresh: null, account: 'ana' };

describe('a release read from GitHub', () => {
  it('reads the candidates and branch, and the screen shows CI, or held for a Hold tag', async () => {
    const store = await OrvaneStore.open(memoryBackend(), { core });
    const me = (await store.create_participant('human', 'Ana', '')) as string;
    store.set_author(me);
    const project = (await store.create_item('project', { title: 'Orvane app' })) as string;
    await store.set_field(project, 'github_repo', JSON.stringify('ana/app'));
    const id = (await store.create_item('release', { title: 'Release v1.4.0', projects: [project] })) as string;
    const ctx = { store } as unknown as Ctx;
    const version = releaseVersion('Release v1.4.0')!;
    expect(version).toBe('1.4.0');

    const state = await readReleaseState(ctx, 'ana/app', version, tokens, toLoopback) as
      { candidates: { tag: string }[]; release_branch: string | null; release_tag: string | null };
    expect(state.candidates.map((c) => c.tag)).toEqual(['v1.4.0-rc.1', 'v1.4.0-rc.2']);
    expect([state.release_branch, state.release_tag]).toEqual(['release/1.4.0', null]);
    const view = releaseView(ctx, id, state);
    const item = store.get_item(id) as ReleaseItem;
    expect([view.phase, shownPhase(item, view)]).toEqual(['ci', 'ci']);
    await store.add_tag(id, 'hold');
    expect(shownPhase(store.get_item(id) as ReleaseItem, view)).toBe('held');
    await store.set_status(id, 'abandoned');
    expect(shownPhase(store.get_item(id) as ReleaseItem, view)).toBe('abandoned');
    store.core.delete();
  });

  it('reads a release whose candidates take more requests than a short limit would allow', async () => {
    const store = await OrvaneStore.open(memoryBackend(), { core });
    const ctx = { store } as unknown as Ctx;
    const state = await readReleaseState(ctx, 'ana/big', '2.0.0', tokens, toLoopback) as { candidates: unknown[] };
    expect(state.candidates).toHaveLength(45);
    store.core.delete();
  });

  it('answers a refused token as a lost connection, which forgets the readings kept', async () => {
    const store = await OrvaneStore.open(memoryBackend(), { core });
    const ctx = { store } as unknown as Ctx;
    keepNextRelease(ctx, 'p', { repo: 'ana/app', default_branch: 'main', releases: [], release_branch: null, base: null,
      changelog_folder: false, truncated: false, fetched_at: 1, commits: [] });
    refuse = true;
    try {
      const e = await readReleaseState(ctx, 'ana/app', '1.4.0', tokens, toLoopback)
        .then(() => null, (err: unknown) => err);
      expect(isGithubUnauthorized(e)).toBe(true);
      expect(nextReleaseOf('p')).not.toBeNull();
      const toasts: string[] = [];
      await forgetLostGithub(store, (t) => toasts.push(t));
      expect([nextReleaseOf('p'), toasts]).toEqual([null, [translate('gh.lost')]]);
    } finally {
      refuse = false;
      store.core.delete();
    }
  });
});

describe('cuts and reruns', () => {
  it('dispatches the cut with its version and notes, reruns a run, and throws GitHub\'s refusal', async () => {
    const store = await OrvaneStore.open(memoryBackend(), { core });
    const ctx = { store } as unknown as Ctx;
    posted.length = 0;
    await cutRelease(ctx, tokens, 'ana/app', 'main', 'open', '[]', 'v1.4.0', null, toLoopback);
    await rerunReleaseStep(ctx, tokens, 'ana/app', 77, toLoopback);
    expect(posted.map((p) => p.url)).toEqual(['/repos/ana/app/actions/workflows/release-cut.yml/dispatches',
      '/repos/ana/app/actions/runs/77/rerun-failed-jobs']);
    expect(JSON.parse(posted[0].body)).toMatchObject({ ref: 'main', inputs: { action: 'open', version: 'v1.4.0' } });
    await expect(cutRelease(ctx, tokens, 'ana/app', 'release/1.4.0', 'candidate', null, null, null, toLoopback))
      .rejects.toThrow();
    store.core.delete();
  });
});

describe('the next version', () => {
  it('proposes minor for a feat commit and says why; nothing proposed without a counted commit', async () => {
    const store = await OrvaneStore.open(memoryBackend(), { core });
    const ctx = { store } as unknown as Ctx;
    const source = (commits: unknown[]) => ({ repo: 'ana/app', default_branch: 'main',
      releases: [{ tag: 'v1.3.0', name: 'v1.3.0', url: 'https://github.com/ana/app/releases/tag/v1.3.0',
        published_at: 1_700_000_000_000, prerelease: false }],
      release_branch: null, base: 'v1.3.0', changelog_folder: false, commits, truncated: false, fetched_at: 1 });
    const commit = (title: string) => ({ sha: `s-${title.length}`, title, message: title, author: 'ana',
      date: 1_700_000_100_000, url: 'https://github.com/ana/app/commit/s', pr: null });
    const next = keepNextRelease(ctx, 'p1', source([commit('fix: a crash'), commit('feat: dark mode')]));
    expect(next.version_options).toMatchObject({ patch: '1.3.1', minor: '1.4.0', major: '2.0.0', proposed: 'minor',
      why: 'feat' });
    expect(whyText(next.version_options!)).toBe('Proposed: a PR of these tickets is a « feat ».');
    expect(nextReleaseOf('p1')).toBe(next);
    // A patch's notes come only with a notes folder: a list, empty here
    // since the pull names no ticket.
    const pulled = { ...source([{ ...commit('fix: a crash (#4)'), pr: 4 }]), changelog_folder: true };
    expect(store.module.store_patch_notes(store.core, JSON.stringify({ ...pulled, changelog_folder: false }), '[4]'))
      .toBe('');
    expect(JSON.parse(store.module.store_patch_notes(store.core, JSON.stringify(pulled), '[4]'))).toEqual([]);
    const fixes = keepNextRelease(ctx, 'p2', source([commit('fix: a crash')]));
    expect([fixes.version_options?.proposed, whyText(fixes.version_options!)]).toEqual(['patch', 'Proposed: fixes only.']);
    store.core.delete();
  });
});

describe('typed pull request numbers', () => {
  it('takes numbers separated by commas, and nothing else', () => {
    const cases: [string, number[] | null][] = [['', []], [' 12, 15 ,', [12, 15]], ['7', [7]], ['12 15', null],
      ['#12', null], ['0', null], ['1.5', null], ['12,-3', null], ['99999999999', null]];
    for (const [text, want] of cases) expect(prNumbers(text), text).toEqual(want);
  });
});

describe('release-note problems', () => {
  it('reads each code in the interface\'s words, an unknown one in the core\'s', () => {
    const p = (code: string, names: string[] = [], valid: string[] = []) =>
      noteProblemText({ code, message: `core: ${code}`, names, valid_names: valid });
    expect([p('missing_note'), p('missing_languages'), p('invalid_shells', ['tv', 'car'], ['web', 'ios']), p('other')])
      .toEqual(['Missing Release note section.', 'The release note needs non-empty EN: and FR: texts.',
        'Invalid Shells: tv, car. Valid names: web, ios.', 'core: other']);
  });
});

describe('the verdict\'s problems', () => {
  const f = (angle: string, id: string) => ({ angle, id, summary: id, blocking: false, decision: '' });
  const draft = (choices: VerdictDraft['choices'], call: VerdictDraft['call'] = 'hold', reason = 'why'): VerdictDraft =>
    ({ call, reason, between: 'checked', choices });
  it('names a pair judged two ways, a choice for a finding no longer listed, and a missing call', () => {
    const twice = [f('ux', 'ux-1'), f('ux', 'ux-1')];
    const cases: [string, VerdictDraft, ReturnType<typeof f>[], string[], string[]][] = [
      ['alike twice', draft({ 'ux/ux-1#0': { choice: 'non_blocking', reason: '' }, 'ux/ux-1#1': { choice: 'non_blocking', reason: '' } }),
        twice, [], []],
      ['two ways', draft({ 'ux/ux-1#0': { choice: 'non_blocking', reason: '' }, 'ux/ux-1#1': { choice: 'rejected', reason: 'no' } }),
        twice, ['ux-1 of ux is listed twice with two different judgments: give both the same.'], []],
      ['withdrawn', draft({ 'ux/ux-1#0': { choice: 'blocking', reason: '' }, 'ux/ux-2#0': { choice: 'blocking', reason: '' } }),
        [f('ux', 'ux-1')], ['ux-2 is no longer among the candidate’s findings: its choice is dropped.'], ['ux/ux-2#0']],
      ['no call', draft({}, ''), [], ['Choose GO or no GO.'], []],
      ['no call, no reason', draft({}, '', ' '), [], ['Choose GO or no GO and write the reason.'], []],
      ['no reason', draft({}, 'go', ''), [], ['Choose GO or no GO and write the reason.'], []],
    ];
    for (const [name, d, findings, problems, stale] of cases) {
      expect(verdictProblems(d, findings), name).toEqual({ problems, stale });
    }
    // Two rows judged alike send one judgment.
    expect(judgments(cases[0][1], twice)).toEqual([{ angle: 'ux', id: 'ux-1', decision: 'accepted', blocking: false }]);
  });
});

describe('the launch line', () => {
  it('reads the launch every pass: launching, then its branch, gone once the release comes; a failed cut or no branch', async () => {
    const store = await OrvaneStore.open(memoryBackend(), { core });
    const me = (await store.create_participant('human', 'Ana', '')) as string;
    store.set_author(me);
    const project = (await store.create_item('project', { title: 'Shop' })) as string;
    const ctx = { store } as unknown as Ctx;
    const t0 = Date.now();
    const run = (id: number, status: string, conclusion: string | null, at: number) => ({ id, status, conclusion,
      created_at: new Date(at).toISOString(), updated_at: new Date(at).toISOString(), head_branch: 'main',
      html_url: `https://github.com/ana/shop/actions/runs/${id}`, name: 'release-cut', path: '.github/workflows/release-cut.yml' });
    shop.branches = [];
    shop.runs = [run(1, 'completed', 'failure', t0 - 60_000), run(2, 'in_progress', null, t0 + 1000)];
    startLaunch({ project, version: '2.0.0', requested_at: t0 }, 'ana/shop');
    expect(launchLineOf(ctx, project)?.state).toBe('launching');
    // The failed run before the launch is not this launch's.
    expect(await renewLaunches(ctx, tokens, toLoopback)).toBe(true);
    const launching = launchLineOf(ctx, project)!;
    expect([launching.state, launching.run_url]).toEqual(['launching', 'https://github.com/ana/shop/actions/runs/2']);
    expect(launchLineTexts(launching)[0]).toBe('Launching 2.0.0…');

    shop.branches = ['release/1.9.0', 'release/2.0.0'];
    await renewLaunches(ctx, tokens, toLoopback);
    const branch = launchLineOf(ctx, project)!;
    expect([branch.state, branch.branch]).toEqual(['branch', 'release/2.0.0']);
    expect(launchLineTexts(branch)[0]).toBe('Release v2.0.0');
    // Another project's release of that version is not it; its own is.
    const other = (await store.create_item('project', { title: 'Other' })) as string;
    await store.create_item('release', { title: 'Release v2.0.0', projects: [other] });
    expect(launchLineOf(ctx, project)?.state).toBe('branch');
    await store.create_item('release', { title: 'Release v2.0.0', projects: [project] });
    expect(launchLineOf(ctx, project)).toBe(null);
    expect(await renewLaunches(ctx, tokens, toLoopback)).toBe(false);

    // A cut run that failed, and a launch with no branch after 3 minutes: failed, the timer no longer needed.
    shop.branches = [];
    shop.runs = [run(3, 'completed', 'failure', t0 + 2000)];
    startLaunch({ project, version: '2.1.0', requested_at: t0 }, 'ana/shop');
    await renewLaunches(ctx, tokens, toLoopback);
    const cut = launchLineOf(ctx, project)!;
    expect([cut.state, cut.failure]).toEqual(['failed', 'cut']);
    expect(launchLineTexts(cut)).toEqual(['The launch failed', 'The launch failed: https://github.com/ana/shop/actions/runs/3']);
    expect(await renewLaunches(ctx, tokens, toLoopback)).toBe(false);
    shop.runs = [];
    startLaunch({ project, version: '2.1.0', requested_at: t0 - 3 * 60_000 - 1 }, 'ana/shop');
    const late = launchLineOf(ctx, project)!;
    expect([late.state, late.failure]).toEqual(['failed', 'no_branch']);
    expect(launchLineTexts(late)[1]).toBe('No branch after 3 minutes. The Launch button comes back.');
    store.core.delete();
  });
});
