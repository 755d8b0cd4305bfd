// The item page's description and prompt, its header (compact, full
// screen, notes), an archived ticket opened by its link, and completing a
// repeating task or a frequency goal, in Debian's chromium on a real data
// folder D, each change read back from D as another process sees it.
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { cutQuestion, timelineFaces } from '../src/screens/timeline';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { itemTitle, openItem, rowOf, toast } from './page_parts';

const bench = pageOnFolder('orvane-itempage-');

beforeAll(() => {
  participant('p-ana', 'Ana', 'human');
}, 60000);

const { probe, entity: item, create, write, participant } = folderCalls(() => bench);
const all = () => JSON.parse(`[${probe('store', bench.D, 'list').split('\n').join(',')}]`) as Record<string, any>[];

const openPage = (query = '', viewport?: { width: number; height: number }) => openDesktopPage(bench, query, viewport);

const clipboard = (page: Page) => page.evaluate(() => navigator.clipboard.readText());

describe('the item page\'s projects', () => {
  it('offers the open projects and a closed one the item is in, and toggles them', async () => {
    const garden = create('project', { title: 'garden' });
    const shed = create('project', { title: 'old shed' });
    const barn = create('project', { title: 'old barn' });
    for (const p of [shed, barn]) write(p, 'status', 'done');
    const dig = create('task', { title: 'dig the bed', projects: [shed] });
    await withPage(openPage(`?item=${item(dig).short_id}`), async ({ page }) => {
      await expect.poll(() => itemTitle(page), { timeout: 10000 }).toBe('dig the bed');
      const toggles = page.locator('#dvFields [data-field="proj"] button.toggle');
      const shown = () => toggles.evaluateAll((bs) => bs.map((b) => `${b.textContent}:${b.getAttribute('aria-pressed')}`));
      expect(await shown()).toEqual(expect.arrayContaining(['garden:false', 'old shed:true']));
      expect(await toggles.filter({ hasText: 'old barn' }).count()).toBe(0);
      await toggles.filter({ hasText: 'garden' }).click();
      await expect.poll(() => item(dig).projects).toEqual(expect.arrayContaining([garden, shed]));
      await toggles.filter({ hasText: 'old shed' }).click();
      await expect.poll(() => item(dig).projects).toEqual([garden]);
    });
  }, 60000);
});

