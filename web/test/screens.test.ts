// The people's way in, in Debian's chromium on a real data folder D that
// the runner shares: tasks the runner wrote, a task typed, checked and
// undone, and an agent key bound in Settings through the node's requests
// while `serve-local` serves an MCP client holding that key.
import { type ChildProcess, execFileSync } from 'node:child_process';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { bin, DesktopCommands, pageOnFolder, startNode, webDir } from './desktop_page';
import { itemTitle, nameMe, rowOf } from './page_parts';

const sdkDir = path.join(webDir, '..', 'runner', 'tests', 'peers', 'node_modules', '@modelcontextprotocol', 'sdk',
  'dist', 'esm', 'client');

const bench = pageOnFolder('orvane-screens-');
const procs: ChildProcess[] = [];

// Before the folder closes: after hooks run last first.
afterAll(() => {
  for (const p of procs) p.kill('SIGKILL');
});

const runner = (...args: string[]) => execFileSync(bin('orvane-runner'), args, { env: bench.env, encoding: 'utf8',
  stdio: ['ignore', 'pipe', 'pipe'] });

async function until<T>(what: string, read: () => T | undefined | false, ms: number): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = read();
    if (v) return v;
    if (Date.now() > end) throw new Error(`not within ${ms} ms: ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function mcpClient(port: number, secret: string) {
  const { Client } = await import(path.join(sdkDir, 'index.js'));
  const { StreamableHTTPClientTransport } = await import(path.join(sdkDir, 'streamableHttp.js'));
  const client = new Client({ name: 'orvane-screens-check', version: '1' });
  await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`),
    { requestInit: { headers: { Authorization: `Bearer ${secret}` } } }));
  return client as { callTool(r: { name: string; arguments: unknown }): Promise<{ isError?: boolean;
    content: { text?: string }[] }>; close(): Promise<void> };
}

