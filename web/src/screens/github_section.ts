// The GitHub section of the settings: this device's own connection by the
// device sign-in (the code to type on GitHub's page, polled until
// approved), and its states: unavailable here, not connected, waiting for
// approval, connected.
import { clearGithubReadings, connectFailureText, connectGithub, githubAvailable, githubTokens, keepGithubReadings,
  readGithubAccount, saveGithubTokens, type DeviceCode, type GithubTokens } from '../github/connect';
import { requireNetwork } from '../http';
import { desktop } from '../main_steps';
import { translate } from '../texts';
import { h } from '../ui/dom';
import type { OrvaneStore } from '../store';
import type { Ctx } from './context';
import './release_texts';

const GITHUB_WEB = 'github.com';

// An https address on GitHub's web host, without a user name or password
// that would make the host read as something else.
export function onGithubWeb(address: string): boolean {
  try {
    const url = new URL(address);
    return url.protocol === 'https:' && url.hostname === GITHUB_WEB && !url.port && !url.username && !url.password;
  } catch {
    return false;
  }
}

interface GithubState {
  tokens: GithubTokens | null;
  loaded: boolean;
  code: DeviceCode | null;
  abort: AbortController | null;
  message: string;
  copied: boolean;
}
const state: GithubState = { tokens: null, loaded: false, code: null, abort: null, message: '', copied: false };
// A lost connection (a refused token anywhere) is no longer shown as connected.
keepGithubReadings(() => {
  state.tokens = null;
});

// GitHub's code page, only an https address on GitHub's web host: in the
// desktop window through the desktop, else a new window.
export function openGithubDevicePage(address: string, inDesktop: boolean): void {
  requireNetwork('open GitHub\'s device page');
  if (!onGithubWeb(address)) return;
  const bridge = inDesktop ? desktop() : undefined;
  if (bridge) void bridge.invoke('open_external', { url: address }).catch((e: unknown) => console.warn('github:', e));
  else window.open(address, '_blank', 'noopener');
}

let redraw: () => void = () => undefined;

// The stored tokens once per page, at start-up; a login missing is read
// meanwhile and kept when the same tokens are still current.
export async function loadGithubConnection(store: OrvaneStore): Promise<void> {
  if (state.loaded) return;
  state.loaded = true;
  state.tokens = githubAvailable(store.module) ? await githubTokens(store) : null;
  redraw();
  const held = state.tokens;
  if (held && !held.account) {
    void readGithubAccount(store.module, held).then(async (login) => {
      if (!login || state.tokens !== held) return;
      state.tokens = { ...held, account: login };
      await saveGithubTokens(store, state.tokens);
      redraw();
    });
  }
}

async function connect(ctx: Ctx, rerender: () => void, inDesktop: boolean): Promise<void> {
  state.message = '';
  state.abort?.abort();
  const abort = new AbortController();
  state.abort = abort;
  try {
    state.tokens = await connectGithub(ctx.store.module, ctx.store, {
      origin: inDesktop ? '' : location.origin,
      signal: abort.signal,
      onCode: (code) => {
        state.code = code;
        state.copied = false;
        rerender();
        openGithubDevicePage(code.verification_uri, inDesktop);
      },
    });
    ctx.reload();
  } catch (e) {
    state.message = connectFailureText(e);
  } finally {
    if (state.abort === abort) state.abort = null;
    state.code = null;
    rerender();
  }
}

async function disconnect(ctx: Ctx, rerender: () => void): Promise<void> {
  clearGithubReadings();
  await saveGithubTokens(ctx.store, null);
  state.tokens = null;
  state.message = '';
  ctx.reload();
  rerender();
}

export function githubSection(ctx: Ctx, rerender: () => void, inDesktop: boolean): HTMLElement {
  redraw = rerender;
  void loadGithubConnection(ctx.store);
  const box = h('section', { id: 'ghSection' }, h('h3', {}, translate('gh.title')));
  if (!githubAvailable(ctx.store.module)) {
    box.append(h('p', { class: 'hint', id: 'ghState', 'data-state': 'unavailable' }, translate('gh.notHere')));
    return box;
  }
  if (state.code) {
    const code = state.code;
    box.append(h('p', { id: 'ghState', 'data-state': 'waiting' }, translate('gh.typeCode')),
      h('p', { class: 'gh-code', id: 'ghCode' }, code.user_code),
      h('div', { class: 'actions' },
        h('button', { type: 'button', id: 'gh-open', onclick: () => openGithubDevicePage(code.verification_uri, inDesktop) },
          translate('gh.openDevice')),
        h('button', { type: 'button', id: 'gh-copy', onclick: () => void navigator.clipboard?.writeText(code.user_code)
          .then(() => {
            state.copied = true;
            rerender();
          }, () => undefined) }, translate(state.copied ? 'desktop.copied' : 'gh.copy')),
        h('button', { type: 'button', id: 'gh-cancel', onclick: () => state.abort?.abort() }, translate('cloud.cancel'))),
      h('p', { class: 'hint' }, translate('gh.waiting')));
    return box;
  }
  if (state.tokens) {
    box.append(h('p', { id: 'ghState', 'data-state': 'connected' }, state.tokens.account
      ? translate('gh.connectedAs', { login: state.tokens.account }) : translate('gh.connected')),
    h('p', { class: 'hint' }, translate('gh.hintConnected')),
    h('button', { type: 'button', id: 'gh-off', onclick: () => void disconnect(ctx, rerender) },
      translate('dropbox.disconnect')));
    return box;
  }
  box.append(h('p', { id: 'ghState', 'data-state': 'off' }, state.message || translate('gh.off')),
    h('button', { type: 'button', id: 'gh-on', onclick: () => void connect(ctx, rerender, inDesktop) },
      translate('gh.connect')));
  return box;
}
