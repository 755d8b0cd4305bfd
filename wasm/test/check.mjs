// Loads the core built for the web view, checks its binding (the fact
// helpers, WasmStore's storage side, errors, agent verbs and store methods,
// the free functions, a Dropbox pass against orvane-fake-cloud, interop with
// orvane-runner) and prints the memory a folder of 10,000 tasks takes in it.
//   node wasm/test/check.mjs [folder holding orvane_wasm.js]  (default build/wasm)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { taskLines } from './task_lines.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const dir = path.resolve(process.argv[2] ?? path.join(root, 'build', 'wasm'));

const require = createRequire(import.meta.url);
const createOrvane = require(path.join(dir, 'orvane_wasm.js'));
// The module's own fetch of a file path fails on Node 20: hand it the bytes.
const wasmBinary = readFileSync(path.join(dir, 'orvane_wasm.wasm'));
const core = await createOrvane({ wasmBinary });

let passed = 0;
let failed = 0;
function check(name, ok, detail) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL ${name}: ${detail}`);
  }
}

{
  const line = '{"seq":1,"dev":"d","ts":-1,"e":"x","a":"tag/a","v":{"b":1,"a":1.0},"by":""}';
  const want = '{"seq":1,"dev":"d","ts":-1,"e":"x","a":"tag/a","v":{"a":1.0,"b":1},"by":""}';
  const got = core.fact_roundtrip(line);
  check('fact round trip', got === want, `got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}

{
  // Document bodies: the web view merges a session of three writers to the
  // text the native build merges, and the native build takes the web view's
  // edits alike. ORVANE_PROBE names the native probe (default build/bin).
  const probe = process.env.ORVANE_PROBE ?? path.join(root, 'build', 'bin', 'orvane-probe');
  const run = (args, input) => execFileSync(probe, args, { input, encoding: 'utf8' });
  try {
    const changes = JSON.parse(run(['doc-text', 'session', '11']));
    const native = JSON.parse(run(['doc-text', 'merge'], JSON.stringify(changes)));
    const web = core.doc_text_merge(JSON.stringify(changes));
    check('document body merge', changes.length > 100 && web === native.text && native.skipped === 0,
      `web ${JSON.stringify(web.slice(0, 40))}…, native ${JSON.stringify(native.text.slice(0, 40))}…`);
    const more = [...changes];
    for (const [start, count, text, actor] of [[0, 0, 'Début ', 'aaaaaaaaaaaaaaaa'], [3, 2, 'ψψ', 'bbbbbbbbbbbbbbbb'],
                                               [1000000, 0, ' fin', 'aaaaaaaaaaaaaaaa']]) {
      more.push(core.doc_text_replace(JSON.stringify(more), start, count, text, actor));
    }
    const native2 = JSON.parse(run(['doc-text', 'merge'], JSON.stringify(more)));
    const web2 = core.doc_text_merge(JSON.stringify(more));
    check('document body edits', web2 === native2.text && web2.startsWith('Débψψ ') && web2.endsWith(' fin'),
      `web ${JSON.stringify(web2.slice(0, 40))}, native ${JSON.stringify(native2.text.slice(0, 40))}`);
  } catch (e) {
    check('document body merge', false, `${probe}: ${e.message}`);
  }
}

{
  // The catalogue the web view offers is the one the native build writes.
  const golden = readFileSync(path.join(root, 'core', 'tests', 'golden', 'tool-catalogue.json'), 'utf8').trimEnd();
  const got = core.tool_definitions();
  check('tool catalogue', got === golden, `got ${got.length} characters, want ${golden.length}`);
}

{
  const line = '{"seq":1,"seq":2,"dev":"d","ts":0,"e":"x","a":"tag/a","v":1,"by":""}';
  const got = core.fact_roundtrip(line);
  check('duplicate key refused', got.startsWith('error: ') && got.length > 'error: '.length,
        `got ${JSON.stringify(got)}`);
}

{
  // The web view's build lays out floats like the native one: hashed rows
  // depend on the bytes.
  const v = '[1e15,1e16,1e20,1.5e300,0.00001,1e-7,0.1,-2.5,5e-324,1.7976931348623157e308,-0]';
  const want = '[1000000000000000.0,1e16,1e20,1.5e300,0.00001,1e-7,0.1,-2.5,5e-324,1.7976931348623157e308,-0.0]';
  const got = core.fact_roundtrip(`[1,"d",0,"e","a",${v}]`);
  const wantLine = `{"seq":1,"dev":"d","ts":0,"e":"e","a":"a","v":${want},"by":""}`;
  check('floats written alike', got === wantLine, `got ${JSON.stringify(got)}`);
}

// Lines with the device, entities, times and authors numbered in order of
// first appearance, each checked to be in the journal's own form.
function shape(lines) {
  const names = new Map();
  const name = (kind, x) => {
    const k = kind + JSON.stringify(x);
    if (!names.has(k)) names.set(k, kind + [...names.keys()].filter((n) => n[0] === kind).length);
    return names.get(k);
  };
  return lines.map((line) => {
    const f = JSON.parse(line);
    if (JSON.stringify(f) !== line) return `not in the journal's form: ${line}`;
    if (parseInt(f.e.replace(/-/g, '').slice(0, 12), 16) !== f.ts) return `id without its time: ${line}`;
    return JSON.stringify([f.seq, name('D', f.dev), name('T', f.ts), name('E', f.e), f.a, f.v, name('B', f.by),
                           Object.keys(f)]);
  });
}

