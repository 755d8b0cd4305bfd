// An item type's small mark, its name given to assistive technology and
// the pointer's tooltip.
import { translate } from '../texts';
import { h } from '../ui/dom';

const GLYPHS: Record<string, string> = { task: '○', ticket: '◇', bug: '✱', feature: '✦', project: '▣',
  milestone: '◆', release: '⬆', triage: '✉', release_step: '▹' };

export function typeGlyph(type: string): HTMLElement {
  const name = translate(`type.${type}`);
  return h('span', { class: 'type', title: name, 'aria-label': name, role: 'img' }, GLYPHS[type] ?? '•');
}
