import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { pageSettings, pageSettingsDefine, pageSettingsHtml } from './page-settings.js';

const settings = pageSettings();

// Both windows' pages; every output goes under /assets/ with a content hash in its name,
// nothing is inlined (the security policy admits no inline script), the icon stays a file.
// The build (CMake) passes the pages' settings and the output folder in the environment;
// both pages read the settings one way, `__ZORVANEL_SETTINGS__` (see page-settings.js).
const env = process.env;

export default defineConfig({
  base: '/',
  define: pageSettingsDefine(settings),
  plugins: [pageSettingsHtml(settings)],
  build: {
    outDir: env.ZORVANEL_UI_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: true },
    cssCodeSplit: true,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        chat: resolve(import.meta.dirname, 'chat.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        // What both pages use (the bridge and src/common) is one file of its own,
        // common-<hash>.js, which each page loads beside its module.
        codeSplitting: { groups: [{ name: 'common', minShareCount: 2 }] },
      },
    },
  },
});
