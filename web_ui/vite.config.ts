import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// The build is embedded into the program; the shell completes the CSP per response with the
// hashes of these scripts, so nothing may be inlined into the HTML at build time.
export default defineConfig({
  root: __dirname,
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(__dirname, 'index.html'),
        agreement: resolve(__dirname, 'legal/agreement.html'),
      },
    },
  },
  // Page tests read the tint table the program's renderer is tested against.
  server: { fs: { allow: [__dirname, resolve(__dirname, '..', 'tests', 'cursor_schemes', 'data')] } },
  test: {
    environment: 'jsdom',
    // Each file still gets a fresh page and fresh modules, in a context of its own inside a
    // worker that stays: jsdom itself is loaded once per worker instead of once per file, which
    // was most of the run's processor time.
    pool: 'vmThreads',
    // Module reloads per case are slow on a loaded machine; a case that waits is not a fault.
    testTimeout: 20_000,
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
  },
});
