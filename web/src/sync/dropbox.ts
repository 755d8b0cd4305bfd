// Dropbox in a browser: the authorization-code redirect with PKCE, the
// return carrying the code, and the long-poll watch that starts a pass when
// the folder changed. The core builds the addresses and reads the tokens.
import type { CoreModule } from '../core';
import type { HttpRequest, HttpResponse } from '../http';
import { executeHttp, networkAllowed, requireNetwork } from '../http';
import type { OrvaneStore } from '../store';
import type { Tokens } from './cloud_sync';

export const VERIFIER_KEY = 'orvane.dropbox.verifier';
export const RETURN_KEY = 'orvane.dropbox.return';
// The sign-in's own random state: a return that does not carry it is not
// the answer to this tab's sign-in.
export const STATE_KEY = 'orvane.dropbox.state';

const NOTIFY_URL = 'https://notify.dropboxapi.com/2/files/list_folder/longpoll';

export class DropboxReturnError extends Error {
  reason: 'refused' | 'expired';
  detail: string;
  constructor(reason: 'refused' | 'expired', detail = '') {
    super(reason === 'refused' ? `Dropbox refused: ${detail}` : 'Dropbox connection expired: start again.');
    this.name = 'DropboxReturnError';
    this.reason = reason;
    this.detail = detail;
  }
}

export interface Page {
  // The page's current address.
  href: () => string;
  // Leaves for another address.
  navigate: (url: string) => void;
  // Shows another address without a history entry.
  replace: (url: string) => void;
  session: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
}

export function browserPage(): Page {
  return {
    href: () => location.href,
    navigate: (url) => location.assign(url),
    replace: (url) => history.replaceState(history.state, '', url),
    session: sessionStorage,
  };
}

function base64url(bytes: Uint8Array): string {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function randomVerifier(): string {
  return base64url(crypto.getRandomValues(new Uint8Array(48)));
}

export function redirectAddress(href: string): string {
  return `${new URL(href).origin}/`;
}

export function dropboxKeyPresent(core: CoreModule): boolean {
  try {
    return !!core.dropbox_app_key();
  } catch {
    return false;
  }
}

export function startDropboxRedirect(core: CoreModule, page: Page): void {
  requireNetwork('connect Dropbox');
  const verifier = randomVerifier();
  const state = randomVerifier();
  page.session.setItem(VERIFIER_KEY, verifier);
  page.session.setItem(STATE_KEY, state);
  page.session.setItem(RETURN_KEY, page.href());
  page.navigate(core.dropbox_authorization_url(verifier, redirectAddress(page.href()), state));
}

const RETURN_FIELDS = ['code', 'state', 'error', 'error_description'];

// The address to show after the return: the one the sign-in left from when
// it is this page's own, without the return's fields.
function shownAddress(stored: string | null, redirect: string): string {
  if (!stored) return redirect;
  try {
    const url = new URL(stored);
    const home = new URL(redirect);
    if (url.origin !== home.origin || url.username || url.password || !url.pathname.startsWith(home.pathname)) {
      return redirect;
    }
    for (const f of RETURN_FIELDS) url.searchParams.delete(f);
    return url.href;
  } catch {
    return redirect;
  }
}

// The tokens of a return from Dropbox's page, or undefined when the page
// was not opened by one.
export async function takeDropboxReturn(core: CoreModule, page: Page,
                                        perform: (r: HttpRequest) => Promise<HttpResponse> = (r) => executeHttp(r)):
  Promise<Tokens | undefined> {
  if (!networkAllowed()) return undefined;
  const here = new URL(page.href());
  const code = here.searchParams.get('code');
  const error = here.searchParams.get('error_description') ?? here.searchParams.get('error');
  if (code === null && error === null) return undefined;
  const redirect = redirectAddress(page.href());
  const back = page.session.getItem(RETURN_KEY);
  page.session.removeItem(RETURN_KEY);
  page.replace(shownAddress(back, redirect));
  const verifier = page.session.getItem(VERIFIER_KEY);
  const state = page.session.getItem(STATE_KEY);
  page.session.removeItem(VERIFIER_KEY);
  page.session.removeItem(STATE_KEY);
  if (error !== null) throw new DropboxReturnError('refused', error);
  if (!verifier || !state || here.searchParams.get('state') !== state) throw new DropboxReturnError('expired');
  const request = JSON.parse(core.dropbox_exchange_request(code ?? '', verifier, redirect)) as HttpRequest;
  const answer = await perform(request);
  return JSON.parse(core.dropbox_parse_tokens(answer.status, answer.body)) as Tokens;
}

// Whether the folder changed since the cursor, after the backoff Dropbox
// asks for.
export async function dropboxLongPoll(cursor: string, timeout = 30,
                                      perform: (r: HttpRequest) => Promise<HttpResponse> = (r) => executeHttp(r),
                                      wait: (ms: number) => Promise<void> = sleep): Promise<boolean> {
  const answer = await perform({
    method: 'POST', url: NOTIFY_URL, headers: [['Content-Type', 'application/json']],
    body: JSON.stringify({ cursor, timeout }),
  });
  if (answer.status !== 200) throw new Error(`Dropbox long poll: HTTP ${answer.status}`);
  const body = JSON.parse(answer.body) as { changes?: boolean; backoff?: number };
  if (typeof body.backoff === 'number' && body.backoff > 0) await wait(body.backoff * 1000);
  return body.changes === true;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export interface WatchOptions {
  sync: () => Promise<unknown>;
  perform?: (r: HttpRequest) => Promise<HttpResponse>;
  wait?: (ms: number) => Promise<void>;
  // Ends the watch (tests); the page's watch runs for its whole life.
  stopped?: () => boolean;
}

// One long poll at a time while Dropbox is connected and a listing left a
// cursor; a change starts a pass, and the next poll waits for it.
export async function watchDropbox(store: OrvaneStore, options: WatchOptions): Promise<void> {
  const wait = options.wait ?? sleep;
  while (!options.stopped?.()) {
    try {
      if ((await store.connected_cloud()) !== 'dropbox') {
        await wait(5_000);
        continue;
      }
      const cursor = await store.dropbox_cursor();
      if (!cursor) {
        await wait(5_000);
        continue;
      }
      if (await dropboxLongPoll(cursor, 30, options.perform, wait)) await options.sync();
    } catch (e) {
      console.debug('Dropbox change watch paused:', e);
      await wait(15_000);
    }
  }
}
