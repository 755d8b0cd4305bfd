// Google sign-in in the desktop window: the authorization-code flow with
// PKCE through the desktop's loopback listener and the system browser; the
// desktop's HTTP worker adds the client secret to the code exchange.
import { executeHttp, type HttpRequest, type HttpResponse, requireNetwork } from '../http';
import { randomVerifier } from '../sync/dropbox';
import type { Tokens } from '../sync/cloud_sync';
import { desktopClientId, googleSetup, messageOf, requireCore } from './setup';

export type DesktopGoogleReason = 'canceled' | 'timeout' | 'refused' | 'no_refresh';

export class DesktopGoogleError extends Error {
  reason: DesktopGoogleReason;
  detail?: string;
  constructor(reason: DesktopGoogleReason, detail?: string) {
    super(`Google sign-in: ${reason}${detail ? ` (${detail})` : ''}`);
    this.name = 'DesktopGoogleError';
    this.reason = reason;
    this.detail = detail;
  }
}

// At start-up in the desktop window: whether this build can sign in there.
export async function checkDesktopGoogle(): Promise<boolean> {
  let ready = false;
  try {
    ready = !!googleSetup.invoke && desktopClientId() !== '' &&
      (await googleSetup.invoke('google_desktop_configured', {})) === true;
  } catch {
    ready = false;
  }
  googleSetup.desktopGoogleReady = ready;
  return ready;
}

export const desktopGoogleConfigured = () => googleSetup.desktopGoogleReady && !!googleSetup.invoke;

export async function cancelDesktopGoogle(): Promise<void> {
  try {
    await googleSetup.invoke?.('google_loopback_cancel', {});
  } catch {
    // nothing was waiting
  }
}

export async function desktopGoogleSignIn(scope: string,
                                          perform: (r: HttpRequest) => Promise<HttpResponse> = (r) => executeHttp(r)):
  Promise<Tokens> {
  requireNetwork('connect Google');
  const invoke = googleSetup.invoke;
  if (!invoke || !googleSetup.desktopGoogleReady) throw new Error('Google is not configured in this build');
  const core = requireCore();
  const verifier = randomVerifier();
  const state = randomVerifier().slice(0, 32);
  const port = Number(await invoke('google_loopback_start', { state }));
  const redirect = String(core.google_loopback_redirect(port));
  let back: string;
  try {
    await invoke('open_external', { url: core.google_desktop_authorization_url(scope, verifier, redirect, state) });
    back = String(await invoke('google_loopback_wait', {}));
  } catch (e) {
    const message = messageOf(e);
    if (message === 'canceled' || message === 'timeout') throw new DesktopGoogleError(message);
    await cancelDesktopGoogle();
    throw e;
  }
  let code: string;
  try {
    code = String(core.google_code_from_redirect(back, state));
  } catch (e) {
    throw new DesktopGoogleError('refused', messageOf(e));
  }
  const answer = await perform(JSON.parse(core.google_desktop_exchange_request(code, verifier, redirect)));
  const tokens = JSON.parse(core.google_parse_tokens(answer.status, answer.body)) as Tokens;
  if (!tokens.refresh) throw new DesktopGoogleError('no_refresh');
  return tokens;
}
