// orvane-fake-cloud for the web tests: started once per file on a free
// port, the providers' real addresses carried to it over HTTP, and the
// runner syncing folders of its own to the same fake.
import { type ChildProcess, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Route } from 'playwright-core';
import { executeHttp, type HttpRequest } from '../src/http';
import type { Backend, Fact, Json } from '../src/storage/backend';
import { unlessPageClosed } from './loopback';

const bin = path.resolve(import.meta.dirname, '..', '..', 'build', 'bin');

export interface FakeCloud {
  // Over HTTP, for the runner, control and dump.
  base: string;
  // Started with tlsHosts: the same cloud over TLS with a certificate for
  // those names, and the certificate's key digest that chromium accepts.
  tls?: { port: number; spki: string };
  work: string;
  control(body: Json): Promise<unknown>;
  dump(): Promise<Record<string, any>>; // eslint-disable-line @typescript-eslint/no-explicit-any
  // Carries a request the core planned for a provider's real host.
  perform(r: HttpRequest): ReturnType<typeof executeHttp>;
  runnerIn(folder: string, ...args: string[]): string;
  // The runner left running, for a test that needs it busy meanwhile.
  runnerStart(folder: string, ...args: string[]): ChildProcess;
  stop(): void;
}

const HOSTS = ['https://api.dropboxapi.com/', 'https://content.dropboxapi.com/', 'https://notify.dropboxapi.com/',
  'https://www.googleapis.com/', 'https://oauth2.googleapis.com/'];

export async function startFakeCloud(opts: { tlsHosts?: string[] } = {}): Promise<FakeCloud> {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-web-cloud-'));
  const args: string[] = [];
  let spki = '';
  if (opts.tlsHosts) {
    const [cert, key] = [path.join(work, 'cert.pem'), path.join(work, 'key.pem')];
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
      '-subj', `/CN=${opts.tlsHosts[0]}`, '-addext', `subjectAltName=${opts.tlsHosts.map((h) => `DNS:${h}`).join(',')}`],
    { stdio: 'ignore' });
    spki = execFileSync('sh', ['-c', 'openssl x509 -pubkey -noout -in "$1" | openssl pkey -pubin -outform der | ' +
      'openssl dgst -sha256 -binary | base64', 'spki', cert], { encoding: 'utf8' }).trim();
    args.push('--tls', cert, key, '--plain');
  }
  const fake: ChildProcess = spawn(path.join(bin, 'orvane-fake-cloud'), args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const ports = await new Promise<string>((resolve) => fake.stdout!.once('data', (d) => resolve(String(d).trim())));
  const [port, plainPort] = ports.split(' ');
  const base = `http://127.0.0.1:${plainPort ?? port}`;
  const toFake = (url: string) => {
    const host = HOSTS.find((h) => url.startsWith(h));
    if (!host) throw new Error(`unexpected address ${url}`);
    return `${base}/${url.slice(host.length)}`;
  };
  const runnerEnv = (folder: string) => ({
    ...process.env, HOME: work, ORVANE_DATA_DIR: folder, ORVANE_DROPBOX_API_URL: `${base}/2`,
    ORVANE_DROPBOX_CONTENT_URL: `${base}/2`, ORVANE_DROPBOX_TOKEN_URL: `${base}/oauth2/token`,
    ORVANE_DROPBOX_NOTIFY_URL: `${base}/2`, ORVANE_DROPBOX_APP_KEY: 'test',
  });
  return {
    base,
    tls: opts.tlsHosts ? { port: Number(port), spki } : undefined,
    work,
    control: (body) => fetch(`${base}/control`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json()),
    dump: () => fetch(`${base}/dump`).then((r) => r.json()),
    perform: (r) => executeHttp(r, ((url: string, init: RequestInit) => fetch(toFake(url), init)) as typeof fetch),
    runnerIn: (folder, ...args) => execFileSync(path.join(bin, 'orvane-runner'), args, {
      encoding: 'utf8', env: runnerEnv(folder),
    }),
    runnerStart: (folder, ...args) => spawn(path.join(bin, 'orvane-runner'), args, {
      env: runnerEnv(folder), stdio: 'ignore',
    }),
    stop() {
      fake.kill('SIGKILL');
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

// Tokens the fake takes for ever.
export const lasting = { access: 'token-1', expires_at: 4102444800000, refresh: 'r', account: null };

// A folder the runner has connected to the fake Dropbox.
export function connectedFolder(cloud: FakeCloud, name: string): string {
  const folder = path.join(cloud.work, name);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'dropbox.json'), JSON.stringify(lasting));
  return folder;
}

export function memoryBackend() {
  const facts: Fact[] = [];
  const meta = new Map<string, Json>();
  const metaWrites: string[] = [];
  const b: Backend & { facts: Fact[]; meta: Map<string, Json>; metaWrites: string[] } = {
    facts, meta, metaWrites,
    async allFacts() { return [...facts]; },
    async appendFacts(fs: Fact[]) { facts.push(...fs); },
    async putBlob() {},
    async getBlob() { return undefined; },
    async allBlobs() { return []; },
    async getMeta(key: string) { return meta.get(key); },
    async setMeta(key: string, value: Json | undefined) {
      metaWrites.push(key);
      if (value === undefined || value === null) meta.delete(key);
      else meta.set(key, value);
    },
  };
  return b;
}

export const hasTitle = (db: { facts: Fact[] }, title: string) => db.facts.some((f) => f.v === title);

const CORS = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*',
  'access-control-allow-methods': 'GET, POST, PATCH, PUT, DELETE, OPTIONS' };

// A chromium route that answers a provider's real address with the fake's,
// over HTTP, as a service with CORS answers would. A long poll the fake
// still holds can outlive its page, and the fake may be stopped under it.
export function routeToFake(cloud: FakeCloud): (route: Route) => Promise<void> {
  return (route) => unlessPageClosed(route, async () => {
    const request = route.request();
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const url = new URL(request.url());
    // The browser gives the names in lower case; the fake reads them as written.
    const headers = Object.fromEntries(Object.entries(await request.allHeaders())
      .filter(([k]) => !k.startsWith(':') && !['host', 'origin', 'referer', 'content-length'].includes(k))
      .map(([k, v]) => [k === 'dropbox-api-arg' ? 'Dropbox-API-Arg'
        : k.replace(/(^|-)([a-z])/g, (_, d: string, c: string) => d + c.toUpperCase()), v]));
    const answer = await fetch(`${cloud.base}${url.pathname}${url.search}`, { method: request.method(), headers,
      body: (request.postDataBuffer() as Uint8Array<ArrayBuffer> | null) ?? undefined });
    const body = Buffer.from(await answer.arrayBuffer());
    await route.fulfill({ status: answer.status, headers: { 'content-type': answer.headers.get('content-type') ?? '',
      ...CORS }, body });
  });
}
