// The required-update gate as the page runs it: the blocking dialog shown
// before the check when the block is remembered, closed once a check
// permits syncing, and the watcher that runs it every four hours.
import type { CoreModule } from '../core';
import type { RequiredDialog } from '../ui/required_dialog';
import { RequiredUpdateGate, VERSION, type UpdateState } from './required_update';

export const WATCH_MS = 14_400_000;

// The shells document's address and the core's reading of it. Both are
// the core's; a module without them makes no request, so only a remembered
// block holds.
export function shellsUrl(core: CoreModule): string {
  try {
    return typeof core.changelog_shells_url === 'function' ? String(core.changelog_shells_url()) : '';
  } catch {
    return '';
  }
}
export function updateStateOf(core: CoreModule, shell: 'web' | 'windows'): (document: string) => string {
  return (document) => typeof core.changelog_update_state === 'function'
    ? String(core.changelog_update_state(VERSION, document, shell)) : 'unknown';
}

export class PageGate {
  // The desktop's downloaded update, as `update_check` last answered.
  downloaded: string | null = null;

  constructor(readonly gate: RequiredUpdateGate, private readonly dialog: RequiredDialog,
              private readonly redraw: () => void = () => undefined,
              private readonly checkDownload?: () => Promise<string | null>) {}

  // Whether a sync may run now; the dialog follows the answer.
  async permits(): Promise<boolean> {
    const before: UpdateState = this.gate.state;
    if (before === 'required') this.dialog.show();
    const ok = await this.gate.permitsSync();
    if (ok) this.dialog.close();
    else this.dialog.show();
    if (this.gate.state !== before) this.redraw();
    return ok;
  }

  // A cycle at once and then every four hours.
  watch(): () => void {
    this.redraw();
    void this.cycle();
    const timer = setInterval(() => void this.cycle(), WATCH_MS);
    return () => clearInterval(timer);
  }

  // The gate, then (desktop) the downloaded update; a failed check counts
  // as none.
  async cycle(): Promise<void> {
    if (!(await this.permits()) || !this.checkDownload) return;
    const found = await this.checkDownload().catch(() => null);
    if (found !== this.downloaded) {
      this.downloaded = found;
      this.redraw();
    }
  }
}
