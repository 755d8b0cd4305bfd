// The session mirror: follow a coding agent's sessions that the runner's
// hook relays into the data folder, answer it at the end of its turn and
// its permission questions. Only through the desktop's mirror commands.
import { formatDate, translate } from '../texts';

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface MirrorSession {
  session_id: string;
  state: string;
  title: string | null;
  cwd: string;
  started_at: number;
  updated_at: number;
}
export interface MirrorEntry {
  session: MirrorSession;
  listening: boolean;
  ask: { id: string; tool_name: string; tool_input: Record<string, unknown> } | null;
}
export interface MirrorLine {
  role: string;
  text: string;
}

const STATES = ['working', 'idle', 'waiting', 'permission', 'ended'];
const ASK_FIELDS = ['command', 'file_path', 'path', 'url', 'pattern'];

export const stateLabel = (state: string) => translate(`mr.${STATES.includes(state) ? state : 'idle'}`);
export const lastPart = (folder: string) => folder.split(/[\\/]/).filter(Boolean).pop() ?? folder;

// What the person sees of the question before allowing it.
export function askSubject(input: Record<string, unknown>): string | undefined {
  for (const f of ASK_FIELDS) if (typeof input[f] === 'string') return input[f] as string;
  return undefined;
}

// The reply box: open only while the session listens and waits.
export function replyBox(entry: MirrorEntry): { enabled: boolean; placeholder: string } {
  if (!entry.listening) return { enabled: false, placeholder: 'mr.replyOff' };
  if (entry.session.state === 'waiting') return { enabled: true, placeholder: 'mr.replyPh' };
  return { enabled: false, placeholder: 'mr.replyLater' };
}

export class MirrorModel {
  sessions: MirrorEntry[] = [];
  chosen: string | undefined;
  private read = new Map<string, { lines: MirrorLine[]; offset: number }>();

  constructor(private readonly invoke: Invoke) {}

  lines(session = this.chosen): MirrorLine[] {
    return (session && this.read.get(session)?.lines) || [];
  }

  entry(): MirrorEntry | undefined {
    return this.sessions.find((e) => e.session.session_id === this.chosen);
  }

  async refresh(): Promise<void> {
    try {
      const listed = await this.invoke('mirror_sessions');
      this.sessions = Array.isArray(listed) ? (listed as MirrorEntry[]).filter((e) => e && e.session &&
        typeof e.session.session_id === 'string' && typeof e.session.cwd === 'string') : [];
    } catch {
      this.sessions = [];
    }
    this.chosen ??= this.sessions[0]?.session.session_id;
    if (!this.chosen) return;
    const kept = this.read.get(this.chosen) ?? { lines: [], offset: 0 };
    try {
      const got = (await this.invoke('mirror_read', { session: this.chosen, offset: kept.offset })) as
        { lines?: unknown; offset?: unknown } | null;
      // An answer of another shape is a failed read: nothing changes.
      if (!got || !Array.isArray(got.lines) || typeof got.offset !== 'number' || !Number.isFinite(got.offset)) return;
      const lines = got.lines.filter((l): l is MirrorLine => !!l && typeof (l as MirrorLine).text === 'string')
        .map((l) => ({ role: String(l.role), text: l.text }));
      this.read.set(this.chosen, { lines: [...kept.lines, ...lines], offset: got.offset });
    } catch {
      // a failed read changes nothing
    }
  }

  async choose(session: string): Promise<void> {
    this.chosen = session;
    await this.refresh();
  }

  async listen(on: boolean): Promise<void> {
    if (this.chosen) await this.invoke('mirror_listen', { session: this.chosen, on });
    await this.refresh();
  }

  async answer(allow: boolean): Promise<void> {
    const ask = this.entry()?.ask;
    if (this.chosen && ask) await this.invoke('mirror_answer', { session: this.chosen, id: ask.id, allow });
    await this.refresh();
  }

  // True when something was sent.
  async send(text: string): Promise<boolean> {
    const reply = text.trim();
    const entry = this.entry();
    if (!reply || !entry || !replyBox(entry).enabled) return false;
    await this.invoke('mirror_reply', { session: entry.session.session_id, text: reply });
    await this.refresh();
    return true;
  }
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, text?: string, cls?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}

let dialog: HTMLDialogElement | undefined;

