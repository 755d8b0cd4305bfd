// The page's modules served by Vite on loopback, and Debian's chromium to
// open them: for dialogs tested on their own, over the real module.
import { execFileSync } from 'node:child_process';
import type { AddressInfo } from 'node:net';
import fs from 'node:fs';
import path from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { createServer, type Plugin, type ViteDevServer } from 'vite';

const webDir = path.resolve(import.meta.dirname, '..');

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
  const vite: ViteDevServer = await createServer({ root: webDir, logLevel: 'silent',
    plugins: opts.blankRoot ? [rootBlank] : [], server: { host: '127.0.0.1', port: 0, hmr: false } });
  await vite.listen();
  const url = `http://127.0.0.1:${(vite.httpServer!.address() as AddressInfo).port}`;
  const exe = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
  const browser = await chromium.launch({ executablePath: exe, headless: true,
    args: ['--disable-background-networking', '--disable-component-update', '--no-first-run', ...args] });
  return { url, browser, close: async () => {
    await browser.close();
    await vite.close();
  } };
}
