// Every text the interface shows: the language chosen once at load, the
// two dictionaries (French is the reference), plural pairs, placeholders,
// the core's coded errors and the locale's formats.

type Dict = Record<string, string>;

// The French dictionary: the fallback for a missing English text, and the
// test whether a key exists.
const fr: Dict = {
  'lang.auto': 'Celle du navigateur',
  'dropboxCode.title': 'Connexion à Dropbox',
  'dropboxCode.hint': 'Copiez ce code dans Orvane pour terminer la connexion :',
  'dropboxCode.copy': 'Copier',
  'dropboxCode.copied': 'Copié',
  'dropboxCode.none': 'Aucun code reçu de Dropbox.',
  'dropboxCode.refused': 'Dropbox a refusé : {why}',
  'lang.fr': 'Français',
  'lang.en': 'English',
  'day.today': "Aujourd'hui",
  'day.tomorrow': 'Demain',
  'day.yesterday': 'Hier',
  'ago.now': "à l'instant",
  'ago.min': 'il y a {n} min',
  'ago.h': 'il y a {n} h',
  'in.min': 'dans {n} min',
  'in.h': 'dans {n} h',
  'span.d': '{count} jour|{count} jours',
  'size.mb': '{n} Mo',
  'size.kb': '{n} Ko',
  'common.next': 'Prochaine : {v}',
  'abbr.max': '≤ {n}',
  'abbr.due.overdue': 'En retard',
  'abbr.due.today': "Aujourd'hui",
  'abbr.due.next7': '7 j',
  'abbr.due.this_month': 'Ce mois',
  'abbr.due.none': 'Sans date',
  'abbr.prio.urgent': 'Urgente',
  'abbr.prio.high': 'Haute',
  'abbr.prio.medium': 'Moy.',
  'abbr.prio.low': 'Basse',
  'abbr.type.task': 'Tâche',
  'abbr.type.ticket': 'Ticket',
  'abbr.type.bug': 'Bug',
  'abbr.type.project': 'Proj.',
  'abbr.type.milestone': 'Mil.',
  'abbr.type.feature': 'Feat.',
  'abbr.type.release': 'Rel.',
  'abbr.type.release_step': 'Étape',
  'abbr.who.me': 'Moi',
  'abbr.who.agents': 'Agents',
  'abbr.who.nobody': 'Non assigné',
  'type.task': 'Tâche',
  'type.ticket': 'Ticket',
  'type.bug': 'Bug',
  'type.project': 'Projet',
  'type.triage': 'Triage',
  'type.milestone': 'Milestone',
  'type.feature': 'Feature',
  'type.release': 'Release',
  'type.release_step': 'Étape de release',
  'type.hint': "Si le statut actuel n'existe pas pour le nouveau type, la tâche reprend au premier statut.",
  'err.item_not_found': 'Élément introuvable.',
  'err.invalid_status': 'Le statut « {status} » n’existe pas pour ce type.',
  'err.invalid_value': 'Valeur invalide pour « {field} ».',
  'err.unknown_type': 'Type d’élément inconnu : {type}',
  'err.cycle': 'Refusé : cela créerait une boucle.',
  'err.journal': 'Erreur du stockage local ({detail})',
  'err.order': 'Erreur de tri ({detail})',
  'err.sync': 'Erreur de synchronisation ({detail})',
  'err.rate_limited': "Le nuage ralentit la synchronisation : elle reprendra d'elle-même.",
  'err.open_work': 'Refusé : il reste des cases ou des sous-tâches ouvertes.',
  'err.archive_not_loaded': 'Ce ticket archivé n’est pas encore chargé : réessayez après la synchro.',
  'err.code_child': 'Refusé : un ticket ou un bug ne va pas dans un autre ticket ou bug. Reliez-les plutôt par « Bloquée par » ; seules les tâches vont dedans.',
  'err.flag_not_removed': 'Pas encore : le flag « {flag} » de cette Feature est encore dans le code. Elle passe à Terminé quand son ticket de retrait du flag est livré.',
  'err.next_occurrence_touched': 'Impossible de défaire : l’occurrence suivante ({next}) a déjà été modifiée ou cochée. Défaites-la ou supprimez-la d’abord ; rien n’a changé.',
  'startup.error': 'Erreur au démarrage : {err}',
  'folder.otherTab': 'Ce dossier est ouvert dans un autre onglet',
  'folder.otherTabHint': 'Un seul onglet écrit un dossier. Fermez cet onglet, ou fermez l’autre puis rechargez celui-ci.',
  'storage.takeQueue': 'Faire tourner la file des agents sur cet appareil',
  'storage.lost': 'Le dossier choisi n’est plus accessible : le journal est gardé dans ce navigateur.',
  'storage.testFolder': 'dossier de test du navigateur',
  'storage.gate.stuck': 'L’ouverture du dossier est bloquée à l’étape « {step} » depuis {s} s.',
  'storage.step.handle': 'retrouver le dossier',
  'storage.step.permission': 'autorisation d’accès',
  'storage.step.lock': 'verrou de l’onglet',
  'storage.step.folder': 'ouverture du dossier',
  'storage.step.facts': 'lecture du journal',
  'me.ask.title': 'Qui êtes-vous ?',
  'me.ask.text': 'Votre nom signe ce que vous écrivez dans ce journal.',
  'me.name': 'Moi',
  'exec.localOnly': 'Les scripts ne tournent pas ici : ce journal reste local.',
  'sync.running': 'Synchronisation…',
  'gh.lost': 'La connexion à GitHub ne fonctionne plus : reconnectez-la dans les réglages.',
  'gh.expired': 'Le code a expiré : recommencez.',
  'gh.denied': 'La connexion à GitHub a été refusée.',
  'gh.failed': 'Connexion à GitHub impossible : {msg}',
  'mr.title': 'Sessions de l’agent',
  'settings.done': 'Terminé',
  'mr.none': 'Aucune session pour l’instant.',
  'mr.pick': 'Choisissez une session.',
  'mr.working': 'Au travail',
  'mr.idle': 'Inactive',
  'mr.waiting': 'Attend une réponse',
  'mr.permission': 'Demande une permission',
  'mr.ended': 'Terminée',
  'mr.listen': 'Répondre depuis l’app',
  'mr.listenHint': 'L’agent attend vos réponses à la fin de son tour.',
  'mr.asks': 'L’agent demande à utiliser {tool} :',
  'mr.deny': 'Refuser',
  'mr.allow': 'Autoriser',
  'mr.send': 'Envoyer',
  'mr.replyPh': 'Votre réponse…',
  'mr.replyLater': 'Vous pourrez répondre à la fin de son tour.',
  'mr.replyOff': 'Activez « Répondre depuis l’app » pour répondre.',
  'notify.now': '{id} · c’est l’heure',
  'notify.before': '{id} · dans {min} min',
  'sync.done': 'Synchronisé',
  'sync.paused': 'Accès à Google Drive à approuver de nouveau',
  'sync.busy': 'Une synchronisation est déjà en cours',
  'sync.off': 'Synchronisation désactivée',
  'sync.failed': 'Échec de la synchronisation : {msg}',
  'dropbox.returnExpired': 'La connexion à Dropbox a expiré : recommencez.',
  'dropbox.returnRefused': 'Dropbox a refusé : {msg}',
  'dropbox.failed': 'Connexion à Dropbox impossible : {msg}',
  'tray.open': 'Ouvrir Orvane',
  'tray.quit': 'Quitter',
  'autostart.title': 'Démarrage',
  'autostart.ask': 'Lancer Orvane à l’ouverture de la session ?',
  'autostart.yes': 'Oui',
  'autostart.no': 'Non',
  'hint.swipe': 'Balayez vers la gauche ou la droite pour changer de panneau',
};

