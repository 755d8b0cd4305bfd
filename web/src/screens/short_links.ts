// Short ids written in a description or a comment become links to their
// items. Each word is looked up once per opened item; the same word on the
// next draw of that page costs nothing.
import type { Ctx } from './context';
import { itemLink } from './row_menu';

// A prefix of one to eight letters or digits (one letter at least), a
// hyphen and a code of four to sixteen: the core finds nothing shorter.
const CODE = /(?<![\p{L}\p{N}_-])([A-Za-z0-9]{1,8}-[A-Za-z0-9]{4,16})(?![\p{L}\p{N}_-])/gu;
const SKIPPED = new Set(['A', 'CODE', 'PRE']);

interface Found { id: string; short_id: string }

let page: string | null = null;
const found = new Map<string, Found | null>();

// Forgets the words of the page before: a new opening reads them anew.
export function shortLinkPage(itemId: string): void {
  if (page === itemId) return;
  page = itemId;
  found.clear();
}

function lookUp(ctx: Ctx, word: string): Found | null {
  const key = word.toUpperCase();
  if (found.has(key)) return found.get(key)!;
  let hit: Found | null = null;
  try {
    const answer = ctx.store.find_by_short_id(word) as { outcome: string; id?: string };
    if (answer.outcome === 'found' && answer.id) hit = ctx.store.get_item(answer.id) as Found;
  } catch {
    hit = null;
  }
  found.set(key, hit);
  return hit;
}

export function linkShortIds(ctx: Ctx, root: DocumentFragment | HTMLElement): void {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => {
      for (let p = n.parentElement; p; p = p.parentElement) if (SKIPPED.has(p.tagName)) return NodeFilter.FILTER_REJECT;
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  const texts: Text[] = [];
  while (walker.nextNode()) texts.push(walker.currentNode as Text);
  for (const text of texts) {
    const value = text.data;
    const parts: (string | HTMLElement)[] = [];
    let at = 0;
    for (const m of value.matchAll(CODE)) {
      const word = m[1];
      if (!/[A-Za-z]/.test(word.slice(0, word.indexOf('-')))) continue;
      const item = lookUp(ctx, word);
      if (!item) continue;
      parts.push(value.slice(at, m.index));
      const a = document.createElement('a');
      a.href = itemLink(item.short_id);
      a.className = 'sid-link';
      a.dataset.id = item.id;
      a.textContent = word;
      a.addEventListener('click', (e) => {
        if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
        e.preventDefault();
        ctx.openItem(item.id);
      });
      parts.push(a);
      at = m.index! + word.length;
    }
    if (!parts.length) continue;
    parts.push(value.slice(at));
    text.replaceWith(...parts);
  }
}
