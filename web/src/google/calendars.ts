// Google calendars on the page: accounts signed in for reading (browser:
// a token from the consent pop-up; desktop: the loopback sign-in), each
// read every 10 minutes over 14 days back to 62 ahead through the core's
// reading, the calendars shown chosen one by one.
import { executeHttp, type HttpRequest, type HttpResponse, networkAllowed } from '../http';
import type { OrvaneStore } from '../store';
import type { Tokens } from '../sync/cloud_sync';
import { translate } from '../texts';
import { h } from '../ui/dom';
import { desktopGoogleConfigured, desktopGoogleSignIn } from './desktop_sign_in';
import { desktopGoogleText, withBrowserWait } from './drive';
import { browserGoogleToken, googleWebConfigured } from './identity';
import { googleSetup, messageOf, requireCore } from './setup';

export const CALENDAR_EVERY_MS = 600_000;
const DAY_MS = 86_400_000;
const MOST_STEPS = 1000;
const TOKENS_KEY = 'google_tokens';

export interface CalendarAccount { account: string; tokens: Tokens; expired?: boolean }

export async function calendarAccounts(store: OrvaneStore): Promise<CalendarAccount[]> {
  const stored = await store.db.getMeta(TOKENS_KEY);
  return Array.isArray(stored) ? (stored as unknown as CalendarAccount[]) : [];
}

async function saveAccounts(store: OrvaneStore, accounts: CalendarAccount[]): Promise<void> {
  await store.db.setMeta(TOKENS_KEY, accounts.length ? (accounts as never) : null);
}

// The engine reads a missing refresh token as empty text.
const engineTokens = (t: Tokens) => JSON.stringify({ ...t, refresh: t.refresh ?? '' });

// One reading of an account; its calendars and events are then the
// store's. Answers the account the reading named and the tokens to keep.
export async function readCalendars(store: OrvaneStore, tokens: Tokens,
                                    perform: (r: HttpRequest) => Promise<HttpResponse> = (r) => executeHttp(r),
                                    now = Date.now()): Promise<{ account: string; tokens: Tokens }> {
  const core = store.core;
  core[googleSetup.invoke ? 'google_start_desktop' : 'google_start'](engineTokens(tokens), now - 14 * DAY_MS,
    now + 62 * DAY_MS);
  for (let i = 0; i < MOST_STEPS; i++) {
    const next = core.google_next() as string | undefined;
    if (next === undefined) break;
    const answer = await perform(JSON.parse(next));
    core.google_receive(answer.status, answer.body);
  }
  const summary = JSON.parse(core.google_summary());
  if (!summary.done) throw new Error('Google Calendar: the reading did not finish');
  return { account: summary.account, tokens: summary.tokens };
}

// Signs in an account for its calendars and reads them.
export async function connectCalendar(store: OrvaneStore, hint?: string,
                                      perform?: (r: HttpRequest) => Promise<HttpResponse>): Promise<string> {
  const core = requireCore();
  let tokens: Tokens;
  if (googleSetup.invoke) {
    tokens = await withBrowserWait(() => desktopGoogleSignIn(core.google_scope(), perform));
  } else {
    const got = await browserGoogleToken(true, core.google_scope(), hint ? { hint } : 'choose');
    tokens = JSON.parse(core.google_access_tokens(got.access, got.lifetime));
  }
  const read = await readCalendars(store, tokens, perform);
  const accounts = (await calendarAccounts(store)).filter((a) => a.account !== read.account);
  accounts.push({ account: read.account, tokens: { ...read.tokens, account: read.account } });
  await saveAccounts(store, accounts);
  return read.account;
}

// Every account read again; one whose access ran out waits for the person.
export async function refreshCalendars(store: OrvaneStore,
                                       perform?: (r: HttpRequest) => Promise<HttpResponse>): Promise<void> {
  if (!networkAllowed()) return;
  const accounts = await calendarAccounts(store);
  for (const a of accounts) {
    if (a.expired) continue;
    try {
      const read = await readCalendars(store, a.tokens, perform);
      a.tokens = { ...read.tokens, account: a.account };
    } catch (e) {
      // One account failing leaves the others read.
      if (/approve again/i.test(messageOf(e))) a.expired = true;
      else console.warn('Google calendars: an account was not read:', messageOf(e));
    }
  }
  await saveAccounts(store, accounts);
}

export async function forgetCalendar(store: OrvaneStore, account: string): Promise<void> {
  store.core.google_forget_account(account);
  await saveAccounts(store, (await calendarAccounts(store)).filter((a) => a.account !== account));
}

export function startCalendars(store: OrvaneStore): () => void {
  const run = () => void refreshCalendars(store).catch((e: unknown) => console.warn('Google calendars:', messageOf(e)));
  run();
  const timer = setInterval(run, CALENDAR_EVERY_MS);
  return () => clearInterval(timer);
}

interface Calendar { id: string; name: string; source: string; account: string | null }

// The settings' Google calendars: each account's calendars with their
// switches, approve again, forget, and connecting another account.
export function calendarsPart(store: OrvaneStore, redraw: () => void): HTMLElement {
  const host = h('section', { id: 'googleCalendars' }, h('h3', {}, translate('gcal.title')));
  const configured = googleSetup.invoke ? desktopGoogleConfigured() : googleWebConfigured();
  const say = h('p', { class: 'gcal-message', role: 'status' });
  const act = (action: () => Promise<unknown>) => () => void action().then(redraw, (e: unknown) => {
    say.textContent = desktopGoogleText(e) ?? translate('gcal.failed', { msg: messageOf(e) });
  });
  void calendarAccounts(store).then((accounts) => {
    const calendars = (store.list_calendars() as Calendar[]).filter((c) => c.source === 'google');
    const parts = accounts.map((a) => h('div', { class: 'gcal-account', 'data-account': a.account },
      h('h4', {}, a.account),
      a.expired ? h('button', { type: 'button', class: 'gcal-approve',
        onclick: act(() => connectCalendar(store, a.account)) }, translate('google.approve')) : null,
      h('ul', {}, ...calendars.filter((c) => c.account === a.account).map((c) => {
        const box = h('input', { type: 'checkbox' }) as HTMLInputElement;
        box.checked = !!store.calendar_active('google', c.id);
        box.addEventListener('change', () => void store.set_calendar_active('google', c.id, box.checked ? 1 : 0));
        return h('li', {}, h('label', {}, box, ` ${c.name}`));
      })),
      h('button', { type: 'button', class: 'gcal-forget', onclick: act(() => forgetCalendar(store, a.account)) },
        translate('gcal.forget'))));
    host.append(...parts);
    if (!accounts.length) host.append(h('p', {}, translate('gcal.none')));
    if (configured) host.append(h('button', { type: 'button', id: 'gcalConnect', onclick: act(() => connectCalendar(store)) },
      translate('gcal.connect')));
    host.append(say);
  }).catch((e: unknown) => console.warn('Google calendars:', e));
  return host;
}