describe('the item page\'s description and prompt', () => {
  it('edits, keeps the typed text across other writers\' changes, stores on leaving and copies', async () => {
    const task = create('task', { title: 'sow the seeds' });
    await withPage(openPage(), async ({ page }) => {
      await openItem(page, 'sow the seeds');
      const desc = page.locator('[data-part="description"]');
      expect(await desc.locator('.desc.empty').textContent()).toBe('Add a description…');
      expect(await page.locator('#descCopy').count()).toBe(0);

      // The placeholder opens the editor; another writer's change while
      // typing leaves the text and the focus alone.
      await desc.locator('.desc.empty').click();
      const area = page.locator('#descEdit');
      await expect.poll(() => area.evaluate((el) => el === document.activeElement)).toBe(true);
      expect(await desc.locator('.hint').textContent()).toMatch(/^Markdown: /);
      await area.pressSequentially('# Plan\n\n**deep** rows');
      write(task, 'priority', 'high');
      await page.waitForTimeout(3500);
      expect(await area.inputValue()).toBe('# Plan\n\n**deep** rows');
      expect(await area.evaluate((el) => el === document.activeElement)).toBe(true);
      expect(item(task).description).toBe('');

      // Leaving the area stores the text; the page draws it as Markdown.
      await page.locator('#dvTitle').click();
      await expect.poll(() => item(task).description).toBe('# Plan\n\n**deep** rows');
      expect(item(task).priority).toBe('high');
      await desc.locator('.desc strong', { hasText: 'deep' }).waitFor();
      expect(await desc.locator('.desc h1').textContent()).toBe('Plan');

      // Escape leaves it too; an unchanged text writes nothing.
      const before = item(task).updated_at;
      await page.locator('#descEditBtn').click();
      await expect.poll(() => area.inputValue()).toBe('# Plan\n\n**deep** rows');
      await area.press('Escape');
      await area.waitFor({ state: 'detached' });
      expect(item(task).updated_at).toBe(before);
      await page.locator('#descEditBtn').click();
      await area.press('End');
      await area.pressSequentially(' today');
      await area.press('Escape');
      await expect.poll(() => item(task).description).toBe('# Plan\n\n**deep** rows today');

      await page.locator('#descCopy').click();
      await expect.poll(() => toast(page).textContent()).toBe('Description copied');
      expect(await clipboard(page)).toBe('# Plan\n\n**deep** rows today');

      // The prompt: added, copied, blanks store none, the remove button clears it.
      await page.locator('#promptAdd').click();
      const prompt = page.locator('#promptEdit');
      await prompt.pressSequentially('Check the soil first.');
      await page.locator('#dvTitle').click();
      await expect.poll(() => item(task).prompt).toBe('Check the soil first.');
      expect(await page.locator('[data-part="prompt"] h3').textContent()).toBe('Prompt');
      await page.locator('#promptCopy').click();
      await expect.poll(() => toast(page).textContent()).toBe('Prompt copied');
      expect(await clipboard(page)).toBe('Check the soil first.');
      await page.locator('#dvMore').click();
      await page.locator('#popover [data-act="copyMd"]').click();
      await expect.poll(() => toast(page).textContent()).toBe('Copied as Markdown');
      const md = await clipboard(page);
      expect(md).toContain('\n## Description\n\n### Plan\n\n**deep** rows today\n\n## Prompt\n\nCheck the soil first.\n');
      await page.locator('#promptEditBtn').click();
      await prompt.fill('   \n ');
      await prompt.press('Escape');
      await expect.poll(() => item(task).prompt).toBe(null);
      await page.locator('#promptAdd').click();
      await prompt.fill('Water after.');
      await prompt.press('Escape');
      await expect.poll(() => item(task).prompt).toBe('Water after.');
      await page.locator('#promptRemove').click();
      await expect.poll(() => item(task).prompt).toBe(null);
      await page.locator('#promptAdd').waitFor();
    });
  }, 60000);

  it('shows a release\'s description without the delivery process\'s markers, and edits it whole', async () => {
    const text = '<!-- qor-stavel:release product=app version=1.2.0 -->\nWhat changed: **faster** sync.';
    const release = create('release', { title: 'Release app v1.2.0', description: text });
    const short = JSON.parse(probe('tool', bench.D, 'get_item', JSON.stringify({ id: release }))).item.short_id as string;
    await withPage(openPage(`?item=${short}`), async ({ page }) => {
      const desc = page.locator('[data-part="description"] .desc');
      await expect.poll(async () => (await desc.textContent())?.trim(), { timeout: 10000 }).toBe('What changed: faster sync.');
      expect(await desc.innerHTML()).not.toContain('qor-stavel');
      await page.locator('#descEditBtn').click();
      expect(await page.locator('#descEdit').inputValue()).toBe(text);
    });
  });

  it('opens a description\'s https link in the person\'s browser through the desktop', async () => {
    const opener = path.join(bench.work, 'opener');
    fs.writeFileSync(opener, `#!/bin/sh\necho "$1" >> "${bench.work}/opened"\n`, { mode: 0o755 });
    const env = bench.env;
    bench.env = { ...env, ORVANE_TEST_OPENER: opener };
    create('task', { title: 'read the guide', description: 'See [the guide](https://example.org/guide?a=1).' });
    const { context, page, errors } = await openPage();
    try {
      await openItem(page, 'read the guide');
      await page.locator('[data-part="description"] .desc a', { hasText: 'the guide' }).click();
      await expect.poll(() => fs.existsSync(path.join(bench.work, 'opened'))
        && fs.readFileSync(path.join(bench.work, 'opened'), 'utf8')).toBe('https://example.org/guide?a=1\n');
      expect(page.url()).not.toContain('example.org');
      expect(errors).toEqual([]);
    } finally {
      bench.env = env;
      await context.close();
    }
  });

  it('says so in French', async () => {
    create('task', { title: 'arroser les semis', prompt: 'Vérifier la terre.' });
    const { context, page } = await openPage('?lang=fr');
    try {
      await page.locator('[data-sel="list:inbox"]').click();
      await rowOf(page, 'arroser les semis').locator('.ttl').click();
      await page.locator('[data-part="prompt"] h3', { hasText: 'Consigne' }).waitFor();
      expect(await page.locator('#descEditBtn').getAttribute('aria-label')).toBe('Modifier la description');
      await page.locator('#promptCopy').click();
      await expect.poll(() => toast(page).textContent()).toBe('Consigne copiée');
      expect(await page.locator('#dvFull').getAttribute('aria-label')).toBe('Plein écran');
    } finally {
      await context.close();
    }
  }, 60000);
});