const en: Dict = {
  'lang.auto': "The browser's",
  'lang.fr': 'Français',
  'lang.en': 'English',
  'day.today': 'Today',
  'day.tomorrow': 'Tomorrow',
  'day.yesterday': 'Yesterday',
  'ago.now': 'just now',
  'ago.min': '{n} min ago',
  'ago.h': '{n} h ago',
  'in.min': 'in {n} min',
  'in.h': 'in {n} h',
  'span.d': '{count} day|{count} days',
  'size.mb': '{n} MB',
  'size.kb': '{n} KB',
  'common.next': 'Next: {v}',
  'abbr.max': '≤ {n}',
  'abbr.due.overdue': 'Overdue',
  'abbr.due.today': 'Today',
  'abbr.due.next7': '7 d',
  'abbr.due.this_month': 'This mo.',
  'abbr.due.none': 'No date',
  'abbr.prio.urgent': 'Urgent',
  'abbr.prio.high': 'High',
  'abbr.prio.medium': 'Med',
  'abbr.prio.low': 'Low',
  'abbr.type.task': 'Task',
  'abbr.type.ticket': 'Ticket',
  'abbr.type.bug': 'Bug',
  'abbr.type.project': 'Proj.',
  'abbr.type.milestone': 'Mil.',
  'abbr.type.feature': 'Feat.',
  'abbr.type.release': 'Rel.',
  'abbr.type.release_step': 'Step',
  'abbr.who.me': 'Me',
  'abbr.who.agents': 'Agents',
  'abbr.who.nobody': 'Unassigned',
  'type.task': 'Task',
  'type.ticket': 'Ticket',
  'type.bug': 'Bug',
  'type.project': 'Project',
  'type.triage': 'Triage',
  'type.milestone': 'Milestone',
  'type.feature': 'Feature',
  'type.release': 'Release',
  'type.release_step': 'Release step',
  'type.hint': 'If the current status does not exist for the new type, the task goes back to the first status.',
  'err.item_not_found': 'Item not found.',
  'err.invalid_status': 'Status “{status}” does not exist for this type.',
  'err.invalid_value': 'Invalid value for “{field}”.',
  'err.unknown_type': 'Unknown item type: {type}',
  'err.cycle': 'Refused: this would create a loop.',
  'err.journal': 'Local storage error ({detail})',
  'err.order': 'Ordering error ({detail})',
  'err.sync': 'Sync error ({detail})',
  'err.rate_limited': 'The cloud is slowing the sync down: it will resume by itself.',
  'err.open_work': 'Refused: boxes or subtasks are still open.',
  'err.archive_not_loaded': 'This archived ticket is not loaded yet: try again after the sync.',
  'err.code_child': 'Refused: a ticket or a bug does not go inside another ticket or bug. Link them with « Blocked by » instead; only tasks go inside.',
  'err.flag_not_removed': 'Not yet: this Feature\'s flag « {flag} » is still in the code. It moves to Done once its flag-removal ticket is delivered.',
  'err.next_occurrence_touched': 'Can’t undo: the next occurrence ({next}) was already changed or checked. Undo or delete it first; nothing changed.',
  'startup.error': 'Startup error: {err}',
  'folder.otherTab': 'This folder is open in another tab',
  'folder.otherTabHint': 'Only one tab writes a folder. Close this tab, or close the other one and reload this one.',
  'storage.takeQueue': "Run the agents' queue on this device",
  'storage.lost': 'The chosen folder can no longer be reached: the log is kept in this browser.',
  'storage.testFolder': 'browser test folder',
  'storage.gate.stuck': 'Opening the folder is stuck at “{step}” for {s} s.',
  'storage.step.handle': 'finding the folder',
  'storage.step.permission': 'access permission',
  'storage.step.lock': "the tab's lock",
  'storage.step.folder': 'opening the folder',
  'storage.step.facts': 'reading the log',
  'me.ask.title': 'Who are you?',
  'me.ask.text': 'Your name signs what you write in this log.',
  'me.name': 'Me',
  'exec.localOnly': 'Scripts do not run here: this log stays local.',
  'sync.running': 'Syncing…',
  'gh.lost': 'The GitHub connection no longer works: reconnect it in the settings.',
  'gh.expired': 'The code expired: start again.',
  'gh.denied': 'The GitHub connection was refused.',
  'gh.failed': 'Could not connect GitHub: {msg}',
  'mr.title': 'Agent sessions',
  'settings.done': 'Done',
  'mr.none': 'No session yet.',
  'mr.pick': 'Pick a session.',
  'mr.working': 'Working',
  'mr.idle': 'Idle',
  'mr.waiting': 'Waiting for a reply',
  'mr.permission': 'Asking permission',
  'mr.ended': 'Ended',
  'mr.listen': 'Reply from the app',
  'mr.listenHint': 'The agent waits for your replies at the end of its turn.',
  'mr.asks': 'The agent asks to use {tool}:',
  'mr.deny': 'Deny',
  'mr.allow': 'Allow',
  'mr.send': 'Send',
  'mr.replyPh': 'Your reply…',
  'mr.replyLater': 'You can reply at the end of its turn.',
  'mr.replyOff': 'Turn on "Reply from the app" to reply.',
  'notify.now': "{id} · it's time",
  'notify.before': '{id} · in {min} min',
  'sync.done': 'Synced',
  'sync.paused': 'Google Drive access must be approved again',
  'sync.busy': 'A sync is already running',
  'sync.off': 'Sync off',
  'sync.failed': 'Sync failed: {msg}',
  'dropbox.returnExpired': 'The Dropbox connection expired: start again.',
  'dropbox.returnRefused': 'Dropbox refused: {msg}',
  'dropbox.failed': 'Could not connect Dropbox: {msg}',
  'tray.open': 'Open Orvane',
  'tray.quit': 'Quit',
  'autostart.title': 'Start-up',
  'autostart.ask': 'Start Orvane when you log in?',
  'autostart.yes': 'Yes',
  'autostart.no': 'No',
  'hint.swipe': 'Swipe left or right to switch panels',
  'dropboxCode.title': 'Connecting to Dropbox',
  'dropboxCode.hint': 'Copy this code into Orvane to finish connecting:',
  'dropboxCode.copy': 'Copy',
  'dropboxCode.copied': 'Copied',
  'dropboxCode.none': 'No code came from Dropbox.',
  'dropboxCode.refused': 'Dropbox refused: {why}',
};

