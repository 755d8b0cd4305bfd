// The item page's timeline in Debian's chromium on a real data folder D:
// each kind of change written by the runner's probe and by an agent's tools
// reads as its own text, in English and in French; decision requests are
// asked, answered and withdrawn from the page and read back from D.
import { execFileSync } from 'node:child_process';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { bin, folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { openItem } from './page_parts';

const { probe, entity: item, create, participant } = folderCalls(() => bench);
const write = (at: number, id: string, attr: string, v: unknown) =>
  probe('store', bench.D, '--now', String(at), 'write', id, attr, JSON.stringify(v));
// An agent's call, as its MCP session makes it.
const agent = (at: number | null, name: string, args: Record<string, unknown>) => JSON.parse(probe('tool', bench.D,
  ...(at === null ? [] : ['--now', String(at)]), '--as', 'p-bot', '--session', 's-bot', name,
  JSON.stringify({ participant: 'p-bot', ...args }))) as Record<string, any>;

const bench = pageOnFolder('orvane-timeline-');

beforeAll(() => {
  for (const [id, name, type] of [['p-ana', 'Ana', 'human'], ['p-bot', 'Bot', 'agent']]) {
    participant(id, name, type);
  }
}, 60000);

const tagOf = async (page: Page, id: string) =>
  (await page.locator(`.timeline [data-comment="${id}"] .tl-tag`).textContent())?.trim();
const lines = (page: Page) => page.locator('.timeline .tl-act .tl-what').allTextContents();

describe('the timeline\'s change texts', () => {
  it('reads each kind of change and field as its own text, with its origin, in time order', async () => {
    const task = create('task', { title: 'water the garden' });
    const other = create('task', { title: 'fix the hose' });
    const short = item(other).short_id as string;
    const shed = agent(null, 'create_list', { name: 'Shed' }).id as string;
    const base = Date.now() - 3600_000;
    let step = 0;
    let firstCode = '';
    const at = () => base + 1000 * ++step;
    // Each row: the change, then its English and French texts.
    const rows: [() => unknown, Expected, Expected][] = [
      [() => write(at(), task, 'priority', 'high'), 'set the priority to High', 'a mis la priorité Haute'],
      [() => write(at(), task, 'starred', true), 'starred it', 'a mis une étoile'],
      [() => write(at(), task, 'starred', false), 'unstarred it', 'a retiré l’étoile'],
      [() => write(at(), task, 'assignee', 'p-ana'), 'assigned it to Ana', 'a confié l’élément à Ana'],
      [() => write(at(), task, 'assignee', null), 'unassigned it', 'a retiré l’assignation'],
      [() => write(at(), task, 'estimated_minutes', 30), 'estimated it at 30 min', 'a estimé la durée à 30 min'],
      [() => write(at(), task, 'tag/home', true), 'added the tag #home', 'a ajouté l’étiquette #home'],
      [() => write(at(), task, 'tag/home', false), 'removed the tag #home', 'a retiré l’étiquette #home'],
      [() => write(at(), task, 'recurrence', { interval: 2, unit: 'week', base: 'completion' }),
        'set it to repeat every 2 week(s) · from completion',
        'a réglé la répétition : tous les 2 semaine(s) · à partir de l’achèvement'],
      [() => write(at(), task, 'recurrence', null), 'stopped its repeat', 'a retiré la répétition'],
      [() => write(at(), task, 'due', { type: 'fixed', start: base, end: base }), /^set the due date to .+/, /^a mis l’échéance au .+/],
      [() => write(at(), task, 'due', null), 'removed the due date', 'a retiré l’échéance'],
      [() => write(at(), task, 'prompt', 'water at dawn'), 'changed the prompt', 'a changé la consigne'],
      [() => write(at(), task, 'parent', other), `set the parent to ${short} fix the hose`, `a mis le parent ${short} fix the hose`],
      [() => write(at(), task, `blocked_by/${other}`, true), `added the link “Blocked by” to ${short} fix the hose`,
        `a ajouté le lien « Bloqué par » vers ${short} fix the hose`],
      [() => write(at(), task, 'alert/due:15', true), 'added an alert: 15 minutes before', 'a ajouté une alerte : 15 minutes avant'],
      [() => write(at(), task, 'alert/due:1440', true), 'added an alert: 1 day before', 'a ajouté une alerte : 1 jour avant'],
      [() => write(at(), task, 'color', '#ff0000'), 'changed the colour', 'a changé la couleur'],
      [() => write(at(), task, 'github_repo', 'ana/garden'), 'linked the GitHub repository ana/garden', 'a lié le dépôt GitHub ana/garden'],
      [() => write(at(), task, 'stavel_enabled', true), 'turned the delivery process on', 'a activé le processus de livraison'],
      [() => write(at(), task, 'triage_reason', 'seen twice'), 'gave the reason: seen twice', 'a donné la raison : seen twice'],
      [() => write(at(), task, 'archived', true), 'archived it', 'a archivé l’élément'],
      [() => write(at(), task, 'archived', false), 'brought it back from the archive', 'a restauré l’élément des archives'],
      [() => write(at(), task, 'moisture', 3), 'changed moisture', 'a changé moisture'],
      [() => write(at(), task, 'context/garden', true), 'added the context garden', 'a ajouté le contexte garden'],
      [() => write(at(), task, 'legacy_id/OLD-7', true), 'added the former identifier OLD-7', 'a ajouté l’ancien identifiant OLD-7'],
      [() => write(at(), task, 'prefix', 'GD'), 'set the prefix to GD', 'a mis le préfixe GD'],
      [() => write(at(), task, 'prefix', null), 'set the prefix to TD', 'a mis le préfixe TD'],
      [() => write(at(), task, 'triage_reason', null), 'removed the reason', 'a retiré la raison'],
      [() => write(at(), task, 'duplicate_of', other), `marked it a duplicate of ${short} fix the hose`,
        `a marqué comme doublon de ${short} fix the hose`],
      [() => write(at(), task, 'duplicate_of', null), 'removed the duplicate mark', 'a retiré le doublon'],
      [() => write(at(), task, 'estimated_minutes', null), 'removed the estimate', 'a retiré la durée estimée'],
      [() => write(at(), task, 'available', { type: 'fixed', start: base, end: base }), /^made it available from .+/,
        /^a rendu l’élément disponible à partir du .+/],
      [() => write(at(), task, `completion/${base}`, { done_at: base }), /^completed the occurrence of .+/,
        /^a terminé l’occurrence du .+/],
      [() => write(at(), task, `completion/${base}`, null), /^reopened the occurrence of .+/, /^a rouvert l’occurrence du .+/],
      [() => write(at(), task, 'list', shed), 'moved it to Shed', 'a rangé l’élément dans Shed'],
      [() => write(at(), task, 'list', null), 'moved it to no list', 'a rangé l’élément dans aucune liste'],
      [() => agent(at(), 'set_smart_score', { id: task, score: 72, reason: 'The soil is dry.' }), 'gave it the score 72',
        'a donné le score 72'],
      [() => agent(at(), 'add_relation', { id: task, relation: 'related_to', target: other }),
        `added the link “Related to” to ${short} fix the hose`, `a ajouté le lien « Lié à » vers ${short} fix the hose`],
      [() => agent(at(), 'add_web_link', { id: task, url: 'https://plants.example/', title: 'Plant care' }),
        'added the link Plant care', 'a ajouté le lien Plant care'],
      [() => agent(at(), 'remove_web_link', { id: task, link: 'https://plants.example/' }),
        'removed the link Plant care', 'a retiré le lien Plant care'],
      [() => write(at(), task, `blocked_by_kind/${other}`, 'implementation'),
        `blocked by ${short} fix the hose for its implementation`, `bloqué par ${short} fix the hose pour l’implémentation`],
      [() => write(at(), task, `merged_from/${other}`, true), `took in ${short} fix the hose`, `a repris ${short} fix the hose`],
      // An older lock shows its short code too, once let go.
      [() => {
        write(at(), task, 'lock_until', base + 86400_000 * 3);
        write(at(), task, 'lock_by', 'lock:first-of-the-fixture');
        firstCode = item(task).lock.code;
      }, () => `took it over · lock ${firstCode}`, () => `a pris la main · verrou ${firstCode}`],
      [() => write(at(), task, 'lock_by', null), 'let it go', 'a rendu la main'],
      // A lock shows the session its record names and its short code, never its token.
      [() => {
        write(at(), task, 'lock_until', base + 86400_000 * 3);
        write(at(), task, 'lock_session', 'night-run');
        write(at(), task, 'lock_by', 'lock:held-by-the-fixture');
      }, () => `took it over · session night-run · lock ${item(task).lock.code}`,
      () => `a pris la main · session night-run · verrou ${item(task).lock.code}`],
      [() => agent(at(), 'snooze', { id: task, until: base + 86400_000, reason: 'rain tomorrow' }),
        /^snoozed it until .+: rain tomorrow$/, /^a mis en veille jusqu’au .+ : rain tomorrow$/],
      [() => agent(at(), 'wake', { id: task }), 'woke it up', 'a réveillé l’élément'],
      [() => agent(at(), 'log', { id: task, text: 'watered half' }), 'noted: watered half', 'a noté : watered half'],
      [() => agent(at(), 'report_run', { id: task, ok: false, message: 'pump off' }), 'ran its script, which failed: pump off',
        'a exécuté le script, en échec : pump off'],
      [() => agent(at(), 'suggest_change', { id: task, field: 'priority', value: 'low', reason: 'it rained' }),
        'suggested a change of priority: it rained', 'a suggéré de changer priority : it rained'],
      [() => agent(at(), 'set_status', { id: task, status: 'in_progress' }), 'changed the status from Ready to In progress',
        /^a changé le statut de .+ à .+$/],
    ];
    for (const [change] of rows) change();

    await withPage(openDesktopPage(bench), async ({ page }) => {
      await openItem(page, 'water the garden');
      await expect.poll(async () => (await lines(page)).length, { timeout: 10000 }).toBeGreaterThanOrEqual(rows.length);
      const shown = (await lines(page)).slice(-rows.length);
      rows.forEach(([, english], i) => expect(shown[i]).toMatch(exactly(english)));
      // The probe writes from its device; the agent from its session.
      const acts = page.locator('.timeline .tl-act');
      expect(await acts.filter({ hasText: 'starred it' }).first().textContent()).toContain('(from probe)');
      expect(await acts.filter({ hasText: 'noted: watered half' }).textContent()).toMatch(/^Bot \(session s-bot\) /);
    });

    const fr = await openDesktopPage(bench, '?lang=fr');
    try {
      await openItem(fr.page, 'water the garden');
      await expect.poll(async () => (await lines(fr.page)).length, { timeout: 10000 }).toBeGreaterThanOrEqual(rows.length);
      const shown = (await lines(fr.page)).slice(-rows.length);
      rows.forEach(([, , french], i) => expect(shown[i]).toMatch(exactly(french)));
      expect(await fr.page.locator('.timeline h3').first().textContent()).toMatch(/^Historique/);
    } finally {
      await fr.context.close();
    }
  }, 90000);
});

describe('decision requests', () => {
  const comments = (id: string) => item(id).comments as Record<string, any>[];

  it('answers an agent\'s request, asks and withdraws one, from the composer, each read back from D', async () => {
    const task = create('task', { title: 'choose the seeds' });
    // 61 characters: the answer's tag shows its first 59 and "…".
    const question = 'Tomatoes or peppers for the south bed, given the late frost?!';
    expect(question.length).toBe(61);
    const { request } = agent(null, 'request_decision', { id: task, question });
    await withPage(openDesktopPage(bench), async ({ page }) => {
      await openItem(page, 'choose the seeds');
      const block = page.locator('#decOpen');
      expect(await block.locator('h3').textContent()).toBe('Decision needed');
      const asked = block.locator(`[data-comment="${request}"]`);
      expect((await asked.locator('.tl-text').textContent())?.trim()).toBe(question);
      // Ana did not ask it: she may answer, not withdraw.
      expect(await asked.locator('.dec-withdraw').count()).toBe(0);
      expect(await tagOf(page, request)).toBe('Decision needed');
      const inTimeline = page.locator(`.timeline [data-comment="${request}"]`);
      expect(await inTimeline.locator('.avatar').textContent()).toBe('B');
      expect(await inTimeline.locator('strong').textContent()).toBe('Bot');

      // Blanks send nothing.
      const text = page.locator('#cmtText');
      await text.fill('   ');
      await text.press('Control+Enter');
      await page.waitForTimeout(500);
      expect(comments(task)).toHaveLength(1);

      await asked.locator('.dec-answer').click();
      expect(await page.locator('#decBanner').evaluate((el) => el.firstChild?.textContent)).toBe(`Answer to « ${question} »`);
      expect(await page.locator('#decAsk').count()).toBe(0);
      expect(await text.getAttribute('placeholder')).toBe('Your decision…');
      await text.fill('Peppers.');
      await text.press('Control+Enter');
      await expect.poll(() => item(task).open_decisions, { timeout: 10000 }).toEqual([]);
      const answer = comments(task).find((c) => c.resolves === request)!;
      expect(answer).toMatchObject({ author: 'p-ana', text: 'Peppers.' });
      await block.waitFor({ state: 'detached' });
      expect(await tagOf(page, answer.id))
        .toBe(`Answer to « ${question.slice(0, 59)}… »`);
      expect(await tagOf(page, request)).toBe('Decided');
      expect(await text.getAttribute('placeholder')).toBe('Write a comment…');

      // Ana asks one herself, then withdraws it.
      await page.locator('#decAsk').click();
      await expect.poll(() => page.locator('#decAsk').getAttribute('aria-pressed'), { timeout: 10000 }).toBe('true');
      expect(await text.getAttribute('placeholder')).toBe('The question to decide…');
      await text.fill('Which day do we sow?');
      await page.locator('#cmtSend').click();
      await expect.poll(() => item(task).open_decisions.length, { timeout: 10000 }).toBe(1);
      const mine = comments(task).find((c) => c.text === 'Which day do we sow?')!;
      expect(mine).toMatchObject({ author: 'p-ana', kind: 'decision_request', withdrawn: false });
      await expect.poll(() => page.locator('#decAsk').getAttribute('aria-pressed'), { timeout: 10000 }).toBe('false');
      const own = page.locator(`#decOpen [data-comment="${mine.id}"]`);
      await own.locator('.dec-withdraw').click();
      await expect.poll(() => comments(task).find((c) => c.id === mine.id)!.withdrawn, { timeout: 10000 }).toBe(true);
      expect(item(task).open_decisions).toEqual([]);
      await page.locator('#decOpen').waitFor({ state: 'detached' });
      expect(await tagOf(page, mine.id)).toBe('Withdrawn');

      // The Markdown copy tags each comment as the timeline does.
      await page.locator('#dvMore').click();
      await page.locator('#popover [data-act="copyMd"]').click();
      await expect.poll(() => page.locator('#toastMsg').textContent()).toBe('Copied as Markdown');
      const md = await page.evaluate(() => navigator.clipboard.readText());
      expect(md).toContain(`**Bot (agent)** commented *(Decided)*\n  > ${question}\n`);
      expect(md).toContain(`**Ana** commented *(Answer to « ${question.slice(0, 59)}… »)*\n  > Peppers.\n`);
      expect(md).toContain('**Ana** commented *(Withdrawn)*\n  > Which day do we sow?\n');
    });
  }, 60000);

  it('folds a release\'s timeline inside its own section, with its count, and comments from there', async () => {
    const release = create('release', { title: 'v1.2.0' });
    agent(null, 'comment', { id: release, author: 'p-bot', text: 'notes drafted' });
    await withPage(openDesktopPage(bench, `?item=${item(release).short_id}`), async ({ page }) => {
      const fold = page.locator('#rlRelease details.tl-fold');
      await fold.waitFor({ timeout: 10000 });
      expect(await page.locator('#dvPage > .timeline').count()).toBe(0);
      const count = async () => Number(/ · (\d+)$/.exec((await fold.locator('summary').textContent()) ?? '')?.[1]);
      // The page may still be redrawing once the item's history arrived.
      await expect.poll(async () => (await count()) === (await fold.locator('ul.tl > li').count())).toBe(true);
      const before = await count();
      expect(await fold.evaluate((el) => (el as HTMLDetailsElement).open)).toBe(false);
      await fold.locator('summary').click();
      expect(await fold.locator('.timeline').count()).toBe(1);
      const text = fold.locator('#cmtText');
      await text.fill('Ship on Friday.');
      await text.press('Control+Enter');
      await expect.poll(() => (item(release).comments as { text: string }[]).map((c) => c.text), { timeout: 10000 })
        .toEqual(['notes drafted', 'Ship on Friday.']);
      // Redrawn with the new comment, the group stays open.
      await expect.poll(count, { timeout: 10000 }).toBe(before + 1);
      expect(await fold.evaluate((el) => (el as HTMLDetailsElement).open)).toBe(true);
    });
  }, 60000);

  it('sends a comment when the request being answered was withdrawn meanwhile', async () => {
    const task = create('task', { title: 'prune the roses' });
    const { request } = agent(null, 'request_decision', { id: task, question: 'Prune now or in March?' });
    const { context, page } = await openDesktopPage(bench);
    try {
      await openItem(page, 'prune the roses');
      await page.locator(`#decOpen [data-comment="${request}"] .dec-answer`).click();
      await page.locator('#decBanner').waitFor();
      agent(null, 'withdraw_decision', { request });
      await page.locator('#decBanner').waitFor({ state: 'detached', timeout: 10000 });
      const text = page.locator('#cmtText');
      await text.fill('Now, I think.');
      await text.press('Control+Enter');
      await expect.poll(() => comments(task).length, { timeout: 10000 }).toBe(2);
      const sent = comments(task).find((c) => c.text === 'Now, I think.')!;
      expect(sent.resolves).toBeNull();
      expect(sent.kind).toBe('comment');
    } finally {
      await context.close();
    }
  }, 60000);

  it('shows an agent signed in as the current participant no answer button', async () => {
    const task = create('task', { title: 'feed the fish' });
    const { request } = agent(null, 'request_decision', { id: task, question: 'Flakes or pellets?' });
    const { context, page } = await openDesktopPage(bench);
    try {
      await page.evaluate(() => localStorage.setItem('orvane-panels:me', '"p-bot"'));
      await page.reload();
      await openItem(page, 'feed the fish');
      const asked = page.locator(`#decOpen [data-comment="${request}"]`);
      await asked.waitFor();
      expect(await asked.locator('.dec-answer').count()).toBe(0);
      // It asked the request: it may withdraw it.
      expect(await asked.locator('.dec-withdraw').count()).toBe(1);
    } finally {
      await context.close();
    }
  }, 60000);

  it('puts a change before a comment of the same time', async () => {
    const task = create('task', { title: 'mow the lawn' });
    agent(null, 'comment', { id: task, author: 'p-bot', text: 'grass is long' });
    // Another device's change at the very millisecond of the comment, as it
    // arrives in that device's journal.
    const t = comments(task)[0].timestamp as number;
    execFileSync(bin('orvane-probe'), ['journal', 'append', bench.D], { env: bench.env, input: `${JSON.stringify({ seq: 1,
      dev: 'peer-lawn', ts: t, e: task, a: 'priority', v: 'low', by: 'p-ana' })}\n` });
    const { context, page } = await openDesktopPage(bench);
    try {
      await openItem(page, 'mow the lawn');
      const all = page.locator('.timeline ul.tl > li');
      await expect.poll(() => all.count(), { timeout: 10000 }).toBeGreaterThan(1);
      const classes = await all.evaluateAll((els) => els.map((e) => `${e.className}:${e.textContent}`));
      const prio = classes.findIndex((c) => c.includes('set the priority to Low'));
      const said = classes.findIndex((c) => c.includes('grass is long'));
      expect(prio).toBeGreaterThanOrEqual(0);
      expect(said).toBe(prio + 1);
    } finally {
      await context.close();
    }
  }, 60000);
});

// A text as it must read: whole, or a pattern, or made from what D holds.
type Expected = string | RegExp | (() => string);
function exactly(t: Expected): RegExp {
  if (t instanceof RegExp) return t;
  const text = typeof t === 'function' ? t() : t;
  return new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
}