describe('the timeline', () => {
  it('words each kind of change, in English and in French', async () => {
    const other = create('task', { title: 'fetch the ladder' });
    const task = create('task', { title: 'clean the gutters' });
    const due = new Date(2027, 4, 3).getTime();
    for (const [attr, v] of [['tag/autumn', true], ['priority', 'high'], ['assignee', 'p-ana'], ['estimated_minutes', 90],
      [`blocked_by/${other}`, true], ['due', { type: 'fixed', start: due, end: due + 86_400_000 - 1 }],
      ['recurrence', { interval: 2, unit: 'week', base: 'completion', end: { type: 'never' } }], ['tag/autumn', false],
      ['prompt', 'Bring gloves.']] as const) {
      write(task, attr, v);
    }
    participant('p-robo', 'Robo', 'agent');
    probe('tool', bench.D, '--as', 'p-robo', 'suggest_change',
      JSON.stringify({ id: task, field: 'title', value: 'clean gutters', reason: 'shorter' }));
    const words = async (query: string) => {
      const { context, page } = await openPage(query);
      try {
        await page.locator('[data-sel="list:inbox"]').click();
        await rowOf(page, 'clean the gutters').locator('.ttl').click();
        const acts = page.locator('#dvPage .tl-act');
        await acts.first().waitFor();
        // The words alone: after the author and the origin, before the time.
        return await acts.evaluateAll((els) => els.map((e) => e.childNodes[2]?.textContent ?? ''));
      } finally {
        await context.close();
      }
    };
    const day = new Intl.DateTimeFormat('en', { dateStyle: 'medium' }).format(due);
    const en = await words('');
    for (const w of ['created the task', 'added the tag #autumn', 'set the priority to High', 'assigned it to Ana',
      'estimated it at 1 h 30', `added the link “Blocked by” to ${item(other).short_id} fetch the ladder`,
      `set the due date to ${day}`, 'set it to repeat every 2 week(s) · from completion', 'removed the tag #autumn',
      'changed the prompt', 'suggested a change of title: shorter']) {
      expect(en.some((t) => t.startsWith(w)), `${w} in ${JSON.stringify(en)}`).toBe(true);
    }
    // No change left as a bare field name; a suggested title renames nothing.
    expect(en.filter((t) => /^changed [a-z_/]+$/.test(t))).toEqual([]);
    expect(en.filter((t) => t.startsWith('renamed'))).toEqual(['renamed it « clean the gutters »']);
    const fr = await words('?lang=fr');
    for (const w of ['a créé la tâche', 'a ajouté l’étiquette #autumn', 'a mis la priorité Haute', 'a confié l’élément à Ana']) {
      expect(fr.some((t) => t.startsWith(w)), `${w} in ${JSON.stringify(fr)}`).toBe(true);
    }
  }, 60000);
});

