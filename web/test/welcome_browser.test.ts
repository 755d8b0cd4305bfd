// The first visit in Debian's chromium on the built page: the welcome
// screen, the storage flow on a folder (the origin's private folders stand
// in for the directory picker, which aborts under automation), its checks
// and folder kinds, and the copy of the browser's log into a folder.
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { launchOnLocalName, siteBench } from './desktop_page';

const shared = siteBench();

// A context whose directory picker answers the private folder "picked"
// (or, with `picker: false`, a browser that has none).
async function contextWith(picker = true): Promise<BrowserContext> {
  const context = await shared.browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript((has: boolean) => {
    const w = window as unknown as Record<string, unknown>;
    if (!has) {
      delete (Window.prototype as unknown as Record<string, unknown>).showDirectoryPicker;
      delete w.showDirectoryPicker;
      return;
    }
    w.showDirectoryPicker = async () => (await navigator.storage.getDirectory())
      .getDirectoryHandle('picked', { create: true });
  }, picker);
  return context;
}

// Files put in the picked folder before the person picks it.
function prepare(page: Page, files: Record<string, string>) {
  return page.evaluate(async (f) => {
    const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('picked', { create: true });
    for (const [name, text] of Object.entries(f)) {
      const w = await (await dir.getFileHandle(name, { create: true })).createWritable();
      await w.write(text);
      await w.close();
    }
  }, files);
}

const pickedNames = (page: Page) => page.evaluate(async () => {
  const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('picked', { create: true });
  const names: string[] = [];
  for await (const [name] of (dir as unknown as { entries(): AsyncIterable<[string]> }).entries()) names.push(name);
  return names.sort();
});

const factsInPicked = (page: Page) => page.evaluate(async () => {
  const dir = await (await (await navigator.storage.getDirectory()).getDirectoryHandle('picked'))
    .getDirectoryHandle('facts');
  let text = '';
  for await (const [, h] of (dir as unknown as { entries(): AsyncIterable<[string, FileSystemFileHandle]> }).entries()) {
    text += await (await h.getFile()).text();
  }
  return text;
});

async function nameMe(page: Page) {
  const me = page.locator('dialog input');
  await me.fill('Ana');
  await me.press('Enter');
}

describe('the welcome screen', () => {
  it('offers the folder and the browser; keeping the log in the browser asks "me" once and never again', async () => {
    const context = await contextWith();
    try {
      const page = await context.newPage();
      await page.goto(`${shared.site.url}/?lang=en`);
      const welcome = page.locator('#welcome');
      await welcome.waitFor();
      expect(await welcome.locator('h1').textContent()).toBe('Orvane');
      expect(await welcome.locator('.welcome-points li').allTextContents()).toEqual([
        'Every change is kept in a log on this device: nothing gets lost.',
        'With Dropbox, your devices sync in the folder Apps/Orvane.',
        'You can change your mind later in the settings.']);
      expect(await welcome.locator('.welcome-points code').textContent()).toBe('Apps/Orvane');
      // This build has no Dropbox app key: no cloud button, no cloud note.
      expect(await page.locator('#welcomeConnect').count()).toBe(0);
      expect(await page.locator('dialog input').count()).toBe(0);
      await page.locator('#welcomeLocal').click();
      await nameMe(page);
      await page.locator('#addTask').waitFor();
      expect(await page.evaluate(() => localStorage.getItem('orvane-panels:local_only'))).toBe('true');
      await page.reload();
      await page.locator('#addTask').waitFor();
      expect(await page.locator('#welcome').count()).toBe(0);
      expect(await page.locator('dialog input').count()).toBe(0);
    } finally {
      await context.close();
    }
  }, 60000);
});

