// The built page in Debian's chromium on a real folder D connected to
// orvane-fake-cloud's Dropbox, through `orvane-desktop-commands D` (its
// http_execute carried to the fake over HTTP): an item link opened at start
// waits for the first sync, which brings its item from another folder; a
// node whose presence record went silent and reports a failing self-check
// becomes the desktop's "nodes" alarms, shown once.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { HttpRequest } from '../src/http';
import { cloudBench } from './cloud_desktop_page';
import { bin, DesktopCommands } from './desktop_page';
import { connectedFolder, lasting } from './fake_cloud';
import { itemTitle } from './page_parts';

const shared = cloudBench('orvane-node-alarms-');

const HOUR = 3_600_000;
const DROPBOX = /^https:\/\/(api|content|notify)\.dropboxapi\.com\//;

type Schedule = { group: string; alarms: { key: string; at: number; title: string; body: string; url: string | null }[] };

// The desktop's commands on D, each notify_schedule recorded, Dropbox's
// requests carried to the fake and every other address without answer.
class CloudCommands extends DesktopCommands {
  readonly schedules: Schedule[] = [];
  readonly cloudRequests: string[] = [];
  override invoke(cmd: string, args: unknown): Promise<unknown> {
    if (cmd === 'notify_schedule') this.schedules.push(JSON.parse(JSON.stringify(args)));
    if (cmd === 'http_execute') {
      const request = (args as { request: HttpRequest }).request;
      if (DROPBOX.test(request.url)) this.cloudRequests.push(request.url);
      if (!DROPBOX.test(request.url)) return Promise.reject(new Error(`no response: ${request.url} is not in this test`));
      return shared.cloud.perform(request);
    }
    return super.invoke(cmd, args);
  }
  last(group: string): Schedule | undefined {
    return this.schedules.filter((s) => s.group === group).at(-1);
  }
}

const panel = (page: Page, name: string) =>
  page.evaluate((n) => JSON.parse(localStorage.getItem(`orvane-panels:${n}`) ?? 'null'), name);

async function setAlarms(page: Page, on: boolean): Promise<void> {
  await page.locator('#settingsBtn').click();
  const box = page.locator('#notifyOn');
  if (on) await box.check();
  else await box.uncheck();
  await page.waitForFunction((v) => localStorage.getItem('orvane-panels:notify') === String(v), on);
  await page.locator('#settingsClose').click();
}