describe('the timeline\'s small rules', () => {
  it('shows at most five known faces, the assignee first, and cuts a question past its length', () => {
    const names = new Map(['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((id) => [id, id.toUpperCase()]));
    const comments = ['b', 'x', 'c', 'b', 'd', 'e', 'f', 'g'].map((author, i) => ({ id: `c${i}`, timestamp: i, author, text: '' }));
    expect(timelineFaces({ id: 'i', type: 'task', assignee: 'a', comments }, names)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(timelineFaces({ id: 'i', type: 'task', assignee: null, comments: [] }, names)).toEqual([]);
    expect(cutQuestion('x'.repeat(60), 60)).toBe('x'.repeat(60));
    expect(cutQuestion('x'.repeat(61), 60)).toBe(`${'x'.repeat(59)}…`);
    expect(cutQuestion('y'.repeat(81), 80)).toBe(`${'y'.repeat(79)}…`);
  });
});

describe('decisions', () => {
  it('asks, answers and withdraws through the composer; an agent gets no answer button', async () => {
    const task = create('task', { title: 'choose the paint' });
    // 61 characters: the answer's tag shows 59 and "…".
    const question = 'Should the fence be painted green, or blue, or left as it is?';
    expect(question.length).toBe(61);
    await withPage(openPage(), async ({ page }) => {
      await openItem(page, 'choose the paint');
      await page.locator('#decAsk').click();
      expect(await page.locator('#cmtText').getAttribute('placeholder')).toBe('The question to decide…');
      await page.locator('#cmtText').fill(question);
      await page.locator('#cmtText').press('Control+Enter');
      await expect.poll(() => item(task).open_decisions.length).toBe(1);
      const ask = item(task).comments.find((c: { kind: string }) => c.kind === 'decision_request');
      expect([ask.text, ask.author]).toEqual([question, 'p-ana']);
      const open = page.locator('#decOpen');
      await open.waitFor();
      expect(await open.locator('h3').textContent()).toBe('Decision needed');
      const inTimeline = page.locator(`.timeline [data-comment="${ask.id}"]`);
      expect(await inTimeline.locator('.tl-tag').textContent()).toBe(' Decision needed');
      // Asking is off after sending; the heading shows who took part.
      expect(await page.locator('#decAsk').getAttribute('aria-pressed')).toBe('false');
      expect(await page.locator('.timeline h3 .tl-faces .avatar').evaluateAll((els) =>
        els.map((e) => e.getAttribute('data-who')))).toEqual(['p-ana']);

      await open.locator('.dec-answer').click();
      expect(await page.locator('#decBanner').textContent()).toBe(`Answer to « ${question} »✕`);
      expect(await page.locator('#decAsk').count()).toBe(0);
      await page.locator('#cmtText').fill('Green.');
      await page.locator('#cmtSend').click();
      await expect.poll(() => item(task).open_decisions).toEqual([]);
      const answer = item(task).comments.find((c: { resolves: string | null }) => c.resolves === ask.id);
      expect(answer.text).toBe('Green.');
      await open.waitFor({ state: 'detached' });
      await expect.poll(() => inTimeline.locator('.tl-tag').textContent()).toBe(' Decided');
      expect(await page.locator(`.timeline [data-comment="${answer.id}"] .tl-tag`).textContent())
        .toBe(` Answer to « ${question.slice(0, 59)}… »`);

      // A second question, withdrawn by its asker.
      await page.locator('#decAsk').click();
      await page.locator('#cmtText').fill('Two coats?');
      await page.locator('#cmtText').press('Control+Enter');
      await expect.poll(() => item(task).open_decisions.length).toBe(1);
      await page.locator('#decOpen .dec-withdraw').click();
      await expect.poll(() => item(task).open_decisions).toEqual([]);
      const second = item(task).comments.find((c: { text: string }) => c.text === 'Two coats?');
      expect(second.withdrawn).toBe(true);
      await expect.poll(() => page.locator(`.timeline [data-comment="${second.id}"] .tl-tag`).textContent()).toBe(' Withdrawn');
      // Blanks send nothing.
      const count = item(task).comments.length;
      await page.locator('#cmtText').fill('   ');
      await page.locator('#cmtSend').click();
      expect(item(task).comments.length).toBe(count);
    });

    // An agent sees the open question but cannot answer it.
    participant('p-robo', 'Robo', 'agent');
    probe('tool', bench.D, '--as', 'p-ana', 'request_decision', JSON.stringify({ id: task, question: 'Primer first?' }));
    const agent = await openPage();
    try {
      await agent.context.addInitScript(() => localStorage.setItem('orvane-panels:me', JSON.stringify('p-robo')));
      await agent.page.reload();
      await openItem(agent.page, 'choose the paint');
      await agent.page.locator('#decOpen').waitFor();
      expect(await agent.page.locator('.dec-answer').count()).toBe(0);
      expect(await agent.page.locator('.dec-withdraw').count()).toBe(0);
    } finally {
      await agent.context.close();
    }
  }, 60000);
});

describe('the Markdown copy', () => {
  it('names the script with its parameters and an estimated due time with its confidence, or an unknown one', async () => {
    const harvest = 'ev-harvest';
    const start = new Date();
    start.setDate(start.getDate() + 20);
    start.setHours(14, 30, 0, 0);
    for (const [attr, v] of [['kind', 'event'], ['name', 'Harvest'], ['source', { kind: 'manual' }],
      ['estimate', { start: start.getTime(), end: start.getTime(), confidence: 0.666 }]] as const) {
      write(harvest, attr, v);
    }
    write('ev-rain', 'kind', 'event');
    write('ev-rain', 'name', 'Rain');
    const store = create('task', { title: 'store the apples' });
    write(store, 'due', { type: 'reference', item: harvest, output: 'result' });
    write(store, 'script', { function: 'weigh', params: { unit: 'kg' } });
    const cover = create('task', { title: 'cover the beds' });
    write(cover, 'due', { type: 'reference', item: 'ev-rain', output: 'result' });
    await withPage(openPage(), async ({ page }) => {
      const copyOf = async (title: string) => {
        await openItem(page, title);
        await page.locator('#dvMore').click();
        await page.locator('#popover [data-act="copyMd"]').click();
        await expect.poll(() => toast(page).textContent()).toBe('Copied as Markdown');
        return (await clipboard(page)).split('\n');
      };
      const lines = await copyOf('store the apples');
      const when = new Intl.DateTimeFormat('en', { dateStyle: 'medium', timeStyle: 'short' }).format(start);
      expect(lines).toContain(`- **Due:** ${when} (~67%)`);
      expect(lines).toContain('- **Script:** `weigh` {"unit":"kg"}');
      const other = await copyOf('cover the beds');
      expect(other).toContain('- **Due:** Due unknown');
      expect(other.some((l) => l.startsWith('- **Script:**'))).toBe(false);
    });
  }, 60000);
});

describe('the item page\'s header and notes', () => {
  it('turns compact when the head scrolls away and fills the window in full screen', async () => {
    create('task', { title: 'plan the beds', description: Array.from({ length: 80 }, (_, i) => `line ${i}`).join('\n\n') });
    await withPage(openPage('', { width: 1400, height: 600 }), async ({ page }) => {
      await openItem(page, 'plan the beds');
      const header = page.locator('#dvPage .dv-hdr');
      expect(await header.getAttribute('class')).toBe('dv-hdr');
      expect(await header.locator('.dv-hdr-title').isVisible()).toBe(false);
      await page.locator('#paneI').evaluate((el) => el.scrollTo(0, 600));
      await expect.poll(() => header.getAttribute('class')).toBe('dv-hdr compact');
      expect(await header.locator('.dv-hdr-title').textContent()).toBe('plan the beds');
      expect(await header.locator('.dv-hdr-title').isVisible()).toBe(true);
      await page.locator('#paneI').evaluate((el) => el.scrollTo(0, 0));
      await expect.poll(() => header.getAttribute('class')).toBe('dv-hdr');

      // Full screen: the lists go, the page takes their room; again, they are back.
      expect(await page.locator('#paneC').isVisible()).toBe(true);
      await page.locator('#dvFull').click();
      await page.locator('#paneC').waitFor({ state: 'hidden' });
      expect(await page.locator('#paneL').isVisible()).toBe(false);
      expect((await page.locator('#paneI').boundingBox())!.width).toBe(1400);
      expect(await page.locator('#dvFull').getAttribute('aria-label')).toBe('Leave full screen');
      await page.locator('#dvFull').click();
      await page.locator('#paneC').waitFor();
      // Closing the item leaves full screen.
      await page.locator('#dvFull').click();
      await page.locator('#dvBack').click();
      await page.locator('#paneC').waitFor();
      expect(await page.evaluate(() => document.documentElement.classList.contains('item-full'))).toBe(false);
    });
  }, 60000);

  it('closes with a cross on a phone, notes a ticket while software development is off, opens an archived ticket', async () => {
    const leak = create('ticket', { title: 'fix the leak', description: 'under the **sink**' });
    const rust = create('ticket', { title: 'old rust' });
    create('task', { title: 'mop the floor' });
    probe('store', bench.D, 'archive', rust);
    await withPage(openPage('', { width: 800, height: 800 }), async ({ page }) => {
      // Opened from a row of the list, the page lies over it: a cross closes it.
      await page.locator('#tgLeft').click();
      await page.locator('[data-sel="list:inbox"]').click();
      await rowOf(page, 'mop the floor').locator('.ttl').click();
      await expect.poll(() => itemTitle(page), { timeout: 10000 }).toBe('mop the floor');
      expect(await page.locator('#dvBack').textContent()).toBe('✕');
      expect(await page.locator('#dvBack').getAttribute('aria-label')).toBe('Close');
      await page.locator('#dvBack').click();
      await page.locator('#dvPage').waitFor({ state: 'detached' });

      // Opened by its link, it goes back.
      await page.goto(`${bench.site.url}/?item=${item(leak).short_id}`);
      await expect.poll(() => itemTitle(page), { timeout: 10000 }).toBe('fix the leak');
      expect(await page.locator('#dvDevOff').textContent())
        .toBe('Software development is turned off: this item no longer shows in the lists.');
      expect(await page.locator('#dvBack').textContent()).toBe('Back');
      expect(await page.locator('#dvBack').getAttribute('aria-label')).toBe('Back');
      // Switched on by another process: the note goes.
      write('settings', 'feature/software_development', true);
      await page.locator('#dvDevOff').waitFor({ state: 'detached', timeout: 8000 });

      // An archived ticket, not in any list, opens by its link with its note.
      expect(item(rust).archived).toBe(true);
      await page.goto(`${bench.site.url}/?item=${item(rust).short_id}`);
      await expect.poll(() => itemTitle(page), { timeout: 10000 }).toBe('old rust');
      expect(await page.locator('#dvArchived').textContent()).toBe('This item is archived.');
      expect(await page.locator('#descLoading').count()).toBe(0);
      await page.locator('#dvBack').click();
      await page.locator('#dvPage').waitFor({ state: 'detached' });
    });
  }, 60000);
});

describe('the item page\'s linked items and short ids', () => {
  it('lists archived children, links short ids of descriptions and comments, and draws only the newest opening', async () => {
    const shed = create('task', { title: 'plan the shed' });
    const planks = create('task', { title: 'buy planks', parent: shed });
    const sketch = create('ticket', { title: 'old sketch', parent: shed });
    probe('store', bench.D, 'archive', sketch);
    // Sealed: its facts leave the log for the archive folder.
    probe('store', bench.D, 'archive-job', '--seal');
    const [shedId, planksId, sketchId] = [shed, planks, sketch].map((id) => item(id).short_id);
    write(shed, 'description', `First ${planksId.toLowerCase()}, then redo ${sketchId}; not XY-ZZZZ9 nor \`${planksId}\`.`);
    probe('tool', bench.D, '--as', 'p-ana', 'comment', JSON.stringify({ id: planks, text: `For ${shedId}.` }));
    await withPage(openPage(), async ({ page }) => {
      await openItem(page, 'plan the shed');
      // The children, the archived one with them.
      const kids = page.locator('#dvLinked [data-group="children"] .lk-item');
      await expect.poll(() => kids.allTextContents()).toEqual(
        expect.arrayContaining([`○ ${planksId} buy planks`, `○ ${sketchId} old sketch · archived`]));
      expect(await kids.count()).toBe(2);

      // Known short ids are links; an unknown one and one in code stay text.
      const links = page.locator('[data-part="description"] a.sid-link');
      expect(await links.allTextContents()).toEqual([planksId.toLowerCase(), sketchId]);
      expect(await page.locator('[data-part="description"] code').textContent()).toBe(planksId);
      await links.first().click();
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('buy planks');
      // A comment's short id leads back.
      await page.locator('.tl-cmt a.sid-link', { hasText: shedId }).click();
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('plan the shed');

      // The archived child opens by its row, its archive read from the folder.
      await kids.filter({ hasText: 'old sketch' }).click();
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('old sketch');
      await page.locator('#dvArchived').waitFor();
      await page.locator('#descLoading').waitFor({ state: 'detached', timeout: 10000 });

      // Two quick openings: the archived child's page starts drawing, the
      // list's row opened right after is the one that stays.
      await page.reload();
      await openItem(page, 'plan the shed');
      await page.evaluate((id) => new Promise<void>((done) => {
        (document.querySelector(`#dvLinked .lk-item[data-id="${id}"]`) as HTMLElement).click();
        requestAnimationFrame(() => {
          const row = [...document.querySelectorAll('#taskList li.row')].find((r) => r.textContent?.includes('buy planks'));
          (row?.querySelector('.ttl') as HTMLElement).click();
          done();
        });
      }), sketch);
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('buy planks');
      await page.waitForTimeout(1500);
      expect(await page.locator('#dvTitle').inputValue()).toBe('buy planks');
      expect(await page.locator('#dvArchived').count()).toBe(0);
    });
  }, 60000);
});

describe('completing a repeating task and a frequency goal', () => {
  it('shows the next date or the series end with Undo, and the goal counter', async () => {
    const at9 = new Date();
    at9.setDate(at9.getDate() + 1);
    at9.setHours(9, 0, 0, 0);
    const due = { type: 'fixed', start: at9.getTime(), end: at9.getTime() };
    const weekly = create('task', { title: 'turn the compost', due,
      recurrence: { interval: 1, unit: 'week', base: 'due', end: { type: 'never' } } });
    const once = create('task', { title: 'prune once', due,
      recurrence: { interval: 1, unit: 'week', base: 'due', end: { type: 'after_n', n: 1 } } });
    const goal = create('task', { title: 'walk the dog' });
    write(goal, 'frequency', { count: 3, interval: 1, unit: 'week', carry_over: false });
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      const week = new Date(at9.getTime() + 7 * 86_400_000);
      const text = new Intl.DateTimeFormat('en', { dateStyle: 'medium', timeStyle: 'short' }).format(week);
      await rowOf(page, 'turn the compost').locator('.check').click();
      await expect.poll(() => toast(page).textContent()).toBe(`Next: ${text}`);
      await expect.poll(() => item(weekly).status).toBe('done');
      const next = () => all().filter((r) => r.title === 'turn the compost' && r.id !== weekly && !r.deleted);
      expect(next().map((r) => r.next_occurrence?.start)).toEqual([week.getTime()]);
      await page.locator('#toastAct').click();
      await expect.poll(() => item(weekly).status).toBe('ready');
      expect(next()).toEqual([]);

      await rowOf(page, 'prune once').locator('.check').click();
      await expect.poll(() => toast(page).textContent()).toBe('Series ended');
      expect(await page.locator('#toastAct').isVisible()).toBe(true);
      await expect.poll(() => item(once).status).toBe('done');

      // With an open child the close dialog decides first; the series still moves on.
      const paint = create('task', { title: 'paint the shed', due,
        recurrence: { interval: 1, unit: 'month', base: 'due', end: { type: 'never' } } });
      const brush = create('task', { title: 'buy a brush' });
      write(brush, 'parent', paint);
      await rowOf(page, 'paint the shed').locator('.check').click();
      await page.locator('#closeDialog button', { hasText: 'Complete everything' }).click();
      await expect.poll(() => item(paint).status).toBe('done');
      expect(item(brush).status).toBe('done');
      await expect.poll(() => toast(page).textContent()).toMatch(/^Next: /);

      // A goal counts one more time done and the item stays open.
      await rowOf(page, 'walk the dog').locator('.check').click();
      await expect.poll(() => toast(page).textContent()).toMatch(/^1\/3 \(/);
      expect(item(goal).status).toBe('ready');
      expect(item(goal).goal.done).toBe(1);
    });
  }, 60000);
});

describe('the row menu\'s dates, the picker\'s merges and a kept occurrence', () => {
  it('sets the due date in the row\'s popover and opens the availability editor', async () => {
    const seed = create('task', { title: 'order seeds' });
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      const menu = async () => {
        await rowOf(page, 'order seeds').locator('.more').click();
        await page.locator('#popover [data-act="sub:date"]').click();
      };
      await menu();
      expect(await page.locator('#popover .rm-entry').allTextContents()).toEqual(['‹ Back', 'Due date', 'Available from']);
      await page.locator('#popover [data-act="due"]').click();
      const pop = page.locator('#popover[data-key^="due:"]');
      await pop.waitFor();
      // Still the list, not the item's page.
      expect(await page.locator('#dvPage').count()).toBe(0);
      await pop.locator('#popDueDate').fill('2027-03-14');
      const day = new Date(2027, 2, 14).getTime();
      await expect.poll(() => item(seed).when.due).toEqual({ type: 'fixed', start: day, end: day + 86_400_000 - 1 });
      await pop.locator('#popDueTime').fill('07:45');
      const at = new Date(2027, 2, 14, 7, 45).getTime();
      await expect.poll(() => item(seed).when.due).toEqual({ type: 'fixed', start: at, end: at });
      await page.keyboard.press('Escape');
      await pop.waitFor({ state: 'detached' });

      // Opened again, it shows the stored time and clears it.
      await menu();
      await page.locator('#popover [data-act="due"]').click();
      expect(await pop.locator('#popDueTime').inputValue()).toBe('07:45');
      await pop.locator('#popDueClear').click();
      await expect.poll(() => item(seed).when.due).toBe(null);
      await pop.waitFor({ state: 'detached' });

      await menu();
      await page.locator('#popover [data-act="avail"]').click();
      await expect.poll(() => itemTitle(page), { timeout: 10000 }).toBe('order seeds');
      await expect.poll(() => page.evaluate(() => !!document.activeElement?.closest('[data-field="avail"]'))).toBe(true);
    });
  }, 60000);

  it('places a popover under its anchor, and makes it a sheet on a narrow screen', async () => {
    create('task', { title: 'sweep the path' });
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      const more = rowOf(page, 'sweep the path').locator('.more');
      await more.click();
      const pop = page.locator('#popover');
      await pop.waitFor();
      const [a, p] = [(await more.boundingBox())!, (await pop.boundingBox())!];
      // 6 pixels under it, or above it when the window has no room below.
      if (a.y + a.height + 6 + p.height > 900 - 8) expect(Math.round(p.y + p.height)).toBe(Math.round(a.y - 6));
      else expect(Math.round(p.y)).toBe(Math.round(a.y + a.height + 6));
      expect(p.x + p.width).toBeLessThanOrEqual(1400 - 8);
      expect(await pop.getAttribute('class')).toBe('popover');
      await page.keyboard.press('Escape');

      // 600 pixels or less: a bottom sheet with its title, a dimming layer that closes it, and Done.
      // The phone's strip may hold the row out of view: its context menu opens the same menu.
      await page.setViewportSize({ width: 500, height: 800 });
      const menu = () => rowOf(page, 'sweep the path').dispatchEvent('contextmenu');
      await menu();
      await pop.waitFor();
      expect(await pop.getAttribute('class')).toBe('popover sheet');
      expect(await pop.locator('.pop-head strong').textContent()).toBe('sweep the path');
      await page.locator('.pop-dim').click({ position: { x: 10, y: 10 } });
      await pop.waitFor({ state: 'detached' });
      await menu();
      await pop.locator('[data-act="sub:date"]').click();
      await pop.locator('[data-act="due"]').click();
      const due = page.locator('#popover[data-key^="due:"]');
      await due.waitFor();
      await due.locator('[data-act="close"]', { hasText: 'Done' }).click();
      await due.waitFor({ state: 'detached' });
    });
  }, 60000);

  it('merges into a chosen item or takes one in, refusing what cannot be merged', async () => {
    const kept = create('task', { title: 'mend the gate', description: 'the hinge' });
    const dup = create('task', { title: 'fix the gate', description: 'the latch' });
    const other = create('task', { title: 'gate again' });
    const child = create('task', { title: 'gate screws' });
    write(child, 'parent', dup);
    const proj = create('project', { title: 'gate works' });
    await withPage(openPage(), async ({ page }) => {
      await openItem(page, 'fix the gate');
      await page.locator('[data-link="merge_into"]').click();
      const picker = page.locator('#picker');
      expect(await picker.locator('h2').textContent()).toBe(`${item(dup).short_id} is merged into…`);
      await page.locator('#pkQ').fill('gate');
      const cand = (id: string) => picker.locator(`.pk-cand[data-id="${id}"]`);
      expect(await cand(proj).isDisabled()).toBe(true);
      expect(await cand(proj).locator('.pk-why').textContent()).toBe(' cannot be merged');
      expect(await cand(child).isDisabled()).toBe(true);
      expect(await cand(dup).count()).toBe(0);
      await cand(kept).click();
      await expect.poll(() => item(dup).relations.merged_into).toBe(kept);
      expect(item(kept).description).toContain('the latch');
      await expect.poll(() => toast(page).textContent()).toBe(`${item(dup).short_id} merged into ${item(kept).short_id}`);
      await expect.poll(() => page.locator('#dvTitle').inputValue()).toBe('mend the gate');

      // The other way: the chosen item comes into the open one; one already merged is refused.
      await page.locator('[data-link="merge_from"]').click();
      expect(await picker.locator('h2').textContent()).toBe(`${item(kept).short_id} takes in…`);
      await page.locator('#pkQ').fill('gate');
      expect(await cand(dup).count() === 0 || await cand(dup).isDisabled()).toBe(true);
      await cand(other).click();
      await expect.poll(() => item(other).relations.merged_into).toBe(kept);
      expect(await page.locator('#dvTitle').inputValue()).toBe('mend the gate');
      // A project offers no merge.
      await page.goto(`${bench.site.url}/?item=${item(proj).short_id}`);
      await expect.poll(() => itemTitle(page), { timeout: 10000 }).toBe('gate works');
      expect(await page.locator('[data-link^="merge_"]').count()).toBe(0);
    });
  }, 60000);

  it('takes back a kept occurrence from its check and from the row menu\'s status', async () => {
    const at9 = new Date();
    at9.setDate(at9.getDate() + 2);
    at9.setHours(9, 0, 0, 0);
    const feed = create('task', { title: 'feed the hens', due: { type: 'fixed', start: at9.getTime(), end: at9.getTime() },
      recurrence: { interval: 1, unit: 'day', base: 'due', end: { type: 'never' } } });
    const successors = () => all().filter((r) => r.title === 'feed the hens' && r.id !== feed && !r.deleted);
    await withPage(openPage(), async ({ page }) => {
      await page.locator('[data-sel="list:inbox"]').click();
      const row = page.locator(`#taskList li.row[data-id="${feed}"]`);
      await row.locator('.check').click();
      await expect.poll(() => item(feed).status).toBe('done');
      expect(successors().length).toBe(1);
      // The completed occurrence stays in its place; its check takes it back.
      await expect.poll(() => row.getAttribute('class')).toContain('done');
      await row.locator('.check').click();
      await expect.poll(() => item(feed).status).toBe('ready');
      expect(successors()).toEqual([]);

      await row.locator('.check').click();
      await expect.poll(() => successors().length).toBe(1);
      await row.locator('.more').click();
      await page.locator('#popover [data-act="sub:status"]').click();
      await page.locator('#popover [data-act="st:in_progress"]').click();
      await expect.poll(() => item(feed).status).toBe('in_progress');
      expect(successors()).toEqual([]);
      // Its history tells each completion and each one taken back.
      await row.locator('.ttl').click();
      const acts = page.locator('#dvPage .tl-act');
      await acts.first().waitFor();
      const texts = await acts.evaluateAll((els) => els.map((e) => e.childNodes[2]?.textContent ?? ''));
      expect(texts.filter((t) => t.startsWith('completed the occurrence of ')).length).toBe(2);
      expect(texts.filter((t) => t.startsWith('reopened the occurrence of ')).length).toBe(2);
    });
  }, 60000);
});
