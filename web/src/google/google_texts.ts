// The texts of Google's sign-in and Drive approval.
import { addTexts } from '../texts';

const fr = {
  'cloud.connectGoogle': 'Connecter Google Drive',
  'cloud.paused': 'L’accès à Google Drive a expiré : cliquez ou tapez une touche pour l’approuver de nouveau.',
  'cloud.approveNeeded': 'Google Drive attend votre accord : utilisez « Approuver de nouveau ».',
  'google.approve': 'Approuver de nouveau',
  'google.cancelWait': 'Annuler la connexion',
  'desktop.googleBrowser': 'Terminez la connexion à Google dans votre navigateur…',
  'desktop.googleTimeout': 'La connexion à Google a pris trop de temps : recommencez.',
  'desktop.googleRefused': 'Google a refusé la connexion : {msg}',
  'gcal.title': 'Agendas Google',
  'gcal.none': 'Aucun agenda Google connecté.',
  'gcal.connect': 'Connecter un agenda Google',
  'gcal.forget': 'Oublier ce compte',
  'gcal.failed': 'Lecture des agendas Google impossible : {msg}',
  'desktop.googleNoRefresh': 'Google n’a pas donné d’accès durable : retirez Orvane des autorisations de votre compte Google (https://myaccount.google.com/permissions), puis connectez-vous de nouveau.',
};

const en: typeof fr = {
  'cloud.connectGoogle': 'Connect Google Drive',
  'cloud.paused': 'Google Drive access ran out: click or press a key to approve it again.',
  'cloud.approveNeeded': 'Google Drive needs your approval again: use “Approve again”.',
  'google.approve': 'Approve again',
  'google.cancelWait': 'Cancel the sign-in',
  'desktop.googleBrowser': 'Finish signing in to Google in your browser…',
  'desktop.googleTimeout': 'The Google sign-in took too long: start again.',
  'desktop.googleRefused': 'Google refused the sign-in: {msg}',
  'gcal.title': 'Google calendars',
  'gcal.none': 'No Google calendar connected.',
  'gcal.connect': 'Connect a Google calendar',
  'gcal.forget': 'Forget this account',
  'gcal.failed': 'Could not read the Google calendars: {msg}',
  'desktop.googleNoRefresh': 'Google gave no lasting access: remove Orvane from your Google account’s permissions (https://myaccount.google.com/permissions), then connect again.',
};

addTexts({ fr, en });
