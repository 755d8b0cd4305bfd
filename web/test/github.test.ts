// GitHub's device sign-in on the real core against a loopback GitHub: the
// page's relay of "/github/login/", pending and slow_down polls, the login
// read with the token, and a refused read dropping the connection.
import http from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CoreModule } from '../src/core';
import { connectFailureText, connectGithub, forgetLostGithub, GithubConnectError, githubTokens, isGithubUnauthorized,
  readGithubAccount } from '../src/github/connect';
import { executeHttp, type HttpRequest } from '../src/http';
import { onGithubWeb } from '../src/screens/github_section';
import { OrvaneStore } from '../src/store';
import { translate } from '../src/texts';
import { memoryBackend } from './fake_cloud';
import { loadTestCore } from './load_core';
import { listenLoopback } from './loopback';

let core: CoreModule;
let server: http.Server;
let origin: string;
let polls: string[] = [];
let userStatus = 200;
const seen: { path: string; body: string }[] = [];
beforeAll(async () => {
  core = await loadTestCore();
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ path: req.url ?? '', body });
      const json = (status: number, v: unknown) => res.writeHead(status, { 'Content-Type': 'application/json' })
        .end(JSON.stringify(v));
      if (req.url === '/github/login/device/code') {
        return json(200, { device_code: 'dev-1', user_code: 'ABCD-1234', verification_uri: 'https://github.com/login/device',
          expires_in: 900, interval: 5 });
      }
      if (req.url === '/github/login/oauth/access_token') {
        const next = polls.shift() ?? 'done';
        return next === 'done' ? json(200, { access_token: 'gho_token', token_type: 'bearer', scope: 'repo' })
          : json(200, { error: next });
      }
      if (req.url === '/user') return userStatus === 200 ? json(200, { login: 'ana' }) : json(userStatus, { message: 'Bad credentials' });
      json(404, { message: 'Not Found' });
    });
  });
  origin = await listenLoopback(server);
});
afterAll(() => server?.close());

// The API host carried to the loopback GitHub; sign-in requests already go
// to the page's origin.
const perform = (r: HttpRequest) => executeHttp(r, ((url: string, init: RequestInit) =>
  fetch(url.replace('https://api.github.com', origin), init)) as typeof fetch);

describe('the GitHub device sign-in', () => {
  it('polls through the relay, takes 10 s after a slow_down without interval, and stores the tokens with the login', async () => {
    polls = ['authorization_pending', 'slow_down'];
    const db = memoryBackend();
    const store = await OrvaneStore.open(db, { core });
    const waits: number[] = [];
    let shown = '';
    const tokens = await connectGithub(core, store, { origin: `${origin}/`, perform, wait: async (ms) => { waits.push(ms); },
      onCode: (c) => (shown = c.user_code) });
    expect(shown).toBe('ABCD-1234');
    expect(waits).toEqual([5000, 5000, 10000]);
    expect(tokens).toMatchObject({ access: 'gho_token', account: 'ana' });
    expect(await githubTokens(store)).toEqual(tokens);
    const poll = seen.find((s) => s.path === '/github/login/oauth/access_token')!;
    expect(poll.body).toContain('grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code');
  });

  it('opens only an https address on GitHub\'s web host as the device page', () => {
    const cases: [string, boolean][] = [['https://github.com/login/device', true], ['https://GitHub.com/login/device', true],
      ['http://github.com/login/device', false], ['https://github.com.evil.example/login/device', false],
      ['https://github.com@evil.example/login/device', false], ['https://ana:x@github.com/login/device', false],
      ['https://github.com:8443/login/device', false], ['javascript:alert(1)', false], ['not an address', false]];
    expect(cases.map(([a]) => [a, onGithubWeb(a)])).toEqual(cases);
  });

  it('ends on expired and denied answers, on a code past its time, and on cancel without a message', async () => {
    const store = await OrvaneStore.open(memoryBackend(), { core });
    for (const [answer, reason] of [['expired_token', 'expired'], ['access_denied', 'denied']]) {
      polls = [answer];
      const e = await connectGithub(core, store, { origin, perform, wait: async () => {} }).catch((x) => x);
      expect(e).toBeInstanceOf(GithubConnectError);
      expect(e.reason).toBe(reason);
    }
    const before = seen.length;
    const late = await connectGithub(core, store, { origin, perform, wait: async () => {}, now: () => Date.now() + 901_000 })
      .catch((x) => x);
    expect([late.reason, seen.length - before]).toEqual(['expired', 1]);
    const abort = new AbortController();
    const pending = connectGithub(core, store, { origin, perform, signal: abort.signal, onCode: () => abort.abort() });
    const canceled = await pending.catch((x) => x);
    expect([canceled.message, connectFailureText(canceled)]).toEqual(['GitHub connection canceled', '']);
    expect(connectFailureText(late)).toBe(translate('gh.expired'));
    expect(await githubTokens(store)).toBeNull();
    // A device-code answer that is not JSON ends the sign-in with its reason.
    const broken = await connectGithub(core, store, { origin, wait: async () => {},
      perform: async () => ({ status: 200, body: '<html>', body_base64: null, location: null }) }).catch((x) => x);
    expect(connectFailureText(broken)).toMatch(/^Could not connect GitHub: .+/);
    expect(await githubTokens(store)).toBeNull();
  });

  it('drops the connection with the "gh.lost" toast when a read is refused', async () => {
    const db = memoryBackend();
    const store = await OrvaneStore.open(db, { core });
    polls = [];
    const tokens = await connectGithub(core, store, { origin, perform, wait: async () => {} });
    userStatus = 401;
    const refused = await perform(JSON.parse(core.github_user_request(JSON.stringify(tokens))));
    let error: unknown;
    try {
      core.github_parse_user(refused.status, refused.body);
    } catch (e) {
      error = e;
    }
    expect(isGithubUnauthorized(error)).toBe(true);
    const toasts: string[] = [];
    await forgetLostGithub(store, (t) => toasts.push(t));
    expect(toasts).toEqual([translate('gh.lost')]);
    expect(await githubTokens(store)).toBeNull();
    // The sign-in still succeeds when the login cannot be read.
    expect(await readGithubAccount(core, tokens, perform)).toBeNull();
    userStatus = 200;
  });
});
