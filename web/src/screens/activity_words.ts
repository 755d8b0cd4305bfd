// The words of one change of an item's history, by its kind, then by the
// field it touched (their texts: activity_texts.ts).
import { formatDate, translate } from '../texts';
import type { Ctx } from './context';
import { alertLabel, durationLabel } from './item_fields';

export interface ActivityEntry {
  kind: string; field: string | null; old_value: unknown; new_value: unknown;
  session?: string | null; session_label?: string | null;
}

const SET_FIELDS: Record<string, [string, string]> = {
  tag: ['act.tagAdded', 'act.tagRemoved'], context: ['act.ctxAdded', 'act.ctxRemoved'],
  project: ['act.projAdded', 'act.projRemoved'], alert: ['act.alertAdded', 'act.alertRemoved'],
  attachment: ['act.fileAdded', 'act.fileRemoved'], web_link: ['act.webAdded', 'act.webRemoved'],
  legacy_id: ['act.legacyAdded', 'act.legacyRemoved'],
};
const RELATIONS = new Set(['blocked_by', 'related_to']);

const present = (v: unknown) => v !== null && v !== undefined && v !== false && v !== '';
const str = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v ?? ''));
const when = (t: number) => {
  const d = new Date(t);
  return formatDate(t, d.getHours() || d.getMinutes() ? { dateStyle: 'medium', timeStyle: 'short' } : { dateStyle: 'medium' });
};

function itemText(ctx: Ctx, id: string): string {
  try {
    const it = ctx.store.get_item(id) as { short_id: string; title: string };
    return `${it.short_id} ${it.title}`;
  } catch {
    return id;
  }
}

function spanText(ms: number): string {
  const min = Math.round(Math.abs(ms) / 60_000);
  if (min % 1440 === 0 && min) return translate('act.spanDays', { count: min / 1440 });
  if (min % 60 === 0 && min) return translate('act.spanHours', { count: min / 60 });
  return translate('act.spanMinutes', { count: min });
}

