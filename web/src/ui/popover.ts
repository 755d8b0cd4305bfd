// The page's one popover: under its anchor (or a bottom sheet on a narrow
// screen), closed by a click outside, Escape, or its action; opening the
// same key again closes it.
import { translate } from '../texts';
import { h } from './dom';

export interface PopoverSpec {
  key: string;
  anchor: () => Element | null;
  title: string;
  hint?: string;
  doneButton?: boolean;
  build: () => Promise<Node[]> | Node[];
  // Answers true when the popover should close.
  onAction?: (action: string, el: HTMLElement) => boolean | void | Promise<boolean | void>;
  onInput?: (el: HTMLInputElement) => void;
  onClose?: () => void;
}

const NARROW = 600;
// `opener`: what had the focus when it opened, given it back on Escape.
let open: { spec: PopoverSpec; box: HTMLElement; dim: HTMLElement | null; opener: Element | null } | null = null;
let renders = 0;

export const popoverKey = () => open?.spec.key ?? null;

export function closePopover(): void {
  if (!open) return;
  const { spec, box, dim } = open;
  open = null;
  box.remove();
  dim?.remove();
  spec.onClose?.();
}

export async function openPopover(spec: PopoverSpec): Promise<void> {
  const same = open?.spec.key === spec.key;
  closePopover();
  if (same) return;
  const narrow = window.innerWidth <= NARROW;
  const body = h('div', { class: 'pop-body' });
  const box = h('div', { id: 'popover', class: narrow ? 'popover sheet' : 'popover', role: 'dialog',
    'aria-label': spec.title, 'data-key': spec.key },
  narrow ? h('div', { class: 'pop-head' }, h('strong', {}, spec.title), spec.hint ? h('p', {}, spec.hint) : null) : null,
  body,
  narrow && spec.doneButton ? h('button', { type: 'button', 'data-act': 'close' }, translate('pk.done')) : null);
  const dim = narrow ? h('div', { class: 'pop-dim', onclick: closePopover }) : null;
  open = { spec, box, dim, opener: document.activeElement };
  box.addEventListener('click', (e) => void act(e.target as HTMLElement));
  box.addEventListener('input', (e) => spec.onInput?.(e.target as HTMLInputElement));
  box.addEventListener('keydown', (e) => {
    const t = e.target as HTMLElement;
    if (e.key !== 'Enter' || t.tagName !== 'INPUT') return;
    e.preventDefault();
    (box.querySelector('[data-submit]') as HTMLElement | null)?.click();
  });
  if (dim) document.body.append(dim);
  document.body.append(box);
  await redrawPopover();
}

async function act(target: HTMLElement): Promise<void> {
  const el = target.closest('[data-act]') as HTMLElement | null;
  if (!open || !el || (el as HTMLButtonElement).disabled) return;
  const spec = open.spec;
  const action = el.getAttribute('data-act')!;
  if (action === 'close' || (await spec.onAction?.(action, el))) {
    if (open?.spec === spec) closePopover();
  }
}

// Rebuilds the content, keeping its scroll; content of an older state is dropped.
export async function redrawPopover(): Promise<void> {
  if (!open) return;
  const mine = ++renders;
  const { spec, box } = open;
  const nodes = await spec.build();
  if (mine !== renders || open?.spec !== spec) return;
  const body = box.querySelector('.pop-body') as HTMLElement;
  const scroll = body.scrollTop;
  body.replaceChildren(...nodes);
  body.scrollTop = scroll;
  place();
}

function place(): void {
  if (!open || open.box.classList.contains('sheet')) return;
  const { box, spec } = open;
  const anchor = spec.anchor();
  if (!anchor) return;
  const a = anchor.getBoundingClientRect();
  const w = box.offsetWidth;
  const hgt = box.offsetHeight;
  let left = a.left;
  if (left + w > window.innerWidth - 8) left = a.right - w;
  left = Math.max(8, Math.min(left, window.innerWidth - 8 - w));
  let top = a.bottom + 6;
  if (top + hgt > window.innerHeight - 8 && a.top - 6 - hgt >= 8) top = a.top - 6 - hgt;
  box.style.left = `${left}px`;
  box.style.top = `${top}px`;
}

// Registered once, in a page (the module is also read by tests without one).
if (typeof document !== 'undefined') {
  document.addEventListener('mousedown', (e) => {
    const t = e.target as HTMLElement;
    if (!open || open.box.contains(t) || t.closest('[data-pop]') || t.closest('dialog')) return;
    closePopover();
  }, true);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && open) {
      e.stopPropagation();
      const back = open.box.contains(document.activeElement) ? open.opener : null;
      closePopover();
      if (back instanceof HTMLElement && back.isConnected) back.focus();
    }
  }, true);
  window.addEventListener('resize', place);
}