{
  // The document export: the web view writes the zip the native build
  // writes from the same facts, byte for byte.
  const probe = process.env.ORVANE_PROBE ?? path.join(root, 'build', 'bin', 'orvane-probe');
  const body = core.doc_text_replace('[]', 0, 0, 'Première ligne\n', 'aaaaaaaaaaaaaaaa');
  const facts = [['ann', 'kind', 'participant'], ['ann', 'type', 'human'], ['f-1', 'kind', 'folder'],
                 ['f-1', 'title', 'Écrits'], ['d-1', 'kind', 'document'], ['d-1', 'title', 'Café'],
                 ['d-1', 'folder/f-1', true], ['d-1', 'body_change/aaaaaaaaaaaaaaaa.1', body],
                 ['d-2', 'kind', 'document'], ['d-2', 'title', 'Inbox page']];
  const lines = facts.map(([e, a, v], i) =>
    JSON.stringify({ seq: i + 1, dev: 'web', ts: 1700000000000 + i, e, a, v, by: 'ann' }));
  const tmp = mkdtempSync(path.join(os.tmpdir(), 'orvane-export-'));
  try {
    mkdirSync(path.join(tmp, 'facts'));
    writeFileSync(path.join(tmp, 'facts', 'web.jsonl'), lines.join('\n') + '\n');
    execFileSync(probe, ['doc-export', tmp, '--as', 'ann', path.join(tmp, 'native.zip')]);
    const native = readFileSync(path.join(tmp, 'native.zip'));
    const folder = new core.WebFolder();
    check('export lines read', folder.add_lines(lines.join('\n')) === '', 'lines');
    check('export folder opened', folder.open(1700000001000) === '', 'open');
    const web = Buffer.from(folder.export_documents_zip('ann', ''));
    folder.delete();
    check('document export zip', web.length > 100 && web.equals(native) && web.includes(Buffer.from('Écrits/Café.md')),
          `web ${web.length} bytes, native ${native.length} bytes`);
  } catch (e) {
    check('document export zip', false, `${probe}: ${e.message}`);
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
}

{
  // The store of the web view: writes wait in the outbox until drained, a
  // failed store goes back to the head, core errors carry code and params.
  const s = new core.WasmStore('dev-a', '');
  const id = s.create_item('task', '{"title":"x"}');
  const first = JSON.parse(s.drain_outbox());
  check('outbox drained in order', first.length > 0 && first.every((f, i) => f.seq === i + 1 && f.dev === 'dev-a' &&
        JSON.stringify(Object.keys(f)) === '["seq","dev","ts","e","a","v","by"]'), JSON.stringify(first[0]));
  check('outbox empty after a drain', s.drain_outbox() === '[]', 'second drain');
  s.create_item('task', '{"title":"y"}');
  s.create_item('task', '{"title":"z"}');
  const two = s.drain_outbox();
  s.return_outbox(two);
  s.create_item('task', '{"title":"w"}');
  const again = JSON.parse(s.drain_outbox());
  const titles = again.filter((f) => f.a === 'title').map((f) => f.v);
  const seqs = again.map((f) => f.seq);
  check('returned facts before the next write', titles.join() === 'y,z,w' && seqs.every((q, i) => !i || q > seqs[i - 1]),
        titles.join());
  let thrown;
  try { s.return_outbox('[{'); } catch (e) { thrown = e; }
  check('return_outbox parse error is a bare text', typeof thrown === 'string' && thrown.length > 0, String(thrown));

  thrown = undefined;
  try { s.set_status(id, 'nope'); } catch (e) { thrown = e; }
  check('core error shape', thrown instanceof Error && thrown.code === 'invalid_status' &&
        JSON.stringify(thrown.params) === '{"status":"nope","type":"task"}', `${thrown?.message} ${thrown?.code}`);
  thrown = undefined;
  try { s.get_item('no-such-item'); } catch (e) { thrown = e; }
  check('item not found shape', thrown?.code === 'item_not_found' && thrown.params.id !== undefined, thrown?.message);
  thrown = undefined;
  try { new core.WasmStore('dev-b', '[{'); } catch (e) { thrown = e; }
  check('constructor parse error has no code', thrown instanceof Error && thrown.code === undefined &&
        /line 1/.test(thrown.message), `${thrown?.message}`);
  check('blank facts open an empty log', new core.WasmStore('dev-b', '  \n ').cursor() === '{}', 'blank');
  const notes = JSON.parse(s.execute_command('', 'list_release_notes', '{}', 'web-app'));
  check('the store carries the built-in notes at the build\'s version', notes.ok && notes.result.version === '0.37.0' &&
        JSON.stringify(notes.result.releases) === JSON.stringify(JSON.parse(core.changelog_embedded()).releases),
        JSON.stringify(notes));

  const bad = JSON.parse(s.execute_command('', 'list_items', '{', 'web-app'));
  check('execute_command bad_args', bad.ok === false && bad.error.code === 'bad_args' &&
        bad.error.message.startsWith('arguments are not valid JSON: ') && 'session' in bad &&
        JSON.stringify(Object.keys(bad)) === '["ok","error","session"]', JSON.stringify(bad));
  const unknown = JSON.parse(s.execute_command('', 'no_such_verb', '', 'web-app'));
  check('execute_command unknown verb', unknown.ok === false && unknown.error.code === 'unknown_verb', JSON.stringify(unknown));
  const listed = JSON.parse(s.execute_command('{"id":"s1","name":null,"held_locks":[]}', 'list_items', '{}', 'web-app'));
  check('execute_command lists', listed.ok && listed.result.items.length === 4 && listed.session.id === 's1',
        JSON.stringify(listed).slice(0, 200));
  const ns = new core.WasmStore('dev-n', '');
  const fixer = ns.create_participant('agent', 'Fixer bot', '');
  const toServe = ns.create_item('task', '{"title":"to serve"}');
  ns.assign(toServe, fixer);
  ns.set_author(fixer);
  const named = JSON.parse(ns.execute_command_as('{"id":"s9","name":null,"held_locks":[]}', 'name_session',
                                             '{"name":"  Fixer "}', 'self'));
  const served = JSON.parse(ns.execute_command_as(JSON.stringify(named.session), 'whats_next', '{}', 'self'));
  const lockFacts = JSON.parse(ns.facts_since('{}')).filter((f) => f.a === 'lock_session');
  check('a session keeps the name it was given, and its locks record it',
        named.ok && named.session.name === 'Fixer' && served.ok && served.session.name === 'Fixer' &&
        served.session.held_locks.length > 0 && lockFacts.length > 0 && lockFacts.every((f) => f.v === 'Fixer'),
        JSON.stringify([named.session, served.session, lockFacts.map((f) => f.v)]));
  // `release` gives back a lock taken through this store; one another
  // device's agent holds stays, refused.
  const lockOf = (st, id) => JSON.parse(st.facts_since('{}')).filter((f) => f.e === id && f.a === 'lock_by').at(-1)?.v;
  const far = new core.WasmStore('dev-far', '');
  const farAgent = far.create_participant('agent', 'Far bot', '');
  const farTask = far.create_item('task', '{"title":"far away"}');
  far.assign(farTask, farAgent);
  far.set_author(farAgent);
  far.execute_command_as('{"id":"s10","name":null,"held_locks":[]}', 'whats_next', '{}', 'self');
  ns.absorb(far.drain_outbox());
  let refused;
  try { ns.release(farTask); } catch (e) { refused = e; }
  let unknownRelease;
  try { ns.release('nope'); } catch (e) { unknownRelease = e; }
  const heldHere = lockOf(ns, toServe);
  ns.release(toServe);
  ns.release(toServe);
  check('release gives back a lock held here and refuses another device’s',
        refused?.code === 'invalid_value' && /locked by another access point/.test(refused.message) &&
        typeof lockOf(ns, farTask) === 'string' && unknownRelease?.code === 'item_not_found' &&
        typeof heldHere === 'string' && lockOf(ns, toServe) === null,
        JSON.stringify([refused?.code, refused?.message, lockOf(ns, farTask), unknownRelease?.code, heldHere, lockOf(ns, toServe)]));
  thrown = undefined;
  try { s.execute_command('{', 'list_items', '{}', 'web-app'); } catch (e) { thrown = e; }
  check('session text not JSON throws', thrown instanceof Error && thrown.code === undefined, String(thrown));

  // Facts other writers stored come in through absorb, never back out
  // through the outbox; facts_since and cursor see them.
  const other = new core.WasmStore('dev-c', '');
  other.create_item('bug', '{"title":"from c"}');
  const cFacts = other.drain_outbox();
  check('absorb takes the other writer in', s.absorb(cFacts) === JSON.parse(cFacts).length && s.drain_outbox() === '[]',
        'absorb');
  const cursor = JSON.parse(s.cursor());
  check('cursor per device', cursor['dev-c'] === JSON.parse(cFacts).length && cursor['dev-a'] === 24,
        JSON.stringify(cursor));
  check('facts since a cursor', JSON.parse(s.facts_since(JSON.stringify({ 'dev-a': 24 }))).length === JSON.parse(cFacts).length,
        'facts_since');
  check('absorbed twice counts nothing', s.absorb(cFacts) === 0, 'absorb again');
  let brokenRows;
  try { s.restore_local_rows('[{'); } catch (e) { brokenRows = e; }
  check('no ticket misses rows: none asked, none taken', s.local_rows_wanted() === false &&
        s.restore_local_rows(cFacts) === 0 && brokenRows instanceof Error && brokenRows.code === undefined,
        String(brokenRows));
  // A batch with one broken fact is refused whole.
  const before = s.cursor();
  const good = JSON.stringify({ seq: 1, dev: 'dev-d', ts: 1, e: 'x', a: 'title', v: 'kept out', by: '' });
  for (const batch of [`[${good},{"seq":"2"}]`, `[${good},`, `[${good}] trailing`]) {
    thrown = undefined;
    try { s.absorb(batch); } catch (e) { thrown = e; }
    check(`broken batch refused whole: ${batch.slice(-12)}`, thrown instanceof Error && thrown.code === undefined &&
          s.cursor() === before, `${thrown} ${s.cursor()}`);
  }
  s.delete(id);
  thrown = undefined;
  try { s.get_item(id); } catch (e) { thrown = e; }
  check('delete with an id deletes the item', thrown?.code === 'item_not_found', String(thrown));
  s.set_time_zone('UTC');
  thrown = undefined;
  try { s.set_time_zone('Mars/Olympus'); } catch (e) { thrown = e; }
  check('unknown zone throws the core error', thrown?.code === 'invalid_value', String(thrown));
  s.delete();
  other.delete();

  // A focus through the binding: entering and extending answer the rows it shows.
  const f = new core.WasmStore('dev-f', '');
  const report = f.create_item('task', '{"title":"write the report","estimated_minutes":20}');
  f.add_item_context(report, 'ctx-work-work');
  const entered = JSON.parse(f.enter_focus('ctx-work-work', 30));
  const extended = JSON.parse(f.extend_focus(undefined));
  check('focus rows from enter_focus and extend_focus', entered.length === 1 && entered[0].item.id === report &&
    entered[0].active && extended.length === 1 && JSON.parse(f.focus()).until === null &&
    f.exit_focus() === undefined && f.focus() === 'null', JSON.stringify({ entered, extended }));
  f.delete();

  // Interop with the runner: the drained facts in D/facts/dev-a.jsonl are
  // what the runner lists, and what the runner adds opens in a module.
  const runner = process.env.ORVANE_RUNNER ?? path.join(root, 'build', 'bin', 'orvane-runner');
  const tmp = mkdtempSync(path.join(os.tmpdir(), 'orvane-interop-'));
  try {
    const env = { ...process.env, HOME: tmp, ORVANE_DATA_DIR: path.join(tmp, 'data') };
    mkdirSync(path.join(tmp, 'data', 'facts'), { recursive: true });
    const web = new core.WasmStore('dev-a', '');
    web.create_item('task', '{"title":"written in the page"}');
    const lines = JSON.parse(web.drain_outbox()).map((f) => JSON.stringify(f)).join('\n') + '\n';
    writeFileSync(path.join(tmp, 'data', 'facts', 'dev-a.jsonl'), lines);
    web.delete();
    execFileSync(runner, ['add', 'written by the runner'], { env });
    const list = execFileSync(runner, ['list'], { env, encoding: 'utf8' });
    check('runner lists the page facts', list.includes('written in the page') && list.includes('written by the runner'), list);
    const facts = readdirSync(path.join(tmp, 'data', 'facts')).filter((n) => n.endsWith('.jsonl'))
      .flatMap((n) => readFileSync(path.join(tmp, 'data', 'facts', n), 'utf8').split('\n').filter((l) => l)
        .map((l) => JSON.parse(l)));
    const opened = new core.WasmStore('dev-z', JSON.stringify(facts));
    const items = JSON.parse(opened.list_items('{}', 'order')).map((i) => i.title).sort();
    check('module opens the runner folder', items.join('|') === 'written by the runner|written in the page', items.join('|'));
    opened.delete();
  } catch (e) {
    check('runner interop', false, `${runner}: ${e.message}`);
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
}

{
  // Each store method of the binding on a fixture store, with its arity:
  // every call answers its form or throws the core's coded error or the
  // binding's plain one, never an embind type error.
  const s = new core.WasmStore('dev-t', '');
  s.set_author(s.create_participant('human', 'Ann', ''));
  const a = s.create_item('task', '{"title":"a"}');
  const b = s.create_item('task', '{"title":"b"}');
  const t = s.create_item('triage', '{"title":"t","source":"mail"}');
  const list = s.create_list('Work', '#356885', '');
  const none = undefined;
  const rows = [
    ['drain_outbox', []], ['return_outbox', ['[]']], ['drain_removals', []], ['drain_blobs', []],
    ['load_blob', ['a'.repeat(64), 'x']], ['drain_archive_copies', []], ['confirm_archive_copies', ['[]', '[]']],
    ['archive_copies_wanted', []], ['load_archive_copies', ['[]', '[]']], ['absorb', ['[]']], ['facts_since', ['{}']], ['cursor', []], ['apply_remote', ['[]']],
    ['set_time_zone', ['UTC']], ['set_author', [s.access_point()]], ['access_point', []],
    ['execute_command', ['', 'list_items', '{}', 'web-app']], ['execute_command_as', ['', 'list_items', '{}', 'self']],
    ['create_item', ['task', '{"title":"c"}']], ['get_item', [a]], ['set_status', [a, 'in_progress']],
    ['set_field', [a, 'title', '"a2"']], ['add_tag', [a, 'red']], ['assign', [a, '']], ['move_to_list', [a, list]],
    ['comment', [a, '', 'hi']], ['list_items', ['{}', 'order']], ['list_statuses', ['bug']],
    ['find_by_short_id', ['TD-X']], ['find_by_web_link', ['https://example.org']],
    ['accept_triage', [t, 'task', none]], ['reject_triage', [b, none, none]], ['add_project', [a, b]],
    ['add_relation', [a, 'related_to', b]], ['add_relation_with', [a, 'blocked_by', b, 'implementation']],
    ['remove_relation', [a, 'related_to', b]], ['add_web_link', [a, 'https://example.org/x', '']],
    ['remove_web_link', [a, 'https://example.org/x']], ['archive_items', ['[]']], ['close_item', [b, 'anyway']],
    ['line_to_item', [a, 'a line', 'task']], ['merge_items', [a, b]], ['open_archived', [a]],
    ['open_tickets_and_bugs', []], ['restore_item', [a]], ['set_smart_score', [a, 3, 'why']],
    ['snooze', [a, Date.now() + 3600000, none]], ['wake', [a]], ['release', [a]], ['reorder', [a, 'inbox', '', '']],
    ['request_decision', [a, '', 'which?']], ['resolve_decision', ['nope', '', 'this']],
    ['withdraw_decision', ['nope', '']], ['cloud_sync_start', ['dropbox', '{"access":"x","expires_at":1,"refresh":"r"}',
      true, none]], ['sync_in_flight', []], ['sync_progress', []], ['sync_take_state', []], ['sync_failure', []],
    ['cloud_probe_report', []], ['due_code_tasks', []], ['prepare_code_task', [a]],
    ['finish_code_task', [a, none, 'HTTP 404', 'web-app']], ['list_lists', []], ['list_groups', []],
    ['create_list', ['Home', '#43986a', '']], ['create_group', ['G']], ['list_participants', []],
    ['create_participant', ['agent', 'Bot', '']], ['rename_participant', ['nobody', 'x']],
    ['list_contexts', []], ['create_context', ['Place', '']], ['create_context_value', ['nope', 'Home']],
    ['delete_context', ['nope']], ['delete_context_value', ['nope']], ['rename_context', ['nope', 'x']],
    ['rename_context_value', ['nope', 'x']], ['set_current_context', ['nope', '']],
    ['set_participant_context', ['nobody', 'nope', '']], ['add_item_context', [a, 'nope']], ['list_views', []],
    ['recolor_participant', ['nobody', '#000000']], ['list_access_points', []], ['main_device', []],
    ['set_main_device', [none]], ['declare_main_capable', []], ['list_activity', [a]], ['pending_suggestions', []],
    ['exit_focus', []], ['features', []], ['set_feature', ['nope', 1]], ['node_health', []], ['resolve_time', [a]],
    ['priority_questions', []], ['smart_scores_at', []], ['list_learning_rules', ['']],
    ['add_learning_rule', ['triage', 'a rule', '']], ['delete_learning_rule', ['nope', '']],
    ['refuse_suggestion', ['nope', '', none, none]], ['swap_merge_suggestion', ['nope', '']],
    ['enter_focus', ['work', none]], ['extend_focus', [30]], ['refresh_focus', []], ['focus_items', []],
    ['list_calendars', []], ['list_events', [0, Date.now()]],
    ['get_document', ['nope']], ['document_backlinks', ['nope']], ['pending_document_proposals', []],
    ['export_documents_info', ['']], ['export_documents_zip', ['']],
    ['open_work', [a]], ['search', ['a']], ['activity_feed', ['', '{}']],
    ['create_view', ['Mine', '{}', 'order', '']], ['create_queue', ['Q', '{}', 'order', '', 'Take the first.']],
    ['set_view_protocol', ['nope', none]], ['set_context_mode', ['nope', 'auto']],
    ['set_context_value_place', ['nope', '', 46.2, 6.1]], ['answer_priority_question', [a, 'nope', '']],
    ['decide_learning_rule', ['nope', 'approved', '']], ['update_learning_rule', ['nope', 'x', '']],
    ['give_score_feedback', [a, 'too_high', none, '']], ['list_learning_feedback', ['']], ['score_feedback', [a]],
    ['priority_wizard_answered', []], ['ensure_consolidation', ['triage']], ['focus', []],
    ['calendar_active', ['google', 'nope']], ['set_calendar_active', ['google', 'nope', 1]],
    ['ensure_calendar_event', ['nope', 'nope']], ['create_event', ['Fair', '{"kind":"manual"}', '']],
    ['list_orvane_events', []], ['set_event_estimate', ['nope', 0, 1, 0.5]], ['wait_for_event', [a, 'nope', 0]],
    ['stop_waiting_for_event', [a, 'nope']], ['accept_document_proposal', ['nope']],
    ['refuse_document_proposal', ['nope', none]], ['document_access_gains', ['nope', 'nobody']],
    ['set_folder_access', ['nope', 'nobody', 'read']], ['stavel', ['nope']], ['set_stavel', ['nope', '{}']],
    ['record_stavel_pr', ['nope', 'https://github.com/o/r/pull/1', 'setup', '']], ['request_stavel_check', ['nope']],
    ['request_flag', ['nope', '{}']], ['qa_verdict_requests', ['nope']],
    ['request_qa_verdict', ['nope', 'go', 'fine', '']], ['release_abandon_requests', ['nope']],
    ['request_release_abandon', ['nope']], ['request_forced_go', ['nope', 'nope']], ['code_catalog', []], ['list_folders', []],
    ['list_occurrences', [0, Date.now()]], ['remove_tag', [a, 'red']], ['remove_project', [a, b]],
    ['remove_item_context', [a, 'nope']], ['rename_list', [list, 'Job']], ['recolor_list', [list, '#000000']],
    ['rename_group', ['nope', 'x']], ['plan_goal', [a, '{"at":0}']], ['whats_next', ['', '{}']],
    ['rename_view', ['nope', 'x']], ['delete_view', ['nope']], ['delete_group', ['nope']], ['move_view', ['nope', '']], ['update_view', ['nope', '{}', 'due']], ['move_list', [list, '']],
    ['sidebar', []], ['reorder_list', [list, '', '']], ['reorder_view', ['nope', '', '']],
    ['reorder_group', ['nope', '', '']], ['add_list_context', [list, 'nope']], ['remove_list_context', [list, 'nope']],
    ['list_filter', [list]], ['set_list_filter', [list, '{}', 'due']], ['add_alert', [a, 15]], ['remove_alert', [a, 15]],
    ['upcoming_alerts', [0, Date.now()]], ['archive_participant', ['nobody', 1]], ['set_heartbeat_view', ['nobody', '']],
    ['rename_access_point', [s.access_point(), 'Laptop']], ['archive_access_point', [s.access_point(), 0]],
    ['preview_item', ['task', '{"title":"p"}']], ['assistant_calendar_updated_at', []],
    ['participant_node_requests', ['nope', 'nobody']],
    ['agent_key_from_random', [new Uint8Array(32)]],
    ['merge_preview', [a, b]],
    ['add_attachment', [a, 'a.txt', 'text/plain', new Uint8Array([104, 105])]], ['remove_attachment', [a, 'nope']],
    ['set_participant_avatar', ['nobody', new Uint8Array(0)]],
    ['accept_suggestion', ['nope', '', 'ask']], ['accept_all_suggestions', [a, '', 'ask']],
    ['remove_completion', [a, 0]], ['hold_release', ['nope', 1]], ['may_abandon_release', ['nope']],
    ['may_force_go', ['nope']], ['rank_groups', [JSON.stringify([a, b])]],
    ['sync_start', ['{"kind":"dropbox","tokens":{"access":"x","expires_at":1,"refresh":"r"},"probe":true}']],
    ['release_view', ['nope', '{}']], ['next_release', ['{}']], ['patch_notes', ['{}', '[]']],
    ['qa_verdict_panel', ['nope']], ['set_release_note', [a, 'A fix.']],
    ['launch_line', ['{"project":"nope","version":"1.4.0","requested_at":0}', null, 0]],
    ['local_rows_wanted', []], ['restore_local_rows', ['[]']],
    ['task_lists_start', ['{"access":"x","expires_at":1,"refresh":""}', false]], ['task_lists_next', []],
    ['task_lists_receive', [200, '{}']], ['task_lists_summary', []],
    ['task_import_start', ['{"access":"x","expires_at":1,"refresh":""}', 'L', 'en', false]], ['task_import_next', []],
    ['task_import_receive', [200, '{"items":[]}']], ['task_import_unreachable', []], ['task_import_summary', []],
    ['link_found_prs', [a, '[]']], ['link_found_branches', [a, '[]']], ['check_qa_verdict', ['{}', '1.2.0-rc.1']],
    ['life_balance', []], ['set_balance_target', [list, 40]], ['period_row', [0]],
    ['seed_discover', ['en']],
    ['node_state', ['nope']], ['node_requests', ['nope']], ['request_node_action', ['nope', '{"kind":"revoke_key"}']],
    ['google_start', ['{"access":"x","expires_at":1,"refresh":"r"}', 0, Date.now()]],
    ['google_start_desktop', ['{"access":"x","expires_at":1,"refresh":"r"}', 0, Date.now()]], ['google_next', []],
    ['google_receive', [200, '{}']], ['google_summary', []], ['google_forget', []], ['google_forget_account', ['a@b.c']],
    ['cloud_sync_start_desktop', ['dropbox', '{"access":"x","expires_at":1,"refresh":"r"}', true, none]],
    ['sync_start_requests', []], ['sync_answer', [1, '{"status":200,"body":""}']], ['sync_no_response', [1, 'reset']],
    ['sync_summary', []],
    ['delete_item', [a]],
    ['delete_list', [list]],
    ['delete', [b]],
  ];
  // The Google exchange's methods are the page's wrappers of free functions
  // taking the store first.
  const wrapped = new Set(['google_start', 'google_start_desktop', 'google_next', 'google_receive', 'google_summary',
    'google_forget', 'google_forget_account']);
  const bad = [];
  const methods = Object.getOwnPropertyNames(core.WasmStore.prototype).filter((n) => n !== 'constructor');
  const untabled = methods.filter((n) => !rows.some(([name]) => name === n));
  if (untabled.length) bad.push(`not in the table: ${untabled.join(' ')}`);
  for (const [name, args] of rows) {
    const arity = args.length + (wrapped.has(name) ? 1 : 0);
    try {
      s[name](...args, 'one too many');
      bad.push(`${name}: takes more than ${args.length}`);
    } catch (e) {
      if (!String(e.message).includes(`expected ${arity}`)) bad.push(`${name}: ${e.message}`);
    }
    try {
      s[name](...args);
    } catch (e) {
      if (!(e instanceof Error) || e.name === 'BindingError' || /^Cannot pass|Cannot convert/.test(e.message)) {
        bad.push(`${name}: ${e.name} ${e.message}`);
      }
    }
  }
  check('store methods and arities', bad.length === 0 && rows.length === methods.length, bad.join('; '));
  s.delete();

  // The stepping classes: the constructor's arity, and next_request, feed
  // and result on a fresh object, before any answer.
  const tokens = JSON.stringify({ access: 'gho_x', expires_at: 1, refresh: '', account: null });
  const plan = JSON.stringify({ kind: 'setup', version: '0.4.0', minor_line: '0.4', branch: 'qor-stavel/0.4',
    title: 'Set up', body: 'b', files: [{ path: 'a.md', content: 'x' }], from_refs: [], ticket: null });
  const classes = [
    ['StavelOpenPr', ['o/r', plan]], ['GithubBranchSearch', ['TD-7', 'o/r']],
    ['GithubLinkFetch', ['https://github.com/o/r/pull/7']], ['GithubPrSearch', ['TD-7']],
    ['ReleasedInFetch', ['o/r', 'abc', 150,
      '[{"tag":"v1.1.0","name":"","url":"","published_at":200,"prerelease":false}]']], ['ReleaseLaunchFetch', ['o/r', 1000]],
    ['ReleaseNextFetch', ['o/r']], ['ReleaseStateRead', ['o/r', '1.2.0']],
  ];
  const badClass = [];
  for (const [name, args] of classes) {
    try {
      new core[name](...args, 'one too many').delete();
      badClass.push(`${name}: takes more than ${args.length}`);
    } catch (e) {
      if (!String(e.message).includes(`expected (${args.length})`)) badClass.push(`${name}: ${e.message}`);
    }
    let o;
    try {
      o = new core[name](...args);
      for (const [m, margs] of [['next_request', [tokens]], ['feed', [200, '{}']], ['result', []]]) {
        try { o[m](...margs, 'one too many'); badClass.push(`${name}.${m}: takes more than ${margs.length}`); } catch (e) {
          if (!String(e.message).includes(`expected ${margs.length}`)) badClass.push(`${name}.${m}: ${e.message}`);
        }
      }
      const first = o.next_request(tokens);
      if (typeof first !== 'string' || !JSON.parse(first).url.startsWith('https://api.github.com/')) {
        badClass.push(`${name}: first request ${first}`);
      }
      if (o.result() !== undefined) badClass.push(`${name}: a result before any answer`);
    } catch (e) {
      badClass.push(`${name}: ${e.name} ${e.message}`);
    } finally {
      o?.delete();
    }
  }
  const bound = Object.getOwnPropertyNames(core).filter((k) => typeof core[k] === 'function' &&
    typeof core[k].prototype?.isAliasOf === 'function' && !['WasmStore', 'WebFolder'].includes(k));
  check('stepping classes and arities', badClass.length === 0 && bound.sort().join() ===
        classes.map(([n]) => n).sort().join(), `${badClass.join('; ')} ${bound.join(' ')}`);

  {
    // A value's place: coordinates absent as null or undefined, so a place
    // can hold an address alone and be cleared.
    const p = new core.WasmStore('dev-p', '');
    p.set_author(p.create_participant('human', 'Ann', ''));
    const place = () => {
      const v = JSON.parse(p.list_contexts()).flatMap((c) => c.values).find((x) => x.id === 'ctx-work-work');
      return [v.address, v.lat, v.lon];
    };
    p.set_context_value_place('ctx-work-work', ' 1 Main St ', 46.2, 6.1);
    const set = place();
    p.set_context_value_place('ctx-work-work', 'Office', null, undefined);
    const alone = place();
    let placeRefused = '';
    try {
      p.set_context_value_place('ctx-work-work', '', 95, 6.1);
    } catch (e) {
      placeRefused = e.message;
    }
    const kept = place();
    p.set_context_value_place('ctx-work-work', '', null, null);
    check('context value place', JSON.stringify([set, alone, kept, place()]) ===
      JSON.stringify([['1 Main St', 46.2, 6.1], ['Office', null, null], ['Office', null, null], [null, null, null]]) &&
      placeRefused !== '', JSON.stringify([set, alone, kept, place(), placeRefused]));
    p.delete();
  }

  const functions = [
    ['changelog_releases_up_to', ['{"releases":[]}', '0.37.0']], ['dropbox_app_key', []],
    ['dropbox_exchange_request', ['code', 'v'.repeat(43), '']], ['dropbox_parse_tokens', [200, '{}']],
    ['google_client_id_web', []], ['google_client_id_desktop', []],
    ['google_desktop_exchange_request', ['code', 'v'.repeat(43), 'http://127.0.0.1:1/']],
    ['google_parse_tokens', [400, '{}']], ['mirror_parse_transcript', ['']],
    ['release_description_shown', ['']], ['lock_code', ['lock:x']], ['queue_presets', []],
    ['tool_definitions', []], ['release_cut_request', ['{"access":"t","expires_at":1,"refresh":""}', 'o/r', 'main',
      'candidate', none, none, none]], ['release_parse_cut', [204, '']],
    ['release_rerun_request', ['{"access":"t","expires_at":1,"refresh":""}', 'o/r', 7]], ['release_parse_rerun', [201, '']],
    ['changelog_embedded', []], ['changelog_shells_url', []], ['changelog_update_state', ['0.37.0', '{}', 'web']],
    ['github_parse_link', ['https://github.com/o/r/pull/1']], ['github_is_pr_link', ['x']], ['github_is_branch_link', ['x']],
    ['github_merge_request', ['{"access":"t","expires_at":1,"refresh":""}', '{"owner":"o","repo":"r","number":1}', '']],
    ['github_parse_merge', [200, '{"merged":true}']], ['dropbox_authorization_url', ['v'.repeat(43), '', 'st']],
    ['github_client_id', []], ['github_device_code_request', ['']], ['github_parse_device_code', [400, '{}']],
    ['github_poll_request', ['dc', '']], ['github_parse_poll', [200, '{}']],
    ['github_user_request', ['{"access":"t","expires_at":1,"refresh":""}']], ['github_parse_user', [200, '{"login":"ann"}']],
    ['plan_procedure', []], ['smart_next_procedure', []],
    ['google_scope', []], ['google_drive_scope', []], ['google_tasks_scope', []], ['google_loopback_redirect', [8080]],
    ['google_desktop_authorization_url', ['s', 'v'.repeat(64), 'http://127.0.0.1:1/', 'st']],
    ['google_code_from_redirect', ['http://127.0.0.1:1/?state=st&code=c', 'st']], ['google_access_tokens', ['a', 60]],
  ];
  const badFn = [];
  for (const [name, args] of functions) {
    try {
      core[name](...args, 'one too many');
      badFn.push(`${name}: takes more than ${args.length}`);
    } catch (e) {
      if (!String(e.message).includes(`expected ${args.length}`)) badFn.push(`${name}: ${e.message}`);
    }
    try {
      core[name](...args);
    } catch (e) {
      if (!(e instanceof Error) || e.name === 'BindingError') badFn.push(`${name}: ${e.name} ${e.message}`);
    }
  }
  check('free functions and arities', badFn.length === 0, badFn.join('; '));
  let refused;
  try { core.dropbox_parse_tokens(200, '{"access_token":"a","expires_in":100}'); } catch (e) { refused = e; }
  check('token answer without refresh refused with its code', refused?.code === 'sync', String(refused));
}

{
  // Google's sign-in pieces as the page calls them.
  const scopes = [core.google_scope(), core.google_drive_scope(), core.google_tasks_scope()];
  check('the three Google scopes', scopes.join() === ['calendar.readonly', 'drive.appdata', 'tasks']
    .map((s) => `https://www.googleapis.com/auth/${s}`).join(), scopes.join());
  const redirect = core.google_loopback_redirect(51234);
  const url = new URL(core.google_desktop_authorization_url(core.google_scope(), 'v'.repeat(64), redirect, 'S'.repeat(32)));
  check('the desktop authorization address', redirect === 'http://127.0.0.1:51234/' &&
    url.origin + url.pathname === 'https://accounts.google.com/o/oauth2/v2/auth' &&
    url.searchParams.get('redirect_uri') === redirect && url.searchParams.get('prompt') === 'select_account consent' &&
    url.searchParams.get('code_challenge_method') === 'S256' && url.searchParams.get('access_type') === 'offline' &&
    url.searchParams.get('state') === 'S'.repeat(32), url.href);
  const refusal = (f) => { try { f(); return undefined; } catch (e) { return e.message; } };
  check('a redirect of another state or without code refused',
    core.google_code_from_redirect(`${redirect}?state=S&code=4%2Fx`, 'S') === '4/x' &&
    refusal(() => core.google_code_from_redirect(`${redirect}?state=T&code=x`, 'S')) === 'Google: state mismatch' &&
    refusal(() => core.google_code_from_redirect(`${redirect}?state=S&error=access_denied`, 'S')) === 'Google: access_denied' &&
    refusal(() => core.google_code_from_redirect(`${redirect}?state=S`, 'S')) === 'Google: no code in the redirect');
  const before = Date.now();
  const tokens = JSON.parse(core.google_access_tokens('ya29.a', 3600));
  check('browser consent tokens', tokens.access === 'ya29.a' && !tokens.refresh && tokens.account === null &&
    tokens.expires_at >= before + 3600000 && tokens.expires_at <= Date.now() + 3600000, JSON.stringify(tokens));
  check('a lifetime that is not whole seconds refused', refusal(() => core.google_access_tokens('a', 1.5)) ===
    'a token lifetime is whole seconds' && refusal(() => core.google_access_tokens('', 60)) === 'sync: access_token missing');
}

{
  // The Google Calendar reading stepped as the page does: the calendar
  // list in pages, each calendar's events, a calendar gone skipped; the
  // account's calendars and events then in the store.
  const s = new core.WasmStore('dev-g', '');
  const plain = (f) => { try { f(); return undefined; } catch (e) { return e.message; } };
  const none = [plain(() => s.google_next()), plain(() => s.google_summary())];
  const now = Date.now();
  const tokens = (at) => JSON.stringify({ access: 'ya29.c', expires_at: at, refresh: '', account: null });
  s.google_start(tokens(now + 3600000), now - 14 * 86400000, now + 62 * 86400000);
  const asked = [];
  const step = (status, body) => {
    const r = JSON.parse(s.google_next());
    asked.push(r);
    s.google_receive(status, JSON.stringify(body));
  };
  step(200, { items: [{ id: 'ana@example.org', summary: 'Ana', primary: true, backgroundColor: '#123456' },
    { id: 'team#x', summary: 'x', summaryOverride: 'Team' }], nextPageToken: 'p 2' });
  step(200, { items: [] });
  step(200, { items: [
    { id: 'e1', summary: 'Standup', start: { dateTime: '2027-01-04T09:00:00+01:00' }, end: { dateTime: '2027-01-04T09:15:00+01:00' } },
    { id: 'e2', status: 'cancelled', start: { date: '2027-01-05' } },
    { id: 'e3', summary: 'Holiday', start: { date: '2027-01-06' }, end: { date: '2027-01-07' } }] });
  step(404, { error: { code: 404 } });
  const after = s.google_next();
  const summary = JSON.parse(s.google_summary());
  const urls = asked.map((r) => r.url.replace('https://www.googleapis.com/calendar/v3', ''));
  check('the calendar reading\'s requests', urls[0] === '/users/me/calendarList?maxResults=250' &&
    urls[1] === '/users/me/calendarList?maxResults=250&pageToken=p%202' &&
    urls[2].startsWith('/calendars/ana%40example.org/events?singleEvents=true&orderBy=startTime&maxResults=2500&timeMin=') &&
    urls[3].startsWith('/calendars/team%23x/events?') && asked.every((r) => r.headers[0][1] === 'Bearer ya29.c') &&
    after === undefined, urls.join(' '));
  const calendars = JSON.parse(s.list_calendars()).filter((c) => c.source === 'google');
  const events = JSON.parse(s.list_events(now - 14 * 86400000, now + 62 * 86400000)).filter((e) => e.calendar.startsWith('google:'));
  check('the account\'s calendars and events in the store', summary.done && summary.account === 'ana@example.org' &&
    !summary.tokens_changed && summary.events === 2 && calendars.map((c) => `${c.id}=${c.name}`).join() ===
    'google:ana@example.org=Ana,google:team#x=Team' && calendars[0].account === 'ana@example.org' &&
    events.map((e) => `${e.id}:${e.all_day}`).sort().join() === 'e1:false,e3:true' &&
    events.find((e) => e.id === 'e1').start === Date.parse('2027-01-04T08:00:00Z'), `${s.google_summary()} ${JSON.stringify(events)}`);
  s.google_forget_account('ana@example.org');
  const gone = JSON.parse(s.list_calendars()).filter((c) => c.source === 'google').length;
  s.google_start(tokens(now + 30000), now, now + 86400000);
  check('a reading\'s refusals', none.join() === 'no Google reading in progress,no Google reading' && gone === 0 &&
    /access expired, approve again$/.test(plain(() => s.google_next())), `${none} ${gone}`);
  s.delete();
}

{
  // Google Tasks stepped as the page does: the task lists in pages, then
  // one list's tasks imported once, whatever the second reading finds.
  const s = new core.WasmStore('dev-k', '');
  const plain = (f) => { try { f(); return undefined; } catch (e) { return e.message; } };
  const none = [plain(() => s.task_lists_next()), plain(() => s.task_lists_summary()),
    plain(() => s.task_import_next()), plain(() => s.task_import_summary())];
  const now = Date.now();
  const tokens = JSON.stringify({ access: 'ya29.t', expires_at: now + 3600000, refresh: '', account: null });
  const asked = [];
  const step = (next, receive, status, body) => {
    const r = JSON.parse(next());
    asked.push(r.url.replace('https://www.googleapis.com/tasks/v1', ''));
    receive(status, JSON.stringify(body));
  };
  s.task_lists_start(tokens, false);
  step(() => s.task_lists_next(), (a, b) => s.task_lists_receive(a, b), 200,
    { items: [{ id: 'L1', title: 'My Tasks' }], nextPageToken: 'n' });
  step(() => s.task_lists_next(), (a, b) => s.task_lists_receive(a, b), 200, { items: [{ id: 'L2', title: 'Home' }] });
  const lists = JSON.parse(s.task_lists_summary());
  const pages = [{ items: [{ id: 'g1', title: 'Buy milk', notes: 'two litres', due: '2027-02-01T00:00:00.000Z' },
    { id: 'g2', title: 'Call Bob', status: 'completed' }], nextPageToken: 'p' }, { items: [{ id: 'g1', title: 'Buy milk' }] }];
  const imported = () => {
    s.task_import_start(tokens, 'L1', 'en', false);
    for (const body of pages) step(() => s.task_import_next(), (a, b) => s.task_import_receive(a, b), 200, body);
    return JSON.parse(s.task_import_summary());
  };
  const first = imported();
  const second = imported();
  const items = first.report.items.map((id) => JSON.parse(s.get_item(id))).map((i) => `${i.title}:${i.status}`).sort();
  check('Google task lists read in pages', lists.done && !lists.tokens_changed &&
    JSON.stringify(lists.lists) === '[{"id":"L1","title":"My Tasks"},{"id":"L2","title":"Home"}]' &&
    asked.slice(0, 2).join() === '/users/@me/lists?maxResults=100,/users/@me/lists?maxResults=100&pageToken=n' &&
    asked[2] === '/lists/L1/tasks?maxResults=100&showCompleted=true&showHidden=true', asked.join(' '));
  check('a Google list imported once', first.done && first.report.created === 2 && first.report.already_imported === 1 &&
    second.report.created === 0 && second.report.already_imported === 3 && JSON.parse(s.drain_outbox()).length > 0 &&
    items.join() === 'Buy milk:ready,Call Bob:done', `${JSON.stringify([first, second])} ${items}`);
  s.task_import_start(tokens, 'L2', 'en', false);
  step(() => s.task_import_next(), (a, b) => s.task_import_receive(a, b), 200,
    { items: [{ id: 'g3', title: 'never' }], nextPageToken: 'p' });
  s.task_import_unreachable();
  const cut = JSON.parse(s.task_import_summary());
  check('an import cut off keeps nothing', none.join() === 'no task list reading in progress,no task list reading,' +
    'no task import in progress,no task import' && s.task_import_next() === undefined && !cut.done &&
    cut.report.created === 0 && s.drain_outbox() === '[]', `${none} ${JSON.stringify(cut)}`);
  s.delete();
}

{
  // The sidebar's moves, a list's stored filter and the alerts' instants
  // as the page reads them.
  const s = new core.WasmStore('dev-s', '');
  const a = s.create_list('A', '#000000', '');
  const b = s.create_list('B', '#000000', '');
  const key = s.reorder_list(b, '', a);
  const bar = JSON.parse(s.sidebar());
  check('a list moved before another', bar.length === 1 && bar[0].group === null &&
        bar[0].entries.map((e) => e.id).join() === [b, a].join() && typeof key === 'string', s.sidebar());
  s.set_list_filter(a, '{"tag":"red"}', 'due');
  const stored = JSON.parse(s.list_filter(a));
  check('a list keeps its filter and sort', stored.sort === 'due' && stored.filter.tag === 'red', s.list_filter(a));
  const due = Date.now() + 3600000;
  const item = s.create_item('task', JSON.stringify({ title: 'Call', due: { type: 'fixed', start: due, end: due } }));
  s.add_alert(item, 10);
  s.add_alert(item, 10);
  const up = JSON.parse(s.upcoming_alerts(Date.now(), due));
  check('an alert falls its offset before the due time', up.length === 1 && up[0].item === item &&
        up[0].at === due - 600000 && up[0].offset_min === 10 && up[0].title === 'Call' && up[0].short_id.length > 0,
        s.upcoming_alerts(Date.now(), due));
  let thrown;
  try { s.add_alert(item, 1.5); } catch (e) { thrown = e; }
  check('a part of a minute refused', thrown?.message === 'an alert offset is a whole number of minutes', String(thrown));
  const before = s.drain_outbox();
  const preview = JSON.parse(s.preview_item('task', '{"title":"Maybe"}'));
  let gone;
  try { s.get_item(preview.id); } catch (e) { gone = e; }
  check('a preview writes nothing', preview.title === 'Maybe' && s.drain_outbox() === '[]' && gone?.code === 'item_not_found' &&
        JSON.parse(before).length > 0, `${JSON.stringify(preview)} ${gone}`);
  const random = new Uint8Array(32).map((_, i) => i * 8);
  const [secret, digest] = s.agent_key_from_random(random);
  const { createHash } = await import('node:crypto');
  let short;
  try { s.agent_key_from_random(new Uint8Array(31)); } catch (e) { short = e; }
  check('an agent key from the page\'s random bytes', secret === 'ovk_' + Buffer.from(random).toString('hex') &&
        digest === createHash('sha256').update(secret).digest('hex') && short?.code === 'invalid_value', `${secret} ${short}`);
  s.drain_blobs();
  const file = JSON.parse(s.add_attachment(item, 'note.txt', 'text/plain', new TextEncoder().encode('hello')));
  const blobs = s.drain_blobs();
  const [hash, bytes] = blobs[0] ?? [];
  check('an attachment\'s bytes go out by their hash', file.name === 'note.txt' && file.size === 5 &&
        JSON.parse(s.get_item(item)).attachments.length === 1 && blobs.length === 1 && hash === file.hash &&
        new TextDecoder().decode(bytes) === 'hello', JSON.stringify(file));
  const other = s.create_item('task', '{"title":"Other"}');
  let self;
  try { s.merge_items(other, other); } catch (e) { self = e; }
  check('an item is not merged with itself', self?.message === 'invalid value for field “merge”: an item cannot be merged with itself' &&
        JSON.parse(s.get_item(other)).relations.merged_into === null, String(self));
  s.remove_alert(item, 10);
  check('a removed alert is gone', s.upcoming_alerts(0, due) === '[]', s.upcoming_alerts(0, due));

  // Suggestions an agent made, accepted by the person as their own change.
  const me = s.create_participant('human', 'Ann', '');
  const bot = s.create_participant('agent', 'Bot', '');
  const suggest = (id, field, value) => JSON.parse(s.execute_command_as('', 'suggest_change',
    JSON.stringify({ id, participant: bot, field, value, reason: 'seen in the mail' }), bot));
  const one = suggest(item, 'title', 'Call back');
  s.accept_suggestion(one.result.suggestion.id, me, 'ask');
  let twice;
  try { s.accept_suggestion(one.result.suggestion.id, me, 'ask'); } catch (e) { twice = e; }
  let badChoice;
  try { s.accept_suggestion(one.result.suggestion.id, me, 'maybe'); } catch (e) { badChoice = e; }
  check('a suggestion accepted once', one.ok && JSON.parse(s.get_item(item)).title === 'Call back' &&
        twice instanceof Error && typeof twice.code === 'string' && badChoice?.code === 'invalid_value',
        `${JSON.stringify(one)} ${twice} ${badChoice}`);
  suggest(other, 'title', 'Other, renamed');
  suggest(other, 'priority', 'high');
  const all = JSON.parse(s.accept_all_suggestions(other, me, 'ask'));
  const after = JSON.parse(s.get_item(other));
  check('every suggestion on an item accepted', all.accepted.length === 2 && after.title === 'Other, renamed' &&
        after.priority === 'high' && s.pending_suggestions() === '[]', JSON.stringify(all).slice(0, 300));
  const urgent = s.create_item('task', '{"title":"Now","priority":"urgent"}');
  const plain = s.create_item('task', '{"title":"Plain"}');
  const groups = JSON.parse(s.rank_groups(JSON.stringify([plain, urgent, other])));
  let notJson;
  try { s.rank_groups('[1'); } catch (e) { notJson = e; }
  check('rank groups of rows', groups.length === 3 && groups[1] < groups[0] && notJson instanceof Error &&
        notJson.code === undefined, JSON.stringify(groups));
  const garden = s.create_list('Garden', '#2f7d32', '');
  const weeded = s.create_item('task', '{"title":"Weed"}');
  s.move_to_list(weeded, garden);
  s.set_status(weeded, 'done');
  s.set_balance_target(garden, 25);
  let outside;
  try { s.set_balance_target(garden, 120); } catch (e) { outside = e; }
  const balance = JSON.parse(s.life_balance());
  const row = balance.lists.find((l) => l.id === garden);
  let noPeriod;
  try { s.period_row(8); } catch (e) { noPeriod = e; }
  const month = JSON.parse(s.period_row(1));
  check('a period row around today', month.period === 'month' && month.start <= Date.now() &&
        Date.now() <= month.end && Array.isArray(month.items) && noPeriod?.code === 'invalid_value',
        `${JSON.stringify(month).slice(0, 200)} ${noPeriod}`);
  check('a list’s balance against its target', row?.done === 1 && row.target === 25 && row.share > 0 &&
        Array.isArray(balance.goals) &&
        outside?.code === 'invalid_value' && outside.params?.field === 'target', `${JSON.stringify(row)} ${outside}`);
  {
    // The Discover list: once, in the page's language, then never again;
    // a language that is not text is the binding's refusal.
    const fresh = new core.WasmStore('dev-d', '');
    const first = fresh.seed_discover('fr');
    const again = fresh.seed_discover('en');
    const seeded = JSON.parse(fresh.list_lists()).filter((l) => l.name === 'Découvrir Orvane');
    const drained = JSON.parse(fresh.drain_outbox());
    let notText;
    try { fresh.seed_discover(7); } catch (e) { notText = e; }
    check('the Discover list seeded once', first === true && again === false && seeded.length === 1 &&
          drained.filter((f) => f.a === 'list' && f.v === seeded[0].id).length === 6 && notText instanceof Error,
          `${first} ${again} ${JSON.stringify(seeded)} ${notText}`);
    fresh.delete();
  }
  let part;
  try { s.remove_completion(item, 1.5); } catch (e) { part = e; }
  let unknown;
  try { s.remove_completion('nope', 0); } catch (e) { unknown = e; }
  check('a completion taken back names a whole occurrence of a known item',
        part?.message === 'an occurrence is a whole number of milliseconds' && part.code === undefined &&
        unknown?.code === 'item_not_found', `${part} ${unknown}`);
  check('the agents\' procedures', core.plan_procedure().startsWith('# Plans: keeping the thread of a long plan in Orvane') &&
        core.smart_next_procedure().startsWith('# Smart next: scoring the open items'), core.plan_procedure().slice(0, 60));
  s.delete();
}

{
  // Release requests as the page makes them: the author set on the store
  // is who asks, and an agent never gives a QA verdict.
  const rows = [
    ['owner', 'kind', 'participant'], ['owner', 'name', 'Olga'], ['owner', 'type', 'human'],
    ['agent-1', 'kind', 'participant'], ['agent-1', 'name', 'Ada'], ['agent-1', 'type', 'agent'],
    ['proj', 'kind', 'item'], ['proj', 'type', 'project'], ['proj', 'title', 'P'], ['proj', 'stavel_owner', 'owner'],
    ['rel', 'kind', 'item'], ['rel', 'type', 'release'], ['rel', 'title', 'v1.0.0'], ['rel', 'project/proj', true],
    ['c1', 'kind', 'item'], ['c1', 'type', 'release_step'], ['c1', 'title', 's'], ['c1', 'parent', 'rel'],
    ['c1', 'release_step', { kind: 'consolidation', candidate: 'v1.0.0-rc.1' }],
  ];
  const facts = rows.map(([e, a, v], i) => ({ seq: i + 1, dev: 'dev-r', ts: 1700000000000 + i, e, a, v, by: 'owner' }));
  const s = new core.WasmStore('dev-w', JSON.stringify(facts));
  s.set_author('agent-1');
  let thrown;
  try { s.request_qa_verdict('c1', 'go', 'fine', '[]'); } catch (e) { thrown = e; }
  check('an agent asks no QA verdict', thrown?.code === 'invalid_value' && thrown.params.field === 'participant' &&
        thrown.message === 'invalid value for field “participant”: a QA verdict is given by a person, never by an agent' &&
        s.drain_outbox() === '[]', `${thrown?.code} ${thrown?.message}`);
  check('an agent may not abandon', s.may_abandon_release('rel') === false, 'agent');
  s.set_author('owner');
  check('the owner may abandon, nobody forces an unassigned release', s.may_abandon_release('rel') === true &&
        s.may_force_go('rel') === false && s.may_abandon_release('nope') === false, 'owner');
  s.hold_release('rel', 1);
  const held = JSON.parse(s.get_item('rel')).tags;
  s.hold_release('rel', 0);
  check('a release held and let go', held.includes('hold') && !JSON.parse(s.get_item('rel')).tags.includes('hold'),
        JSON.stringify(held));
  check('a release screen read as a method and as a function alike',
        s.qa_verdict_panel('c1') === core.store_qa_verdict_panel(s, 'c1') && JSON.parse(s.qa_verdict_panel('c1')) !== null,
        s.qa_verdict_panel('c1'));
  const id = s.request_qa_verdict('c1', 'hold', 'a blocking crash', '[]');
  const pending = JSON.parse(s.qa_verdict_requests('c1'));
  check('the owner asks one', pending.length === 1 && pending[0].id === id && JSON.parse(s.drain_outbox()).length > 0,
        JSON.stringify(pending));
  s.delete();
}

{
  // A stepping class asks and reads, never fetches: a refused answer
  // throws and leaves it on the same request, empty lists take it to the
  // end, where it asks nothing more and gives its result.
  const tokens = JSON.stringify({ access: 'gho_x', expires_at: 1, refresh: '', account: null });
  const r = new core.ReleaseStateRead('o/r', '1.2.0');
  check('unfinished reading has no result', r.result() === undefined, r.result());
  const first = r.next_request(tokens);
  const asked = JSON.parse(first);
  let thrown;
  try { r.feed(500, '{"message":"boom"}'); } catch (e) { thrown = e; }
  check('a refused answer throws the core error and stays', thrown?.code === 'sync' && r.next_request(tokens) === first &&
        asked.method === 'GET' && asked.url.startsWith('https://api.github.com/repos/o/r/') &&
        asked.headers.some(([k, v]) => k === 'Authorization' && v === 'Bearer gho_x'), `${thrown} ${first}`);
  let steps = 0;
  for (; steps < 40 && r.next_request(tokens) !== undefined; steps++) r.feed(200, '[]');
  const state = JSON.parse(r.result() ?? 'null');
  check('the reading ends with the release state', steps < 40 && state?.repo === 'o/r' && state.version === '1.2.0' &&
        r.next_request(tokens) === undefined, `${steps} ${r.result()}`);
  r.delete();

  const next = new core.ReleaseNextFetch('o/r');
  const asks = [];
  for (let i = 0; i < 6; i++) {
    const ask = next.next_request(tokens);
    if (ask === undefined) break;
    asks.push(JSON.parse(ask).url);
    next.feed(200, i === 0 ? '{"default_branch":"main"}' : '[]');
  }
  const source = JSON.parse(next.result() ?? 'null');
  check('the next release read within its six steps', source?.repo === 'o/r' && source.default_branch === 'main' &&
        source.base === null && source.commits.length === 0 && asks[0] === 'https://api.github.com/repos/o/r' &&
        next.next_request(tokens) === undefined, `${asks.join(' ')} ${next.result()}`);
  next.delete();

  // A launch: its branches, then its cut runs, and the store's line over them.
  const launch = new core.ReleaseLaunchFetch('o/r', 1000);
  const launchAsks = [];
  for (let i = 0; i < 4; i++) {
    const ask = launch.next_request(tokens);
    if (ask === undefined) break;
    launchAsks.push(JSON.parse(ask).url);
    launch.feed(200, i === 0 ? '[{"ref":"refs/heads/release/1.4.0"}]' : '{"workflow_runs":[]}');
  }
  const reading = launch.result();
  const ls = new core.WasmStore('dev-l', '');
  const line = JSON.parse(core.store_launch_line(ls, JSON.stringify({ project: 'p', version: '1.4.0', requested_at: 1000 }),
    reading ?? null, 2000));
  const lost = JSON.parse(core.store_launch_line(ls, JSON.stringify({ project: 'p', version: '1.5.0', requested_at: 1000 }),
    undefined, 1000 + 3 * 60 * 1000 + 1));
  check('a launch read in two steps and its line', launchAsks.length === 2 && launchAsks[1].endsWith('/release-cut.yml/runs?per_page=20') &&
        line.state === 'branch' && line.branch === 'release/1.4.0' && lost.state === 'failed' && lost.failure === 'no_branch',
        `${launchAsks.join(' ')} ${reading} ${JSON.stringify(line)} ${JSON.stringify(lost)}`);
  launch.delete();
  ls.delete();

  const releases = JSON.stringify([{ tag: 'v1.0.0', name: '', url: '', published_at: 100, prerelease: false },
    { tag: 'v1.1.0', name: '', url: '', published_at: 200, prerelease: false }]);
  const shipped = new core.ReleasedInFetch('o/r', 'abc', 150, releases);
  const compare = JSON.parse(shipped.next_request(tokens)).url;
  shipped.feed(200, '{"status":"behind"}');
  let badReleases;
  try { new core.ReleasedInFetch('o/r', 'abc', 0, '[{"tag":1}]'); } catch (e) { badReleases = e; }
  check('the release that shipped a commit', compare === 'https://api.github.com/repos/o/r/compare/v1.1.0...abc' &&
        shipped.result() === 'v1.1.0' && shipped.next_request(tokens) === undefined && badReleases?.code === 'invalid_value',
        `${compare} ${shipped.result()} ${badReleases}`);
  shipped.delete();

  let offSite;
  try { new core.GithubLinkFetch('https://example.org/x'); } catch (e) { offSite = e; }
  check('a link to another site is no GitHub link', offSite?.message === 'not a GitHub pull request or issue link',
        String(offSite));
  const link = new core.GithubLinkFetch('https://github.com/o/r/pull/7');
  const get = JSON.parse(link.next_request(tokens));
  link.feed(200, JSON.stringify({ title: 'Fix', state: 'open', html_url: 'https://github.com/o/r/pull/7',
    user: { login: 'ann' }, head: { ref: 'fix-1' } }));
  const info = JSON.parse(link.result());
  check('a pull request read in one request', get.url === 'https://api.github.com/repos/o/r/pulls/7' &&
        link.next_request(tokens) === undefined && info.title === 'Fix' && info.state === 'open' &&
        info.author === 'ann' && info.ref.number === 7, link.result());
  link.delete();

  {
    // The searches of an item's pull requests and branches, and what they
    // found linked to it once.
    const prs = new core.GithubPrSearch('TD-7');
    const query = JSON.parse(prs.next_request(tokens));
    let lostSearch;
    try { prs.feed(401, '{"message":"Bad credentials"}'); } catch (e) { lostSearch = e; }
    prs.feed(200, JSON.stringify({ total_count: 1, items: [{ number: 4, title: 'TD-7: fix', state: 'open', draft: false,
      html_url: 'https://github.com/o/r/pull/4', pull_request: { merged_at: null } }] }));
    const foundPrs = prs.result();
    prs.delete();
    const branches = new core.GithubBranchSearch('TD-7', 'o/r');
    const branchPage = JSON.parse(branches.next_request(tokens));
    branches.feed(200, JSON.stringify([{ name: 'main' }, { name: 'td-7-fix', commit: { sha: 'abc' } }]));
    const foundBranches = branches.result();
    branches.delete();
    const fs1 = new core.WasmStore('dev-l', '');
    const item = fs1.create_item('task', '{"title":"linked"}');
    const madePrs = JSON.parse(fs1.link_found_prs(item, foundPrs));
    const madeBranches = JSON.parse(fs1.link_found_branches(item, foundBranches));
    const shown = JSON.parse(fs1.get_item(item)).web_links.map((l) => l.url);
    check('an item\'s pull requests and branches searched and linked once',
          query.url.includes('/search/issues?q=%22TD-7%22%20type%3Apr') && lostSearch?.message.includes('github_unauthorized') &&
          branchPage.url === 'https://api.github.com/repos/o/r/branches?per_page=100&page=1' &&
          madePrs.length === 1 && madePrs[0].id === 'gh-pr-o.r.4' && madeBranches.length === 1 &&
          shown.includes('https://github.com/o/r/pull/4') && shown.includes('https://github.com/o/r/tree/td-7-fix') &&
          fs1.link_found_prs(item, foundPrs) === '[]' && fs1.link_found_branches(item, foundBranches) === '[]',
          `${foundPrs} ${foundBranches} ${JSON.stringify(shown)}`);
    let badFound;
    try { fs1.link_found_prs(item, '[{"url":"https://example.org"}]'); } catch (e) { badFound = e; }
    const notObject = JSON.parse(fs1.check_qa_verdict('[]', 'c'));
    const verdict = JSON.parse(fs1.check_qa_verdict(JSON.stringify({ schema: 'qor-stavel/qa-verdict/1', candidate: 'c',
      item: 'i', verdict: 'go', between_angles: 'compared',
      findings: [{ angle: 'security', id: 'security-1', decision: 'accepted', blocking: true }] }), 'c'));
    check('found records that do not read, and a QA verdict checked',
          badFound?.code === 'invalid_value' && notObject.messages?.[0] === 'the verdict is not a JSON object' &&
          verdict.verdict?.verdict === 'go' && verdict.judged[0].id === 'security-1' &&
          verdict.errors[0]?.startsWith('a `go` verdict carries no accepted blocking finding: security-1'),
          `${badFound} ${JSON.stringify(notObject)} ${JSON.stringify(verdict)}`);
    fs1.delete();
    let badPlan;
    try { new core.StavelOpenPr('o/r', '{"kind":"setup"}'); } catch (e) { badPlan = e; }
    const open = new core.StavelOpenPr('o/r', JSON.stringify({ kind: 'setup', version: '0.4.0', minor_line: '0.4',
      branch: 'qor-stavel/0.4', title: 'Set up', body: 'b', files: [{ path: 'a.md', content: 'x' }], from_refs: [],
      ticket: null }));
    const answers = ['{"default_branch":"main"}', '{"sha":"h","commit":{"tree":{"sha":"t"}}}', '{"sha":"t2"}',
      '{"sha":"c"}', '{"ref":"refs/heads/qor-stavel/0.4"}', '{"html_url":"https://github.com/o/r/pull/9"}'];
    const asked = [];
    for (const answer of answers) {
      asked.push(JSON.parse(open.next_request(tokens)).url);
      open.feed(201, answer);
    }
    check('a proposed pull request opened in six requests', badPlan?.code === 'invalid_value' &&
          open.next_request(tokens) === undefined && open.result() === 'https://github.com/o/r/pull/9' &&
          asked[5] === 'https://api.github.com/repos/o/r/pulls', `${badPlan} ${asked.join(' ')}`);
    open.delete();
  }
  const merge = JSON.parse(core.github_merge_request(tokens, '{"url":"https://github.com/o/r/pull/7"}', 'squash'));
  let refusedMerge;
  try { core.github_parse_merge(405, '{"message":"Pull Request is not mergeable"}'); } catch (e) { refusedMerge = e; }
  check('a merge asked and its refusal read', merge.method === 'PUT' && merge.body === '{"merge_method":"squash"}' &&
        merge.url.endsWith('/repos/o/r/pulls/7/merge') && refusedMerge?.code === 'sync' &&
        JSON.parse(core.github_parse_link('https://github.com/o/r/issues/3')).kind === 'issue' &&
        core.github_parse_link('https://example.org/o/r/pull/1') === undefined &&
        core.github_is_branch_link('https://github.com/o/r/tree/main') && !core.github_is_pr_link('https://github.com/o/r/issues/3'),
        `${JSON.stringify(merge)} ${refusedMerge}`);
  const shells = '{"shells":{"web":{"latest":"0.38.0","minimum":"0.37.0"},"windows":{"minimum":"0.38.0"}}}';
  check('the shells document read for this version', core.changelog_update_state('0.37.0', shells, 'web') === 'update' &&
        core.changelog_update_state('0.37.0', shells, 'windows') === 'required' &&
        core.changelog_update_state('0.38.0', shells, 'web') === 'current' &&
        core.changelog_update_state('0.37.0', '<html>', 'web') === 'unknown' &&
        core.changelog_shells_url().endsWith('/updates/shells.json') &&
        Array.isArray(JSON.parse(core.changelog_releases_up_to(core.changelog_embedded(), '0.37.0'))),
        core.changelog_shells_url());
  const cut = JSON.parse(core.release_cut_request(tokens, 'o/r', 'main', 'open', 'notes', '1.2.0', undefined));
  check('cut request', cut.method === 'POST' && cut.url.endsWith('/actions/workflows/release-cut.yml/dispatches') &&
        JSON.parse(cut.body).inputs.version === '1.2.0' && !('pulls' in JSON.parse(cut.body).inputs), JSON.stringify(cut));
  thrown = undefined;
  try { core.release_parse_cut(422, '{"message":"No ref found"}'); } catch (e) { thrown = e; }
  check('a refused cut throws', thrown?.code === 'sync' && /No ref found/.test(thrown.message), String(thrown));
}

{
  // A Dropbox pass: the module plans every request, Node performs it
  // against orvane-fake-cloud, and a second module pulls what the first
  // pushed.
  const s0 = new core.WasmStore('dev-x', '');
  let thrown;
  try { s0.sync_start_requests(); } catch (e) { thrown = e; }
  check('no sync in progress', thrown instanceof Error && thrown.message === 'no sync in progress' && thrown.code === undefined,
        String(thrown));
  thrown = undefined;
  try { s0.sync_summary(); } catch (e) { thrown = e; }
  check('no sync', thrown?.message === 'no sync', String(thrown));
  s0.sync_start(JSON.stringify({ kind: 'dropbox', tokens: { access: 'x', expires_at: 1, refresh: 'r' }, probe: true }));
  const planned = JSON.parse(s0.sync_start_requests());
  const refusals = [];
  for (const text of ['{', '[]', '{"kind":"dropbox"}', '{"kind":"ftp","tokens":{"access":"x","expires_at":1,"refresh":"r"}}']) {
    try { s0.sync_start(text); refusals.push(`${text}: started`); } catch (e) {
      if (!(e instanceof Error) || e.code !== undefined) refusals.push(`${text}: ${e}`);
    }
  }
  check('a sync started from one object', Array.isArray(planned) && planned.length > 0 && refusals.length === 0,
        `${JSON.stringify(planned).slice(0, 200)} ${refusals.join('; ')}`);
  s0.delete();

  const fakeBin = process.env.ORVANE_FAKE_CLOUD ?? path.join(root, 'build', 'bin', 'orvane-fake-cloud');
  const { spawn } = await import('node:child_process');
  const fake = spawn(fakeBin, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const port = await new Promise((resolve, reject) => {
      fake.stdout.once('data', (d) => resolve(String(d).trim().split('\n')[0]));
      fake.once('error', reject);
    });
    const base = `http://127.0.0.1:${port}`;
    const route = (url) => url.replace('https://api.dropboxapi.com/2', `${base}/2`)
      .replace('https://content.dropboxapi.com/2', `${base}/2`)
      .replace('https://api.dropboxapi.com/oauth2/token', `${base}/oauth2/token`);
    const tokens = JSON.stringify({ access: 'token-1', expires_at: 4102444800000, refresh: 'r', account: null });
    const pass = async (store) => {
      store.cloud_sync_start('dropbox', tokens, false, undefined);
      for (let round = 0; round < 200; round++) {
        const requests = JSON.parse(store.sync_start_requests());
        if (!requests.length) break;
        for (const { tag, request } of requests) {
          const init = { method: request.method, headers: request.headers };
          if (request.body_base64) init.body = Buffer.from(request.body_base64, 'base64');
          else if (request.body !== '') init.body = request.body;
          const answer = await fetch(route(request.url), init);
          const bytes = Buffer.from(await answer.arrayBuffer());
          const binary = request.binary_response && answer.status === 200;
          store.sync_answer(tag, JSON.stringify({ status: answer.status, body: binary ? '' : bytes.toString('utf8'),
            body_base64: binary ? bytes.toString('base64') : null, location: answer.headers.get('location') }));
        }
      }
      return JSON.parse(store.sync_summary());
    };
    const a = new core.WasmStore('dev-a', '');
    a.create_item('task', '{"title":"carried by Dropbox"}');
    a.drain_outbox();
    const pushed = await pass(a);
    check('dropbox pass pushes', pushed.report.facts_pushed > 0 && a.sync_failure() === undefined,
          `${JSON.stringify(pushed)} ${a.sync_failure()}`);
    const b = new core.WasmStore('dev-b', '');
    const pulled = await pass(b);
    const titles = JSON.parse(b.list_items('{}', 'order')).map((i) => i.title);
    check('second module pulls', titles.includes('carried by Dropbox') && pulled.report.facts_pulled > 0,
          `${JSON.stringify(pulled)} ${b.sync_failure()} ${titles}`);
    a.delete();
    b.delete();
  } catch (e) {
    check('dropbox pass', false, `${fakeBin}: ${e.stack}`);
  } finally {
    fake.kill();
  }
}

{
  // A folder of 10,000 tasks, written as 70 of the core's own adds write
  // them (checked line for line), opened in a fresh instance whose memory
  // then holds only the open folder. The figures are printed, not judged:
  // they are the benchmark's to follow.
  const n = 10000;
  const made = (await createOrvane({ wasmBinary })).added_tasks_lines(70);
  check('tasks added', !made.startsWith('error: '), made.slice(0, 200));
  const real = made.split('\n').filter((l) => l);
  const template = real.slice(0, 6).map((l) => JSON.parse(l));
  const ours = shape(taskLines(70, template));
  const theirs = shape(real);
  const at = ours.findIndex((l, i) => l !== theirs[i]);
  check('folder written as add writes it', ours.length === theirs.length && at < 0,
        `line ${at}: ${ours[at]} against ${theirs[at]}`);

  const lines = taskLines(n, template);
  const web = await createOrvane({ wasmBinary });
  const empty = JSON.parse(web.memory_use());
  const folder = new web.WebFolder();
  let error = '';
  for (let i = 0; i < lines.length && !error; i += 1000) error = folder.add_lines(lines.slice(i, i + 1000).join('\n'));
  check('folder lines read', error === '', error);
  const loaded = JSON.parse(web.memory_use());
  error = folder.open(template[0].ts + 1000 * n);
  check('folder opened', error === '', error);
  const opened = JSON.parse(web.memory_use());
  const listed = folder.listed();
  check('folder listed', listed === n, `listed ${listed} of ${n}`);
  const nodes = folder.node_health();
  check('node health before any sync', nodes === '[]', nodes);
  const after = JSON.parse(web.memory_use());
  folder.delete();
  const mb = (b) => (b / 1048576).toFixed(1);
  console.log(`wasm memory, a folder of ${n} tasks (${lines.length} facts): module ${mb(after.memory_bytes)} MB ` +
              `(${mb(empty.memory_bytes)} MB empty); heap in use ${mb(loaded.heap_in_use_bytes)} MB with the ` +
              `journal read, ${mb(opened.heap_in_use_bytes)} MB opened, ${mb(after.heap_in_use_bytes)} MB listed`);
}

console.log(`wasm: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
