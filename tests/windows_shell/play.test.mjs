// Play under Wine as the page plays it: the launcher's test build (pointed at the stand-in
// world of scripts/launch.sh on 127.0.0.1, which Wine reaches as Linux does) signs up, the
// player presses Play, and the sync, Java, loader and game-file steps, the game's output
// (the stand-in java.exe playing the stand-in game through the local tunnel) and its exit
// reach the page as events.
// Needs ZORVANEL_WINDOWS_E2E_LAUNCHER (zorvanel-launcher-e2e.exe), ZORVANEL_WEBVIEW2_STAND_IN
// and ZORVANEL_PLAY_WORLD_BIN (the world server of tests/e2e, built for this machine).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { guard, launcherFolder, startLauncher } from './lib/wine_launcher.mjs';

const WORLD = process.env.ZORVANEL_PLAY_WORLD_BIN;
const E2E_LAUNCHER = process.env.ZORVANEL_WINDOWS_E2E_LAUNCHER;
// A Play under Wine on two loaded cores: the guard of each long step.
const PLAY_GUARD = 300000;

async function startWorld(file, args) {
  const world = spawn(WORLD, [file, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => world.once('exit', resolve));
  await guard(new Promise((resolve, reject) => {
    let out = '';
    world.stdout.on('data', (d) => {
      out += d;
      if (out.includes('ready\n')) resolve();
    });
    world.once('exit', (code) => reject(new Error(`the world server ended (${code}) before it was ready`)));
  }), 'the world server');
  return { stop: () => (world.stdin.end(), exited) };
}

const windowsPath = (path) => 'Z:' + path.replaceAll('/', '\\');

// One Play against a fresh world: the page's events and the answer to "sync_and_launch".
async function play({ stopGame = false } = {}) {
  const dir = launcherFolder({ exe: E2E_LAUNCHER });
  const worldFile = join(dir, 'world.json');
  const world = await startWorld(worldFile, (process.env.ZORVANEL_PLAY_WORLD_ARGS || '').split(' ').filter(Boolean));
  const app = await startLauncher({ dir, env: { ZORVANEL_E2E_WORLD: windowsPath(worldFile) } });
  const out = { app, dir };
  out.end = async () => {
    await app.stop();
    await world.stop();
    app.remove();
  };
  try {
    await app.ready();
    out.registered = await app.invoke('register_account', { username: 'Steve', password: 'a password' });
    assert.equal(out.registered.ok, true, JSON.stringify(out.registered));
    out.progress = await app.listen('sync-progress');
    out.log = await app.listen('mc-log');
    out.exited = await app.listen('mc-exited');
    out.played = await app.invoke('sync_and_launch', {}, { guardMs: PLAY_GUARD });
    out.events = (handler) => app.delivered().filter((e) => e.handlers.includes(handler)).map((e) => e.payload);
    out.lines = () => out.events(out.log);
    return out;
  } catch (e) {
    e.message += `\n--- launcher output ---\n${app.output}`;
    await out.end();
    throw e;
  }
}

test('Play under Wine: the game started, its output and its exit', { timeout: 900000 }, async (t) => {
  if (!WORLD || !E2E_LAUNCHER) return t.skip('needs the world server and the Windows test launcher');
  if (!process.env.ZORVANEL_PLAY_WORLD_ARGS) return t.skip('the stand-in world serves no game built for Windows');
  const run = await play();
  try {
    assert.deepEqual(run.played, { ok: true, value: null }, run.lines().join('\n'));
    const stages = [...new Set(run.events(run.progress).map((p) => p.stage))];
    for (const stage of ['manifest', 'mods', 'auth', 'done']) assert.ok(stages.includes(stage), `${stage}: ${stages}`);
    for (const text of ['[launcher] Получаю манифест (stable)…', '[launcher] Sync модов (1 шт)', '[launcher] Качаю create.jar',
                        '[launcher] Получаю join-ticket…', '[launcher] Подготовка Java…', '[launcher] Minecraft запущен',
                        '[launcher] MC процесс запущен и работает.']) {
      assert.ok(run.lines().includes(text), `${text}\n${run.lines().join('\n')}`);
    }
    // The game: its ticket, its player, the server through the local tunnel, as it prints them.
    for (const text of ['[mc] ticket matches file', '[mc] player Steve', '[mc] server says: welcome Steve']) {
      await run.app.event(run.log, (line) => line === text, { what: text, guardMs: PLAY_GUARD });
    }
    writeFileSync(join(run.dir, 'zorvanel', 'game', 'stop'), '');
    const [code] = await run.app.event(run.exited, () => true, { what: 'mc-exited', guardMs: PLAY_GUARD });
    assert.equal(code, 0);
    await run.app.event(run.log, (line) => line === '[mc] exited with Some(0)', { what: 'the exit line' });
  } catch (e) {
    e.message += `\n--- launcher output ---\n${run.app.output}`;
    throw e;
  } finally {
    await run.end();
  }
});
