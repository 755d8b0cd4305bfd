// The delivery process's set-up on a project's page in Debian's chromium on
// a real data folder D through `orvane-desktop-commands D`, whose HTTP
// worker carries GitHub's API host to a loopback GitHub over TLS: the five
// steps with their states and pages, the proposed pull request opened by a
// click and recorded on D, a refusal that records nothing, and a refused
// token that drops the connection.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import type { AddressInfo } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import type { BrowserContext } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';

const bench = pageOnFolder('orvane-stavel-pr-');
let github: https.Server;
let work: string;
const seen: { line: string; body: string }[] = [];
// What the loopback answers the branch's creation, and a pull request held until let go.
let refsAnswer: [number, unknown] = [201, { ref: 'refs/heads/qor-stavel/0.4' }];
let holdPull: Promise<void> = Promise.resolve();
let pullHost = 'github.com';

beforeAll(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-stavel-gh-'));
  const [cert, key] = [path.join(work, 'cert.pem'), path.join(work, 'key.pem')];
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=api.github.com', '-addext', 'subjectAltName=DNS:api.github.com'], { stdio: 'ignore' });
  github = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, (req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => void (async () => {
      const url = req.url ?? '';
      seen.push({ line: `${req.method} ${url}`, body });
      const json = (status: number, v: unknown) => res.writeHead(status, { 'Content-Type': 'application/json' })
        .end(JSON.stringify(v));
      if (String(req.headers.authorization ?? '').includes('gho_dead')) return json(401, { message: 'Bad credentials' });
      const m = /^\/repos\/ana\/(shop|mill)(\/.*)?$/.exec(url);
      const rest = m?.[2] ?? '';
      if (m && rest === '') return json(200, { default_branch: 'main' });
      if (rest === '/commits/main') return json(200, { sha: 'h1', commit: { tree: { sha: 't0' } } });
      if (rest === '/git/trees') return json(201, { sha: 't1' });
      if (rest === '/git/commits') return json(201, { sha: 'c1' });
      if (rest === '/git/refs') return json(...refsAnswer);
      if (rest === '/pulls' && req.method === 'POST') {
        await holdPull;
        return json(201, { number: 12, html_url: `https://${pullHost}/ana/${m![1]}/pull/12` });
      }
      json(404, { message: 'Not Found' });
    })());
  });
  await new Promise<void>((r) => github.listen(0, '127.0.0.1', r));
  // The system browser: the addresses it is asked to open.
  const opener = path.join(work, 'browser');
  fs.writeFileSync(opener, `#!/bin/sh\necho "$1" >> "${work}/opened"\n`, { mode: 0o755 });
  bench.env = { ...bench.env, ORVANE_TEST_CA_FILE: cert, ORVANE_TEST_OPENER: opener,
    ORVANE_TEST_CONNECT_TO: `api.github.com:443:127.0.0.1:${(github.address() as AddressInfo).port}` };
}, 60000);

