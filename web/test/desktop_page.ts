// The built page in Debian's chromium on a real data folder: the desktop's
// commands come from `orvane-desktop-commands D`, carried by a Playwright
// binding (invoke) and page calls (events), as the desktop window does.
import { type ChildProcess, type ChildProcessWithoutNullStreams, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { type Browser, type BrowserContext, chromium, type Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';

export const webDir = path.resolve(import.meta.dirname, '..');
export const buildDir = path.resolve(process.env.ORVANE_BUILD_DIR ?? path.join(webDir, '..', 'build'));
export const bin = (name: string) => path.join(buildDir, 'bin', name);
const dist = path.join(webDir, 'dist');

export function browserPath(): string {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // next name
    }
  }
  throw new Error('no chromium on PATH');
}

// Debian's chromium, headless, with `args` its own.
export function launchChromium(args?: string[]): Promise<Browser> {
  return chromium.launch({ executablePath: browserPath(), headless: true, ...(args ? { args } : {}) });
}

// Chromium reaching the site at `siteUrl` under a host name of its own,
// an insecure origin it treats as secure: the page as served off loopback.
export async function launchOnLocalName(siteUrl: string): Promise<{ local: Browser; origin: string }> {
  const origin = `http://local.orvane.test:${new URL(siteUrl).port}`;
  const local = await launchChromium(['--host-resolver-rules=MAP local.orvane.test 127.0.0.1',
    `--unsafely-treat-insecure-origin-as-secure=${origin}`]);
  return { local, origin };
}

function freePort(): Promise<number> {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const p = (s.address() as AddressInfo).port;
      s.close(() => resolve(p));
    });
  });
}

