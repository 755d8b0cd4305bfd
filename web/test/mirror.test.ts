// The session mirror's model over the desktop's real mirror commands
// (orvane-desktop-commands on a data folder with fixture sessions).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { askSubject, type Invoke, MirrorModel, replyBox, stateLabel } from '../src/screens/mirror_dialog';
import { translate } from '../src/texts';
import { startDesktopCommands } from './desktop_commands';

let work: string;
let invoke: Invoke;
let stop: () => void;
beforeEach(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-mirror-'));
  fs.mkdirSync(path.join(work, 'D'));
  ({ invoke, stop } = startDesktopCommands(path.join(work, 'D'), { HOME: work, CLAUDE_CONFIG_DIR: '' }));
});
afterEach(() => {
  stop?.();
  fs.rmSync(work, { recursive: true, force: true });
});

const line = (role: string, text: string) => `${JSON.stringify({ type: role, uuid: `${role}-${text}`,
  message: { role, content: role === 'user' ? text : [{ type: 'text', text }] } })}\n`;

function session(id: string, state: string, updated: number, listening: boolean) {
  const projects = path.join(work, '.claude', 'projects', 'p');
  fs.mkdirSync(projects, { recursive: true });
  const transcript = path.join(projects, `${id}.jsonl`);
  fs.writeFileSync(transcript, line('user', 'fix the build'));
  const dir = path.join(work, 'D', 'mirror', id);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'session.json'), JSON.stringify({ session_id: id, cwd: '/w/orvane',
    transcript_path: transcript, title: null, state, started_at: 1, updated_at: updated }));
  if (listening) fs.writeFileSync(path.join(dir, 'listen'), '');
  return { transcript, dir };
}

describe('the session mirror', () => {
  it('shows "mr.none" without sessions', async () => {
    const model = new MirrorModel(invoke);
    await model.refresh();
    expect([model.sessions, model.entry()]).toEqual([[], undefined]);
  });

  it('reads each line once, keeps the box shut while the agent works, and writes a reply once it waits', async () => {
    const { transcript, dir } = session('s1', 'working', 5, true);
    const model = new MirrorModel(invoke);
    await model.refresh();
    expect(model.chosen).toBe('s1');
    expect(replyBox(model.entry()!)).toEqual({ enabled: false, placeholder: 'mr.replyLater' });
    expect(await model.send('too early')).toBe(false);
    fs.appendFileSync(transcript, line('assistant', 'done, anything else?'));
    await model.refresh();
    await model.refresh();
    expect(model.lines().map((l) => l.text)).toEqual(['fix the build', 'done, anything else?']);

    const file = path.join(dir, 'session.json');
    fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace('"working"', '"waiting"'));
    await model.refresh();
    expect(replyBox(model.entry()!)).toEqual({ enabled: true, placeholder: 'mr.replyPh' });
    expect(await model.send('   ')).toBe(false);
    expect(fs.existsSync(path.join(dir, 'reply.json'))).toBe(false);
    expect(await model.send('  run the tests too \n')).toBe(true);
    expect(JSON.parse(fs.readFileSync(path.join(dir, 'reply.json'), 'utf8')).text).toBe('run the tests too');

    await model.listen(false);
    expect(replyBox(model.entry()!)).toEqual({ enabled: false, placeholder: 'mr.replyOff' });
  });

  it('answers a permission question, and reads an unknown state as idle', async () => {
    const { dir } = session('s2', 'permission', 3, true);
    fs.writeFileSync(path.join(dir, 'permission.json'),
      JSON.stringify({ id: 'p1', tool_name: 'Bash', tool_input: { description: 'x', command: 'rm -rf build' }, at: 1 }));
    const model = new MirrorModel(invoke);
    await model.refresh();
    expect(stateLabel(model.entry()!.session.state)).toBe(translate('mr.permission'));
    expect(stateLabel('thinking')).toBe(translate('mr.idle'));
    expect(askSubject(model.entry()!.ask!.tool_input)).toBe('rm -rf build');
    await model.answer(false);
    expect(JSON.parse(fs.readFileSync(path.join(dir, 'permission-answer.json'), 'utf8'))).toEqual({ allow: false, id: 'p1' });
  });

  it('passes over what is not JSON: a broken session file, a broken transcript line, a reply of another shape', async () => {
    const { transcript } = session('s2', 'idle', 7, false);
    fs.mkdirSync(path.join(work, 'D', 'mirror', 'broken'), { recursive: true });
    fs.writeFileSync(path.join(work, 'D', 'mirror', 'broken', 'session.json'), '{"session_id": "broken", <b>');
    fs.appendFileSync(transcript, 'not json at all {\n');
    fs.appendFileSync(transcript, line('assistant', 'still here'));
    const model = new MirrorModel(invoke);
    await model.refresh();
    expect(model.sessions.map((e) => e.session.session_id)).toEqual(['s2']);
    await model.refresh();
    expect(model.lines().map((l) => l.text)).toEqual(['fix the build', 'still here']);

    // A reader answering in another shape changes nothing kept.
    const odd = new MirrorModel(async (command) => command === 'mirror_sessions'
      ? [{ session: { session_id: 's3', state: 'idle', title: null, cwd: '/w', started_at: 1, updated_at: 2 },
        listening: false, ask: null }, { nope: true }, null]
      : { lines: 'abc', offset: 'far' });
    await odd.refresh();
    expect(odd.sessions.map((e) => e.session.session_id)).toEqual(['s3']);
    expect(odd.lines()).toEqual([]);
  });
});
