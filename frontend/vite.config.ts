/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';

// The release version, defined once: the file VERSION at the tree's root, unless the build is
// given another (`make package VERSION=…` sets VT_VERSION), as the core is.
const version = (process.env.VT_VERSION || readFileSync(new URL('../VERSION', import.meta.url), 'utf8')).trim();

// The browser tests run development harnesses (harness/*.html) against a real core: the dev server
// then forwards the bridge's paths to it.
const coreOrigin = process.env.VANTREL_CORE_ORIGIN;
// The core serves only its own origin: the forwarded calls carry the core's origin, as the page
// would if the core served it.
const toCore = coreOrigin
  ? {
      target: coreOrigin,
      changeOrigin: true,
      headers: { origin: coreOrigin },
    }
  : undefined;
const bridgeProxy = toCore ? { '/invoke': toCore, '/events': toCore } : undefined;

// The shell serves the build at the origin root, so asset URLs stay absolute ("/assets/…").
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: '/',
  define: { __VT_VERSION__: JSON.stringify(version) },
  server: { port: 1421, strictPort: true, proxy: bridgeProxy },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // The page is a single module; the shell's policy admits only same-origin scripts.
    modulePreload: { polyfill: false },
    // Fonts stay files: the policy admits no data: fonts, and Chromium reports the refusal on load.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/testSupport/noNetwork.ts'],
  },
});
