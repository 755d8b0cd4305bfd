// The first screen of a device that keeps its log nowhere yet: a cloud
// drive, a folder on this computer, or this browser only. The start waits
// until the person chose.
import { dropboxCodeForm, type DropboxCodeStep } from '../sync/sync_screens';
import { translate } from '../texts';
import { h } from '../ui/dom';
import './welcome.css';
import './welcome_texts';
import '../google/google_texts';

export interface DriveSignIn {
  // Answers whether Google Drive is now connected.
  connect(): Promise<boolean>;
}

export interface WelcomeOptions {
  message?: string;
  // Dropbox can be connected from this page.
  dropbox: boolean;
  // A local-only host: no cloud is offered.
  localOnly: boolean;
  inDesktop: boolean;
  // The storage flow was asked for by the address.
  openFlow?: boolean;
  connectDropbox?: () => void;
  // The desktop's pasted code.
  dropboxCode?: DropboxCodeStep;
  drive?: DriveSignIn;
  // The storage flow, whose keep-in-browser action goes on without a cloud.
  storageFlow?: (keepInBrowser: () => void) => void;
  // Moves the page (to the local-only twin).
  go?: (url: string) => void;
  // Forgets a pending Dropbox code and Google wait.
  dropPending?: () => void;
}

export type WelcomeAnswer = 'cloud' | 'local';

export function brandMark(): HTMLElement {
  return h('div', { class: 'brand-mark' }, h('img', { src: './favicon.svg', alt: '', width: 48, height: 48 }),
    h('h1', {}, 'Orvane'));
}

// The "web." host's local-only twin, asked to open the storage flow.
export function folderTwin(href: string): string | undefined {
  const url = new URL(href);
  if (!url.hostname.toLowerCase().startsWith('web.')) return undefined;
  url.hostname = 'local.' + url.hostname.slice(4);
  url.searchParams.set('choose', 'folder');
  return url.href;
}

export function welcomeScreen(options: WelcomeOptions): Promise<WelcomeAnswer> {
  return new Promise((resolve) => {
    const line = h('p', { class: 'welcome-message', role: 'alert' });
    const say = (text: string) => {
      line.textContent = text;
      line.hidden = !text;
    };
    say(options.message ?? '');
    const screen = h('div', { id: 'welcome', class: 'welcome' });
    const close = (answer: WelcomeAnswer) => {
      screen.remove();
      resolve(answer);
    };
    const dropbox = options.dropbox && !options.localOnly;
    const drive = options.drive && !options.localOnly ? options.drive : undefined;
    const points = h('ul', { class: 'welcome-points' }, h('li', {}, translate('welcome.point1')));
    if (options.localOnly) points.append(h('li', {}, translate('welcome.pointLocal')));
    else if (drive) points.append(h('li', {}, translate('welcome.point2Clouds')));
    else {
      const [before, after] = translate('welcome.point2', { folder: '\u0000' }).split('\u0000');
      points.append(h('li', {}, before, h('code', {}, 'Apps/Orvane'), after ?? ''));
    }
    points.append(h('li', {}, translate('welcome.point3')));

    const actions = h('div', { class: 'welcome-actions' });
    const codeHost = h('div', { class: 'welcome-code' });
    if (dropbox) {
      actions.append(h('button', { type: 'button', id: 'welcomeConnect', class: 'primary', onclick: () => {
        say('');
        options.connectDropbox?.();
        if (options.inDesktop && options.dropboxCode) {
          // A code accepted connects Dropbox and ends the welcome.
          const step = options.dropboxCode;
          codeHost.replaceChildren(dropboxCodeForm({ ...step, submit: async (code) => {
            const ok = await step.submit(code);
            if (ok) close('cloud');
            return ok;
          } }, () => {
            if (!step.awaiting()) codeHost.replaceChildren();
          }, line));
        }
      } }, translate('welcome.connect')));
    }
    if (drive) {
      let attempt = 0;
      const button = h('button', { type: 'button', id: 'welcomeDrive', onclick: () => {
        const mine = ++attempt;
        say(options.inDesktop ? translate('desktop.googleBrowser') : '');
        if (!options.inDesktop) button.disabled = true;
        void drive.connect().then((ok) => {
          if (mine !== attempt) return;
          button.disabled = false;
          if (ok) close('cloud');
        }, (e: unknown) => {
          if (mine !== attempt) return;
          button.disabled = false;
          say(e instanceof Error ? e.message : String(e));
        });
      } }, translate('welcome.connectDrive'));
      actions.append(button);
    }
    const note = drive ? translate('welcome.noteClouds') : dropbox ? translate('welcome.note') : '';
    const local = () => {
      options.dropPending?.();
      close('local');
    };
    if (!options.inDesktop) {
      actions.append(h('button', { type: 'button', id: 'welcomeFolder', onclick: () => {
        const twin = folderTwin(location.href);
        if (twin) (options.go ?? ((u) => location.replace(u)))(twin);
        else options.storageFlow?.(local);
      } }, translate('welcome.folder')), h('p', { class: 'welcome-note' }, translate('welcome.folderNote')));
    }
    actions.append(h('button', { type: 'button', id: 'welcomeLocal', onclick: local }, translate('welcome.local')));
    screen.append(h('div', { class: 'welcome-card' }, brandMark(), h('p', { class: 'welcome-tagline' },
      translate('welcome.tagline')), points, line, actions, codeHost,
    note ? h('p', { class: 'welcome-note' }, note) : null));
    document.body.append(screen);
    if (options.openFlow) options.storageFlow?.(local);

  });
}
