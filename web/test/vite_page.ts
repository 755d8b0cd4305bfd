// The page's modules served by Vite on loopback, and Debian's chromium to
// open them: for dialogs tested on their own, over the real module.
import { execFileSync } from 'node:child_process';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';

const webDir = path.resolve(import.meta.dirname, '..');

export async function startVitePage(): Promise<{ url: string; browser: Browser; close(): Promise<void> }> {
  const vite: ViteDevServer = await createServer({ root: webDir, logLevel: 'silent',
    server: { host: '127.0.0.1', port: 0, hmr: false } });
  await vite.listen();
  const url = `http://127.0.0.1:${(vite.httpServer!.address() as AddressInfo).port}`;
  const exe = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
  const browser = await chromium.launch({ executablePath: exe, headless: true,
    args: ['--disable-background-networking', '--disable-component-update', '--no-first-run'] });
  return { url, browser, close: async () => {
    await browser.close();
    await vite.close();
  } };
}
