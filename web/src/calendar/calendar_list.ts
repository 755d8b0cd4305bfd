// The calendars whose events the pane shows: the assistant's calendar (the
// reading an agent keeps of the person's calendars), calendars another
// device shares through the log, and the accounts' own, each with when it
// was last read and a switch that hides its events everywhere.
import { formatAgo, translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx } from '../screens/context';

interface Calendar { id: string; name: string; source: string; color: string; account: string | null;
  updated_at: number | null }

// A reading older than a day no longer tells what the day holds.
const STALE_MS = 86_400_000;

function sourceText(c: Calendar): string {
  const ago = c.updated_at ? formatAgo(c.updated_at) : null;
  if (c.source === 'assistant') {
    if (!ago) return translate('calendarAI.note');
    return translate(Date.now() - (c.updated_at ?? 0) > STALE_MS ? 'calendarAI.stale' : 'calendarAI.updated', { ago });
  }
  if (c.source === 'apple') return ago ? translate('calendarShared.updated', { ago }) : translate('calendarShared.note');
  return c.account ?? '';
}

export function drawCalendarList(ctx: Ctx): HTMLElement | null {
  let calendars: Calendar[];
  try {
    calendars = ctx.store.list_calendars() as Calendar[];
  } catch {
    return null;
  }
  if (!calendars.length) return null;
  const rows = calendars.map((c) => {
    const box = h('input', { type: 'checkbox', class: 'cal-on' });
    box.checked = !!ctx.store.calendar_active(c.source, c.id);
    box.addEventListener('change', () =>
      void ctx.run(() => ctx.store.set_calendar_active(c.source, c.id, box.checked ? 1 : 0)));
    const dot = h('span', { class: 'cal-color' });
    dot.style.background = c.color || '#999';
    const name = c.source === 'assistant' ? translate('calendarAI.name') : c.name;
    return h('li', { class: `cal-src cal-src-${c.source}`, 'data-calendar': c.id },
      h('label', {}, box, dot, h('span', { class: 'cal-src-name' }, name)),
      h('span', { class: 'cal-src-note' }, sourceText(c)));
  });
  return h('section', { id: 'calList', class: 'cal-list' },
    h('h3', {}, translate('cal.calendars')), h('ul', {}, ...rows));
}