// The text of a field change, or null when the table has no row for it.
function fieldText(ctx: Ctx, a: ActivityEntry): string | null {
  const v = a.new_value;
  const field = a.field ?? '';
  const when2 = (w: unknown) => w as { type?: string; start?: number; item?: string; output?: string; offset_ms?: number } | null;
  switch (field) {
    case 'due': {
      const d = when2(v);
      if (!d) return translate('act.dueCleared');
      if (d.type === 'fixed' && typeof d.start === 'number') return translate('act.dueSet', { v: when(d.start) });
      if (d.type === 'reference' && d.output === 'result') return translate('act.dueEvent');
      return translate('act.dueRef');
    }
    case 'available': {
      const d = when2(v);
      if (!d) return translate('act.availCleared');
      if (d.type === 'fixed' && typeof d.start === 'number') return translate('act.availSet', { v: when(d.start) });
      if (d.type === 'reference' && d.output === 'result') return translate('act.availEvent');
      if (d.type === 'reference' && d.output === 'due') return translate('act.availBeforeDue', { v: spanText(d.offset_ms ?? 0) });
      return translate('act.availRef');
    }
    case 'recurrence': {
      const r = v as { interval?: number; unit?: string; base?: string } | null;
      if (!r) return translate('act.recCleared');
      let rule = translate('md.every', { n: r.interval ?? 1, unit: translate(`unit.${r.unit ?? 'day'}`) });
      if (r.base === 'completion') rule += ` · ${translate('rec.afterCompletion')}`;
      return translate('act.recSet', { v: rule });
    }
    case 'list': {
      const name = present(v) ? (ctx.store.list_lists() as { id: string; name: string }[]).find((l) => l.id === v)?.name ?? str(v)
        : translate('list.none');
      return translate('act.list', { v: name });
    }
    case 'type': return translate('act.type', { from: translate(`type.${str(a.old_value)}`), to: translate(`type.${str(v)}`) });
    case 'triage_reason': case 'triage_reason_code':
      return present(v) ? translate('act.reason', { v: str(v) }) : translate('act.reasonCleared');
    case 'color': return translate('act.color');
    case 'prefix': return translate('act.prefix', { to: present(v) ? str(v) : 'TD' });
    case 'github_repo': return present(v) ? translate('act.githubRepo', { v: str(v) }) : translate('act.githubRepoCleared');
    case 'sentry_project': return present(v) ? translate('act.sentryProject', { v: str(v) }) : translate('act.sentryProjectCleared');
    case 'stavel_enabled': return translate(v === true ? 'act.stavelOn' : 'act.stavelOff');
    case 'stavel_opened_pr': return translate('act.stavelPr', { v: str((v as { url?: string } | null)?.url ?? v) });
    case 'assignee': {
      if (!present(v)) return translate('act.unassigned');
      const who = (ctx.store.list_participants() as { id: string; name: string }[]).find((p) => p.id === v);
      return translate('act.assigned', { v: who?.name ?? str(v) });
    }
    case 'starred': return translate(v === true ? 'act.starOn' : 'act.starOff');
    case 'priority': return translate('act.priority', { v: translate(`prio.${present(v) ? str(v) : 'none'}`) });
    case 'smart_next': {
      const n = (v as { score?: unknown } | null)?.score;
      return typeof n === 'number' ? translate('act.smartScore', { n }) : null;
    }
    case 'estimated_minutes': return typeof v === 'number' ? translate('act.durSet', { v: durationLabel(v) }) : translate('act.durCleared');
    case 'executor': return translate('act.executor');
    case 'archived': return translate(v === true ? 'act.archived' : 'act.unarchived');
    case 'prompt': return present(v) ? translate('act.promptSet') : translate('act.promptCleared');
    case 'script': case 'custom_script': {
      if (!present(v)) return translate('act.scriptCleared');
      const s = v as { function?: string; name?: string } | string;
      return translate('act.scriptSet', { v: typeof s === 'string' ? s : s.function ?? s.name ?? '' });
    }
    case 'parent': return present(v) ? translate('act.parentSet', { v: itemText(ctx, str(v)) }) : translate('act.parentCleared');
    case 'duplicate_of': return present(v) ? translate('act.dupSet', { v: itemText(ctx, str(v)) }) : translate('act.dupCleared');
    case 'merged_into': return translate('act.mergedInto', { v: itemText(ctx, str(v)) });
    case 'merged_from': return translate('act.mergedFrom', { v: itemText(ctx, str(v)) });
    case 'deleted': return translate(v === true ? 'act.deleted' : 'act.restored');
    default:
      if (field.startsWith('stavel_')) return translate('act.stavelSettings');
      if (field.startsWith('blocked_by_kind/')) {
        const v2 = itemText(ctx, field.slice('blocked_by_kind/'.length));
        return translate(v === 'implementation' ? 'act.blockImpl' : 'act.blockRelease', { v: v2 });
      }
      if (field.startsWith('merged_from/')) return translate('act.mergedFrom', { v: itemText(ctx, field.slice('merged_from/'.length)) });
      if (field.startsWith('completion/')) {
        const at = Number(field.slice('completion/'.length));
        if (present(v)) return Number.isFinite(at) ? translate('act.occurrenceOf', { when: when(at) }) : translate('act.occurrence');
        return Number.isFinite(at) ? translate('act.occurrenceUndoneOf', { when: when(at) }) : translate('act.occurrenceUndone');
      }
      // A member kept as a record (a web link, an attachment): added or taken away.
      if (field.includes('/')) return memberText(ctx, a, present(v));
      return null;
  }
}

