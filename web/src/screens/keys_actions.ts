// The settings dialog's further key actions on one node: a new access
// token, renaming a key, its tools, and the enrollment window. Each is a request the
// node carries out; a token's secret stays in this page, shown once.
import { formatDate, translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';
import type { Ctx } from './context';
import { durationLabel } from './item_fields';
import { cleanLine } from './title_text';

const NAME_MAX = 60;
// The node keeps a window for an hour at most.
const ENROLL_MAX_MINUTES = 60;

export const cleanName = (text: string) => cleanLine(text).slice(0, NAME_MAX);

async function send(ctx: Ctx, node: string, action: Record<string, unknown>): Promise<boolean> {
  const r = await ctx.run(() => ctx.store.request_node_action(node, action));
  if (r.ok) showToast(translate('keys.sent'));
  return r.ok;
}

// The secret once, to copy; closing the dialog drops it from the page.
function showSecret(secret: string): void {
  const field = h('input', { id: 'tokenSecret', readonly: '', value: secret,
    'aria-label': translate('keys.tokenSecret') }) as HTMLInputElement;
  field.value = secret;
  const copy = h('button', { type: 'button', id: 'tokenCopy' }, translate('keys.tokenCopy'));
  copy.addEventListener('click', () => {
    void navigator.clipboard?.writeText(field.value).then(() => (copy.textContent = translate('keys.tokenCopied')),
      () => field.select());
  });
  const dialog = h('dialog', { id: 'tokenDialog', 'aria-labelledby': 'tokenTitle' },
    h('h3', { id: 'tokenTitle' }, translate('keys.tokenTitle')),
    h('p', { class: 'warning' }, translate('keys.tokenOnce')), field, copy,
    h('button', { type: 'button', id: 'tokenDone', onclick: () => dialog.close() }, translate('keys.tokenDone')));
  dialog.addEventListener('close', () => {
    field.value = '';
    dialog.remove();
  });
  document.body.append(dialog);
  dialog.showModal();
}

async function newToken(ctx: Ctx, node: string, name: string): Promise<void> {
  const clean = cleanName(name);
  if (!clean) return;
  const [secret, digest] = ctx.store.new_agent_key() as [string, string];
  // Only the digest leaves the page.
  if (await send(ctx, node, { action: 'add_key', name: clean, key_sha256: digest })) showSecret(secret);
}

export function tokenForm(ctx: Ctx, node: string): HTMLElement {
  const input = h('input', { class: 'token-name', maxlength: NAME_MAX, placeholder: translate('keys.tokenName'),
    'aria-label': translate('keys.tokenName') }) as HTMLInputElement;
  const form = h('form', { class: 'new-token' }, input, h('button', { type: 'submit' }, translate('keys.tokenNew')));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    void newToken(ctx, node, input.value).then(() => (input.value = ''));
  });
  return form;
}

export function renameForm(ctx: Ctx, node: string, key: { id: string; name: string }): HTMLElement {
  const input = h('input', { class: 'key-rename', maxlength: NAME_MAX,
    'aria-label': translate('keys.renameAria', { name: key.name }) }) as HTMLInputElement;
  input.value = key.name;
  const form = h('form', { class: 'rename-key' }, input, h('button', { type: 'submit' }, translate('keys.rename')));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const clean = cleanName(input.value);
    input.blur();
    if (clean && clean !== key.name) void send(ctx, node, { action: 'rename_key', key_id: key.id, name: clean });
  });
  // The field shows once asked for, beside the binding's.
  const open = h('button', { type: 'button', class: 'rename-key-open' }, translate('keys.rename'));
  open.addEventListener('click', () => {
    open.replaceWith(form);
    input.focus();
  });
  return open;
}

// The tools a key may use, one box a tool of this release's catalogue; the
// node answers with the grant it keeps.
let toolNames: string[] | undefined;

export function toolsForm(ctx: Ctx, node: string, key: { id: string; name: string; granted_tools: string[] }): HTMLElement {
  // The module's catalogue does not change: read once.
  const catalogue = (toolNames ??= ctx.store.tool_definitions().map((t) => t.name));
  const granted = new Set(key.granted_tools);
  // A node of another release may grant tools this page does not list: they stay granted.
  const offered = new Set(catalogue);
  const kept = [...granted].filter((name) => !offered.has(name));
  const boxes = catalogue.map((name) => {
    const box = h('input', { type: 'checkbox', value: name }) as HTMLInputElement;
    box.checked = granted.has(name);
    return { name, box, row: h('label', { class: 'key-tool' }, box, ' ', name) };
  });
  const form = h('form', { class: 'key-tools' },
    h('fieldset', {}, h('legend', {}, translate('keys.toolsLegend', { name: key.name })), ...boxes.map((b) => b.row)),
    h('button', { type: 'submit' }, translate('keys.toolsSave')));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const chosen = [...boxes.filter((b) => b.box.checked).map((b) => b.name), ...kept];
    (document.activeElement as HTMLElement | null)?.blur();
    if (chosen.length === granted.size && chosen.every((n) => granted.has(n))) return;
    void send(ctx, node, { action: 'set_key_tools', key_id: key.id, granted_tools: chosen });
  });
  const open = h('button', { type: 'button', class: 'key-tools-open' },
    translate('keys.toolCount', { count: String(key.granted_tools.length), total: String(catalogue.length) }));
  open.addEventListener('click', () => {
    open.replaceWith(form);
    // The focus goes on with the form, not back to the page's start.
    boxes[0]?.box.focus();
  });
  return open;
}

const enrollTime = (t: number) => formatDate(t, { timeStyle: 'medium' });

// A request's outcome as the node wrote it, but for the enrollment
// window's, which the node tells with its end in epoch milliseconds.
export function requestOutcome(r: { action: string; at: number; result: { message: string } | null }): string {
  if (!r.result) return translate('keys.pending');
  const message = r.result.message;
  const open = /^enrollment window open until (\d{1,15})$/.exec(message);
  if (r.action === 'open_enrollment' && open) {
    const until = Number(open[1]);
    const minutes = Math.round((until - r.at) / 60_000);
    return minutes >= 1 && minutes <= ENROLL_MAX_MINUTES
      ? translate('keys.enrolledFor', { time: enrollTime(until), duration: durationLabel(minutes) })
      : translate('keys.enrolledUntil', { time: enrollTime(until) });
  }
  if (r.action === 'close_enrollment' && message === 'enrollment window closed') return translate('keys.enrollClosed');
  return message;
}

export function enrollmentPart(ctx: Ctx, node: string, enrollUntil: number | null): HTMLElement {
  if (enrollUntil !== null && enrollUntil > Date.now()) {
    return h('p', { class: 'enrollment' },
      translate('keys.enrollOpen', { time: enrollTime(enrollUntil) }),
      h('button', { type: 'button', class: 'enroll-close',
        onclick: () => void send(ctx, node, { action: 'close_enrollment' }) }, translate('keys.enrollClose')));
  }
  const minutes = h('input', { class: 'enroll-minutes', type: 'number', min: 1, max: ENROLL_MAX_MINUTES, value: 10,
    'aria-label': translate('keys.enrollMinutes') }) as HTMLInputElement;
  const form = h('form', { class: 'enrollment' }, minutes, h('button', { type: 'submit' }, translate('keys.enrollOpenBtn')));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const m = Math.trunc(Number(minutes.value));
    if (m >= 1 && m <= ENROLL_MAX_MINUTES) void send(ctx, node, { action: 'open_enrollment', minutes: m });
  });
  return form;
}
