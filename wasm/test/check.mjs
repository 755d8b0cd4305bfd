// Loads the core built for the web view, checks the fact binding and prints
// the memory a folder of 10,000 tasks takes in it.
//   node wasm/test/check.mjs [folder holding orvane_wasm.js]  (default build/wasm)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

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

// The lines of n tasks as the core's add writes them, one a second: those
// of the template's one task again, with the next id, time, title and
// inbox ordering key.
function taskLines(n, template) {
  const digits = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
  const after = (key) => {  // the key after the last one, with no upper bound
    let z = 0;
    while (z < key.length && key[z] === 'z') z++;
    // The run of "z", one digit more than it is long, at most one more than the key.
    const width = Math.min(z + Math.min(z, 7) + 1, key.length + 1);
    const d = [...key.slice(0, width).padEnd(width, '0')].map((c) => digits.indexOf(c));
    let i = width - 1;
    while (d[i] === 61) d[i--] = 0;
    d[i] += 1;
    return d.map((v) => digits[v]).join('').replace(/0+$/, '');
  };
  const bits = template[0].e.replace(/-/g, '').slice(16);
  const out = [];
  let seq = 0;
  let key = '';
  for (let i = 0; i < n; i++) {
    const ts = template[0].ts + 1000 * i;
    const h = ts.toString(16).padStart(12, '0') + '8001' + bits;
    const e = [h.slice(0, 8), h.slice(8, 12), h.slice(12, 16), h.slice(16, 20), h.slice(20)].join('-');
    key = after(key);
    for (const f of template) {
      const v = f.a === 'title' ? `task ${i}` : f.a === 'order/inbox' ? key : f.v;
      out.push(JSON.stringify({ seq: ++seq, dev: f.dev, ts, e, a: f.a, v, by: f.by }));
    }
  }
  return out;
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