// Screens bring their own texts, merged into the two dictionaries once.
export function addTexts(more: { fr: Dict; en: Dict }): void {
  Object.assign(fr, more.fr);
  Object.assign(en, more.en);
}
export const textKeys = (lang: 'fr' | 'en'): string[] => Object.keys(lang === 'fr' ? fr : en);

export type Lang = 'fr' | 'en';
export const LANG_STORAGE_KEY = 'orvane.lang';

// The language from the address's "lang", the stored choice, then the
// browser's languages; English when nothing matches.
export function chooseLanguage(read: { query?: () => string | null; stored?: () => string | null;
  languages?: () => readonly string[] }): Lang {
  const attempt = (f?: () => string | null) => {
    try {
      const v = f?.();
      return v === 'fr' || v === 'en' ? v : undefined;
    } catch {
      return undefined;
    }
  };
  const chosen = attempt(read.query) ?? attempt(read.stored);
  if (chosen) return chosen;
  let langs: readonly string[] = [];
  try {
    langs = read.languages?.() ?? [];
  } catch {
    langs = [];
  }
  for (const l of langs) {
    const x = l.trim().toLowerCase();
    if (x.startsWith('fr')) return 'fr';
    if (x.startsWith('en')) return 'en';
  }
  return 'en';
}

function browserLanguage(): Lang {
  const g = globalThis as { location?: Location; localStorage?: Storage; navigator?: Navigator };
  return chooseLanguage({
    query: () => (g.location ? new URLSearchParams(g.location.search).get('lang') : null),
    stored: () => g.localStorage?.getItem(LANG_STORAGE_KEY) ?? null,
    languages: () => {
      const n = g.navigator;
      if (!n) return [];
      return n.languages?.length ? n.languages : n.language ? [n.language] : [];
    },
  });
}

