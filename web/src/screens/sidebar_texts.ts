// The texts of the sidebar's agent entries and of the release screen's
// scope. French is the reference, as in the other dictionaries.
import { addTexts } from '../texts';

const fr = {
  'drag.assigned': 'Confié à {who}',
  'rl.scope': 'Projet',
  'rl.scopeAll': 'Tous les projets',
  'rl.noProjects': 'Aucun projet n’est relié à un dépôt GitHub : reliez-en un depuis la page du projet.',
};

const en: typeof fr = {
  'drag.assigned': 'Assigned to {who}',
  'rl.scope': 'Project',
  'rl.scopeAll': 'All projects',
  'rl.noProjects': 'No project is linked to a GitHub repository: link one from the project’s page.',
};

addTexts({ fr, en });