// A set member added or removed ("tag/garden", "related_to/<id>").
function memberText(ctx: Ctx, a: ActivityEntry, added: boolean): string | null {
  const field = a.field ?? '';
  const slash = field.indexOf('/');
  if (slash < 0) return null;
  const [name, key] = [field.slice(0, slash), field.slice(slash + 1)];
  if (RELATIONS.has(name)) {
    return translate(added ? 'act.relAdded' : 'act.relRemoved', { kind: translate(`rel.${name}`), v: itemText(ctx, key) });
  }
  if (name === 'wait_event') return translate(added ? 'act.waitAdded' : 'act.waitRemoved', { v: key });
  const keys = SET_FIELDS[name];
  if (!keys) return null;
  let v = key;
  if (name === 'project') v = itemText(ctx, key).replace(/^\S+ /, '');
  else if (name === 'alert') {
    // "due:15": fifteen minutes before the due time.
    const offset = Number(/^[a-z_]+:(\d+)$/.exec(key)?.[1] ?? NaN);
    if (Number.isFinite(offset)) v = alertLabel(offset);
  }
  else if (name === 'attachment' || name === 'web_link') {
    const o = (added ? a.new_value : a.old_value) as { name?: string; title?: string; url?: string } | null;
    v = o?.name ?? o?.title ?? o?.url ?? key;
  }
  return translate(keys[added ? 0 : 1], { v });
}

function lockCode(ctx: Ctx, token: unknown): string | null {
  if (typeof token !== 'string' || !token) return null;
  try {
    return String(ctx.store.module.lock_code(token));
  } catch {
    return null;
  }
}

export function activityWords(ctx: Ctx, item: { type: string;
  lock?: { holder: string; code: string; session?: string | null } | null },
  a: ActivityEntry): string | null {
  const label = (id: unknown) => ctx.statuses(item.type).find((s) => s.id === id)?.label ?? str(id);
  switch (a.kind) {
    case 'created': return translate(item.type === 'project' ? 'act.createdProject' : 'act.created');
    case 'deleted': return translate('act.deleted');
    case 'occurrence_completed': {
      // A completion written back to none is one taken back.
      const undone = !present(a.new_value);
      const at = Number((a.field ?? '').split('/')[1]);
      if (!Number.isFinite(at) || !(a.field ?? '').includes('/')) return translate(undone ? 'act.occurrenceUndone' : 'act.occurrence');
      return translate(undone ? 'act.occurrenceUndoneOf' : 'act.occurrenceOf', { when: when(at) });
    }
    case 'locked': {
      // The lock's short code, never its token: the token lets one release it.
      // The lock still held is read from its record; an older one from what
      // its entry carries.
      const held = item.lock && item.lock.holder === a.new_value ? item.lock : null;
      const parts = [translate('act.locked')];
      const session = held?.session ?? (a.session ? a.session_label ?? a.session : null);
      if (session) parts.push(translate('act.lockSession', { session }));
      const code = held?.code ?? lockCode(ctx, a.new_value);
      if (code) parts.push(translate('act.lockCode', { code }));
      return parts.join(' · ');
    }
    case 'unlocked': return translate('act.unlocked');
    case 'snoozed': {
      const s = a.new_value as { until?: number; reason?: string | null } | null;
      const at = typeof s?.until === 'number' ? when(s.until) : '';
      return s?.reason ? translate('act.snoozedWhy', { when: at, reason: s.reason }) : translate('act.snoozed', { when: at });
    }
    case 'woken': return translate('act.woken');
    case 'ran': {
      const r = a.new_value as { ok?: boolean; message?: string } | null;
      return r?.ok === false ? translate('act.ranFail', { v: r.message ?? '' }) : translate('act.ranOk');
    }
    case 'logged': return translate('act.logged', { v: str(a.new_value) });
    case 'suggested': case 'suggestion_replaced': case 'suggestion_withdrawn': {
      const key = a.kind === 'suggested' ? 'act.suggested' : a.kind === 'suggestion_replaced' ? 'act.suggestionReplaced'
        : 'act.suggestionWithdrawn';
      const reason = (a.new_value as { reason?: string } | null)?.reason ?? '';
      return translate(key, { field: a.field ?? '', v: reason });
    }
    case 'suggestion_accepted': return translate('act.suggestionAccepted', { field: a.field ?? '' });
    case 'suggestion_refused': return translate('act.suggestionRefused', { field: a.field ?? '' });
    case 'status_changed':
      return a.old_value === null || a.old_value === undefined ? translate('act.statusSet', { to: label(a.new_value) })
        : translate('act.status', { from: label(a.old_value), to: label(a.new_value) });
    case 'added': return memberText(ctx, a, true);
    case 'removed': return memberText(ctx, a, false);
    default: return null;
  }
}

export { fieldText };
