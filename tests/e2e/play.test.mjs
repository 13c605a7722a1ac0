// Play as a player does it: the launcher executable (its test build, pointed at a faked
// world on 127.0.0.1) signs up, the player presses Play, and the stand-in game is fetched,
// started and followed in the log panel until it ends.
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, rm, writeFile } from 'node:fs/promises';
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