// Opens the dialog, refreshed every second while open; `available` says
// whether the desktop window and the feature switch still allow it.
export function openMirrorDialog(invoke: Invoke, available: () => boolean): HTMLDialogElement {
  const model = new MirrorModel(invoke);
  dialog?.remove();
  const d = el('dialog', undefined, 'mirror');
  dialog = d;
  const box = el('textarea');
  let timer: ReturnType<typeof setInterval> | undefined;
  const close = () => d.close();
  // Only a click on the backdrop itself, outside the dialog's box.
  d.addEventListener('click', (e) => {
    if (e.target !== d) return;
    const r = d.getBoundingClientRect();
    if (e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom) close();
  });
  d.addEventListener('close', () => timer && clearInterval(timer));
  const draw = () => {
    const listEl = el('div', undefined, 'mirror-list');
    const linesEl = el('div', undefined, 'mirror-lines');
    const old = d.querySelector('.mirror-lines');
    const stuck = !old || old.scrollHeight - old.scrollTop - old.clientHeight <= 30;
    const head = el('header');
    const done = el('button', translate('settings.done'));
    done.addEventListener('click', close);
    head.append(el('h2', translate('mr.title')), done);
    if (!model.sessions.length) listEl.append(el('p', translate('mr.none')));
    for (const e of model.sessions) {
      const s = e.session;
      const b = el('button', `${s.title ?? lastPart(s.cwd)} · ${stateLabel(s.state)} · ${lastPart(s.cwd)}`);
      if (Number.isFinite(s.updated_at)) {
        b.append(' · ', el('time', formatDate(s.updated_at, { hour: '2-digit', minute: '2-digit' })));
        b.title = formatDate(s.updated_at, { dateStyle: 'medium', timeStyle: 'short' });
      }
      if (s.session_id === model.chosen) b.setAttribute('aria-current', 'true');
      b.addEventListener('click', () => { box.value = ''; void model.choose(s.session_id).then(draw); });
      listEl.append(b);
    }
    const body: Node[] = [head, listEl];
    const entry = model.entry();
    if (!entry) {
      if (model.sessions.length) body.push(el('p', translate('mr.pick')));
    } else {
      const s = entry.session;
      const sw = el('label', translate('mr.listen'));
      sw.title = translate('mr.listenHint');
      const check = el('input');
      check.type = 'checkbox';
      check.checked = entry.listening;
      check.addEventListener('change', () => void model.listen(check.checked).then(draw));
      sw.prepend(check);
      body.push(el('h3', `${s.title ?? lastPart(s.cwd)} — ${s.cwd}`), el('p', stateLabel(s.state)), sw);
      for (const line of model.lines()) {
        if (line.role === 'user' || line.role === 'assistant') linesEl.append(el('p', line.text, line.role));
        else if (line.role === 'tool') linesEl.append(el('p', `⚙ ${line.text}`, 'tool'));
        else {
          const fold = el('details');
          fold.append(el('summary', line.text.split('\n')[0].slice(0, 160)), el('pre', line.text));
          linesEl.append(fold);
        }
      }
      body.push(linesEl);
      if (entry.listening && entry.ask) {
        const ask = el('div', undefined, 'mirror-ask');
        ask.append(el('p', translate('mr.asks', { tool: entry.ask.tool_name })));
        // The whole input is shown before Allow.
        const subject = askSubject(entry.ask.tool_input);
        if (subject !== undefined) ask.append(el('code', subject));
        ask.append(el('pre', JSON.stringify(entry.ask.tool_input, null, 2)));
        const deny = el('button', translate('mr.deny'));
        const allow = el('button', translate('mr.allow'));
        deny.addEventListener('click', () => void model.answer(false).then(draw));
        allow.addEventListener('click', () => void model.answer(true).then(draw));
        ask.append(deny, allow);
        body.push(ask);
      }
      const state = replyBox(entry);
      const focused = document.activeElement === box;
      box.disabled = !state.enabled;
      box.placeholder = translate(state.placeholder);
      const send = el('button', translate('mr.send'));
      send.disabled = !state.enabled;
      const submit = () => void model.send(box.value).then((sent) => { if (sent) box.value = ''; draw(); });
      send.onclick = submit;
      box.onkeydown = (ev) => {
        if (ev.key === 'Enter' && !ev.shiftKey) {
          ev.preventDefault();
          submit();
        }
      };
      body.push(box, send);
      if (focused) queueMicrotask(() => { box.focus(); box.setSelectionRange(box.value.length, box.value.length); });
    }
    d.replaceChildren(...body);
    if (stuck) linesEl.scrollTop = linesEl.scrollHeight;
  };
  const tick = () => {
    if (!available()) {
      close();
      return;
    }
    void model.refresh().then(draw);
  };
  document.body.append(d);
  d.showModal();
  tick();
  timer = setInterval(tick, 1000);
  return d;
}
