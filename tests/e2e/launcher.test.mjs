// The launcher executable as built: its main window with the embedded pages.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startApp } from './lib/harness.mjs';

test('the launcher opens its main window on the embedded main page', async () => {
  const app = await startApp({ binary: process.env.ZORVANEL_LAUNCHER_BIN });
  try {
    assert.equal(await app.url(), 'zorvanel://localhost/index.html');
    const titled = await app.x11.windowsTitled('Zorvanel');
    assert.equal(titled.length, 1);
    assert.deepEqual(await app.x11.geometry(titled[0]), { width: 960, height: 600 });
    assert.deepEqual(await app.invoke('shell:app_version'), { ok: true, value: '0.2.69' });
    assert.deepEqual(await app.invoke('shell:app_name'), { ok: true, value: 'Zorvanel Launcher' });
  } finally {
    await app.quit();
  }
});