export let uiLanguage: Lang = browserLanguage();
export let formatLocale = uiLanguage === 'fr' ? 'fr-CA' : 'en';

// For tests: the page sets its language once, at load.
export function setLanguage(lang: Lang): void {
  uiLanguage = lang;
  formatLocale = lang === 'fr' ? 'fr-CA' : 'en';
  formatters.clear();
}

export type Params = Record<string, unknown>;

export function translate(key: string, params?: Params): string {
  let text = (uiLanguage === 'en' ? en[key] : undefined) ?? fr[key] ?? key;
  if (text.includes('|')) {
    const [one, other] = text.split('|');
    const count = params?.count;
    const singular = typeof count === 'number' && new Intl.PluralRules(formatLocale).select(count) === 'one';
    text = singular ? one : (other ?? one);
  }
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole);
}

const escapes: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => escapes[c]);
}

export function translateHtml(key: string, htmlParams: Params, textParams?: Params): string {
  return escapeHtml(translate(key, textParams)).replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(htmlParams, name) ? String(htmlParams[name]) : whole);
}

export function hasText(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(fr, key);
}

export function errorText(error: unknown): string {
  if (error && typeof error === 'object') {
    const e = error as { code?: unknown; params?: unknown; message?: unknown };
    if (typeof e.code === 'string' && hasText(`err.${e.code}`)) {
      return translate(`err.${e.code}`, (e.params && typeof e.params === 'object' ? e.params : {}) as Params);
    }
    if (typeof e.message === 'string') return e.message;
  }
  return String(error);
}

