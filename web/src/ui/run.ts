// Every write made from the screens goes through here: a failure shows the
// toast in the error's words; either way the screens read the store again.
import { errorText, translate } from '../texts';
import { showToast } from './toast';

// Run after every write as well, such as the sync that follows writes.
export const afterWrites: (() => void)[] = [];

export function writeRunner(afterWrite: () => void) {
  return async function run<T>(op: () => Promise<T> | T): Promise<{ ok: boolean; value?: T }> {
    try {
      const value = await op();
      return { ok: true, value };
    } catch (e) {
      showToast(translate('toast.error', { msg: errorText(e) }));
      return { ok: false };
    } finally {
      afterWrite();
      for (const hook of afterWrites) hook();
    }
  };
}
