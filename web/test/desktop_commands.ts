// orvane-desktop-commands on a data folder: the desktop's real commands
// over its standard input and output, with the lines it printed.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';

const tool = path.resolve(import.meta.dirname, '..', '..', 'build', 'bin', 'orvane-desktop-commands');

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export function startDesktopCommands(folder: string, env: Record<string, string> = {}) {
  const child = spawn(tool, [folder], { stdio: ['pipe', 'pipe', 'ignore'], env: { ...process.env, ...env } });
  const lines: Record<string, unknown>[] = [];
  const waiting = new Map<number, (l: Record<string, unknown>) => void>();
  // A page's timer can call after the program was stopped: the call fails,
  // and the write to the closed pipe is not left to fail after the test.
  let stopped = false;
  child.stdin!.on('error', () => undefined);
  const watchers = new Set<() => void>();
  readline.createInterface({ input: child.stdout! }).on('line', (text) => {
    const line = JSON.parse(text);
    lines.push(line);
    if (typeof line.id === 'number') {
      waiting.get(line.id)?.(line);
      waiting.delete(line.id);
    }
    for (const w of [...watchers]) w();
  });
  // The first value `test` finds in the lines printed so far, looked for
  // again at each new line: an event comes when the program sends it.
  const seen = <T>(test: (lines: Record<string, unknown>[]) => T | undefined) => new Promise<T>((resolve) => {
    const look = () => {
      const v = test(lines);
      if (v === undefined) return;
      watchers.delete(look);
      resolve(v);
    };
    watchers.add(look);
    look();
  });
  let next = 1;
  const invoke: Invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    if (stopped || child.exitCode !== null) return reject(new Error('orvane-desktop-commands ended'));
    const id = next++;
    waiting.set(id, (l) => (l.ok ? resolve(l.value) : reject(new Error(String(l.error)))));
    child.stdin!.write(`${JSON.stringify({ id, cmd, args })}\n`);
  });
  return { invoke, lines, seen, stop: () => {
    stopped = true;
    child.kill('SIGKILL');
  } };
}
