// The web view's open and write at scale, in a fresh process per shape:
//   node bench/wasm_open.mjs [tasks, default 100000] [folder holding orvane_wasm.js]
// Prints the time of WasmStore's open over the page's facts text, the
// median and worst time of one write with its outbox drain, and the
// module's heap.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { taskLines } from '../wasm/test/task_lines.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const n = Number(process.argv[2] ?? 100000);
const dir = path.resolve(process.argv[3] ?? path.join(root, 'build', 'wasm'));
const createOrvane = createRequire(import.meta.url)(path.join(dir, 'orvane_wasm.js'));
const core = await createOrvane({ wasmBinary: readFileSync(path.join(dir, 'orvane_wasm.wasm')) });

const template = core.added_tasks_lines(1).split('\n').filter((l) => l).map((l) => JSON.parse(l));
const text = `[${taskLines(n, template).join(',')}]`;
let t = performance.now();
const store = new core.WasmStore('web', text);
const openMs = performance.now() - t;
const writes = [];
for (let i = 0; i < 50; i++) {
  t = performance.now();
  store.set_field(store.create_item('task', `{"title":"bench ${i}"}`), 'priority', '"high"');
  JSON.parse(store.drain_outbox());
  writes.push(performance.now() - t);
}
writes.sort((a, b) => a - b);
const mem = JSON.parse(core.memory_use());
const mb = (b) => (b / 1048576).toFixed(1);
console.log(`${n} tasks (${text.length} bytes of facts): open ${openMs.toFixed(0)} ms; write+drain median ` +
  `${writes[25].toFixed(1)} ms, worst ${writes[49].toFixed(1)} ms; module ${mb(mem.memory_bytes)} MB, heap ` +
  `${mb(mem.heap_in_use_bytes)} MB`);
store.delete();