describe('the welcome screen on a local-only address', () => {
  it('says the log stays on this computer, offers no cloud, and opens the folder flow when asked', async () => {
    const { local, origin } = await launchOnLocalName(shared.site.url);
    try {
      const page = await (await local.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
      await page.goto(`${origin}/?lang=en`);
      const welcome = page.locator('#welcome');
      await welcome.waitFor();
      expect(await welcome.locator('.welcome-points li').allTextContents()).toEqual([
        'Every change is kept in a log on this device: nothing gets lost.',
        'On this address the log stays on this computer: no cloud is used.',
        'You can change your mind later in the settings.']);
      expect(await page.locator('#welcomeConnect, #welcomeDrive').count()).toBe(0);
      expect(await page.locator('#welcomeFolder').isVisible()).toBe(true);
      // "choose=folder" opens the storage flow over it at once, and leaves the address.
      await page.goto(`${origin}/?lang=en&choose=folder`);
      await page.locator('#storageFlow').waitFor();
      expect(await page.locator('#welcome').count()).toBe(1);
      expect(new URL(page.url()).searchParams.has('choose')).toBe(false);
    } finally {
      await local.close();
    }
  }, 60000);
});

describe('the storage flow', () => {
  it('checks an empty folder, takes it into use and the page reopens on it', async () => {
    const context = await contextWith();
    try {
      const page = await context.newPage();
      await page.goto(`${shared.site.url}/?lang=en`);
      await page.locator('#welcome').waitFor();
      // Names a system leaves behind do not count.
      await prepare(page, { '.DS_Store': 'x', '._notes': 'x' });
      await page.locator('#welcomeFolder').click();
      const flow = page.locator('#storageFlow');
      await flow.waitFor();
      expect(await flow.locator('.sflow-browser li.ok').count()).toBe(3);
      expect(await flow.locator('.sflow-verdict').textContent()).toContain('Choose an empty folder');
      await flow.locator('#sflowChoose').click();
      await flow.locator('.sflow-verdict', { hasText: 'The folder is empty and ready.' }).waitFor();
      expect(await flow.locator('.sflow-folder li').allTextContents()).toEqual(['✓ Folder chosen: picked',
        '✓ Writing a file', '✓ Reading it back', '✓ A file in a subfolder', '✓ Removing a file',
        '✓ Modification time']);
      expect(await pickedNames(page)).toEqual(['.DS_Store', '._notes']);

      await Promise.all([page.waitForEvent('load'), flow.locator('#sflowUse').click()]);
      await nameMe(page);
      await page.locator('#addTask').fill('kept in the folder');
      await page.locator('#addTask').press('Enter');
      await page.locator('#taskList li.row', { hasText: 'kept in the folder' }).waitFor();
      expect(await page.evaluate(() => localStorage.getItem('orvane-panels:storage'))).toBe('"folder"');
      expect(await pickedNames(page)).toEqual(expect.arrayContaining(['orvane.json', 'facts']));
      await expect.poll(() => factsInPicked(page), { timeout: 5000 }).toContain('kept in the folder');
    } finally {
      await context.close();
    }
  }, 60000);

  it('puts a folder whose permission was dropped behind the gate until the person reopens it', async () => {
    const context = await contextWith();
    try {
      const page = await context.newPage();
      await page.goto(`${shared.site.url}/?lang=en`);
      await page.locator('#welcomeFolder').click();
      await page.locator('#sflowChoose').click();
      await Promise.all([page.waitForEvent('load'), page.locator('#sflowUse').click()]);
      await nameMe(page);
      await page.locator('#addTask').fill('behind the gate');
      await page.locator('#addTask').press('Enter');
      await page.locator('#taskList li.row', { hasText: 'behind the gate' }).waitFor();

      // The browser forgot the grant (as after a restart); its prompt answers
      // what the test says.
      await context.addInitScript(() => {
        const proto = FileSystemHandle.prototype as unknown as Record<string, unknown>;
        proto.queryPermission = async () => 'prompt';
        proto.requestPermission = async () => sessionStorage.getItem('answer') ?? 'denied';
      });
      await page.reload();
      const gate = page.locator('#storageGate');
      await gate.waitFor();
      expect(await gate.locator('h2').textContent()).toBe('Reopen the folder “picked”');
      expect(await page.locator('#taskList li.row').count()).toBe(0);
      await gate.locator('#gateReopen').click();
      await gate.locator('[role=alert]', { hasText: 'Access to the folder was refused.' }).waitFor();
      await page.evaluate(() => sessionStorage.setItem('answer', 'granted'));
      await gate.locator('#gateReopen').click();
      await page.locator('#taskList li.row', { hasText: 'behind the gate' }).waitFor();
      expect(await page.locator('#storageGate').count()).toBe(0);
    } finally {
      await context.close();
    }
  }, 60000);

  it('refuses a broken folder, asks before one with other files, and names a browser without a picker', async () => {
    const context = await contextWith();
    try {
      const page = await context.newPage();
      await page.goto(`${shared.site.url}/?lang=en`);
      await page.locator('#welcome').waitFor();
      await prepare(page, { 'orvane.json': '{"format":2,"owner_device":"dev-x"}' });
      await page.locator('#welcomeFolder').click();
      const flow = page.locator('#storageFlow');
      await flow.locator('#sflowChoose').click();
      await flow.locator('.sflow-verdict', { hasText: 'cannot be used' }).waitFor();
      expect(await flow.locator('.sflow-actions button').evaluateAll((b) => b.map((x) => x.id)))
        .toEqual(['sflowAnother', 'sflowBack']);

      await page.evaluate(async () => (await navigator.storage.getDirectory()).removeEntry('picked', { recursive: true }));
      await prepare(page, { 'notes.txt': 'mine' });
      await flow.locator('#sflowAnother').click();
      await flow.locator('.sflow-verdict', { hasText: 'already holds other files' }).waitFor();
      // Nothing is checked, let alone written, before the person goes on.
      expect(await pickedNames(page)).toEqual(['notes.txt']);
      await flow.locator('#sflowContinue').click();
      await flow.locator('#sflowUse').waitFor();
      expect(await pickedNames(page)).toEqual(['notes.txt']);
      await flow.locator('#sflowBack').click();
      expect(await page.locator('#storageFlow').count()).toBe(0);
      await page.locator('#welcome').waitFor();
    } finally {
      await context.close();
    }
    const bare = await contextWith(false);
    try {
      const page = await bare.newPage();
      await page.goto(`${shared.site.url}/?lang=en`);
      await page.locator('#welcomeFolder').click();
      const flow = page.locator('#storageFlow');
      await flow.waitFor();
      expect(await flow.locator('.sflow-browser li.failed').allTextContents()).toEqual(['✗ Folder access']);
      expect(await flow.locator('.sflow-verdict').textContent()).toContain('This browser cannot pick a folder');
      await flow.locator('#sflowKeep').click();
      await nameMe(page);
      await page.locator('#addTask').waitFor();
      expect(await page.evaluate(() => localStorage.getItem('orvane-panels:local_only'))).toBe('true');
    } finally {
      await bare.close();
    }
  }, 60000);

  it('copies the browser\'s log into the folder from the settings, and the folder holds it', async () => {
    const context = await contextWith();
    try {
      const page = await context.newPage();
      await page.goto(`${shared.site.url}/?lang=en`);
      await page.locator('#welcomeLocal').click();
      await nameMe(page);
      await page.locator('#addTask').fill('written in the browser');
      await page.locator('#addTask').press('Enter');
      await page.locator('#taskList li.row', { hasText: 'written in the browser' }).waitFor();

      await page.locator('#settingsBtn').click();
      const section = page.locator('#storageSection');
      // Where the log lives is read from the store once the settings are drawn.
      await expect.poll(() => section.locator('.storage-where').textContent()).toBe('in this browser only');
      await section.locator('#storageUseFolder').click();
      const flow = page.locator('#storageFlow');
      await flow.locator('#sflowChoose').click();
      await flow.locator('.sflow-verdict', { hasText: 'not copied into this folder yet' }).waitFor();
      await flow.locator('#sflowUse').click();
      await flow.locator('.sflow-verdict', { hasText: 'Copy this browser\'s log into the folder?' }).waitFor();
      await flow.locator('#sflowCopy').click();
      await flow.locator('.sflow-verdict', { hasText: /^\d+ changes and 0 files copied\./ }).waitFor();
      expect(await factsInPicked(page)).toContain('written in the browser');
      // Copied again into the folder that holds the same log: nothing to copy.
      const before = await factsInPicked(page);
      await page.reload();
      await page.locator('#settingsBtn').click();
      await section.locator('#storageUseFolder').click();
      await flow.locator('#sflowChoose').click();
      await flow.locator('#sflowUse').click();
      await flow.locator('#sflowCopy').click();
      await flow.locator('.sflow-verdict', { hasText: 'Nothing to copy: it was all there already.' }).waitFor();
      expect(await factsInPicked(page)).toBe(before);

      await Promise.all([page.waitForEvent('load'), flow.locator('#sflowUse').click()]);
      await page.locator('#taskList li.row', { hasText: 'written in the browser' }).waitFor();
      // The person came along with the log: no "me" question.
      expect(await page.locator('dialog input').count()).toBe(0);
      await page.locator('#settingsBtn').click();
      expect(await page.locator('#storageSection .storage-where').textContent()).toBe('in the folder picked');
      expect(await page.locator('#storageSection').textContent()).toContain('This device runs the folder\'s agent queue.');
    } finally {
      await context.close();
    }
  }, 60000);
});

describe('the storage-upgrade dialog', () => {
  it('waits while an old tab blocks the upgrade, then goes on; after a newer tab it asks for a reload', async () => {
    const context = await contextWith();
    try {
      // Another tab holds the database at an older version.
      const holder = await context.newPage();
      await holder.goto(`${shared.site.url}/assets/code.css`);
      await holder.evaluate(() => new Promise<void>((ok, no) => {
        const r = indexedDB.open('orvane', 2);
        r.onsuccess = () => {
          (window as unknown as { held: IDBDatabase }).held = r.result;
          ok();
        };
        r.onerror = () => no(r.error);
      }));
      const page = await context.newPage();
      await page.goto(`${shared.site.url}/?lang=en`);
      const dialog = page.locator('#storageUpgrade');
      await dialog.waitFor();
      expect(await dialog.getAttribute('role')).toBe('alertdialog');
      expect(await dialog.getAttribute('class')).toBe('welcome storage-upgrade');
      expect(await dialog.locator('h2').textContent()).toBe('Storage update waiting');
      await page.keyboard.press('Escape');
      expect(await dialog.isVisible()).toBe(true);
      // The old tab lets go: the upgrade runs, the dialog leaves, the start goes on.
      await holder.evaluate(() => (window as unknown as { held: IDBDatabase }).held.close());
      await dialog.waitFor({ state: 'detached' });
      await page.locator('#welcomeLocal').click();
      await nameMe(page);
      await page.locator('#addTask').waitFor();

      // A newer version opened in the other tab closes this one's database.
      await holder.evaluate(() => {
        const r = indexedDB.open('orvane', 4);
        r.onsuccess = () => r.result.close();
      });
      await dialog.waitFor();
      expect(await dialog.locator('h2').textContent()).toBe('A newer Orvane is open');
      await page.keyboard.press('Escape');
      expect(await dialog.isVisible()).toBe(true);
      await Promise.all([page.waitForEvent('load'), dialog.locator('#storageUpgradeReload').click()]);
    } finally {
      await context.close();
    }
  }, 60000);
});
