// What the storage flow checks before it uses a browser or a folder: the
// browser's abilities, what a picked folder already holds, and a round of
// writes, reads and removals in it.
import type { Json } from '../storage/backend';
import { entries, readText, writeFile } from '../storage/folder';

export type Reason = 'insecure' | 'no_api' | 'no_idb' | 'refused' | 'not_found' | 'locked' | 'other' | 'mismatch';

export interface Check {
  id: string;
  ok?: boolean;
  reason?: Reason;
  detail?: string;
  note?: string;
}

export function browserChecks(w: { isSecureContext?: boolean; showDirectoryPicker?: unknown; indexedDB?: unknown }
  = globalThis as never): Check[] {
  return [
    { id: 'secure', ok: !!w.isSecureContext, reason: w.isSecureContext ? undefined : 'insecure' },
    { id: 'api', ok: typeof w.showDirectoryPicker === 'function', reason: typeof w.showDirectoryPicker === 'function'
      ? undefined : 'no_api' },
    { id: 'idb', ok: !!w.indexedDB, reason: w.indexedDB ? undefined : 'no_idb' },
  ];
}

const REFUSED = new Set(['NotAllowedError', 'SecurityError']);
const LOCKED = new Set(['NoModificationAllowedError', 'InvalidStateError', 'NotReadableError',
  'InvalidModificationError']);

// A failure's reason and its detail (the error's name and message).
export function reasonOf(e: unknown): { reason: Reason; detail?: string } {
  const name = e && typeof e === 'object' && 'name' in e ? String((e as Error).name) : '';
  const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  const reason: Reason = REFUSED.has(name) ? 'refused' : name === 'NotFoundError' ? 'not_found'
    : LOCKED.has(name) ? 'locked' : 'other';
  const detail = [name, message].filter(Boolean).join(': ');
  return detail ? { reason, detail } : { reason };
}

export type FolderKind = 'orvane' | 'broken' | 'other' | 'empty';

// Names a system or an earlier check leaves behind, which do not make a
// folder someone else's.
const IGNORED = new Set(['.DS_Store', 'desktop.ini', 'Thumbs.db', '.orvane-check']);
const noSleep = async () => undefined;

export async function folderKind(dir: FileSystemDirectoryHandle): Promise<FolderKind> {
  let config = false;
  let others = false;
  for await (const [name] of entries(dir)) {
    if (name === 'orvane.json') config = true;
    else if (!IGNORED.has(name) && !name.startsWith('._')) others = true;
  }
  if (config) {
    try {
      const c = JSON.parse((await readText(dir, 'orvane.json', noSleep)) ?? '') as { [k: string]: Json };
      if (typeof c.format === 'number' && c.format <= 1 && typeof c.owner_device === 'string') return 'orvane';
    } catch {
      // unreadable: broken below
    }
    return 'broken';
  }
  return others ? 'other' : 'empty';
}

export const FOLDER_CHECKS = ['picker', 'write', 'read', 'subfolder', 'remove', 'modified'];

class Mismatch extends Error {
  constructor(readonly reason: Reason, readonly detail?: string) {
    super(detail ?? reason);
  }
}

// Writes, reads and removes in ".orvane-check" inside the folder, which is
// removed at the end whatever happened. The picker check is passed in.
export async function folderChecks(root: FileSystemDirectoryHandle, now: number = Date.now()): Promise<Check[]> {
  const checks: Check[] = FOLDER_CHECKS.map((id) => ({ id }));
  checks[0] = { id: 'picker', ok: true, note: root.name };
  const pass = (id: string) => {
    const c = checks.find((x) => x.id === id);
    if (c) c.ok = true;
  };
  try {
    const dir = await root.getDirectoryHandle('.orvane-check', { create: true });
    const time = new Date(now).toISOString();
    await writeFile(dir, 'check.txt', `Orvane folder check ${time}\n`, noSleep);
    pass('write');
    if (!((await readText(dir, 'check.txt', noSleep)) ?? '').includes(time)) throw new Mismatch('mismatch');
    pass('read');
    const queue = await dir.getDirectoryHandle('queue', { create: true });
    await writeFile(queue, 'command.json', JSON.stringify({ verb: 'create_item', args: { title: 'check' } }), noSleep);
    const back = JSON.parse((await readText(queue, 'command.json', noSleep)) ?? '{}') as { verb?: unknown };
    if (back.verb !== 'create_item') throw new Mismatch('mismatch');
    pass('subfolder');
    await queue.removeEntry('command.json');
    for await (const [name] of entries(queue)) {
      if (name === 'command.json') throw new Mismatch('locked', 'the file is still listed after removeEntry');
    }
    pass('remove');
    const file = await (await dir.getFileHandle('check.txt')).getFile();
    if (!(file.lastModified > 0)) throw new Mismatch('mismatch', 'lastModified is not set');
    pass('modified');
  } catch (e) {
    const failed = checks.find((c) => c.ok !== true);
    if (failed) Object.assign(failed, { ok: false }, e instanceof Mismatch ? { reason: e.reason, detail: e.detail }
      : reasonOf(e));
  } finally {
    await root.removeEntry('.orvane-check', { recursive: true }).catch(() => undefined);
  }
  return checks;
}
