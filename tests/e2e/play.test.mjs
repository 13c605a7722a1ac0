// Play as a player does it: the launcher executable (its test build, pointed at a faked
// world on 127.0.0.1) signs up, the player presses Play, and the stand-in game is fetched,
// started and followed in the log panel until it ends.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { copyFile, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { startApp } from './lib/harness.mjs';
import { RECORD_EVENTS, recorded as line, startWorld } from './lib/world.mjs';

test('Play fetches, starts and follows the game until it ends', { timeout: 560000 }, async () => {
  const dir = await mkdtemp(join(tmpdir(), 'zorvanel-e2e-play-'));
  const binary = join(dir, 'zorvanel-launcher');
  await copyFile(process.env.ZORVANEL_PLAY_LAUNCHER_BIN, binary);
  const worldFile = join(dir, 'world.json');
  const world = await startWorld(worldFile);
  let app;
  try {
    app = await startApp({ binary, env: { ZORVANEL_E2E_WORLD: worldFile } });
    await app.waitFor('document.readyState === "complete"');

    // A new player on this device; the page then starts again as a signed-in one.
    const registered = await app.invoke('register_account', { username: 'Steve', password: 'a password' });
    assert.equal(registered.ok, true, JSON.stringify(registered));
    await app.execute('location.reload(); return true;');
    await app.waitFor('document.readyState === "complete" && !document.getElementById("play-btn").disabled', {
      timeout: 60000,
    });
    await app.executeAsync(RECORD_EVENTS);

    await app.click('#play-btn');
    await app.waitFor(line('[launcher] Minecraft запущен'), { timeout: 120000 });
    await app.waitFor(line('[mc] ticket matches file'));
    for (const text of ['[mc] player Steve', '[mc] join play.example.test:25565', '[launcher] MC процесс запущен и работает.']) {
      assert.equal(await app.execute(`return ${line(text)};`), true, text);
    }
    // While the game runs, Play stays disabled.
    assert.equal(await app.execute('return document.getElementById("play-btn").disabled;'), true);

    await writeFile(join(dir, 'zorvanel', 'game', 'stop'), '');
    await app.waitFor('window.__play.exits.length === 1', { timeout: 60000 });
    assert.deepEqual(await app.execute('return window.__play.exits;'), [0]);
    await app.waitFor(line('[mc] exited with Some(0)'));
    await app.waitFor('!document.getElementById("play-btn").disabled');
  } finally {
    if (app) await app.quit();
    await world.stop();
    await rm(dir, { recursive: true, force: true });
  }
});

// The pages' policy is built from the servers in force: the world's API origin, not the
// release build's, is the one whose pictures a page may show.
test('the pages may show pictures from the world\'s API server', { timeout: 300000 }, async () => {
  const dir = await mkdtemp(join(tmpdir(), 'zorvanel-e2e-policy-'));
  const picture = await readFile(new URL('../../icons/32x32.png', import.meta.url));
  const asked = [];
  const api = createServer((req, res) => {
    asked.push(req.url);
    res.writeHead(200, { 'content-type': 'image/png' }).end(picture);
  });
  await new Promise((r) => api.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${api.address().port}`;
  // A world of which only the API server answers; nothing here goes to the others.
  const worldFile = join(dir, 'world.json');
  const host = '127.0.0.1:9';
  await writeFile(
    worldFile,
    JSON.stringify({
      api_base_url: origin,
      launcher_base_url: `https://${host}`,
      signing_public_key: Buffer.alloc(32, 1).toString('base64'),
      launcher_hmac_key: '00'.repeat(32),
      ca_pem: '',
      mirrored_hosts: Object.fromEntries(
        ['neoforge_maven', 'version_meta', 'game_data', 'libraries', 'launcher_meta', 'assets'].map((k) => [k, host]),
      ),
    }),
  );
  // Its data folder goes beside the executable: a copy in the test's folder.
  const binary = join(dir, 'zorvanel-launcher');
  await copyFile(process.env.ZORVANEL_PLAY_LAUNCHER_BIN, binary);
  let app;
  try {
    app = await startApp({
      binary,
      env: { ZORVANEL_E2E_WORLD: worldFile, XDG_DATA_HOME: join(dir, 'xdg-data') },
    });
    await app.waitFor('document.readyState === "complete"');
    const shown = await app.executeAsync(
      `return await new Promise((r) => { const img = new Image(); img.onload = () => r('load');
        img.onerror = () => r('error'); img.src = args[0]; });`,
      `${origin}/api/skins/by-username/Steve`,
    );
    assert.equal(shown, 'load');
    assert.deepEqual(asked, ['/api/skins/by-username/Steve']);
  } finally {
    if (app) await app.quit();
    api.close();
    await rm(dir, { recursive: true, force: true });
  }
});
