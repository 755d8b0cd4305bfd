// The texts of the window's caption buttons.
import { addTexts } from '../texts';

const fr = {
  'win.minimize': 'Réduire',
  'win.maximize': 'Agrandir',
  'win.close': 'Fermer',
};

const en: typeof fr = {
  'win.minimize': 'Minimize',
  'win.maximize': 'Maximize',
  'win.close': 'Close',
};

addTexts({ fr, en });
