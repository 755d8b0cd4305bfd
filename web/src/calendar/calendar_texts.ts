// The texts of the calendar pane and of rows dated by a drop.
import { addTexts } from '../texts';

const fr = {
  'cal.prev': 'Mois précédent',
  'cal.next': 'Mois suivant',
  'cal.today': 'Aujourd’hui',
  'cal.count': '{count} élément ce jour|{count} éléments ce jour',
  'cal.allDay': 'Toute la journée',
  'cal.untitled': '(sans titre)',
  'cal.nothing': 'Rien ce jour-là.',
  'drag.dated': 'Échéance : {day}',
  'drag.availableFrom': 'Disponible à partir du {day}',
  'goal.planned': 'Prévu le {day}',
};

const en = {
  'cal.prev': 'Previous month',
  'cal.next': 'Next month',
  'cal.today': 'Today',
  'cal.count': '{count} thing that day|{count} things that day',
  'cal.allDay': 'All day',
  'cal.untitled': '(untitled)',
  'cal.nothing': 'Nothing that day.',
  'drag.dated': 'Due: {day}',
  'drag.availableFrom': 'Available from {day}',
  'goal.planned': 'Planned for {day}',
};

addTexts({ fr, en });
