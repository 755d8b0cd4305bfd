// GitHub per device: the device sign-in (a code the person types on
// GitHub's page, polled until approved), the token kept in this device's
// storage only, and the rule that a refused token drops the connection.
import type { CoreModule } from '../core';
import type { HttpRequest, HttpResponse } from '../http';
import { executeHttp, networkAllowed, requireNetwork } from '../http';
import type { Json } from '../storage/backend';
import type { OrvaneStore } from '../store';
import { translate } from '../texts';

export interface GithubTokens {
  access: string;
  expires_at: number;
  refresh: string | null;
  account: string | null;
}
export interface DeviceCode {
  device_code: string;
  user_code: string;
  verification_uri: string;
  interval_s: number;
  expires_at: number;
}

const TOKENS_KEY = 'github_tokens';
const MAX_EXACT = 9_007_199_254_740_991;

export class GithubConnectError extends Error {
  reason: 'canceled' | 'expired' | 'denied';
  constructor(reason: 'canceled' | 'expired' | 'denied') {
    super(`GitHub connection ${reason}`);
    this.name = 'GithubConnectError';
    this.reason = reason;
  }
}

type Perform = (r: HttpRequest) => Promise<HttpResponse>;
const defaultPerform: Perform = (r) => executeHttp(r);

export function githubAvailable(core: CoreModule): boolean {
  if (!networkAllowed()) return false;
  try {
    return !!core.github_client_id();
  } catch {
    return false;
  }
}

export async function githubTokens(store: OrvaneStore): Promise<GithubTokens | null> {
  const t = await store.db.getMeta(TOKENS_KEY);
  return t && typeof t === 'object' ? (t as unknown as GithubTokens) : null;
}

export async function saveGithubTokens(store: OrvaneStore, tokens: GithubTokens | null): Promise<void> {
  await store.db.setMeta(TOKENS_KEY, tokens as unknown as Json);
}

// The tokens as the core reads them: a token without expiry still reads as
// an integer.
export function tokensForCore(tokens: GithubTokens): string {
  return JSON.stringify({ ...tokens, refresh: tokens.refresh ?? '', expires_at: Math.min(tokens.expires_at, MAX_EXACT) });
}

export async function readGithubAccount(core: CoreModule, tokens: GithubTokens,
                                        perform: Perform = defaultPerform): Promise<string | null> {
  try {
    requireNetwork('read the GitHub account');
    const answer = await perform(JSON.parse(core.github_user_request(tokensForCore(tokens))));
    return core.github_parse_user(answer.status, answer.body) as string;
  } catch {
    return null;
  }
}

export function isGithubUnauthorized(e: unknown): boolean {
  const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return message.includes('github_unauthorized');
}

// The screens' cached GitHub readings, dropped with the connection.
const readingCaches = new Set<() => void>();
export function keepGithubReadings(clear: () => void): void {
  readingCaches.add(clear);
}
export function clearGithubReadings(): void {
  for (const clear of readingCaches) clear();
}

// The token no longer works: forget it and tell the person.
export async function forgetLostGithub(store: OrvaneStore, toast: (text: string) => void): Promise<void> {
  clearGithubReadings();
  await saveGithubTokens(store, null);
  toast(translate('gh.lost'));
}

function abortableWait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new GithubConnectError('canceled'));
    const t = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => {
      clearTimeout(t);
      reject(new GithubConnectError('canceled'));
    }, { once: true });
  });
}

export interface ConnectOptions {
  // The page's origin in a browser (GitHub's sign-in goes through its
  // relay), empty in the desktop window.
  origin: string;
  perform?: Perform;
  signal?: AbortSignal;
  wait?: (ms: number, signal?: AbortSignal) => Promise<void>;
  now?: () => number;
  // The code to show, and GitHub's page to open.
  onCode?: (code: DeviceCode) => void;
}

// The device sign-in, to its stored tokens with the login.
export async function connectGithub(core: CoreModule, store: OrvaneStore, options: ConnectOptions): Promise<GithubTokens> {
  const perform = options.perform ?? defaultPerform;
  const wait = options.wait ?? abortableWait;
  const now = options.now ?? Date.now;
  requireNetwork('connect GitHub');
  const first = await perform(JSON.parse(core.github_device_code_request(options.origin)));
  const code = JSON.parse(core.github_parse_device_code(first.status, first.body)) as DeviceCode;
  options.onCode?.(code);
  let interval = code.interval_s;
  for (;;) {
    await wait(interval * 1000, options.signal);
    if (now() > code.expires_at) throw new GithubConnectError('expired');
    requireNetwork('connect GitHub');
    const answer = await perform(JSON.parse(core.github_poll_request(code.device_code, options.origin)));
    if (options.signal?.aborted) throw new GithubConnectError('canceled');
    const poll = JSON.parse(core.github_parse_poll(answer.status, answer.body)) as
      { state: string; interval_s?: number; tokens?: GithubTokens };
    if (poll.state === 'slow_down') interval = poll.interval_s ?? interval + 5;
    else if (poll.state === 'expired') throw new GithubConnectError('expired');
    else if (poll.state === 'denied') throw new GithubConnectError('denied');
    else if (poll.state === 'done' && poll.tokens) {
      const tokens = { ...poll.tokens, account: await readGithubAccount(core, poll.tokens, perform) };
      await saveGithubTokens(store, tokens);
      return tokens;
    }
  }
}

// The settings' message of a sign-in that did not finish.
export function connectFailureText(e: unknown): string {
  if (e instanceof GithubConnectError) {
    return e.reason === 'canceled' ? '' : translate(e.reason === 'expired' ? 'gh.expired' : 'gh.denied');
  }
  return translate('gh.failed', { msg: e instanceof Error ? e.message : String(e) });
}
