// The start sequence's steps that stand apart from the page: settings,
// the local-only twin, the "me" step and the desktop's steps.
import { step } from './folder_mode';
import type { Json } from './storage/backend';
import type { OrvaneStore } from './store';
import { translate, uiLanguage } from './texts';

const PANELS = 'orvane-panels:';

export const panels = {
  get(name: string): unknown {
    try {
      const v = localStorage.getItem(PANELS + name);
      return v === null ? undefined : JSON.parse(v);
    } catch {
      return undefined;
    }
  },
  set(name: string, value: unknown) {
    try {
      localStorage.setItem(PANELS + name, JSON.stringify(value));
    } catch {
      // a browser without storage keeps the setting for this page only
    }
  },
};

// The desktop window's command bridge: invoke (command, args) and its
// events. Absent in a browser.
export interface DesktopBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  on?(event: string, listener: (payload: unknown) => void): void;
}
export const desktop = (): DesktopBridge | undefined =>
  (globalThis as { orvaneDesktop?: DesktopBridge }).orvaneDesktop;

// The host's local-only twin: "web." becomes "local.".
export function localTwin(url: URL): string | undefined {
  if (!url.hostname.toLowerCase().startsWith('web.')) return undefined;
  const twin = new URL(url.href);
  twin.hostname = 'local.' + url.hostname.slice(4);
  return twin.href;
}

// The folder chosen before and its read-write permission, each looked up
// under the folder's step time-out ("handle", then "permission"): a
// browser that never answers leads to the gate, not to a blank page.
export async function savedFolder(meta: { getMeta(key: string): Promise<Json | undefined> }, ms?: number):
  Promise<{ handle?: FileSystemDirectoryHandle; permission?: string }> {
  const handle = (await step('handle', meta.getMeta('folder_handle'), ms)) as unknown as
    FileSystemDirectoryHandle | undefined;
  if (!handle) return {};
  const ask = (handle as unknown as { queryPermission?(o: object): Promise<string> }).queryPermission;
  const permission = ask ? await step('permission', ask.call(handle, { mode: 'readwrite' }), ms) : 'granted';
  return { handle, permission };
}

// The participant the person is: the stored one if it still names a
// participant, else the first human not archived, else a new human, who
// finds the Discover list in the page's language (once per log: the core
// answers false where any device seeded it already).
export async function settleMe(store: OrvaneStore, ask: () => Promise<string | null>): Promise<string> {
  const people = store.list_participants() as { id: string; type: string; archived: boolean }[];
  const stored = panels.get('me');
  let me = typeof stored === 'string' && people.some((p) => p.id === stored) ? stored : undefined;
  me ??= people.find((p) => p.type === 'human' && !p.archived)?.id;
  const made = !me;
  if (!me) {
    const answer = ((await ask()) ?? '').trim().slice(0, 60);
    me = (await store.create_participant('human', answer || translate('me.name'), '')) as string;
  }
  panels.set('me', me);
  store.set_author(me);
  if (made) {
    try {
      await store.seed_discover(uiLanguage);
    } catch (e) {
      console.warn('discover:', e);
    }
  }
  return me;
}

// Step 13: deep links, the tray's labels and, on Windows, the start-at-login
// question; each failure is logged and the start goes on.
export async function desktopSteps(bridge: DesktopBridge, openLink: (url: string) => void): Promise<void> {
  try {
    bridge.on?.('open-url', (urls) => {
      for (const u of Array.isArray(urls) ? urls : []) if (typeof u === 'string') openLink(u);
    });
    const urls = await bridge.invoke('launch_urls');
    for (const u of Array.isArray(urls) ? urls : []) if (typeof u === 'string') openLink(u);
  } catch (e) {
    console.warn('deep link:', e);
  }
  try {
    await bridge.invoke('tray_labels', { open: translate('tray.open'), quit: translate('tray.quit') });
  } catch (e) {
    console.warn('tray:', e);
  }
  try {
    const info = (await bridge.invoke('desktop_info')) as { os?: string } | undefined;
    if (info?.os === 'windows') {
      await bridge.invoke('autostart_ask', { title: translate('autostart.title'), message: translate('autostart.ask'),
        yes: translate('autostart.yes'), no: translate('autostart.no') });
    }
  } catch (e) {
    console.warn('autostart:', e);
  }
}

