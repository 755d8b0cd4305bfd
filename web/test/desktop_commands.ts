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
  readline.createInterface({ input: child.stdout! }).on('line', (text) => {
    const line = JSON.parse(text);
    lines.push(line);
    if (typeof line.id === 'number') waiting.get(line.id)?.(line);
  });
  let next = 1;
  const invoke: Invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = next++;
    waiting.set(id, (l) => (l.ok ? resolve(l.value) : reject(new Error(String(l.error)))));
    child.stdin!.write(`${JSON.stringify({ id, cmd, args })}\n`);
  });
  return { invoke, lines, stop: () => child.kill('SIGKILL') };
}
