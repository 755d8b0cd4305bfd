// The page's modules served by Vite on loopback, and Debian's chromium to
// open them: for dialogs tested on their own, over the real module.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Browser } from 'playwright-core';
import { createServer, type Plugin, type ViteDevServer } from 'vite';
import { afterAll, beforeAll } from 'vitest';
import { launchChromium } from './desktop_page';
import { type FakeCloud, startFakeCloud } from './fake_cloud';
import { listenLoopback } from './loopback';

const webDir = path.resolve(import.meta.dirname, '..');

// A cache of the page's prebundled packages for one server: servers whose
// settings differ each write the shared one again, under the feet of a
// page another server is loading from it.
export function ownViteCache(): { cacheDir: string; remove(): void } {
  const cacheDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-vite-'));
  return { cacheDir, remove: () => fs.rmSync(cacheDir, { recursive: true, force: true }) };
}

// args: chromium's own, beside the defaults; blankRoot: the origin's root
// is the blank page of the modules (where a sign-in comes back), not the app.
export async function startVitePage(args: string[] = [], opts: { blankRoot?: boolean } = {}):
Promise<{ url: string; browser: Browser; close(): Promise<void> }> {
  const blank = fs.readFileSync(path.join(import.meta.dirname, 'blank.html'), 'utf8');
  const rootBlank: Plugin = { name: 'root-blank', configureServer(server) {
    server.middlewares.use((req, res, next) => {
      if (new URL(req.url ?? '/', 'http://x').pathname !== '/') return next();
      res.setHeader('content-type', 'text/html');
      res.end(blank);
    });
  } };
  const cache = ownViteCache();
  const vite: ViteDevServer = await createServer({ root: webDir, logLevel: 'silent', cacheDir: cache.cacheDir,
    plugins: opts.blankRoot ? [rootBlank] : [], server: { host: '127.0.0.1', port: 0, hmr: false } });
  await vite.listen();
  const url = `http://127.0.0.1:${(vite.httpServer!.address() as AddressInfo).port}`;
  const browser = await launchChromium(['--disable-background-networking', '--disable-component-update', '--no-first-run',
    ...args]);
  return { url, browser, close: async () => {
    await browser.close();
    await vite.close();
    cache.remove();
  } };
}

export type VitePage = Awaited<ReturnType<typeof startVitePage>>;

// A file's Vite page, started before its tests and closed after them; the
// object returned is filled in once started.
export function vitePageBench(): { site: VitePage } {
  const shared = {} as { site: VitePage };
  beforeAll(async () => {
    shared.site = await startVitePage();
  }, 60000);
  afterAll(async () => {
    await shared.site?.close();
  });
  return shared;
}

// A file's fake cloud and Vite page, started before its tests and stopped
// after them; the object returned is filled in once started. `args`:
// chromium's own, from the cloud started (its TLS port and key).
export function viteCloudBench(opts: { tlsHosts?: string[]; args?: (cloud: FakeCloud) => string[];
  blankRoot?: boolean } = {}): { site: VitePage; cloud: FakeCloud } {
  const shared = {} as { site: VitePage; cloud: FakeCloud };
  beforeAll(async () => {
    shared.cloud = await startFakeCloud(opts.tlsHosts ? { tlsHosts: opts.tlsHosts } : {});
    shared.site = await startVitePage(opts.args?.(shared.cloud) ?? [], { blankRoot: opts.blankRoot });
  }, 60000);
  afterAll(async () => {
    await shared.site?.close();
    shared.cloud?.stop();
  });
  return shared;
}

// A file's loopback server (`origin`) and Vite page, started before its
// tests and closed after them, as viteCloudBench.
export function viteLoopbackBench(handler: http.RequestListener): { site: VitePage; server: http.Server;
  origin: string } {
  const shared = {} as { site: VitePage; server: http.Server; origin: string };
  beforeAll(async () => {
    shared.server = http.createServer(handler);
    shared.origin = await listenLoopback(shared.server);
    shared.site = await startVitePage();
  }, 60000);
  afterAll(async () => {
    await shared.site?.close();
    shared.server?.close();
  });
  return shared;
}
