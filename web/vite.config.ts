// The built interface lands in web/dist with stable paths (no content
// hashes), so the desktop can embed it under fixed names; the core module
// (ORVANE_WASM_DIR, default build/wasm) is copied beside it as core/.
import fs from 'node:fs';
import path from 'node:path';
import { defineConfig, type Plugin } from 'vite';

const wasmDir = path.resolve(process.env.ORVANE_WASM_DIR ?? path.join(import.meta.dirname, '..', 'build', 'wasm'));
const coreFiles = ['orvane_wasm.js', 'orvane_wasm.wasm'];

function coreModule(): Plugin {
  return {
    name: 'orvane-core',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const name = req.url?.replace(/^\/core\//, '').replace(/\?.*$/, '');
        if (!req.url?.startsWith('/core/') || !name || !coreFiles.includes(name)) return next();
        res.setHeader('Content-Type', name.endsWith('.wasm') ? 'application/wasm' : 'text/javascript');
        res.end(fs.readFileSync(path.join(wasmDir, name)));
      });
    },
    writeBundle(options) {
      const out = path.join(options.dir ?? 'dist', 'core');
      fs.mkdirSync(out, { recursive: true });
      for (const name of coreFiles) {
        const from = path.join(wasmDir, name);
        if (!fs.existsSync(from)) throw new Error(`${from} is missing: run make wasm first`);
        fs.copyFileSync(from, path.join(out, name));
      }
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [coreModule()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Every browser the page runs in preloads modules itself.
    modulePreload: { polyfill: false },
    rollupOptions: {
      // The page and the Dropbox code page; the texts are their own chunk.
      input: { index: path.resolve(import.meta.dirname, 'index.html'),
        code: path.resolve(import.meta.dirname, 'dropbox-code.html') },
      output: {
        manualChunks: (id) => (id.endsWith('/src/texts.ts') ? 'i18n' : undefined),
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
});
