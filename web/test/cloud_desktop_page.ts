// The built page on the desktop path with D connected to the fake cloud's
// Dropbox: the desktop's commands on D, Dropbox's requests carried by
// http_execute to the fake and every other address without answer.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import type { HttpRequest } from '../src/http';
import { bin, closePageOnFolder, DesktopCommands, openPageOnFolder, type PageOnFolder } from './desktop_page';
import { connectedFolder, type FakeCloud, lasting, startFakeCloud } from './fake_cloud';
import { nameMe } from './page_parts';

const DROPBOX = /^https:\/\/(api|content|notify)\.dropboxapi\.com\//;

// The addresses asked and the downloads' paths are recorded.
export class DropboxCommands extends DesktopCommands {
  readonly requests: string[] = [];
  readonly downloads: string[] = [];
  constructor(private readonly cloud: FakeCloud, folder: string, env: NodeJS.ProcessEnv) {
    super(folder, env);
  }
  override invoke(cmd: string, args: unknown): Promise<unknown> {
    if (cmd !== 'http_execute') return super.invoke(cmd, args);
    const request = (args as { request: HttpRequest }).request;
    this.requests.push(request.url);
    if (!DROPBOX.test(request.url)) return Promise.reject(new Error(`no response: ${request.url} is not in this test`));
    const arg = request.headers.find(([k]) => k.toLowerCase() === 'dropbox-api-arg')?.[1];
    if (request.url.endsWith('/files/download') && arg) this.downloads.push(JSON.parse(arg).path);
    return this.cloud.perform(request);
  }
}

// Ana starts on D, then D is connected to the fake's Dropbox and the page
// opened again (`prepare` given its context first; `bypassCSP` lets its
// page reach addresses routed by the test); its uncaught errors are
// collected.
export async function openConnectedDesktop(bench: PageOnFolder, cloud: FakeCloud, options: {
  prepare?: (context: BrowserContext) => Promise<void>; bypassCSP?: boolean } = {}) {
  const viewport = { width: 1400, height: 900 };
  const { D, env } = bench;
  const first = await bench.browser.newContext({ viewport });
  const starting = new DropboxCommands(cloud, D, env);
  let storageState: Awaited<ReturnType<typeof first.storageState>>;
  try {
    await starting.attach(first);
    const page = await first.newPage();
    await page.goto(`${bench.site.url}/?lang=en`);
    await nameMe(page, 'Ana');
    await page.locator('#settingsBtn').waitFor();
    storageState = await first.storageState();
  } finally {
    await first.close();
    await starting.close();
  }
  const metaFile = path.join(D, 'desktop.json');
  fs.writeFileSync(metaFile, JSON.stringify({ ...JSON.parse(fs.readFileSync(metaFile, 'utf8')), cloud: 'dropbox',
    dropbox_tokens: lasting }));

  const context = await bench.browser.newContext({ viewport, storageState, bypassCSP: options.bypassCSP });
  const commands = new DropboxCommands(cloud, D, env);
  await commands.attach(context);
  await options.prepare?.(context);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${bench.site.url}/?lang=en`);
  const close = async () => {
    await context.close();
    await commands.close();
  };
  return { context, commands, page, errors, close };
}

// A file's chromium, served site, folder D and fake cloud, whose change
// watch backs off instead of holding requests open.
export function cloudBench(prefix: string): { bench: PageOnFolder; cloud: FakeCloud } {
  const shared = {} as { bench: PageOnFolder; cloud: FakeCloud };
  beforeAll(async () => {
    shared.bench = await openPageOnFolder(prefix);
    shared.cloud = await startFakeCloud();
    await shared.cloud.control({ verb: 'longpoll', answer: 'backoff', backoff: 300 });
  }, 60000);
  afterAll(async () => {
    await closePageOnFolder(shared.bench ?? {});
    shared.cloud?.stop();
  });
  return shared;
}

/** Another folder F plans the shed, archives its old sketch (a ticket with a
 * description) and syncs: the sketch's rows are in one archive file of the
 * cloud, in no log. Answers F, the ids and that file's path. */
export async function farArchivedSketch(cloud: FakeCloud): Promise<{ far: string; shed: string; sketch: string;
  archive: string[] }> {
  const far = connectedFolder(cloud, 'F');
  const tool = (name: string, args: object) => JSON.parse(execFileSync(bin('orvane-probe'),
    ['tool', far, name, JSON.stringify(args)], { encoding: 'utf8' })) as { id: string };
  const shed = tool('create_item', { title: 'plan the shed' }).id;
  const sketch = tool('create_item', { title: 'old sketch', type: 'ticket', parent: shed,
    description: 'drawn on the back of a napkin' }).id;
  tool('archive_items', { ids: [sketch] });
  execFileSync(bin('orvane-probe'), ['store', far, 'archive-job', '--seal']);
  for (let i = 0; i < 2; i++) cloud.runnerIn(far, 'sync');
  const archive = Object.keys((await cloud.dump()).dropbox.files).filter((p) => p.startsWith(`archive/${sketch}/`));
  return { far, shed, sketch, archive };
}

/** Opens the shed of `farArchivedSketch` once the page synced, and removes
 * the copy of the sketch's archive the pass kept in D (as on a device that
 * keeps none): D holds the sketch's summary, not its rows. */
export async function openShedWithoutArchiveCopy(page: Page, D: string, archive: string[]): Promise<void> {
  await page.locator('#taskList li.row', { hasText: 'plan the shed' }).click({ timeout: 20000 });
  await page.locator('#hsync', { hasText: 'Synced' }).waitFor({ timeout: 20000 });
  const copy = path.join(D, archive[0]);
  expect(fs.existsSync(copy)).toBe(true);
  fs.rmSync(copy);
}
