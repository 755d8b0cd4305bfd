// The mirror dialog in Debian's chromium: the page's module served by Vite,
// the desktop's real mirror commands behind a Playwright binding, fixture
// sessions in the data folder; the person types and presses Enter.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktopCommands } from './desktop_commands';
import { vitePageBench } from './vite_page';

const shared = vitePageBench();
let work: string;
let desk: ReturnType<typeof startDesktopCommands>;

beforeAll(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-mirror-page-'));
  fs.mkdirSync(path.join(work, 'D'));
  desk = startDesktopCommands(path.join(work, 'D'), { HOME: work, CLAUDE_CONFIG_DIR: '' });
});
afterAll(() => {
  desk?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

function session(id: string, state: string) {
  const projects = path.join(work, '.claude', 'projects', 'p');
  fs.mkdirSync(projects, { recursive: true });
  const transcript = path.join(projects, `${id}.jsonl`);
  fs.writeFileSync(transcript, `${JSON.stringify({ type: 'user', uuid: 'u1', message: { role: 'user', content: 'fix it' } })}\n`);
  const dir = path.join(work, 'D', 'mirror', id);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'session.json'), JSON.stringify({ session_id: id, cwd: '/w/orvane',
    transcript_path: transcript, title: null, state, started_at: 1, updated_at: 2 }));
  fs.writeFileSync(path.join(dir, 'listen'), '');
  return dir;
}

// A page with the mirror dialog open on the desktop's commands.
async function mirrorPage(): Promise<Page> {
  const page = await shared.site.browser.newPage();
  await page.exposeFunction('deskInvoke', (cmd: string, args: Record<string, unknown>) => desk.invoke(cmd, args));
  await page.goto(`${shared.site.url}/test/blank.html?lang=en`);
  await page.evaluate(`(async () => {
    const m = await import('/src/screens/mirror_dialog.ts');
    m.openMirrorDialog((c, a) => window.deskInvoke(c, a ?? {}), () => true);
  })()`);
  return page;
}

describe('the mirror dialog in chromium', () => {
  it('shows no session, then keeps the reply box shut while the agent works, and sends a typed reply once it waits', async () => {
    const page = await mirrorPage();
    await page.getByText('No session yet.').waitFor();
    expect(await page.locator('dialog textarea').count()).toBe(0);

    const dir = session('s1', 'working');
    const box = page.locator('dialog textarea');
    await box.waitFor();
    expect(await box.isDisabled()).toBe(true);
    expect(await box.getAttribute('placeholder')).toBe('You can reply at the end of its turn.');
    await page.getByText('fix it').waitFor();

    const file = path.join(dir, 'session.json');
    fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace('"working"', '"waiting"'));
    await page.waitForFunction(() => !(document.querySelector('dialog textarea') as HTMLTextAreaElement).disabled);
    await box.click();
    await page.keyboard.type('run the tests too');
    await page.keyboard.press('Enter');
    await expect.poll(() => fs.existsSync(path.join(dir, 'reply.json'))).toBe(true);
    expect(JSON.parse(fs.readFileSync(path.join(dir, 'reply.json'), 'utf8')).text).toBe('run the tests too');
    await page.close();
  }, 30000);

  it('shows the whole tool input of a permission question before Allow, and Allow answers it', async () => {
    const dir = session('s2', 'permission');
    const input = { command: 'rm -rf build', description: 'clean the tree', env: { NOTE: '<script>window.ran=1</script>' } };
    fs.writeFileSync(path.join(dir, 'permission.json'), JSON.stringify({ id: 'p7', tool_name: 'Bash', tool_input: input, at: 3 }));
    const page = await mirrorPage();
    const pick = page.locator('dialog .mirror-list button', { hasText: 'Asking permission' });
    // Each session names the time of its last update (once the list is drawn).
    await pick.waitFor();
    expect(await pick.locator('time').count()).toBe(1);
    await pick.click();
    const ask = page.locator('dialog .mirror-ask');
    await ask.waitFor();
    expect(await ask.locator('code').textContent()).toBe('rm -rf build');
    expect(JSON.parse((await ask.locator('pre').textContent())!)).toEqual(input);
    expect(await page.evaluate(() => (window as { ran?: number }).ran)).toBe(undefined);
    await ask.locator('button', { hasText: 'Allow' }).click();
    await expect.poll(() => fs.existsSync(path.join(dir, 'permission-answer.json'))).toBe(true);
    expect(JSON.parse(fs.readFileSync(path.join(dir, 'permission-answer.json'), 'utf8'))).toEqual({ allow: true, id: 'p7' });
    await page.close();
  }, 30000);
});
