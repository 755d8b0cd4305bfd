// Whether this version may still sync: the published shells document says
// "required" once a version must be updated first. A required update is
// remembered in local storage, and a failed check never lifts it.
import { networkAllowed, requireNetwork } from '../http';

export const VERSION = '0.37.0';
export const FLAG_KEY = `required-update:${VERSION}`;
const FRESH_MS = 30_000;
const FETCH_TIMEOUT_MS = 10_000;

export type UpdateState = 'unknown' | 'current' | 'update' | 'required';

export interface GateOptions {
  // The shells document's address.
  url: string;
  // The core's reading of the document for this version and shell.
  stateOf: (document: string) => string;
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  fetcher?: typeof fetch;
  now?: () => number;
  onChange?: (state: UpdateState) => void;
}

function flag(storage: GateOptions['storage']): { get(): boolean; set(on: boolean): void } {
  return {
    get() {
      try {
        return storage?.getItem(FLAG_KEY) === 'yes';
      } catch {
        return false;
      }
    },
    set(on) {
      try {
        if (on) storage?.setItem(FLAG_KEY, 'yes');
        else storage?.removeItem(FLAG_KEY);
      } catch {
        // without local storage the block lasts for this page only
      }
    },
  };
}

export class RequiredUpdateGate {
  state: UpdateState;
  private inFlight: Promise<boolean> | undefined;
  private lastCheck: number | undefined;
  private readonly remembered;

  constructor(private readonly options: GateOptions) {
    this.remembered = flag(options.storage);
    this.state = this.remembered.get() ? 'required' : 'unknown';
  }

  async fetchState(): Promise<string> {
    if (!networkAllowed() || !this.options.url) return 'unknown';
    try {
      requireNetwork('GET shells.json');
      const answer = await (this.options.fetcher ?? fetch)(this.options.url,
        { cache: 'no-store', signal: AbortSignal.timeout(FETCH_TIMEOUT_MS) });
      if (!answer.ok) return 'unknown';
      return this.options.stateOf(await answer.text());
    } catch {
      return 'unknown';
    }
  }

  permitsSync(): Promise<boolean> {
    if (this.inFlight) return this.inFlight;
    const now = (this.options.now ?? Date.now)();
    if (this.lastCheck !== undefined && now - this.lastCheck < FRESH_MS) return Promise.resolve(this.state !== 'required');
    this.inFlight = this.check().finally(() => (this.inFlight = undefined));
    return this.inFlight;
  }

  private async check(): Promise<boolean> {
    const word = await this.fetchState();
    this.lastCheck = (this.options.now ?? Date.now)();
    const before = this.state;
    let permitted = true;
    if (word === 'required') {
      this.remembered.set(true);
      this.state = 'required';
      permitted = false;
    } else if (word === 'unknown' || !['current', 'update', 'ok'].includes(word)) {
      if (this.state === 'required') permitted = false;
      else this.state = 'unknown';
    } else {
      this.remembered.set(false);
      this.state = word === 'ok' ? 'current' : (word as UpdateState);
    }
    if (this.state !== before) this.options.onChange?.(this.state);
    return permitted;
  }
}