describe('the start and the node alarms on a connected folder', () => {
  it('opens an item link once the first sync brought its item, and turns a silent, failing node into alarms shown once; the settings show it and act on the devices', async () => {
    const { D, env } = shared.bench;
    execFileSync(bin('orvane-runner'), ['add', 'buy milk'], { env });
    // Another folder wrote the task the link names, and the cloud holds it.
    const far = connectedFolder(shared.cloud, 'F');
    const id = shared.cloud.runnerIn(far, 'add', 'from the far node').trim();
    shared.cloud.runnerIn(far, 'sync');
    const short = (JSON.parse(execFileSync(bin('orvane-probe'), ['store', far, 'get', id], { encoding: 'utf8' })) as
      { short_id: string }).short_id;
    // A node that has sent nothing for 7 hours and whose self-check is down.
    const now = Date.now();
    await shared.cloud.control({ verb: 'put', path: 'presence/dev-far.json', text: JSON.stringify({
      device: 'dev-far', at: now - 7 * HOUR, version: '0.37.0', role: 'mcp', host: 'far-box',
      checks: { self_probe: { status: 'down', at: now - 7 * HOUR, reason: 'disk full', since: now - 8 * HOUR } } }) });

    const viewport = { width: 1400, height: 900 };
    let context = await shared.bench.browser.newContext({ viewport });
    let commands = new CloudCommands(D, env);
    try {
      // Ana starts on D before any cloud is connected.
      await commands.attach(context);
      let page = await context.newPage();
      await page.goto(`${shared.bench.site.url}/?lang=en`);
      const me = page.locator('dialog input');
      await me.fill('Ana');
      await me.press('Enter');
      await page.locator('#settingsBtn').waitFor();
      const storageState = await context.storageState();
      await context.close();
      await commands.close();

      // D is connected to the fake's Dropbox; the link names a task only the cloud holds.
      const metaFile = path.join(D, 'desktop.json');
      const meta = JSON.parse(fs.readFileSync(metaFile, 'utf8'));
      fs.writeFileSync(metaFile, JSON.stringify({ ...meta, cloud: 'dropbox', dropbox_tokens: lasting }));
      context = await shared.bench.browser.newContext({ viewport, storageState });
      commands = new CloudCommands(D, env);
      await commands.attach(context);
      page = await context.newPage();
      const toasts: string[] = [];
      await page.exposeFunction('__toast', (t: string) => toasts.push(t));
      await page.addInitScript(() => new MutationObserver(() => {
        const msg = document.getElementById('toastMsg')?.textContent;
        if (msg) (window as unknown as { __toast(t: string): void }).__toast(msg);
        const wait = document.getElementById('dvLoading')?.textContent;
        if (wait) (window as unknown as { __toast(t: string): void }).__toast(`page: ${wait}`);
      }).observe(document, { subtree: true, childList: true, characterData: true }));
      await page.goto(`${shared.bench.site.url}/?lang=en&item=${short}`);
      await expect.poll(() => itemTitle(page), { timeout: 20000 })
        .toBe('from the far node');
      expect(new URL(page.url()).pathname).toBe(`/task/${short}`);
      expect(toasts.filter((t) => t.startsWith('No task'))).toEqual([]);
      // Until the sync brought it, the link waited on a loading page.
      expect(toasts).toContain(`page: Back${`Looking for ${short} while the data loads…`}`);
      expect(await page.locator('#dvLoading').count()).toBe(0);

      // Alarms off: nothing for the nodes group; on: both alarms of the
      // node, under its label, without address.
      expect(commands.last('nodes')?.alarms ?? []).toEqual([]);
      await setAlarms(page, true);
      const silent = `node:dev-far:silent@${now - 7 * HOUR + 6 * HOUR}`;
      const failing = `node:dev-far:failing@${now - 8 * HOUR}`;
      await expect.poll(() => commands.last('nodes')?.alarms.map((a) => a.key)).toEqual([silent, failing]);
      expect(commands.last('nodes')!.alarms).toEqual([
        { key: silent, at: now - HOUR, title: 'far-box', body: 'No news for 6 hours', url: null },
        { key: failing, at: now - 8 * HOUR, title: 'far-box', body: 'Its self-check fails: disk full', url: null }]);
      // Both are past due: the desktop shows them and the page records its episodes.
      await expect.poll(async () => Object.values((await panel(page, 'node_notified')) ?? {})
        .filter((r) => typeof (r as { shown: unknown }).shown === 'number').length, { timeout: 10000 }).toBe(2);
      expect(await panel(page, 'notified')).toBeNull();
      expect(commands.shell.filter((l) => (l as { shell?: string }).shell === 'notify').length).toBeGreaterThanOrEqual(2);

      // Shown once: turned on again, the group goes over empty.
      const before = commands.schedules.length;
      await setAlarms(page, false);
      await expect.poll(() => commands.schedules.slice(before).filter((s) => s.alarms.length === 0).map((s) => s.group)
        .sort()).toEqual(['items', 'nodes']);
      const off = commands.schedules.length;
      await setAlarms(page, true);
      await expect.poll(() => commands.schedules.slice(off).some((s) => s.group === 'nodes')).toBe(true);
      expect(commands.last('nodes')!.alarms).toEqual([]);
      expect(Object.keys((await panel(page, 'node_notified')) ?? {}).sort()).toEqual(['dev-far:failing', 'dev-far:silent']);

      // The settings: how the far node is doing, and the devices of the log,
      // the far one renamed, made the main device, then archived.
      await page.locator('#settingsBtn').click();
      const far = page.locator('#nodesSection .node[data-node="dev-far"]');
      await expect.poll(() => far.locator('.node-status').textContent()).toBe('Failing');
      expect(await far.locator('.node-reasons').textContent()).toBe('Its self-check fails: disk full');
      const other = page.locator('#devicesSection .dev', { hasNotText: 'This device' }).first();
      const device = (await other.getAttribute('data-device'))!;
      // The newest value of each attribute of an entity in D's journal.
      const newest = (entity: string) => {
        const out: Record<string, { ts: number; v: unknown }> = {};
        for (const f of fs.readdirSync(path.join(D, 'facts')).filter((n) => n.endsWith('.jsonl'))) {
          for (const line of fs.readFileSync(path.join(D, 'facts', f), 'utf8').split('\n')) {
            if (!line.trim()) continue;
            const fact = JSON.parse(line) as { e: string; a: string; v: unknown; ts: number };
            if (fact.e === entity && (out[fact.a]?.ts ?? -1) <= fact.ts) out[fact.a] = fact;
          }
        }
        return Object.fromEntries(Object.entries(out).map(([a, f]) => [a, f.v]));
      };
      const stored = () => newest(`access_point:${device}`);
      await other.locator('input.dev-name').fill('Far\u0007laptop');
      await other.locator('input.dev-name').press('Enter');
      await expect.poll(() => stored().name).toBe('Far laptop');
      // The runner on the far folder never said it can be the main device:
      // it is offered the role once it has.
      expect(await page.locator(`#devicesSection .dev[data-device="${device}"] .dev-main`).count()).toBe(0);
      execFileSync(bin('orvane-probe'), ['store', D, 'write', `access_point:${device}`, 'main_capable', 'true'], { env });
      await page.locator(`#devicesSection .dev[data-device="${device}"] .dev-main`).click({ timeout: 10000 });
      await expect.poll(() => page.locator(`#devicesSection .dev[data-device="${device}"] .hint`).textContent())
        .toContain('Main device');
      expect(newest('settings').main_device).toBe(device);
      await page.locator(`#devicesSection .dev[data-device="${device}"] .dev-archive`).click();
      await page.locator('dialog.confirm', { hasText: 'Archive the device “Far laptop”?' }).locator('button[value=yes]').click();
      await expect.poll(() => stored().archived).toBe(true);
      await expect.poll(() => page.locator(`#devicesSection .dev[data-device="${device}"]`).count()).toBe(0);
      await page.locator('#settingsClose').click();

      // A code the first sync does not bring either: the loading page, then "No task".
      toasts.length = 0;
      await page.goto(`${shared.bench.site.url}/?lang=en&item=ZZZZ9`);
      await expect.poll(() => toasts.includes('No task ZZZZ9'), { timeout: 20000 }).toBe(true);
      expect(toasts).toContain('page: BackLooking for ZZZZ9 while the data loads…');
      expect(await page.locator('#dvLoading').count()).toBe(0);
      expect(await page.locator('#itemEmpty').count()).toBe(1);
    } finally {
      await context.close();
      await commands.close();
    }
  }, 90000);

  it('runs no pass before "me" while the shells document requires an update', async () => {
    const { D, env } = shared.bench;
    // D is connected (the test above); this browser has no "me" stored yet,
    // so the start would read the cloud first.
    const context = await shared.bench.browser.newContext({ viewport: { width: 1400, height: 900 }, bypassCSP: true });
    const commands = new CloudCommands(D, env);
    try {
      await commands.attach(context);
      await context.route('https://releases.orvane.app/updates/shells.json', (r) => r.fulfill({ status: 200,
        contentType: 'application/json', body: JSON.stringify({ shells: { windows: { minimum: '9.0.0', latest: '9.0.0' } } }) }));
      const page = await context.newPage();
      await page.goto(`${shared.bench.site.url}/?lang=en`);
      const blocked = page.locator('#requiredUpdate');
      await blocked.waitFor({ timeout: 20000 });
      expect(await blocked.locator('h2').textContent()).toBe('Update required');
      await page.waitForTimeout(1500);
      // Only the change watch's long poll, which reads nothing of the folder.
      expect(commands.cloudRequests.filter((u) => !u.endsWith('/list_folder/longpoll'))).toEqual([]);
    } finally {
      await context.close();
      await commands.close();
    }
  }, 60000);
});