afterAll(() => {
  github?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const { probe, tool, write, create, participant } = folderCalls(() => bench);
const stavel = (project: string) => JSON.parse(probe('release', bench.D, 'stavel', JSON.stringify({ project })));
const shortId = (id: string) => JSON.parse(probe('store', bench.D, 'get', id)).short_id as string;
const token = (access: string) => ({ access, expires_at: Date.now() + 3_600_000, refresh: null, account: 'ana' });

// A project on the delivery process whose bridge prepared its set-up and
// checked the repository: the app is there, a ruleset and the set-up are not.
function preparedProject(title: string, repo: string): string {
  participant('p-ana', 'Ana', 'human');
  tool('p-ana', 'set_feature', { feature: 'software_development', enabled: true });
  const project = create('project', { title });
  write(project, 'github_repo', repo);
  tool('p-ana', 'set_stavel', { id: project, settings: { enabled: true, product: null, test_command: 'make test',
    owner: 'p-ana', owner_github: null, coordinator: null, coordinators_github: [], fix_assignee: null,
    human_reviewer: null, review_angles: [], release_angles: [] } });
  probe('release', bench.D, 'setup', JSON.stringify({ project, setup: { version: '0.4.2', minor_line: '0.4',
    method_repository: 'qor/stavel', branch: 'qor-stavel/0.4', title: 'chore: set up QOR-STAVEL 0.4',
    body: 'Sets up the delivery process.', files: [
      { path: '.github/workflows/qor-stavel-gate.yml', content: 'on: push\n' },
      { path: '.qor-stavel/config.toml', content: 'product = "shop"\n' }] } }));
  probe('release', bench.D, 'doctor', JSON.stringify({ project, checks: [
    { name: 'github-app', state: 'ok', detail: 'installed' },
    { name: 'ruleset main', state: 'missing', detail: 'no ruleset on main',
      fix: { gesture: 'Add the ruleset of the gate', page: 'docs/rulesets.md' } },
    { name: '.qor-stavel/config.toml', state: 'missing', detail: 'absent' }] }));
  return project;
}

// The page's core as a build with an OAuth client: GitHub counts as available.
async function withGithubClient(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => {
    type Factory = (o: unknown) => Promise<Record<string, unknown>>;
    let real: Factory | undefined;
    Object.defineProperty(window, 'createOrvane', {
      configurable: true,
      get: () => real && ((o: unknown) => real!(o).then((m) => {
        m.github_client_id = () => 'Iv1.0123456789abcdefghij';
        return m;
      })),
      set: (f: Factory) => (real = f),
    });
  });
}

const pullRequests = () => seen.map((s) => s.line).filter((l) => /^(GET|POST) \/repos\/ana\//.test(l));

describe('the delivery process\'s set-up and its pull request', () => {
  it('shows the five steps, opens the proposed pull request once asked, and records it on the project', async () => {
    const project = preparedProject('Shop', 'ana/shop');
    await withPage(openDesktopPage(bench, '?lang=en'), async ({ context, page, commands }) => {
      await withGithubClient(context);
      await page.goto(`${bench.site.url}/?lang=en&item=${shortId(project)}`);
      const steps = page.locator('#stSteps > li');
      await steps.first().waitFor({ timeout: 10000 });
      expect(await steps.evaluateAll((els) => els.map((e) => [e.getAttribute('data-step'), e.getAttribute('data-state')])))
        .toEqual([['app', 'ok'], ['secrets', 'unchecked'], ['rulesets', 'todo'], ['setup_pr', 'todo'], ['doctor', 'todo']]);
      expect(await page.locator('#stSteps > li > strong').allTextContents()).toEqual(['GitHub app installed',
        'Repository secrets', 'Branch rulesets', 'Set-up PR merged', 'Set-up check']);
      expect(await page.locator('#stSteps .st-step-state').allTextContents())
        .toEqual(['done', 'cannot be checked', 'to do', 'to do', 'to do']);
      expect(await page.locator('#stSteps .st-step-link').evaluateAll((els) => els.map((e) =>
        [e.getAttribute('href'), e.getAttribute('target'), e.getAttribute('rel')]))).toEqual([
        ['https://github.com/ana/shop/settings/installations', '_blank', 'noopener'],
        ['https://github.com/ana/shop/settings/secrets/actions', '_blank', 'noopener'],
        ['https://github.com/ana/shop/settings/rules', '_blank', 'noopener'],
        ['https://github.com/ana/shop/pulls', '_blank', 'noopener']]);
      // A failed check under the step where it is fixed, with its page.
      const fix = page.locator('#stSteps > li[data-step="rulesets"] .st-fixes li');
      expect(await fix.textContent()).toBe('ruleset main · no ruleset on main · Add the ruleset of the gate · How to fix');
      expect(await fix.locator('a').getAttribute('href')).toBe('https://github.com/qor/stavel/blob/0.4/docs/rulesets.md');

      // The proposal, and without GitHub the way to connect it.
      const pr = page.locator('#stPr');
      expect(await pr.locator('h4').textContent()).toBe('Proposed PR: set-up (0.4)');
      expect(await pr.locator('.st-pr-title').textContent()).toBe('chore: set up QOR-STAVEL 0.4');
      expect(await pr.locator('.st-pr-files li').allTextContents())
        .toEqual(['.github/workflows/qor-stavel-gate.yml', '.qor-stavel/config.toml']);
      expect(await page.locator('#stPrConnect').textContent()).toBe('Connect GitHub in the settings to open this PR.');
      expect(await page.locator('#stOpenPr').count()).toBe(0);

      // Connected: the button opens it, held back until GitHub answers.
      await commands.invoke('meta_set', { key: 'github_tokens', value: token('gho_token') });
      await page.goto(`${bench.site.url}/?lang=en&item=${shortId(project)}`);
      const open = page.locator('#stOpenPr');
      await open.waitFor({ timeout: 10000 });
      expect(await open.textContent()).toBe('Open the PR');
      let letGo = () => undefined as void;
      holdPull = new Promise((r) => (letGo = r));
      // The release screen's own reading of the repository is done by now.
      await expect.poll(() => seen.some((s) => s.line.startsWith('GET /repos/ana/shop/releases'))).toBe(true);
      seen.length = 0;
      await open.click();
      await expect.poll(() => seen.some((s) => s.line === 'POST /repos/ana/shop/pulls'), { timeout: 10000 }).toBe(true);
      expect(await open.isDisabled()).toBe(true);
      expect(await open.textContent()).toBe('Opening the PR…');
      letGo();
      const opened = page.locator('#stOpened a');
      await opened.waitFor({ timeout: 10000 });
      expect(await opened.getAttribute('href')).toBe('https://github.com/ana/shop/pull/12');
      expect(await page.locator('#stOpenPr').count()).toBe(0);
      expect(pullRequests()).toEqual(['GET /repos/ana/shop', 'GET /repos/ana/shop/commits/main',
        'POST /repos/ana/shop/git/trees', 'POST /repos/ana/shop/git/commits', 'POST /repos/ana/shop/git/refs',
        'POST /repos/ana/shop/pulls']);
      expect(JSON.parse(seen.find((s) => s.line === 'POST /repos/ana/shop/pulls')!.body)).toEqual({
        title: 'chore: set up QOR-STAVEL 0.4', body: 'Sets up the delivery process.', head: 'qor-stavel/0.4', base: 'main' });

      // D holds it; the set-up step now links the pull request.
      const view = stavel(project);
      expect(view.opened_pr).toMatchObject({ url: 'https://github.com/ana/shop/pull/12', kind: 'setup', minor_line: '0.4' });
      expect(view.steps[3].link).toBe('https://github.com/ana/shop/pull/12');
      expect(await page.locator('#stSteps > li[data-step="setup_pr"] a').getAttribute('href'))
        .toBe('https://github.com/ana/shop/pull/12');
      // In the desktop window the link goes to the system browser.
      await opened.click();
      await expect.poll(() => fs.existsSync(path.join(work, 'opened')) &&
        fs.readFileSync(path.join(work, 'opened'), 'utf8')).toBe('https://github.com/ana/shop/pull/12\n');
    });
  }, 60000);

  it('shows GitHub\'s refusal and the project\'s, records nothing, and drops a refused token', async () => {
    const project = preparedProject('Mill', 'ana/mill');
    seen.length = 0;
    refsAnswer = [422, { message: 'Reference already exists' }];
    const { context, page, errors, commands } = await openDesktopPage(bench, '?lang=en');
    await withGithubClient(context);
    try {
      await commands.invoke('meta_set', { key: 'github_tokens', value: token('gho_token') });
      await page.goto(`${bench.site.url}/?lang=en&item=${shortId(project)}`);
      const open = page.locator('#stOpenPr');
      await open.waitFor({ timeout: 10000 });
      await open.click();
      const refused = page.locator('#stPrRefused');
      await refused.waitFor({ timeout: 10000 });
      expect(await refused.textContent()).toBe('The PR was not opened: github 422: Reference already exists');
      expect(pullRequests()).toContain('POST /repos/ana/mill/git/refs');
      expect(pullRequests()).not.toContain('POST /repos/ana/mill/pulls');
      expect(stavel(project).opened_pr).toBeNull();
      expect(await open.isDisabled()).toBe(false);

      // GitHub answers an address off its web site: the project refuses to record it.
      refsAnswer = [201, { ref: 'refs/heads/qor-stavel/0.4' }];
      pullHost = 'github.com.example.net';
      await open.click();
      await expect.poll(() => refused.textContent(), { timeout: 10000 })
        .toBe('The PR was opened but not recorded on the project: Invalid value for “url”.');
      expect(stavel(project).opened_pr).toBeNull();

      // The token no longer works: the connection is dropped and nothing is written.
      await commands.invoke('meta_set', { key: 'github_tokens', value: token('gho_dead') });
      await page.locator('#stOpenPr').click();
      await expect.poll(() => page.locator('#toastMsg').textContent(), { timeout: 10000 })
        .toBe('The GitHub connection no longer works: reconnect it in the settings.');
      expect(await commands.invoke('meta_get', { key: 'github_tokens' })).toBeNull();
      await page.locator('#stPrConnect').waitFor();
      expect(await page.locator('#stPrRefused').count()).toBe(0);
      expect(stavel(project).opened_pr).toBeNull();
      expect(errors).toEqual([]);
    } finally {
      refsAnswer = [201, { ref: 'refs/heads/qor-stavel/0.4' }];
      pullHost = 'github.com';
      await context.close();
    }
  }, 60000);

  it('names the ticket a move goes with, makes it in the project once asked, and the proposal then names it', async () => {
    const project = preparedProject('Forge', 'ana/forge');
    // Set up, on older refs: the move to the set-up's minor line is proposed.
    probe('release', bench.D, 'setup', JSON.stringify({ project, setup: { version: '0.4.2', minor_line: '0.4',
      method_repository: 'qor/stavel', branch: 'qor-stavel/0.4', title: 'chore: set up QOR-STAVEL 0.4', body: '',
      files: [], caller_refs: ['0.3'], upgrade_files: [
        { path: '.github/workflows/qor-stavel-gate.yml', content: 'on: push\n' },
        { path: '.qor-stavel/process.md', content: '# Process\n' }] } }));
    probe('release', bench.D, 'doctor', JSON.stringify({ project, checks: [
      { name: '.qor-stavel/config.toml', state: 'ok', detail: 'present' },
      { name: 'method version', state: 'invalid', detail: 'workflows name 0.3' }] }));
    await withPage(openDesktopPage(bench, '?lang=en'), async ({ page }) => {
      await page.goto(`${bench.site.url}/?lang=en&item=${shortId(project)}`);
      const pr = page.locator('#stPr[data-kind="upgrade"]');
      await pr.waitFor({ timeout: 10000 });
      expect(await pr.locator('h4').textContent()).toBe('Proposed PR: move to 0.4');
      expect(await pr.locator('.st-pr-title').textContent()).toBe('chore: move QOR-STAVEL to 0.4');
      expect(await page.locator('#stPrTicket').textContent()).toBe('Ticket to make: Move QOR-STAVEL to 0.4 Make the ticket');

      // A double click makes one ticket.
      await page.locator('#stMakeTicket').dblclick();
      const link = page.locator('#stPrTicket a.st-ticket');
      await link.waitFor({ timeout: 10000 });
      expect(probe('store', bench.D, 'list').split('\n').filter((l) => l.includes('Move QOR-STAVEL to 0.4'))).toHaveLength(1);
      const proposed = stavel(project).pr;
      const made = JSON.parse(probe('store', bench.D, 'get', proposed.ticket.id));
      expect([made.type, made.title, made.projects, made.tags]).toEqual(
        ['ticket', 'Move QOR-STAVEL to 0.4', [project], ['no-deploy']]);
      expect(made.description).toContain('<!-- orvane:stavel-move 0.4 -->');
      expect(await link.textContent()).toBe(`${made.short_id} Move QOR-STAVEL to 0.4`);
      expect(await pr.locator('.st-pr-title').textContent()).toBe(`chore: move QOR-STAVEL to 0.4 (${made.short_id})`);
      expect(proposed.branch).toBe(`chore/${made.short_id.toLowerCase()}-move-qor-stavel-to-0-4`);
      await link.click();
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('Move QOR-STAVEL to 0.4');
    });
  }, 60000);
});
