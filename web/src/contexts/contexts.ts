// The contexts as the page reads them, the person's choice of a current
// value, the header's context button and the banner over the list while a
// context narrows it.
import './contexts_texts';
import './contexts.css';
import { translate } from '../texts';
import { h } from '../ui/dom';
import type { Ctx } from '../screens/context';
import { readFilter, settingOf } from '../screens/list_sections';

export interface ContextValue { id: string; context: string; name: string; builtin: boolean;
  address?: string | null; lat?: number | null; lon?: number | null }
export type ContextMode = 'manual' | 'approve' | 'auto';
export const CONTEXT_MODES: readonly ContextMode[] = ['manual', 'approve', 'auto'];
export interface Context { id: string; name: string; icon: string; mode: ContextMode; current?: string | null;
  builtin: boolean; values: ContextValue[] }

export const readContexts = (ctx: Ctx) => ctx.store.list_contexts() as Context[];

// The chosen values, each with its context, in the contexts' order.
export function currentValues(contexts: Context[]): { context: Context; value: ContextValue }[] {
  return contexts.flatMap((c) => {
    const value = c.values.find((v) => v.id === c.current);
    return value ? [{ context: c, value }] : [];
  });
}

// People share one current value per context; the core keeps that rule.
export function chooseValue(ctx: Ctx, context: string, value: string | null) {
  const who = ctx.store.author;
  return ctx.run(() => (who ? ctx.store.set_participant_context(who, context, value ?? '')
    : ctx.store.set_current_context(context, value ?? '')));
}

export async function clearContexts(ctx: Ctx): Promise<void> {
  for (const { context } of currentValues(readContexts(ctx))) {
    if (!(await chooseValue(ctx, context.id, null)).ok) return;
  }
}

const ICONS: Record<string, string> = { place: '📍', weather: '☀', work: '💼' };
export const iconOf = (c: Context) => ICONS[c.icon] ?? '◆';

export function contextButton(open: () => void): HTMLButtonElement {
  return h('button', { type: 'button', id: 'ctxBtn', 'aria-haspopup': 'dialog', title: translate('ctx.choose'),
    onclick: open }, translate('ctx.none'));
}

// How many items of the screen the context leaves out; null where the
// screen reads no list.
function hiddenCount(ctx: Ctx): number | null {
  const type = ctx.state.sel.type;
  if (ctx.state.home || type === 'agents' || type === 'releases' || type === 'triage') return null;
  const base = readFilter(ctx, settingOf(ctx).filter);
  if (!base) return null;
  delete base.limit;
  const count = (inContext: boolean) => (ctx.store.list_items({ ...base, in_context: inContext }, 'order') as
    { deleted?: boolean }[]).filter((r) => !r.deleted).length;
  return count(false) - count(true);
}

export function drawContextBar(ctx: Ctx, button: HTMLButtonElement, banner: HTMLElement): void {
  const chosen = currentValues(readContexts(ctx));
  const names = chosen.map(({ value }) => value.name).join(' · ');
  button.textContent = chosen.length ? names : translate('ctx.none');
  button.classList.toggle('on', chosen.length > 0);
  banner.hidden = !chosen.length;
  if (!chosen.length) {
    // The next context chosen narrows the lists again.
    ctx.state.showOutside = false;
    banner.replaceChildren();
    return;
  }
  const hidden = hiddenCount(ctx);
  const showing = !!ctx.state.showOutside;
  banner.replaceChildren(...[h('span', { class: 'ctx-names' }, translate('ctx.banner', { names })),
    hidden && !showing ? h('span', { class: 'ctx-hidden' }, translate('ctx.hidden', { count: hidden })) : null,
    hidden || showing ? h('button', { type: 'button', id: 'ctxOutside', 'aria-pressed': String(showing), onclick: () => {
      ctx.state.showOutside = !showing;
      ctx.reload();
    } }, translate(showing ? 'ctx.hideOutside' : 'ctx.showOutside')) : null,
    h('button', { type: 'button', id: 'ctxBannerClear', onclick: () => void clearContexts(ctx) }, translate('ctx.clear'))]
    .filter((n): n is HTMLElement => !!n));
}
