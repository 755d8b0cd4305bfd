// The item page's texts for its header, notes, description and prompt, and
// the Markdown copy's script line.
import { addTexts } from '../texts';

const fr: Record<string, string> = {
  'detail.fullScreen': 'Plein écran',
  'detail.exitFullScreen': 'Quitter le plein écran',
  'detail.devOff': 'Le développement logiciel est désactivé : cet élément n’apparaît plus dans les listes.',
  'detail.archiveLoading': 'Chargement de l’historique archivé…',
  'desc.edit': 'Modifier la description',
  'desc.hint': 'Markdown : **gras**, *italique*, listes, [liens](https://…). Enregistré en quittant le champ.',
  'rw.copyDesc': 'Copier la description',
  'rw.copiedDesc': 'Description copiée',
  'rw.copyPrompt': 'Copier la consigne',
  'rw.copiedPrompt': 'Consigne copiée',
  'prompt.add': 'Ajouter une consigne',
  'prompt.edit': 'Modifier la consigne',
  'prompt.remove': 'Retirer la consigne',
  'prompt.placeholder': 'Ce qu’un agent doit faire…',
  'script.title': 'Script',
  'row.dueUnknown': 'Échéance inconnue',
  'toast.seriesDone': 'Série terminée',
  'rel.add.merge_into': 'Fusionner dans…',
  'rel.add.merge_from': 'Fusionner ici…',
  'rel.phrase.merge_into': 'sera fusionné dans…',
  'rel.phrase.merge_from': 'reprendra le contenu de…',
  'pk.merged': '{from} fusionné dans {into}',
};

const en: Record<string, string> = {
  'detail.fullScreen': 'Full screen',
  'detail.exitFullScreen': 'Leave full screen',
  'detail.devOff': 'Software development is turned off: this item no longer shows in the lists.',
  'detail.archiveLoading': 'Loading the archived history…',
  'desc.edit': 'Edit the description',
  'desc.hint': 'Markdown: **bold**, *italic*, lists, [links](https://…). Saved when you leave the field.',
  'rw.copyDesc': 'Copy the description',
  'rw.copiedDesc': 'Description copied',
  'rw.copyPrompt': 'Copy the prompt',
  'rw.copiedPrompt': 'Prompt copied',
  'prompt.add': 'Add a prompt',
  'prompt.edit': 'Edit the prompt',
  'prompt.remove': 'Remove the prompt',
  'prompt.placeholder': 'What an agent should do…',
  'script.title': 'Script',
  'row.dueUnknown': 'Due unknown',
  'toast.seriesDone': 'Series ended',
  'rel.add.merge_into': 'Merge into…',
  'rel.add.merge_from': 'Merge here…',
  'rel.phrase.merge_into': 'is merged into…',
  'rel.phrase.merge_from': 'takes in…',
  'pk.merged': '{from} merged into {into}',
};

addTexts({ fr, en });
