// Dropbox in the desktop window: the system browser shows Dropbox's page,
// Dropbox shows a code, and the person pastes it here. The sign-in waits in
// memory until a code is accepted or the person cancels.
import type { CoreModule } from '../core';
import type { HttpRequest, HttpResponse } from '../http';
import { executeHttp, type Invoke } from '../http';
import { translate } from '../texts';
import type { Tokens } from './cloud_sync';
import { randomVerifier } from './dropbox';

interface Pending {
  url: string;
  verifier: string;
}

let pending: Pending | undefined;

export interface DesktopSignIn {
  core: CoreModule;
  // The desktop's commands (open_external).
  invoke: Invoke;
  // The status message shown in the settings and the welcome screen.
  say: (message: string) => void;
  perform?: (r: HttpRequest) => Promise<HttpResponse>;
}

export const awaitingDropboxCode = (): boolean => pending !== undefined;

export function cancelDropboxCode(): void {
  pending = undefined;
}

// Opens Dropbox's page without a redirect, so that Dropbox shows the code.
// Answers whether the page was opened.
export async function startDropboxDesktop(sign: DesktopSignIn): Promise<boolean> {
  const verifier = randomVerifier();
  pending = { verifier, url: sign.core.dropbox_authorization_url(verifier, '', '') };
  sign.say('');
  try {
    await sign.invoke('open_external', { url: pending.url });
    return true;
  } catch (e) {
    sign.say(translate('dropbox.failed', { msg: e instanceof Error ? e.message : String(e) }));
    return false;
  }
}

// The pasted code's tokens; a refused code keeps the sign-in pending so
// that the person may paste again. Undefined with the message said.
export async function exchangeDropboxCode(sign: DesktopSignIn, code: string): Promise<Tokens | undefined> {
  const wanted = pending;
  const typed = code.trim();
  if (!wanted || !typed) return undefined;
  try {
    const request = JSON.parse(sign.core.dropbox_exchange_request(typed, wanted.verifier, '')) as HttpRequest;
    const answer = await (sign.perform ?? ((r) => executeHttp(r)))(request);
    const tokens = JSON.parse(sign.core.dropbox_parse_tokens(answer.status, answer.body)) as Tokens;
    if (pending === wanted) pending = undefined;
    return tokens;
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    sign.say(text.includes('invalid_grant') ? translate('dropbox.codeRefused')
      : translate('dropbox.returnRefused', { msg: text }));
    return undefined;
  }
}

// The whole paste: the exchange, the connection flow (probe and merge
// question), then a pass. Answers whether Dropbox is now connected.
export async function submitDropboxCode(sign: DesktopSignIn, code: string, connect: (tokens: Tokens) => Promise<boolean>,
                                        syncNow?: () => unknown): Promise<boolean> {
  const tokens = await exchangeDropboxCode(sign, code);
  if (!tokens) return false;
  try {
    if (!(await connect(tokens))) return false;
  } catch (e) {
    sign.say(translate('dropbox.failed', { msg: e instanceof Error ? e.message : String(e) }));
    return false;
  }
  void syncNow?.();
  return true;
}
