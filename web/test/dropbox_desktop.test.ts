// Dropbox's sign-in in the desktop window, on the real core and the real
// desktop commands (`open_external` through a stand-in opener), against
// orvane-fake-cloud over HTTP: the page opened without a redirect, the
// pasted code exchanged with its blanks trimmed, a refused code kept
// pending, and the connection made.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CoreModule } from '../src/core';
import { OrvaneStore } from '../src/store';
import { awaitingDropboxCode, cancelDropboxCode, startDropboxDesktop,
  submitDropboxCode } from '../src/sync/dropbox_desktop';
import { connectCloudFlow } from '../src/sync/sync_screens';
import { startDesktopCommands } from './desktop_commands';
import { type FakeCloud, memoryBackend, startFakeCloud } from './fake_cloud';
import { loadTestCore } from './load_core';

let core: CoreModule;
let cloud: FakeCloud;
let work: string;
beforeAll(async () => {
  core = await loadTestCore();
  cloud = await startFakeCloud();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-dropbox-desktop-'));
});
afterAll(() => {
  cloud?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

async function until<T>(what: string, probe: () => T | undefined): Promise<T> {
  for (let i = 0; i < 100; i++) {
    const v = probe();
    if (v !== undefined) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what}: not within 5 s`);
}

describe('the desktop sign-in', () => {
  it('opens Dropbox\'s page in the system browser, keeps a refused code pending, and connects with the pasted code', async () => {
    const opened = path.join(work, 'opened');
    const opener = path.join(work, 'opener.sh');
    fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`, { mode: 0o755 });
    const desk = startDesktopCommands(path.join(work, 'D'), { ORVANE_TEST_OPENER: opener, HOME: work });
    try {
      const said: string[] = [];
      const sign = { core, invoke: desk.invoke, say: (m: string) => said.push(m), perform: cloud.perform };
      expect(await startDropboxDesktop(sign)).toBe(true);
      expect(said).toEqual(['']);
      const url = new URL(await until('the opener ran', () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8')
        : undefined)));
      expect(url.origin + url.pathname).toBe('https://www.dropbox.com/oauth2/authorize');
      // Without a redirect Dropbox shows the code on its own page.
      expect([url.searchParams.get('redirect_uri'), url.searchParams.get('state'),
        url.searchParams.get('token_access_type')]).toEqual([null, null, 'offline']);
      expect(awaitingDropboxCode()).toBe(true);

      const store = await OrvaneStore.open(memoryBackend(), { core });
      const connect = (tokens: unknown) => connectCloudFlow(store, 'dropbox', tokens, { perform: cloud.perform });
      let passes = 0;
      expect(await submitDropboxCode(sign, 'never-granted', connect, () => passes++)).toBe(false);
      expect(said.at(-1)).toBe('Dropbox refused this code: it may have been used already or expired. ' +
        'Open the page again for a new one.');
      expect(awaitingDropboxCode()).toBe(true);
      expect(await submitDropboxCode(sign, '   ', connect, () => passes++)).toBe(false);

      await cloud.control({ verb: 'code', cloud: 'dropbox', code: 'pasted', challenge: url.searchParams.get('code_challenge') });
      expect(await submitDropboxCode(sign, '  pasted \n', connect, () => passes++)).toBe(true);
      expect(awaitingDropboxCode()).toBe(false);
      expect(await store.connected_cloud()).toBe('dropbox');
      expect(passes).toBe(1);
      const forms = (await cloud.dump()).token_forms as string[];
      expect(new URLSearchParams(forms.at(-1)).get('code')).toBe('pasted');
      expect(new URLSearchParams(forms.at(-1)).has('redirect_uri')).toBe(false);
    } finally {
      cancelDropboxCode();
      desk.stop();
    }
  }, 30000);

  it('says so when the system browser cannot be opened', async () => {
    const desk = startDesktopCommands(path.join(work, 'D2'), { ORVANE_TEST_OPENER: path.join(work, 'no-such-opener'),
      HOME: work });
    try {
      const said: string[] = [];
      expect(await startDropboxDesktop({ core, invoke: desk.invoke, say: (m) => said.push(m) })).toBe(false);
      expect(said.at(-1)).toMatch(/^Could not connect Dropbox: .+/);
    } finally {
      cancelDropboxCode();
      desk.stop();
    }
  }, 30000);
});
