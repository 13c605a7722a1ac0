import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { pageSettings, pageSettingsDefine, pageSettingsHtml } from './page-settings.js';

const settings = pageSettings();

// Both windows' pages; every output goes under /assets/ with a content hash in its name,
// nothing is inlined (the security policy admits no inline script), the icon stays a file.
// The build (CMake) passes the pages' settings and the output folder in the environment.
const env = process.env;
const setting = (name, fallback = '') => JSON.stringify(env[name] ?? fallback);

export default defineConfig({
  base: '/',
  define: {
    'import.meta.env.ZORVANEL_DEV_CHANNEL_USERS': setting('ZORVANEL_DEV_CHANNEL_USERS'),
    'import.meta.env.ZORVANEL_SUPPORT_TELEGRAM_HANDLE': setting('ZORVANEL_SUPPORT_TELEGRAM_HANDLE'),
    'import.meta.env.ZORVANEL_COMMUNITY_TELEGRAM_HANDLE': setting('ZORVANEL_COMMUNITY_TELEGRAM_HANDLE'),
    'import.meta.env.ZORVANEL_API_BASE_URL': setting('ZORVANEL_API_BASE_URL'),
    // The main page's settings, with the same defaults as the native build.
    ...pageSettingsDefine(settings),
  },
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
      },
    },
  },
});