// A fresh browser database, the person named Ana.
async function asAna(query = '') {
  const context = await bench.browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${bench.site.url}/${query}`);
  // A first visit asks where the log lives: this browser.
  await page.locator('#welcomeLocal').click();
  await nameMe(page, 'Ana');
  return { context, page };
}


describe('the people\'s way in', () => {
  it('lists the runner\'s tasks, writes what Ana types and checks, and binds an agent key', async () => {
    runner('add', 'buy milk');
    runner('add', 'call the plumber');
    const secret = runner('mcp-keys', 'add', 'scribe').split('\n')[0].trim();
    const { node, ports: [port] } = await startNode(bench.env, 1,
      ([p]) => ['serve-local', '--local', `127.0.0.1:${p}`], ([p]) => `listener http://127.0.0.1:${p}`);
    procs.push(node);

    const before = await mcpClient(port, secret);
    const refused = await before.callTool({ name: 'create_item', arguments: { title: 'too early' } });
    expect(refused.isError).toBe(true);
    expect(refused.content.map((c) => c.text).join('')).toContain(
      'This connection has no valid profile. Bind it in Settings before writing.');
    await before.close();

    const commands = new DesktopCommands(bench.env.ORVANE_DATA_DIR!, bench.env);
    const context = await bench.browser.newContext({ viewport: { width: 1540, height: 900 } });
    try {
      await commands.attach(context);
      const page = await context.newPage();
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(`${bench.site.url}/`);
      const me = page.locator('dialog input');
      await me.waitFor();
      await me.fill('Ana');
      await me.press('Enter');
      await rowOf(page, 'buy milk').waitFor();
      await rowOf(page, 'call the plumber').waitFor();

      // A room of 900 in the wide layout: list 378, item 522.
      const widths = await page.evaluate(() => ['paneC', 'paneI'].map((id) =>
        Math.round(document.getElementById(id)!.getBoundingClientRect().width)));
      expect(widths).toEqual([378, 522]);
      const listWidth = () => page.evaluate(() => Math.round(document.getElementById('paneC')!.getBoundingClientRect().width));
      await page.locator('#listGrip').focus();
      await page.keyboard.press('ArrowRight');
      expect(await listWidth()).toBe(394);
      await page.keyboard.press('Shift+ArrowLeft');
      expect(await listWidth()).toBe(330);
      const grip = (await page.locator('#listGrip').boundingBox())!;
      await page.mouse.move(grip.x + 3, grip.y + 200);
      await page.mouse.down();
      await page.mouse.move(280 + 700, grip.y + 200, { steps: 4 });
      await page.mouse.up();
      expect(await listWidth()).toBe(460);
      await page.locator('#listGrip').dblclick();
      expect(await listWidth()).toBe(378);

      await page.locator('#addTask').fill('water the plants');
      await page.locator('#addTask').press('Enter');
      await rowOf(page, 'water the plants').waitFor();
      await until('the runner lists the typed task', () => runner('list').includes('water the plants'), 5000);
      // A title past 500 characters is refused whole with a message, never cut.
      const titles = () => execFileSync(bin('orvane-probe'), ['store', bench.env.ORVANE_DATA_DIR!, 'list'], { encoding: 'utf8' })
        .split('\n').filter(Boolean).map((l) => (JSON.parse(l) as { title: string }).title);
      const tooLong = (n: number) => `A title holds at most 500 characters; this one has ${n}. Nothing was saved.`;
      await page.locator('#addTask').fill('x'.repeat(5000));
      await page.locator('#addTask').press('Enter');
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe(tooLong(5000));
      expect(await page.locator('#addTask').inputValue()).toHaveLength(5000);
      await page.locator('#addTask').fill('y'.repeat(500));
      await page.locator('#addTask').press('Enter');
      await expect.poll(() => page.locator('#addTask').inputValue()).toBe('');
      await until('the 500 characters are stored', () => titles().includes('y'.repeat(500)), 5000);
      expect(titles().filter((t) => t.includes('xxxxxxxxxx'))).toEqual([]);
      // The item page's title alike: refused, the stored one shown again.
      await rowOf(page, 'water the plants').locator('.ttl').click();
      await page.locator('#dvTitle').fill(`water ${'z'.repeat(600)}`);
      await page.locator('#dvTitle').press('Tab');
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe(tooLong(606));
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('water the plants');
      expect(titles().filter((t) => t.includes('zzzzzzzzzz'))).toEqual([]);
      // Only blanks and line breaks: not stored either.
      await page.locator('#dvTitle').fill(' \n  \n ');
      await page.locator('#dvTitle').press('Tab');
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('water the plants');
      expect(titles()).toContain('water the plants');
      await page.locator('#dvBack').click();

      await rowOf(page, 'buy milk').locator('.check').click();
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Done');
      expect(await page.locator('#toastAct').textContent()).toBe('Undo');
      await until('the runner lists it done', () => /\[done\]\s+buy milk/.test(runner('list')), 5000);
      // The completed row keeps its place, marked done.
      expect(await rowOf(page, 'buy milk').getAttribute('class')).toContain('done');
      await page.locator('#toastAct').click();
      await until('Undo sets it back', () => /\[ready\]\s+buy milk/.test(runner('list')), 5000);
      expect(await page.locator('#toast').isHidden()).toBe(true);

      // The item page: its title edited, a status chosen.
      await rowOf(page, 'call the plumber').locator('.ttl').click();
      const title = page.locator('#dvTitle');
      await expect.poll(() => title.inputValue()).toBe('call the plumber');
      await title.fill('call the plumber\ntoday');
      await title.press('Tab');
      await until('the new title is stored', () => runner('list').includes('call the plumber today'), 5000);
      await page.locator('.status-bar button[data-status="in_progress"]').click();
      await until('the status is stored', () => /\[in_progress\]\s+call the plumber today/.test(runner('list')), 5000);

      await page.locator('#settingsBtn').click();
      const key = page.locator('#settings li.key', { hasText: 'scribe' });
      await key.waitFor({ timeout: 10000 });
      expect(await key.locator('.key-bound').textContent()).toBe('not bound');
      await key.locator('input').fill('Scribe');
      await key.locator('button[type=submit]').click();
      const sent = Date.now();
      await page.locator('#settings .request-result', { hasText: 'connection profile updated' })
        .waitFor({ timeout: 10000 });
      expect(Date.now() - sent).toBeLessThan(10000);
      await page.locator('#settings li.key .key-bound', { hasText: 'bound to Scribe' }).waitFor({ timeout: 10000 });
      await page.locator('#settingsClose').click();

      const after = await mcpClient(port, secret);
      const made = await after.callTool({ name: 'create_item', arguments: { title: 'from Scribe' } });
      expect(made.isError ?? false).toBe(false);
      const shownFrom = Date.now();
      // Other writers' facts come in every 3 s; a second more for a loaded machine.
      await rowOf(page, 'from Scribe').waitFor({ timeout: 4000 });
      expect(Date.now() - shownFrom).toBeLessThan(4000);

      // Markdown from an agent: no raw HTML runs, a javascript: link goes nowhere.
      const evil = 'Look <img src=x onerror="window.pwned=1"> <script>window.pwned=2</script> ' +
        '[x](javascript:alert(1)) [y](data:text/html,hi) [site](https://example.org) [app](orvane://item/TD-1) **bold**';
      const bad = await after.callTool({ name: 'create_item', arguments: { title: 'evil notes', description: evil } });
      expect(bad.isError ?? false).toBe(false);
      const dialogs: string[] = [];
      page.on('dialog', (d) => {
        dialogs.push(d.message());
        void d.dismiss();
      });
      await rowOf(page, 'evil notes').locator('.ttl').click({ timeout: 5000 });
      const desc = page.locator('#dvPage .desc');
      await desc.locator('strong', { hasText: 'bold' }).waitFor();
      expect(await desc.locator('img, script, [onerror]').count()).toBe(0);
      expect(await desc.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href')))).toEqual(
        ['https://example.org', 'orvane://item/TD-1']);
      expect(await desc.textContent()).toContain('<img src=x');
      expect(await page.evaluate(() => (window as unknown as { pwned?: number }).pwned)).toBeUndefined();
      expect(dialogs).toEqual([]);

      // The board, from a list room of 1020 (1660 wide with both side panes).
      const ms = await after.callTool({ name: 'create_item', arguments: { title: 'ship it', type: 'milestone' } });
      expect(ms.isError ?? false).toBe(false);
      await page.locator('#dvBack').click();
      await rowOf(page, 'ship it').waitFor({ timeout: 5000 });
      await page.setViewportSize({ width: 1660, height: 900 });
      await page.locator('#fbar [data-chip="sort"] .chip-open').click();
      await page.locator('#popover [data-act="layout:board"]').click();
      await page.keyboard.press('Escape');
      await page.locator('#fbar .modified', { hasText: 'modified, not saved' }).waitFor();
      const card = (title: string) => page.locator('#board .card', { hasText: title });
      await card('water the plants').waitFor();
      const centre = async (loc: ReturnType<typeof page.locator>) => {
        const b = (await loc.boundingBox())!;
        return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
      };
      const drag = async (title: string, to: ReturnType<typeof page.locator>, during?: () => Promise<void>) => {
        const from = await centre(card(title));
        const target = await centre(to);
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(from.x + 10, from.y + 10, { steps: 3 });
        await page.mouse.move(target.x, target.y, { steps: 8 });
        await during?.();
        await page.mouse.up();
      };
      const readyCol = page.locator('#board .col[data-status="ready"]');
      expect(await readyCol.locator('.band[data-band="medium"] .card', { hasText: 'water the plants' }).count()).toBe(1);
      await drag('water the plants', readyCol.locator('.band[data-band="high"]'));
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Priority: High');
      expect(await page.locator('#toastAct').isVisible()).toBe(true);
      await readyCol.locator('.band[data-band="high"] .card', { hasText: 'water the plants' }).waitFor();
      await page.locator('#toastAct').click();
      await readyCol.locator('.band[data-band="medium"] .card', { hasText: 'water the plants' }).waitFor();

      const other = page.locator('#board .col[data-status="in_progress"]');
      await drag('ship it', other.locator('.band[data-band="medium"]'), async () => {
        await other.locator('.reason', { hasText: 'Its status follows its tickets' }).waitFor();
      });
      await drag('water the plants', readyCol.locator('.band[data-band="medium"] .card', { hasText: 'water the plants' }));
      await page.waitForTimeout(300);
      expect(await page.locator('#toast').isHidden()).toBe(true);
      expect(await other.locator('.card', { hasText: 'ship it' }).count()).toBe(0);
      await after.close();

      // Revoking asks first; Cancel sends nothing, Revoke a request the node carries out.
      await page.locator('#settingsBtn').click();
      const scribeKey = page.locator('#settings li.key', { hasText: 'scribe' });
      await scribeKey.locator('button.revoke').click();
      await page.locator('dialog.confirm').waitFor();
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Cancel');
      await page.keyboard.press('Escape');
      await page.locator('dialog.confirm').waitFor({ state: 'detached' });
      expect(await page.locator('#settings .request').count()).toBe(1);
      await scribeKey.locator('button.revoke').click();
      await page.locator('dialog.confirm button[value=yes]').click();
      await expect.poll(() => page.locator('#settings .request-result').allTextContents(), { timeout: 10000 })
        .toEqual([expect.stringMatching(/^key \S+ revoked$/), 'connection profile updated']);
      await scribeKey.waitFor({ state: 'detached', timeout: 10000 });
      await expect(mcpClient(port, secret)).rejects.toThrow();
      expect(errors).toEqual([]);
    } finally {
      await context.close();
      await commands.close();
      node.kill('SIGTERM');
    }
  }, 90000);
});