// `orvane-runner` with `args(ports)` on `count` fresh free ports, once its
// log holds `ready(ports)`. A port picked free can be taken before the
// node binds it: then the node is started again on others.
export async function startNode(env: NodeJS.ProcessEnv, count: number, args: (ports: number[]) => string[],
                                ready: (ports: number[]) => string): Promise<{ node: ChildProcess; ports: number[] }> {
  for (let attempt = 0; ; attempt++) {
    const ports: number[] = [];
    for (let i = 0; i < count; i++) ports.push(await freePort());
    const node = spawn(bin('orvane-runner'), args(ports), { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    const started = await new Promise<boolean>((resolve) => {
      node.stderr.on('data', (c) => {
        log += c;
        if (log.includes(ready(ports))) resolve(true);
      });
      // 'close', not 'exit': the log is read whole by then.
      node.once('close', () => resolve(false));
    });
    if (started) return { node, ports };
    if (!log.includes('Address already in use') || attempt === 4) throw new Error(`the node did not start: ${log}`);
  }
}

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.css': 'text/css' };

// web/dist on loopback under the desktop's policy.
export async function serveDist(): Promise<{ url: string; close(): Promise<void> }> {
  if (!fs.existsSync(path.join(dist, 'index.html'))) throw new Error(`${dist} is not built: run make web`);
  const site = http.createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://x');
    const rel = url.pathname === '/' ? 'index.html' : path.normalize(decodeURIComponent(url.pathname)).slice(1);
    const file = path.join(dist, rel);
    if (!file.startsWith(dist + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; object-src 'none'" });
    res.end(fs.readFileSync(file));
  });
  await new Promise<void>((r) => site.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${(site.address() as AddressInfo).port}`,
    close: () => new Promise((r) => site.close(() => r())) };
}

// A file's chromium (`args` its own) and web/dist served on loopback,
// started before its tests and closed after them; the object returned is
// filled in once started.
export function siteBench(args?: string[]): { site: Awaited<ReturnType<typeof serveDist>>; browser: Browser } {
  const shared = {} as { site: Awaited<ReturnType<typeof serveDist>>; browser: Browser };
  beforeAll(async () => {
    shared.site = await serveDist();
    shared.browser = await launchChromium(args);
  }, 60000);
  afterAll(async () => {
    await shared.browser?.close();
    await shared.site?.close();
  });
  return shared;
}

// What the tests of one file share: chromium, web/dist served on loopback,
// and a fresh work folder whose data folder D and home the runner's
// programs use through `env`.
export interface PageOnFolder {
  browser: Browser;
  site: Awaited<ReturnType<typeof serveDist>>;
  work: string;
  D: string;
  env: NodeJS.ProcessEnv;
}

// The folder's readers and writers as another process on it sees them
// (`orvane-probe`); `bench` is read at each call, once beforeAll set it.
// `run` calls any of the build's programs (`orvane-runner`, …) on D's env.
export function folderCalls(bench: () => PageOnFolder) {
  const run = (name: string, ...args: string[]) => execFileSync(bin(name), args, { env: bench().env,
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
  const probe = (...args: string[]) => run('orvane-probe', ...args);
  const entity = (id: string) => JSON.parse(probe('store', bench().D, 'get', id)) as Record<string, any>;
  const rows = () => JSON.parse(`[${probe('store', bench().D, 'list').split('\n').join(',')}]`) as
    { id: string; title: string }[];
  return {
    run,
    probe,
    entity,
    // The id of the row titled so, as D lists them.
    idOf: (title: string) => rows().find((r) => r.title === title)!.id,
    // Deleted, or no longer found at all.
    gone: (id: string) => {
      try {
        return entity(id).deleted === true;
      } catch (e) {
        return String((e as { stderr?: string }).stderr).includes('item_not_found');
      }
    },
    create: (type: string, fields: unknown) => probe('store', bench().D, 'create', type, JSON.stringify(fields)),
    write: (id: string, attr: string, v: unknown) => probe('store', bench().D, 'write', id, attr, JSON.stringify(v)),
    writeAll: (id: string, fields: Record<string, unknown>) => {
      for (const [k, v] of Object.entries(fields)) probe('store', bench().D, 'write', id, k, JSON.stringify(v));
    },
    tool: (as: string, name: string, args: unknown = {}) =>
      JSON.parse(probe('tool', bench().D, '--as', as, name, JSON.stringify(args))),
    // A tool called as the app does, with no participant named.
    appTool: (name: string, args: unknown = {}) => JSON.parse(probe('tool', bench().D, name, JSON.stringify(args))),
    participant: (id: string, name: string, type: string) => {
      for (const [attr, v] of [['kind', 'participant'], ['name', name], ['type', type]]) {
        probe('store', bench().D, 'write', id, attr, JSON.stringify(v));
      }
    },
  };
}

export async function openPageOnFolder(prefix: string): Promise<PageOnFolder> {
  const site = await serveDist();
  const browser = await launchChromium(['--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run']);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.mkdirSync(path.join(work, 'home'));
  const D = path.join(work, 'D');
  const env = { ...process.env, HOME: path.join(work, 'home'), XDG_CONFIG_HOME: path.join(work, 'config'),
    XDG_CACHE_HOME: path.join(work, 'cache'), ORVANE_DATA_DIR: D };
  return { browser, site, work, D, env };
}

export async function closePageOnFolder(bench: Partial<PageOnFolder>): Promise<void> {
  await bench.browser?.close();
  await bench.site?.close();
  if (bench.work) fs.rmSync(bench.work, { recursive: true, force: true });
}

// A file's PageOnFolder, opened before its tests and closed after them:
// the object returned is filled in once beforeAll opened it.
export function pageOnFolder(prefix: string): PageOnFolder {
  const bench = {} as PageOnFolder;
  beforeAll(async () => {
    Object.assign(bench, await openPageOnFolder(prefix));
  }, 60000);
  afterAll(() => closePageOnFolder(bench));
  return bench;
}

// The desktop's commands on folder D for the pages of one context.
export class DesktopCommands {
  private readonly child: ChildProcessWithoutNullStreams;
  private next = 0;
  private readonly waiting = new Map<number, { resolve(v: unknown): void; reject(e: Error): void }>();
  private pages: Page[] = [];
  private closing?: Promise<void>;
  readonly shell: unknown[] = [];

  constructor(folder: string, env: NodeJS.ProcessEnv) {
    this.child = spawn(bin('orvane-desktop-commands'), [folder], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', () => undefined);
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.take(line));
    // A page's timer can call after the program ended: the call fails, and
    // the write to the closed pipe is not left to fail after the test.
    this.child.stdin.on('error', () => undefined);
  }

  private take(line: string) {
    let m: { id?: number; ok?: boolean; value?: unknown; error?: string; event?: string; payload?: unknown };
    try {
      m = JSON.parse(line);
    } catch {
      return;
    }
    if (m.event) {
      for (const p of this.pages) {
        void p.evaluate(([e, v]) => (window as unknown as { __orvaneEvent?(e: unknown, v: unknown): void })
          .__orvaneEvent?.(e, v), [m.event, m.payload]).catch(() => undefined);
      }
      return;
    }
    if (typeof m.id !== 'number') {
      this.shell.push(m);
      return;
    }
    const w = this.waiting.get(m.id);
    this.waiting.delete(m.id);
    if (m.ok) w?.resolve(m.value);
    else w?.reject(new Error(m.error ?? 'failed'));
  }

  invoke(cmd: string, args: unknown): Promise<unknown> {
    if (this.closing || this.child.exitCode !== null || this.child.signalCode !== null) {
      return Promise.reject(new Error('orvane-desktop-commands ended'));
    }
    const id = ++this.next;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, cmd, args: args ?? {} }) + '\n');
    });
  }

  async attach(context: BrowserContext): Promise<void> {
    await context.exposeBinding('__orvaneInvoke', (_source, cmd: string, args: unknown) => this.invoke(cmd, args));
    await context.addInitScript(() => {
      const listeners: Record<string, ((p: unknown) => void)[]> = {};
      const w = window as unknown as Record<string, unknown>;
      w.__orvaneEvent = (e: string, p: unknown) => (listeners[e] ?? []).forEach((f) => f(p));
      w.orvaneDesktop = {
        invoke: (c: string, a?: unknown) => (w.__orvaneInvoke as (c: string, a: unknown) => Promise<unknown>)(c, a ?? {}),
        on: (e: string, f: (p: unknown) => void) => (listeners[e] ??= []).push(f),
      };
    });
    context.on('page', (p) => this.pages.push(p));
  }

  // Once: a second call waits for the same exit.
  close(): Promise<void> {
    this.closing ??= new Promise<void>((r) => {
      if (this.child.exitCode !== null || this.child.signalCode !== null) return r();
      this.child.once('exit', () => r());
      this.child.stdin.end();
      this.child.kill('SIGTERM');
    });
    return this.closing;
  }
}

// A page of the built site on D through the desktop's commands, the
// clipboard granted; the page's uncaught errors are collected.
export async function openDesktopPage(bench: PageOnFolder, query = '', viewport = { width: 1400, height: 900 }) {
  const commands = new DesktopCommands(bench.D, bench.env);
  const context = await bench.browser.newContext({ viewport });
  // The commands end with the context, whether or not a test closes them.
  context.on('close', () => void commands.close());
  await commands.attach(context);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bench.site.url });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${bench.site.url}/${query}`);
  return { context, page, errors, commands };
}

// A page opened for `body` and closed after it, its desktop commands too;
// once the body passed, the page raised no uncaught error.
export async function withPage<T extends { context: BrowserContext; errors: string[];
  commands?: { close(): Promise<void> } }>(opening: Promise<T>, body: (opened: T) => Promise<void>): Promise<void> {
  const opened = await opening;
  try {
    await body(opened);
    expect(opened.errors).toEqual([]);
  } finally {
    await opened.context.close();
    await opened.commands?.close();
  }
}
