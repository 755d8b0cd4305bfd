// The texts of the GitHub cards of an item's links and of their states.
// French is the reference, as in the foundation's texts.
import { addTexts } from '../texts';

const fr = {
  'gh.cards': 'GitHub',
  'gh.merge': 'Fusionner',
  'gh.mergeConfirm': 'Fusionner {pr} ?',
  'gh.mergeConfirmMsg': 'La pull request est fusionnée sur GitHub avec la méthode par défaut du dépôt.',
  'gh.merged': '{pr} fusionnée.',
  'gh.mergeFailed': 'Fusion impossible : {msg}',
  'gh.branch': 'Branche',
  'gh.by': 'par {login}',
  'prst.open': 'Ouverte',
  'prst.draft': 'Brouillon',
  'prst.merged': 'Fusionnée',
  'prst.closed': 'Fermée',
  'prst.issueOpen': 'Ouvert',
  'prst.issueClosed': 'Fermé',
  'prst.reading': 'Lecture sur GitHub…',
  'prst.unread': 'Connectez GitHub dans les réglages pour voir son état.',
  'prst.failed': 'Lecture impossible : {msg}',
};

const en: Record<keyof typeof fr, string> = {
  'gh.cards': 'GitHub',
  'gh.merge': 'Merge',
  'gh.mergeConfirm': 'Merge {pr}?',
  'gh.mergeConfirmMsg': 'The pull request is merged on GitHub with the repository\'s default method.',
  'gh.merged': '{pr} merged.',
  'gh.mergeFailed': 'Could not merge: {msg}',
  'gh.branch': 'Branch',
  'gh.by': 'by {login}',
  'prst.open': 'Open',
  'prst.draft': 'Draft',
  'prst.merged': 'Merged',
  'prst.closed': 'Closed',
  'prst.issueOpen': 'Open',
  'prst.issueClosed': 'Closed',
  'prst.reading': 'Reading on GitHub…',
  'prst.unread': 'Connect GitHub in the settings to see its state.',
  'prst.failed': 'Could not read it: {msg}',
};

addTexts({ fr, en });