describe('search', () => {
  it('opens with Ctrl+K, shows only the hint for "#", caps the items at 50 and opens the first with Enter', async () => {
    const { context, page } = await asAna();
    try {
      const add = page.locator('#addTask');
      for (let i = 1; i <= 51; i++) {
        await add.fill(`alpha ${i}`);
        await add.press('Enter');
        await expect.poll(() => add.inputValue()).toBe('');
      }
      await rowOf(page, 'alpha 51').waitFor();
      await page.locator('body').press('Control+k');
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('q');
      await page.keyboard.type('#');
      const res = page.locator('#qRes');
      await res.locator('.res-hint').waitFor();
      expect(await res.locator('li').allTextContents()).toEqual(['#tag: by tag · @name: by person']);

      await page.locator('#q').fill('zzz nothing');
      await res.locator('.res-empty', { hasText: 'Nothing matches “zzz nothing”.' }).waitFor();
      await page.locator('#q').fill('alpha');
      await res.locator('.res-more').waitFor();
      expect(await res.locator('.res-item').count()).toBe(50);
      expect(await res.locator('.res-more').textContent()).toBe('1 more result: refine the search');
      const first = await res.locator('.res-item .ttl').first().textContent();
      await page.locator('#q').press('Enter');
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe(first);
      expect(await page.locator('#q').inputValue()).toBe('');
      expect(await res.isHidden()).toBe(true);
    } finally {
      await context.close();
    }
  }, 60000);
});

