// The stand-in world as scripts/launch.sh starts it for a plain checkout: a new player
// signs up through the dialog, talks in the chat, presses Play and watches the stand-in
// game end by itself; at the next start the world still knows the player's device key.
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { startApp } from './lib/harness.mjs';
import { RECORD_EVENTS, recorded, startWorld } from './lib/world.mjs';

const byId = (id) => `document.getElementById(${JSON.stringify(id)})`;
const signedIn = `document.readyState === "complete" && !${byId('play-btn')}.disabled`;
// Guards only, generous for a loaded machine: every wait is for an event.
const GUARD = { timeout: 120000 };

test('the stand-in world: sign-up, chat, and a game that ends by itself', { timeout: 560000 }, async () => {
  const dir = await mkdtemp(join(tmpdir(), 'zorvanel-e2e-stand-in-'));
  const binary = join(dir, 'zorvanel-launcher');
  await copyFile(process.env.ZORVANEL_PLAY_LAUNCHER_BIN, binary);
  const worldFile = join(dir, 'world.json');
  const accounts = join(dir, 'accounts.json');
  const worldArgs = ['--game-seconds', '2', '--accounts', accounts];
  const env = { ZORVANEL_E2E_WORLD: worldFile, XDG_DATA_HOME: join(dir, 'xdg-data') };
  let world = await startWorld(worldFile, worldArgs);
  let app;
  try {
    app = await startApp({ binary, env });
    await app.waitFor('document.readyState === "complete"', GUARD);

    // A first start opens the sign-up dialog; a person fills it in.
    await app.waitFor(`!${byId('auth-modal')}.hidden && !${byId('register-form')}.hidden`, GUARD);
    await app.execute(`
      ${byId('reg-username')}.value = 'Alex';
      ${byId('reg-password')}.value = 'a long password';
      ${byId('reg-password-confirm')}.value = 'a long password';
      return true;`);
    await app.click('#reg-submit');
    await app.waitFor(`${byId('auth-modal')}.hidden && !${byId('play-btn')}.disabled`, GUARD);
    assert.equal(JSON.parse(await readFile(accounts, 'utf8')).Alex?.length, 44);

    // The chat: a welcome, the player's own arrival, and a message back from the world.
    const main = await app.currentWindow();
    await app.click('#chat-open-btn');
    const chat = await app.newWindow([main], GUARD);
    await app.switchTo(chat);
    await app.waitFor(`${byId('chat-status')}.textContent === 'подключено'`, GUARD);
    const log = `${byId('chat-log')}.textContent`;
    const welcome = `${log}.includes('Чат стенд-мира на 127.0.0.1')`;
    await app.waitFor(`${welcome} && ${log}.includes('Alex зашёл на сервер')`, GUARD);
    assert.deepEqual(await app.invoke('chat_send', { text: 'привет' }), { ok: true, value: null });
    await app.waitFor(`${log}.includes('<Alex> привет')`, GUARD);
    assert.deepEqual(await app.invoke('chat_players'), { ok: true, value: { online: 1, max: 20, players: ['Alex'] } });
    await app.closeWindow();
    await app.switchTo(main);

    // Play: the game plays its two seconds and ends, nobody stops it.
    await app.executeAsync(RECORD_EVENTS);
    await app.click('#play-btn');
    await app.waitFor(recorded('[mc] stand-in game plays for 2 s, then ends by itself'), GUARD);
    await app.waitFor('window.__play.exits.length === 1', GUARD);
    assert.deepEqual(await app.execute('return window.__play.exits;'), [0]);
    for (const text of ['[mc] player Alex', '[mc] playing: 1 of 2 s', '[mc] playing: 2 of 2 s']) {
      assert.equal(await app.execute(`return ${recorded(text)};`), true, text);
    }
    await app.waitFor(`!${byId('play-btn')}.disabled`, GUARD);

    // The next start: a new world, the same accounts file, and the player is still signed in.
    await app.quit();
    app = undefined;
    await world.stop();
    world = await startWorld(worldFile, worldArgs);
    app = await startApp({ binary, env });
    await app.waitFor(signedIn, GUARD);
    // A call signed by the device key, which the new world checks against the kept one.
    const issued = await app.invoke('issue_temp_password');
    assert.equal(issued.ok, true, JSON.stringify(issued));
  } finally {
    if (app) await app.quit();
    await world.stop();
    await rm(dir, { recursive: true, force: true });
  }
});
