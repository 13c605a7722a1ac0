import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { pageSettings, pageSettingsDefine, pageSettingsHtml } from './page-settings.js';

const settings = pageSettings();

// Both windows' pages; every output goes under /assets/ with a content hash in its name,
// nothing is inlined (the security policy admits no inline script), the icon stays a file.
export default defineConfig({
  base: '/',
  define: pageSettingsDefine(settings),
  plugins: [pageSettingsHtml(settings)],
  build: {
    outDir: 'dist',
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
      },
    },
  },
});