describe('item links', () => {
  it('opens "?item=" by short id, drops the parameter and shows the item\'s path; an unknown code is a toast', async () => {
    const { context, page } = await asAna();
    try {
      await page.locator('#addTask').fill('route me');
      await page.locator('#addTask').press('Enter');
      const short = (await rowOf(page, 'route me').getAttribute('data-short'))!;
      await page.goto(`${bench.site.url}/?item=${short.toLowerCase()}&x=1`);
      await expect.poll(() => itemTitle(page)).toBe('route me');
      expect(new URL(page.url()).pathname).toBe(`/task/${short}`);
      expect(new URL(page.url()).search).toBe('');
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bench.site.url });
      await page.locator('#dvMore').click();
      await page.locator('#popover [data-act="copyMd"]').click();
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Copied as Markdown');
      const md = await page.evaluate(() => navigator.clipboard.readText());
      expect(md).toMatch(new RegExp(`^# ${short} — route me\n\n- \\*\\*Type:\\*\\* Task\n- \\*\\*Status:\\*\\* Ready\n` +
        '- \\*\\*Assignee:\\*\\* Nobody\n\n## Description\n\nNo description.\n\n## Timeline\n\n' +
        '- \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d — \\*\\*Ana\\*\\* \\(from [^)]*\\) created the task\n'));
      expect(md.endsWith('\n')).toBe(true);
      await page.locator('#dvBack').click();
      expect(new URL(page.url()).pathname).toBe('/');
      // Stray HTML stays text, control characters go.
      await page.locator('#addTask').fill('<b>bold</b>\u0007 tail');
      await page.locator('#addTask').press('Enter');
      const odd = rowOf(page, '<b>bold</b>  tail');
      await odd.waitFor();
      expect(await odd.locator('b').count()).toBe(0);
      await page.goto(`${bench.site.url}/?item=ZZZZ`);
      await expect.poll(() => page.locator('#toastMsg').textContent().catch(() => '')).toBe('No task ZZZZ');
    } finally {
      await context.close();
    }
  }, 60000);
});

describe('French', () => {
  it('shows the screens in French with ?lang=fr', async () => {
    const { context, page } = await asAna('?lang=fr');
    try {
      await page.locator('#sideScroll button', { hasText: 'Boîte de réception' }).waitFor();
      expect(await page.locator('#addTask').getAttribute('placeholder')).toBe('Ajouter une tâche');
      await page.locator('#addTask').fill('arroser');
      await page.locator('#addTask').press('Enter');
      await rowOf(page, 'arroser').locator('.check').click();
      const shown = Date.now();
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Terminé');
      expect(await page.locator('#toastAct').textContent()).toBe('Annuler');
      // With an Undo the toast stays 4.2 s.
      await page.locator('#toast').waitFor({ state: 'hidden', timeout: 8000 });
      expect(Date.now() - shown).toBeGreaterThanOrEqual(4200);
      // The timeline in French, and a comment written as Markdown.
      await rowOf(page, 'arroser').locator('.ttl').click();
      const tl = page.locator('#dvPage .timeline');
      await tl.locator('h3', { hasText: 'Historique' }).waitFor();
      await tl.locator('.tl-act', { hasText: 'a créé la tâche' }).waitFor();
      await tl.locator('.tl-act', { hasText: 'a changé le statut de' }).waitFor();
      await page.locator('#cmtText').fill('c’est **fait**');
      await page.locator('#cmtText').press('Control+Enter');
      await tl.locator('.tl-cmt strong', { hasText: 'fait' }).waitFor();
      const kinds = await tl.locator('.tl > li').evaluateAll((els) => els.map((e) => e.className));
      expect(kinds.at(-1)).toBe('tl-cmt');
    } finally {
      await context.close();
    }
  }, 60000);
});
