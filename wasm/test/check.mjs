// Loads the core built for the web view and checks the fact binding.
//   node wasm/test/check.mjs [folder holding orvane_wasm.js]  (default build/wasm)
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const dir = path.resolve(process.argv[2] ?? path.join(root, 'build', 'wasm'));

const require = createRequire(import.meta.url);
const createOrvane = require(path.join(dir, 'orvane_wasm.js'));
// The module's own fetch of a file path fails on Node 20: hand it the bytes.
const core = await createOrvane({ wasmBinary: readFileSync(path.join(dir, 'orvane_wasm.wasm')) });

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

console.log(`wasm: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
