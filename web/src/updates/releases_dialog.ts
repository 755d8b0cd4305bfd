// The version button of the sidebar's foot and the releases dialog: the
// running version, what the shells document says of it, a downloaded
// update to install on the desktop, and the product's own release notes.
import '../sync/sync_texts';
import type { CoreModule } from '../core';
import { formatDate, translate, uiLanguage } from '../texts';
import { h } from '../ui/dom';
import { VERSION, type UpdateState } from './required_update';

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

interface Entry { en: string; fr: string }
interface Release { version: string; date: string; entries: Entry[] }

// What the page knows of its updates; set by the start sequence.
export const updateInfo: {
  state: () => UpdateState;
  downloaded: string | null;
  core?: CoreModule;
  invoke?: Invoke;
} = { state: () => 'unknown', downloaded: null };

function install(): void {
  void updateInfo.invoke?.('update_install').catch((e: unknown) =>
    console.warn('update:', e instanceof Error ? e.message : e));
}

// The state's badge: nothing while unknown.
function badge(): HTMLElement | null {
  const state = updateInfo.state();
  if (state === 'unknown') return null;
  if (state === 'required' || state === 'update') {
    return h('span', { class: 'rel-badge needs-action' },
      translate(state === 'required' ? 'releases.required' : 'releases.updateAvailable'));
  }
  return h('span', { class: 'rel-badge' }, translate('releases.upToDate'));
}

function restartButton(): HTMLElement {
  return h('button', { type: 'button', class: 'rel-restart', title: translate('releases.restartTitle',
    { v: updateInfo.downloaded ?? '' }), onclick: install }, translate('releases.restart'));
}

// The sidebar's foot: the version, then the downloaded update or the badge.
export function versionFoot(): HTMLElement {
  return h('div', { class: 'rel-foot' },
    h('button', { type: 'button', id: 'versionBtn', onclick: () => releasesDialog().open() },
      translate('releases.version', { v: VERSION })),
    updateInfo.downloaded ? restartButton() : badge());
}

// A "YYYY-MM-DD" date in the interface's long date style; any other text
// as it stands.
export function releaseDate(date: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return date;
  return formatDate(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])), { dateStyle: 'long' });
}

let notes: Release[] | 'failed' | undefined;

function readNotes(): Release[] | 'failed' {
  if (notes) return notes;
  try {
    const core = updateInfo.core;
    if (!core) throw new Error('the core is not loaded');
    notes = JSON.parse(String(core.changelog_releases_up_to(core.changelog_embedded(), VERSION))) as Release[];
  } catch (e) {
    console.warn('changelog:', e instanceof Error ? e.message : e);
    notes = 'failed';
  }
  return notes;
}

let made: { open(): void; redraw(): void } | undefined;

export function releasesDialog(): { open(): void; redraw(): void } {
  if (made) return made;
  let lang: 'fr' | 'en' = uiLanguage;
  const body = h('div', { class: 'rel-body' });
  const dialog = h('dialog', { id: 'releasesDialog', 'aria-labelledby': 'relTitle' },
    h('header', {}, h('h2', { id: 'relTitle' }, translate('releases.title')),
      h('button', { type: 'button', id: 'relClose', onclick: () => dialog.close() }, translate('settings.done'))),
    body);
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) dialog.close();
  });
  const draw = () => {
    const row = h('div', { class: 'rel-current' }, h('span', {}, translate('releases.version', { v: VERSION })), badge());
    const state = updateInfo.state();
    if (updateInfo.downloaded) {
      row.append(h('p', {}, translate('releases.readyDesktop', { v: updateInfo.downloaded })), restartButton());
    } else if (state === 'update') {
      if (updateInfo.invoke) row.append(h('p', {}, translate('releases.hintDesktop')));
      else row.append(h('p', {}, translate('releases.hintWeb')), h('button', { type: 'button', id: 'relReload',
        onclick: () => location.reload() }, translate('releases.reload')));
    }
    const list = readNotes();
    const langs = h('div', { class: 'rel-lang' }, ...(['fr', 'en'] as const).map((l) => h('button', { type: 'button',
      'data-lang': l, 'aria-pressed': String(l === lang), onclick: () => {
        lang = l;
        draw();
      } }, l.toUpperCase())));
    const notesPart = list === 'failed' ? h('p', { class: 'rel-error' }, translate('releases.error'))
      : !list.length ? h('p', { class: 'rel-empty' }, translate('releases.empty'))
        : h('div', { class: 'rel-notes' }, ...list.map((r) => h('section', { class: 'rel-release' },
          h('h3', {}, `${r.version} · ${releaseDate(r.date)}`),
          h('ul', {}, ...r.entries.map((e) => h('li', {}, lang === 'fr' ? e.fr : e.en))))));
    body.replaceChildren(row, langs, notesPart);
  };
  made = {
    open() {
      if (!dialog.isConnected) document.body.append(dialog);
      draw();
      if (!dialog.open) dialog.showModal();
    },
    redraw() {
      if (dialog.open) draw();
    },
  };
  return made;
}
