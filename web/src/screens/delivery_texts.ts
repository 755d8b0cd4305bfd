// The texts of the delivery-settings form's further keys and of the
// set-up check's answer. French is the reference, as in the other dictionaries.
import { addTexts } from '../texts';

const fr = {
  'stavel.co_owners': 'Co-responsables',
  'stavel.owner_github': 'Compte GitHub du responsable',
  'stavel.coordinators_github': 'Comptes GitHub des coordinateurs (séparés par des virgules)',
  'stavel.coordinator_assignees': 'Consolidation des PR approuvées par {login} confiée à',
  'stavel.automation_assignee': 'Automatisation confiée à',
  'stavel.automation_workflow_assignee': 'Flux d’automatisation confiés à',
  'stavel.escalation_assignee': 'Escalades confiées à',
  'stavel.release_note_writer': 'Rédaction des notes de release',
  'stavel.release_note_reviewer': 'Relecture des notes de release',
  'stavel.release_angle_reviewers': 'Relecture de l’angle {angle}',
  'stavel.coordinatorDefault': 'Le coordinateur',
  'stavel.doctorAt': 'Vérifiée le {time} · processus {version}',
  'stavel.check.ok': 'bon',
  'stavel.check.missing': 'manquant',
  'stavel.check.invalid': 'invalide',
};

const en: typeof fr = {
  'stavel.co_owners': 'Co-owners',
  'stavel.owner_github': 'Owner’s GitHub login',
  'stavel.coordinators_github': 'Coordinators’ GitHub logins (comma-separated)',
  'stavel.coordinator_assignees': 'Consolidation of the PRs {login} approves goes to',
  'stavel.automation_assignee': 'Automation goes to',
  'stavel.automation_workflow_assignee': 'Automation workflows go to',
  'stavel.escalation_assignee': 'Escalations go to',
  'stavel.release_note_writer': 'Release notes written by',
  'stavel.release_note_reviewer': 'Release notes reviewed by',
  'stavel.release_angle_reviewers': 'Angle {angle} reviewed by',
  'stavel.coordinatorDefault': 'The coordinator',
  'stavel.doctorAt': 'Checked on {time} · process {version}',
  'stavel.check.ok': 'ok',
  'stavel.check.missing': 'missing',
  'stavel.check.invalid': 'invalid',
};

addTexts({ fr, en });
