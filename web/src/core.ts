// The core module, loaded once for the page: the Emscripten loader script
// beside the page, then the WebAssembly bytes (streamed when the server
// says "application/wasm", else instantiated from the fetched bytes).

/* eslint-disable @typescript-eslint/no-explicit-any */
export type CoreStore = { [method: string]: (...args: any[]) => any } & { delete(id?: string): void };
export interface CoreModule {
  WasmStore: new (device: string, facts: string) => CoreStore;
  tool_definitions(): string;
  [name: string]: any;
}
type Factory = (options: Record<string, unknown>) => Promise<CoreModule>;

let shared: Promise<CoreModule> | undefined;

// Tests and hosts that load the module themselves hand it over here.
export function useCore(core: Promise<CoreModule> | CoreModule): void {
  shared = Promise.resolve(core);
}

export function loadCore(base = 'core/'): Promise<CoreModule> {
  shared ??= loadInPage(base);
  return shared;
}

async function loadInPage(base: string): Promise<CoreModule> {
  const scriptUrl = new URL(`${base}orvane_wasm.js`, document.baseURI).href;
  await new Promise<void>((resolve, reject) => {
    const s = document.createElement('script');
    s.src = scriptUrl;
    s.onload = () => resolve();
    s.onerror = () => reject(new Error(`failed to load ${scriptUrl}`));
    document.head.append(s);
  });
  const factory = (globalThis as unknown as { createOrvane: Factory }).createOrvane;
  const wasmUrl = new URL(`${base}orvane_wasm.wasm`, document.baseURI).href;
  const answer = await fetch(wasmUrl);
  if (!answer.ok) throw new Error(`failed to fetch Wasm: ${answer.status} ${answer.statusText} fetching '${wasmUrl}'`);
  return factory({
    instantiateWasm(imports: WebAssembly.Imports, receive: (i: WebAssembly.Instance) => void) {
      const streamed = (answer.headers.get('Content-Type') ?? '').startsWith('application/wasm');
      (streamed ? WebAssembly.instantiateStreaming(answer, imports)
        : answer.arrayBuffer().then((b) => WebAssembly.instantiate(b, imports)))
        .then((r) => receive(r.instance));
      return {};
    },
  });
}
