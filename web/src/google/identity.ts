// Google Identity Services in a browser: Google's script, loaded once on
// demand, opens the consent pop-up and hands back a short-lived access
// token (no refresh token).
import { networkAllowed, requireNetwork } from '../http';
import { googleSetup, webClientId } from './setup';

export const IDENTITY_SCRIPT = 'https://accounts.google.com/gsi/client';
const DEFAULT_LIFETIME_S = 3600;

export class GoogleIdentityError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'GoogleIdentityError';
  }
}

interface TokenAnswer { access_token?: string; expires_in?: number | string; error?: string; error_description?: string }
interface TokenClient { requestAccessToken(options: { prompt: string; login_hint?: string }): void }
export interface GoogleOAuth2 {
  initTokenClient(config: {
    client_id: string;
    scope: string;
    include_granted_scopes: boolean;
    callback: (answer: TokenAnswer) => void;
    error_callback: (error: { type?: string; message?: string }) => void;
  }): TokenClient;
}

const present = (): GoogleOAuth2 | undefined =>
  (globalThis as { google?: { accounts?: { oauth2?: GoogleOAuth2 } } }).google?.accounts?.oauth2;

let loading: Promise<GoogleOAuth2> | undefined;

// Google's OAuth 2.0 object; concurrent callers share one load, and a
// failed load is forgotten so that the next call tries again.
export function loadGoogleIdentity(): Promise<GoogleOAuth2> {
  requireNetwork('load Google Identity Services');
  const ready = present();
  if (ready) return Promise.resolve(ready);
  loading ??= new Promise<GoogleOAuth2>((resolve, reject) => {
    const script = document.createElement('script');
    script.src = IDENTITY_SCRIPT;
    script.async = true;
    script.onload = () => {
      const loaded = present();
      if (loaded) resolve(loaded);
      else reject(new GoogleIdentityError('Google Identity Services unavailable'));
    };
    script.onerror = () => {
      loading = undefined;
      script.remove();
      reject(new GoogleIdentityError('Google Identity Services unreachable'));
    };
    document.head.append(script);
  });
  return loading;
}

export function googleWebConfigured(): boolean {
  return networkAllowed() && webClientId() !== '';
}

export function preloadGoogleIdentity(): void {
  if (!networkAllowed() || !googleWebConfigured() || googleSetup.invoke) return;
  loadGoogleIdentity().catch(() => undefined);
}

export type TokenMode = 'choose' | { hint: string } | undefined;

// An access token for the scope and its lifetime in seconds.
export async function browserGoogleToken(consent: boolean, scope?: string, mode?: TokenMode):
  Promise<{ access: string; lifetime: number }> {
  const oauth2 = await loadGoogleIdentity();
  const wanted = scope ?? String(googleSetup.core?.google_scope() ?? '');
  return new Promise((resolve, reject) => {
    const client = oauth2.initTokenClient({
      client_id: webClientId(),
      scope: wanted,
      include_granted_scopes: false,
      callback: (answer) => {
        if (answer && typeof answer.access_token === 'string' && answer.access_token) {
          const given = Number(answer.expires_in);
          resolve({ access: answer.access_token,
            lifetime: Number.isInteger(given) && given > 0 ? given : DEFAULT_LIFETIME_S });
          return;
        }
        reject(new GoogleIdentityError(answer?.error_description || answer?.error || 'refused'));
      },
      error_callback: (error) => reject(new GoogleIdentityError(error?.message || error?.type || 'refused')),
    });
    if (mode === 'choose') client.requestAccessToken({ prompt: 'select_account' });
    else if (mode && typeof mode === 'object') client.requestAccessToken({ prompt: '', login_hint: mode.hint });
    else client.requestAccessToken({ prompt: consent ? 'consent' : '' });
  });
}
