// What the Google pieces of the page share: the core, the desktop's
// commands when the page runs in the desktop window, and the client ids
// (the build's, unless a host names others).
import type { CoreModule } from '../core';
import type { Invoke } from '../http';

export const googleSetup: {
  core?: CoreModule;
  invoke?: Invoke;
  // Client ids named by the host; otherwise the build's.
  clients?: { web?: string; desktop?: string };
  // Set at start-up in the desktop window: this build can sign in there.
  desktopGoogleReady: boolean;
} = { desktopGoogleReady: false };

export function requireCore(): CoreModule {
  if (!googleSetup.core) throw new Error('the core is not loaded');
  return googleSetup.core;
}

function clientId(named: string | undefined, read: () => unknown): string {
  if (named !== undefined) return named;
  try {
    return String(read() ?? '');
  } catch {
    return '';
  }
}

export const webClientId = () => clientId(googleSetup.clients?.web, () => googleSetup.core?.google_client_id_web());
export const desktopClientId = () =>
  clientId(googleSetup.clients?.desktop, () => googleSetup.core?.google_client_id_desktop());

export function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  const m = (e as { message?: unknown } | null)?.message;
  return typeof m === 'string' ? m : String(e);
}
