// Builds the pages once per test process into a temporary folder, with known settings,
// so the tests never depend on what the last regular build left in dist/.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pageSettings } from '../../page-settings.js';

export const uiDir = resolve(import.meta.dirname, '..', '..');

export const TEST_SETTINGS = {
  ZORVANEL_DEV_CHANNEL_USERS: 'alice_dev, Bob',
  ZORVANEL_SUPPORT_TELEGRAM_HANDLE: 'zv_help',
  ZORVANEL_COMMUNITY_TELEGRAM_HANDLE: 'zv_news',
  ZORVANEL_API_BASE_URL: 'https://game.test.invalid/',
};

// The game's API server as the built pages address it (no trailing slash).
export const API_BASE = pageSettings(TEST_SETTINGS).api_base_url;

const builds = new Map();
let last = Promise.resolve();

// settings: the build's environment (TEST_SETTINGS by default); each setting it lacks is
// taken out of the environment, so {} builds as a plain `npm run build` does. One build
// per settings and process, one at a time (the environment is the build's input).
export function buildPages(settings = TEST_SETTINGS) {
  const key = JSON.stringify(settings);
  if (!builds.has(key)) {
    last = last.then(async () => {
      for (const name of Object.keys(TEST_SETTINGS)) delete process.env[name];
      Object.assign(process.env, settings);
      const { build } = await import('vite');
      const outDir = join(mkdtempSync(join(tmpdir(), 'zv-pages-')), 'dist');
      await build({ root: uiDir, logLevel: 'error', build: { outDir } });
      return outDir;
    });
    builds.set(key, last);
  }
  return builds.get(key);
}
