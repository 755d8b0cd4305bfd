// A line as typed (a title, a name): control characters and line breaks
// become blanks, the ends are trimmed. A title or a name longer than its
// limit is refused whole, never cut.
import { translate } from '../texts';
import { showToast } from '../ui/toast';

export const TITLE_MAX = 500;
// Names of lists and contexts.
export const NAME_MAX = 200;

export const cleanLine = (text: string): string => text.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();

function refuseLong(text: string, max: number, say: (p: { max: number; n: number }) => string): boolean {
  const n = [...text].length;
  if (n <= max) return false;
  showToast(say({ max, n }));
  return true;
}

// Whether the title is too long; if so the person is told and nothing is
// stored.
export const refuseLongTitle = (title: string) => refuseLong(title, TITLE_MAX, (p) => translate('title.tooLong', p));
export const refuseLongName = (name: string) => refuseLong(name, NAME_MAX, (p) => translate('name.tooLong', p));
