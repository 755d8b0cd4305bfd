// The foundation's edges not shown elsewhere: a text only French has, read
// in English, and queue files an agent got wrong, on a real folder with the
// real core.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useCore, type CoreModule } from '../src/core';
import { CommandQueue, MAX_COMMAND_BYTES } from '../src/folder_mode';
import { FolderBackend } from '../src/storage/folder';
import { OrvaneStore } from '../src/store';
import { addTexts, setLanguage, translate } from '../src/texts';
import { loadTestCore } from './load_core';
import { asHandle, memoryMeta, NodeDirHandle } from './node_dir';

describe('texts', () => {
  it('reads a key English lacks in French, and one neither has as the key itself', () => {
    addTexts({ fr: { 'accept.frOnly': 'seulement {what}' }, en: {} });
    setLanguage('en');
    expect(translate('accept.frOnly', { what: 'ici' })).toBe('seulement ici');
    expect(translate('accept.nowhere')).toBe('accept.nowhere');
    setLanguage('fr');
    expect(translate('type.task')).toBe('Tâche');
    setLanguage('en');
    expect(translate('type.task')).toBe('Task');
  });
});

describe('queue files an agent got wrong', () => {
  let core: CoreModule;
  let dir: string;
  beforeAll(async () => {
    core = await loadTestCore();
    useCore(core);
  });
  beforeEach(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-accept-queue-'));
  });
  afterEach(() => fs.rmSync(dir, { recursive: true, force: true }));

  const write = (name: string, body: string | Buffer, ageMs: number) => {
    const file = path.join(dir, 'queue', name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, body);
    const t = new Date(Date.now() - ageMs);
    fs.utimesSync(file, t, t);
  };
  const result = (id: string) => JSON.parse(fs.readFileSync(path.join(dir, 'results', `${id}.json`), 'utf8'));

  it('refuses a 10 MB command and one that is not UTF-8, running nothing and leaving no command behind', async () => {
    const folder = await FolderBackend.open(asHandle(new NodeDirHandle(dir)), { meta: memoryMeta() });
    const store = await OrvaneStore.open(folder, { core });
    const queue = new CommandQueue(store, folder, store.tool_definitions() as never, { now: () => Date.now() });
    const huge = JSON.stringify({ id: 'big', session: 's', as: 'self', verb: 'create_item',
      args: { title: 'huge', description: 'x'.repeat(10 << 20) } });
    write('big.json', huge, 5000);
    const title = JSON.stringify({ id: 'latin', session: 's', as: 'self', verb: 'create_item', args: { title: 'café' } });
    write('latin.json', Buffer.from(title, 'latin1'), 31000);
    await queue.pass();
    expect(result('big')).toMatchObject({ id: 'big', ok: false,
      error: { code: 'bad_command', message: `the command file is larger than ${MAX_COMMAND_BYTES} bytes` } });
    expect(result('latin')).toMatchObject({ id: 'latin', ok: false,
      error: { code: 'bad_command', message: 'the file is not valid JSON' } });
    expect(fs.readdirSync(path.join(dir, 'queue'))).toEqual([]);
    expect((store.list_items() as { title: string }[]).map((i) => i.title)).not.toContain('huge');
    expect((store.list_items() as { title: string }[]).map((i) => i.title).filter((t) => t.startsWith('caf')))
      .toEqual([]);
    // Nothing of either reached the log.
    const facts = fs.readdirSync(path.join(dir, 'facts')).map((n) => fs.readFileSync(path.join(dir, 'facts', n), 'utf8'))
      .join('');
    expect(facts).not.toContain('huge');
    expect(facts).not.toContain('caf');
  });
});
