// The window's caption on the Windows desktop, where the window has no
// frame of its own: its three buttons, and the header as the place that
// moves the window. Elsewhere the window (or the browser) keeps its own.
import './caption.css';
import { desktop, type DesktopBridge } from '../main_steps';
import { translate } from '../texts';
import { h } from '../ui/dom';

export const windowsDesktop = (): DesktopBridge | undefined =>
  /windows/i.test(navigator.userAgent) ? desktop() : undefined;

function windowCommand(bridge: DesktopBridge, command: string): void {
  bridge.invoke(`plugin:window|${command}`, {}).catch((e) => console.warn(`window ${command}:`, e));
}

// Adds the caption to the end of the header and makes the header and its
// middle part (not the controls in them) drag the window.
export function addCaption(header: HTMLElement, middle: HTMLElement): void {
  const bridge = windowsDesktop();
  if (!bridge) return;
  const button = (id: string, label: string, glyph: string, command: string) =>
    h('button', { type: 'button', id, class: 'winBtn', 'aria-label': label, title: label,
      onclick: () => windowCommand(bridge, command) }, glyph);
  header.append(h('div', { id: 'caption' },
    button('winMin', translate('win.minimize'), '─', 'minimize'),
    button('winMax', translate('win.maximize'), '☐', 'toggle_maximize'),
    button('winClose', translate('win.close'), '✕', 'close')));
  header.addEventListener('mousedown', (e) => {
    if (e.button === 0 && (e.target === header || e.target === middle)) windowCommand(bridge, 'start_dragging');
  });
}
