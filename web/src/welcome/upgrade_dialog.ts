// Another tab opened a newer browser database: this tab's connection is
// blocked or was closed, and only a reload helps. The dialog cannot be
// dismissed.
import type { UpgradeState } from '../storage/idb';
import { translate } from '../texts';
import { h } from '../ui/dom';

let shown: HTMLElement | undefined;
export let versionChanged = false;

export function showUpgrade(state: UpgradeState, reload: () => void = () => location.reload()): void {
  if (state === 'versionchange') versionChanged = true;
  if (state === 'open') {
    shown?.remove();
    shown = undefined;
    return;
  }
  const [title, hint] = state === 'blocked' ? ['storageUpgrade.blocked', 'storageUpgrade.blockedHint']
    : ['storageUpgrade.newer', 'storageUpgrade.newerHint'];
  shown?.remove();
  const box = h('div', { id: 'storageUpgrade', class: 'welcome storage-upgrade', role: 'alertdialog',
    'aria-labelledby': 'storageUpgradeTitle' }, h('div', { class: 'welcome-card' },
    h('h2', { id: 'storageUpgradeTitle' }, translate(title)), h('p', {}, translate(hint)),
    h('div', { class: 'welcome-actions' }, h('button', { type: 'button', id: 'storageUpgradeReload', class: 'primary',
      onclick: reload }, translate('storageUpgrade.reload')))));
  // Escape does not close it: there is nothing to go back to.
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') e.preventDefault();
  });
  document.body.append(box);
  shown = box;
}
