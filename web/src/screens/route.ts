// Item links: item paths in the address, "?item=", orvane://item/ deep
// links and same-host links, each found by short id and opened.
import { desktop } from '../main_steps';
import { translate } from '../texts';
import { showToast } from '../ui/toast';
import type { Ctx } from './context';

const ITEM_PATH = /^(?:\/[^/]*)*?\/(?:task|ticket|bug|project|milestone|triage|release)\/([A-Za-z0-9._-]+)\/?$/i;

export const itemCodeOfPath = (pathname: string): string | null => ITEM_PATH.exec(pathname)?.[1] ?? null;

// While the data is still loading (the first sync), a code not found yet
// waits on a loading page and is looked up again once loading ends.
let loading = false;

export function setRouteLoading(ctx: Ctx, on: boolean): void {
  loading = on;
  if (on) return;
  const code = ctx.state.routeWait;
  if (!code) return;
  ctx.state.routeWait = null;
  ctx.reload();
  routeCode(ctx, code);
}

export function routeCode(ctx: Ctx, code: string): void {
  let answer: { outcome: string; id?: string };
  try {
    answer = ctx.store.find_by_short_id(code) as { outcome: string; id?: string };
  } catch {
    answer = { outcome: 'not_found' };
  }
  if (answer.outcome !== 'not_found' || !loading) ctx.state.routeWait = null;
  if (answer.outcome === 'found' && answer.id) {
    if (ctx.state.item !== answer.id) ctx.openItem(answer.id);
    const item = ctx.store.get_item(answer.id) as { type: string; short_id: string };
    history.replaceState(null, '', `/${item.type}/${encodeURIComponent(item.short_id)}`);
  } else if (answer.outcome === 'ambiguous') {
    showToast(translate('route.ambiguous', { code }));
  } else if (loading) {
    ctx.state.routeWait = code;
    ctx.reload();
  } else {
    showToast(translate('route.notFound', { code }));
  }
}

// The address at start and on every history move.
export function routeLocation(ctx: Ctx): void {
  const code = itemCodeOfPath(location.pathname);
  if (code) {
    routeCode(ctx, decodeURIComponent(code));
    return;
  }
  const params = new URLSearchParams(location.search);
  const item = params.get('item');
  if (item === null) return;
  params.delete('item');
  const rest = params.toString();
  history.replaceState(null, '', location.pathname + (rest ? `?${rest}` : '') + location.hash);
  if (item.trim()) routeCode(ctx, item.trim());
}

// A deep link or an item link of this host; anything else is left alone.
export function routeLink(ctx: Ctx, url: string): void {
  let u: URL;
  try {
    u = new URL(url, location.href);
  } catch {
    return;
  }
  if (u.protocol === 'orvane:') {
    const m = /^\/\/item\/(.+)$/.exec(url.slice('orvane:'.length));
    if (!m) return;
    let code: string;
    try {
      code = decodeURIComponent(m[1]).trim();
    } catch {
      return;
    }
    if (code) routeCode(ctx, code);
    return;
  }
  const code = u.host === location.host ? itemCodeOfPath(u.pathname) : null;
  if (code) routeCode(ctx, decodeURIComponent(code));
}

export function startRouting(ctx: Ctx, routeNow = true): void {
  window.addEventListener('popstate', () => routeLocation(ctx));
  document.addEventListener('click', (e) => {
    if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    const a = (e.target as Element | null)?.closest?.('a[href]') as HTMLAnchorElement | null;
    if (!a || e.defaultPrevented) return;
    const u = new URL(a.href, location.href);
    const code = u.host === location.host ? itemCodeOfPath(u.pathname) : null;
    if (!code) {
      // The desktop's window loads no other address: an https link goes
      // to the person's browser through the desktop.
      const bridge = u.protocol === 'https:' && u.host !== location.host ? desktop() : undefined;
      if (!bridge) return;
      e.preventDefault();
      void bridge.invoke('open_external', { url: u.href }).catch((err: unknown) => console.warn('open link:', err));
      return;
    }
    e.preventDefault();
    routeCode(ctx, decodeURIComponent(code));
  });
  if (routeNow) routeLocation(ctx);
}
