// The core as the page loads it, from the wasm build (ORVANE_WASM_DIR,
// default build/wasm): the tests run the real module, never a stand-in.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import type { CoreModule } from '../src/core';

export const wasmDir = path.resolve(process.env.ORVANE_WASM_DIR ?? path.join(import.meta.dirname, '..', '..', 'build', 'wasm'));

export async function loadTestCore(): Promise<CoreModule> {
  const require = createRequire(import.meta.url);
  const factory = require(path.join(wasmDir, 'orvane_wasm.js'));
  return factory({ wasmBinary: readFileSync(path.join(wasmDir, 'orvane_wasm.wasm')) });
}
