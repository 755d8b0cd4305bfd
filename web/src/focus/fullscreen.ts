// Full screen of the whole page through the browser's Fullscreen API; the
// desktop window's web view answers the same calls. The button follows
// the page's state, whichever way it changed (the button, Escape, F11).
import { errorText, translate } from '../texts';
import { h } from '../ui/dom';
import { showToast } from '../ui/toast';

export const isFullScreen = () => !!document.fullscreenElement;

export async function toggleFullScreen(): Promise<void> {
  try {
    if (isFullScreen()) await document.exitFullscreen();
    else if (!document.fullscreenEnabled || !document.documentElement.requestFullscreen) {
      showToast(translate('fullscreen.unsupported'));
    } else await document.documentElement.requestFullscreen({ navigationUI: 'hide' });
  } catch (e) {
    showToast(translate('fullscreen.failed', { msg: errorText(e) }));
  }
}

export function fullScreenButton(): HTMLButtonElement {
  const button = h('button', { type: 'button', id: 'fsBtn', onclick: () => void toggleFullScreen() });
  const show = () => {
    const on = isFullScreen();
    button.setAttribute('aria-pressed', String(on));
    button.setAttribute('aria-label', translate(on ? 'fullscreen.exit' : 'fullscreen.enter'));
    button.title = button.getAttribute('aria-label')!;
    button.textContent = '⛶';
  };
  document.addEventListener('fullscreenchange', show);
  show();
  return button;
}
