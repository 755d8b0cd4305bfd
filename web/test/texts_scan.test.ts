// Every text key the page's code names is in both dictionaries, with the
// same placeholders in each; and the shell's layout arithmetic.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { computeLayout } from '../src/screens/layout';
import '../src/screens/screen_texts';
import '../src/sync/sync_texts';
import '../src/welcome/welcome_texts';
import '../src/google/google_texts';
import { textKeys, setLanguage, translate } from '../src/texts';

const src = path.resolve(import.meta.dirname, '..', 'src');
const files = (dir: string): string[] => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
  e.isDirectory() ? files(path.join(dir, e.name)) : e.name.endsWith('.ts') ? [path.join(dir, e.name)] : []);

describe('text keys', () => {
  const fr = new Set(textKeys('fr'));
  const en = new Set(textKeys('en'));
  const code = files(src).map((f) => fs.readFileSync(f, 'utf8')).join('\n');

  it('finds every key the code names in French and English', () => {
    const used = new Set<string>();
    const prefixes = new Set<string>();
    for (const m of code.matchAll(/\btranslate(?:Html)?\(\s*'([A-Za-z][\w.]*)'/g)) used.add(m[1]);
    for (const m of code.matchAll(/\b(?:translate(?:Html)?|notice)\(\s*'([A-Za-z][\w.]*)'\s*,\s*'([A-Za-z][\w.]*)'/g)) {
      used.add(m[1]);
      used.add(m[2]);
    }
    for (const m of code.matchAll(/\btranslate\(\s*`([A-Za-z][\w.]*)\$\{/g)) prefixes.add(m[1]);
    for (const m of code.matchAll(/\btranslate\(\s*\w+\s*\?\s*'([\w.]+)'\s*:\s*'([\w.]+)'/g)) {
      used.add(m[1]);
      used.add(m[2]);
    }
    expect(used.size).toBeGreaterThan(40);
    expect([...used].filter((k) => !fr.has(k) || !en.has(k))).toEqual([]);
    for (const p of prefixes) expect([...fr].some((k) => k.startsWith(p)), p).toBe(true);
    for (const p of prefixes) expect([...en].some((k) => k.startsWith(p)), p).toBe(true);
  });

  it('defines each key once: two screens naming one key would show one of two texts', () => {
    const defined = new Map<string, string[]>();
    for (const f of files(src)) {
      const text = fs.readFileSync(f, 'utf8');
      if (!text.includes('addTexts') || f.endsWith(`${path.sep}texts.ts`)) continue;
      const french = text.slice(0, text.search(/\nconst en\b/));
      for (const m of french.matchAll(/^\s*'([A-Za-z][\w.]*)':/gm)) {
        defined.set(m[1], [...(defined.get(m[1]) ?? []), path.basename(f)]);
      }
    }
    const main = fs.readFileSync(path.join(src, 'texts.ts'), 'utf8');
    const mainFrench = main.slice(0, main.search(/\nconst en\b/));
    for (const m of mainFrench.matchAll(/^\s*'([A-Za-z][\w.]*)':/gm)) {
      defined.set(m[1], [...(defined.get(m[1]) ?? []), 'texts.ts']);
    }
    expect(defined.size).toBeGreaterThan(300);
    expect([...defined].filter(([, where]) => where.length > 1)).toEqual([]);
  });

  it('keeps the same placeholders in both languages', () => {
    const holes = (t: string) => [...new Set([...t.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();
    const differ: string[] = [];
    for (const k of en) {
      setLanguage('en');
      const e = translate(k);
      setLanguage('fr');
      const f = translate(k);
      if (JSON.stringify(holes(e)) !== JSON.stringify(holes(f))) differ.push(k);
    }
    setLanguage('en');
    expect(differ).toEqual([]);
    expect([...en].filter((k) => !fr.has(k))).toEqual([]);
  });
});

describe('layout', () => {
  it.each([
    [1400, 'full', 'full', null, { mode: 'wide', room: 760, list: 320, item: 440 }],
    [1399, 'full', 'full', null, { mode: 'medium', room: 759 }],
    [960, 'full', 'full', null, { mode: 'medium' }],
    [959, 'full', 'full', null, { mode: 'phone', left: 280, right: 360 }],
    [1540, 'full', 'full', null, { mode: 'wide', room: 900, list: 378, item: 522 }],
    [1540, 'full', 'full', 700, { list: 460, item: 440 }],
    [1540, 'hidden', 'full', null, { left: 0, room: 1180, list: 480, item: 700 }],
    [1540, 'full', 'hidden', 100, { right: 0, list: 320 }],
  ] as const)('%i wide, menu %s, calendar %s, chosen %s', (w, m, r, chosen, want) => {
    expect(computeLayout(w, m, r, chosen)).toMatchObject(want);
  });
});
