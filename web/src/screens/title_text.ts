// A line as typed (a title, a name): control characters and line breaks
// become blanks, the ends are trimmed. A title longer than the limit is
// refused whole, never cut.
import { translate } from '../texts';
import { showToast } from '../ui/toast';

export const TITLE_MAX = 500;

export const cleanLine = (text: string): string => text.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();

// Whether the title is too long; if so the person is told and nothing is
// stored.
export function refuseLongTitle(title: string): boolean {
  const n = [...title].length;
  if (n <= TITLE_MAX) return false;
  showToast(translate('title.tooLong', { max: TITLE_MAX, n }));
  return true;
}