export function applyTexts(root: ParentNode = document): void {
  const attrs: [string, (el: Element, text: string) => void][] = [
    ['data-i18n', (el, t) => { el.textContent = t; }],
    ['data-i18n-aria', (el, t) => el.setAttribute('aria-label', t)],
    ['data-i18n-ph', (el, t) => el.setAttribute('placeholder', t)],
    ['data-i18n-title', (el, t) => el.setAttribute('title', t)],
  ];
  for (const [attr, put] of attrs) {
    for (const el of root.querySelectorAll(`[${attr}]`)) {
      const key = el.getAttribute(attr) ?? '';
      if (hasText(key)) put(el, translate(key));
    }
  }
}

const formatters = new Map<string, Intl.DateTimeFormat>();
export function formatDate(time: number | Date, options: Intl.DateTimeFormatOptions): string {
  const key = JSON.stringify(options);
  let f = formatters.get(key);
  if (!f) formatters.set(key, (f = new Intl.DateTimeFormat(formatLocale, options)));
  return f.format(time);
}

export function formatAgo(time: number, now: number = Date.now()): string {
  const rel = new Intl.RelativeTimeFormat(formatLocale, { numeric: 'auto' });
  const m = Math.max(0, Math.round((now - time) / 60000));
  if (m < 60) return rel.format(-m, 'minute');
  const h = Math.round(m / 60);
  if (h < 24) return rel.format(-h, 'hour');
  const d = Math.round(h / 24);
  if (d < 30) return rel.format(-d, 'day');
  return rel.format(-Math.round(d / 30), 'month');
}

// Day as a number and short month; the year only when the end is not in
// the current year.
export function formatRangeShort(start: number | Date, end: number | Date, now: number = Date.now()): string {
  const year = new Date(end).getFullYear() !== new Date(now).getFullYear();
  return rangeFormat(year).formatRange(start, end);
}

// The same with the year when the two years differ, and without the dot
// of an abbreviated month ("janv." reads "janv").
export function formatRangeBetween(start: number | Date, end: number | Date): string {
  const year = new Date(start).getFullYear() !== new Date(end).getFullYear();
  return rangeFormat(year).formatRange(start, end).replace(/(\p{L})\.(?=[\s,]|$)/gu, '$1');
}

const ranges = new Map<string, Intl.DateTimeFormat>();
function rangeFormat(year: boolean): Intl.DateTimeFormat {
  const key = `${formatLocale}|${year}`;
  let f = ranges.get(key);
  if (!f) {
    ranges.set(key, (f = new Intl.DateTimeFormat(formatLocale, { day: 'numeric', month: 'short',
      ...(year ? { year: 'numeric' } : {}) })));
  }
  return f;
}

export function formatTime(time: number | Date): string {
  return formatDate(time, { hour: 'numeric', minute: '2-digit' });
}

export function formatNumber(n: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(formatLocale, options).format(n);
}

export function formatPercent(fraction: number): string {
  return formatNumber(fraction, { style: 'percent', maximumFractionDigits: 0 });
}
