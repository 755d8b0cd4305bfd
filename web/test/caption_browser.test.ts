// The window's caption on the built page in Debian's chromium: with the
// desktop's bridge (`orvane-desktop-commands D`, which records what the
// window is asked) and a user agent that names Windows, its three buttons
// end the header and ask the window to minimise, toggle maximised and
// close, and a press on the header's free space drags the window; without
// Windows or without the bridge there is no caption.
import { execFileSync } from 'node:child_process';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bin, closePageOnFolder, DesktopCommands, openPageOnFolder, type PageOnFolder } from './desktop_page';

const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

let bench: PageOnFolder;

beforeAll(async () => {
  bench = await openPageOnFolder('orvane-caption-');
  for (const [attr, v] of [['kind', 'participant'], ['name', 'Ana'], ['type', 'human']]) {
    execFileSync(bin('orvane-probe'), ['store', bench.D, 'write', 'p-ana', attr, JSON.stringify(v)], { env: bench.env });
  }
}, 60000);

afterAll(() => closePageOnFolder(bench));

// The page on D through the desktop's commands (or none), under a user agent.
async function open(userAgent: string, query: string, bridge = true) {
  const commands = bridge ? new DesktopCommands(bench.D, bench.env) : undefined;
  const context = await bench.browser.newContext({ viewport: { width: 1400, height: 900 }, userAgent });
  await commands?.attach(context);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${bench.site.url}/${query}`);
  const close = async () => {
    await context.close();
    await commands?.close();
  };
  // What the window was asked, in order.
  const asked = () => (commands?.shell ?? []).filter((m) => (m as { shell?: string }).shell === 'window')
    .map((m) => (m as { action: string }).action);
  return { page, errors, asked, close };
}

const labels = (page: Page) => page.locator('#caption button').evaluateAll((bs) =>
  bs.map((b) => [b.id, b.getAttribute('aria-label'), b.getAttribute('title')]));

// A point of the header where nothing but the header or its middle part is.
const freeSpot = (page: Page) => page.evaluate(() => {
  const header = document.getElementById('ghdr')!;
  const middle = header.querySelector('.hmid')!;
  const box = header.getBoundingClientRect();
  const y = box.top + box.height / 2;
  for (let x = box.right - 1; x > box.left; x -= 2) {
    const at = document.elementFromPoint(x, y);
    if (at === middle) return { x, y };
  }
  return null;
});

describe('the window caption', () => {
  it('ends the header on the Windows desktop, and its buttons and the header ask the window', async () => {
    const { page, errors, asked, close } = await open(WINDOWS, '?lang=en');
    try {
      await page.locator('#caption').waitFor();
      expect(await page.locator('#ghdr > *:last-child').getAttribute('id')).toBe('caption');
      expect(await page.locator('#tgRight + #caption').count()).toBe(1);
      expect(await labels(page)).toEqual([['winMin', 'Minimize', 'Minimize'], ['winMax', 'Maximize', 'Maximize'],
        ['winClose', 'Close', 'Close']]);
      await page.locator('#winMin').click();
      await page.locator('#winMax').click();
      await page.locator('#winMax').click();
      await page.locator('#winClose').click();
      await expect.poll(asked).toEqual(['minimize', 'toggle_maximize', 'toggle_maximize', 'close']);

      // The header's free space drags the window; its controls and another
      // button than the primary one do not.
      const spot = await freeSpot(page);
      expect(spot).not.toBeNull();
      await page.mouse.move(spot!.x, spot!.y);
      await page.mouse.down({ button: 'right' });
      await page.mouse.up({ button: 'right' });
      await page.keyboard.press('Escape');
      const box = (await page.locator('#ghdr').boundingBox())!;
      for (const [x, y] of [[spot!.x, spot!.y], [box.x + 2, box.y + 2]]) {
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.up();
      }
      await page.locator('#q').click();
      await page.locator('#tgLeft').click();
      await page.locator('#tgLeft').click();
      // The commands reach the window in order: a last one closes the count.
      await page.locator('#winMin').click();
      await expect.poll(() => asked().length).toBeGreaterThanOrEqual(7);
      expect(asked().slice(4)).toEqual(['start_dragging', 'start_dragging', 'minimize']);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it('speaks French with the page', async () => {
    const { page, errors, close } = await open(WINDOWS, '?lang=fr');
    try {
      await page.locator('#caption').waitFor();
      expect(await labels(page)).toEqual([['winMin', 'Réduire', 'Réduire'], ['winMax', 'Agrandir', 'Agrandir'],
        ['winClose', 'Fermer', 'Fermer']]);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it('is not drawn on another system with the bridge, nor on Windows without it', async () => {
    const linux = await open(LINUX, '?lang=en');
    try {
      await linux.page.locator('#tgRight').waitFor();
      await linux.page.locator('#taskList').waitFor();
      expect(await linux.page.locator('#caption, #winMin, #winMax, #winClose').count()).toBe(0);
      await linux.page.locator('#ghdr').click({ position: { x: 2, y: 2 } });
      // The window is still reached through the bridge: only that call came.
      await linux.page.evaluate(() => (window as unknown as { orvaneDesktop: { invoke(c: string): Promise<unknown> } })
        .orvaneDesktop.invoke('plugin:window|minimize'));
      await expect.poll(linux.asked).toEqual(['minimize']);
    } finally {
      await linux.close();
    }
    // A browser tab on Windows, on a folder of its own.
    const tab = await open(WINDOWS, '?folder=opfs&lang=en', false);
    try {
      const input = tab.page.locator('dialog input');
      await input.waitFor();
      await input.fill('Ann');
      await input.press('Enter');
      await tab.page.locator('#tgRight').waitFor();
      expect(await tab.page.locator('#caption, #winMin, #winMax, #winClose').count()).toBe(0);
      expect(tab.errors).toEqual([]);
    } finally {
      await tab.close();
    }
  });
});
