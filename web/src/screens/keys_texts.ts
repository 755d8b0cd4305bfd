// The texts of the further key actions: tokens, renaming, tools, enrollment.
import { addTexts } from '../texts';

const fr = {
  'keys.tokenName': 'Nom du jeton',
  'keys.tokenNew': 'Nouveau jeton d’accès',
  'keys.tokenTitle': 'Nouveau jeton d’accès',
  'keys.tokenOnce': 'Copiez-le maintenant : il ne sera plus jamais affiché.',
  'keys.tokenSecret': 'Le jeton',
  'keys.tokenCopy': 'Copier',
  'keys.tokenCopied': 'Copié',
  'keys.tokenDone': 'Terminé',
  'keys.rename': 'Renommer',
  'keys.renameAria': 'Nouveau nom de la clé {name}',
  'keys.toolCount': 'Outils : {count} sur {total}',
  'keys.toolsLegend': 'Les outils que la clé {name} peut utiliser',
  'keys.toolsSave': 'Enregistrer les outils',
  'keys.enrollMinutes': 'Minutes d’inscription',
  'keys.enrollOpenBtn': 'Ouvrir l’inscription',
  'keys.enrollOpen': 'Inscription ouverte jusqu’à {time}',
  'keys.enrollClose': 'Fermer l’inscription',
  'keys.enrolledFor': 'inscription ouverte jusqu’à {time}, pour {duration}',
  'keys.enrolledUntil': 'inscription ouverte jusqu’à {time}',
  'keys.enrollClosed': 'inscription fermée',
};

const en: typeof fr = {
  'keys.tokenName': 'Token name',
  'keys.tokenNew': 'New access token',
  'keys.tokenTitle': 'New access token',
  'keys.tokenOnce': 'Copy it now: it will not be shown again.',
  'keys.tokenSecret': 'The token',
  'keys.tokenCopy': 'Copy',
  'keys.tokenCopied': 'Copied',
  'keys.tokenDone': 'Done',
  'keys.rename': 'Rename',
  'keys.renameAria': 'New name of the key {name}',
  'keys.toolCount': 'Tools: {count} of {total}',
  'keys.toolsLegend': 'The tools the key {name} may use',
  'keys.toolsSave': 'Save the tools',
  'keys.enrollMinutes': 'Enrollment minutes',
  'keys.enrollOpenBtn': 'Open enrollment',
  'keys.enrollOpen': 'Enrollment open until {time}',
  'keys.enrollClose': 'Close enrollment',
  'keys.enrolledFor': 'enrollment window open until {time}, for {duration}',
  'keys.enrolledUntil': 'enrollment window open until {time}',
  'keys.enrollClosed': 'enrollment window closed',
};

addTexts({ fr, en });
