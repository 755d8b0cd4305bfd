// The texts of the settings' devices and node health.
import { addTexts } from '../texts';

const fr = {
  'devices.title': 'Appareils',
  'devices.none': 'Aucun appareil n’a encore écrit dans ce journal.',
  'devices.nameAria': 'Nom de l’appareil {label}',
  'devices.nameTooLong': 'Un nom tient en {max} caractères au plus.',
  'devices.renamed': 'Appareil renommé « {name} »',
  'devices.thisOne': 'Cet appareil',
  'devices.main': 'Appareil principal',
  'devices.makeMain': 'En faire l’appareil principal',
  'devices.mainSet': '« {name} » est l’appareil principal',
  'devices.seen': 'vu {ago}',
  'devices.neverSeen': 'jamais vu',
  'devices.archive': 'Archiver',
  'devices.archiveTitle': 'Archiver l’appareil « {name} » ?',
  'devices.archiveMsg': 'Ses faits restent dans le journal ; il n’est plus listé.',
  'devices.archived': 'Appareil « {name} » archivé',
  'nodes.title': 'Santé des nœuds',
  'nodes.none': 'Aucun autre nœud n’a donné de nouvelles.',
  'nodes.ok': 'En ordre',
  'nodes.stale': 'Sans nouvelles',
  'nodes.failing': 'En échec',
  'nodes.since': 'depuis {ago}',
  'nodes.news': 'dernières nouvelles {ago}',
};

const en = {
  'devices.title': 'Devices',
  'devices.none': 'No device has written to this log yet.',
  'devices.nameAria': 'Name of the device {label}',
  'devices.nameTooLong': 'A name holds at most {max} characters.',
  'devices.renamed': 'Device renamed “{name}”',
  'devices.thisOne': 'This device',
  'devices.main': 'Main device',
  'devices.makeMain': 'Make it the main device',
  'devices.mainSet': '“{name}” is the main device',
  'devices.seen': 'seen {ago}',
  'devices.neverSeen': 'never seen',
  'devices.archive': 'Archive',
  'devices.archiveTitle': 'Archive the device “{name}”?',
  'devices.archiveMsg': 'Its facts stay in the log; it is no longer listed.',
  'devices.archived': 'Device “{name}” archived',
  'nodes.title': 'Node health',
  'nodes.none': 'No other node has sent news.',
  'nodes.ok': 'Fine',
  'nodes.stale': 'No news',
  'nodes.failing': 'Failing',
  'nodes.since': 'since {ago}',
  'nodes.news': 'last news {ago}',
};

addTexts({ fr, en });
