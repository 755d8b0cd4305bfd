// orvane-fake-cloud over TLS with a certificate made for Google's token and
// API hosts, which the desktop's HTTP worker reaches through its test remap.
import { type ChildProcess, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const buildDir = path.resolve(process.env.ORVANE_BUILD_DIR ?? path.join(import.meta.dirname, '..', '..', 'build'));

// The fake over TLS as Google's token and Drive hosts, and its
// authorization page that a stand-in browser follows to the loopback.
export interface TlsFake { port: number; work: string; control(body: object): void; dump(): Record<string, any>; stop(): void } // eslint-disable-line @typescript-eslint/no-explicit-any

export async function startTlsFake(): Promise<TlsFake> {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-google-'));
  const [cert, key] = [path.join(work, 'cert.pem'), path.join(work, 'key.pem')];
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=oauth2.googleapis.com', '-addext',
    'subjectAltName=DNS:oauth2.googleapis.com,DNS:www.googleapis.com'], { stdio: 'ignore' });
  const fake: ChildProcess = spawn(path.join(buildDir, 'bin', 'orvane-fake-cloud'), ['--tls', cert, key],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = Number(await new Promise<string>((r) => fake.stdout!.once('data', (d) => r(String(d).trim()))));
  const curl = (...args: string[]) => execFileSync('curl', ['-sfk', ...args], { encoding: 'utf8' });
  return {
    port, work,
    control: (body) => curl(`https://127.0.0.1:${port}/control`, '-d', JSON.stringify(body)),
    dump: () => JSON.parse(curl(`https://127.0.0.1:${port}/dump`)),
    stop() {
      fake.kill('SIGKILL');
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}
