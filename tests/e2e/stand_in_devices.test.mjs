// The stand-in world of scripts/launch.sh with more than one device: a player signs up on
// one launcher, links Telegram there through the world's confirm page (the chat tells of
// it), issues a one-time password and types it into the claim form of a second launcher
// with a data folder of its own; a third one signs in with the linked Telegram. Each
// launcher is a copy of the test build in a folder of its own, as scripts/launch.sh makes
// them (two of them run side by side in one session), and gives the address it opens as a
// launcher line of the log panel.
import assert from 'node:assert/strict';
import { copyFile, mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { startApp, startProcess, waitUntil } from './lib/harness.mjs';
import { RECORD_EVENTS, startWorld } from './lib/world.mjs';

const byId = (id) => `document.getElementById(${JSON.stringify(id)})`;
const signedInAs = (name) => `!${byId('play-btn')}.disabled && ${byId('user-status')}.textContent === '${name} · авторизован'`;
// Guards only, generous for a loaded machine: every wait is for an event.
const GUARD = { timeout: 120000 };
const OPENED = '[launcher] open in a browser: ';

// The addresses the launcher has opened since RECORD_EVENTS, in order.
const opened = (app) =>
  app.execute(`return window.__play.lines.filter((l) => l.startsWith(${JSON.stringify(OPENED)})).map((l) => l.slice(${OPENED.length}));`);

async function nextOpened(app, count) {
  await app.waitFor(
    `window.__play.lines.filter((l) => l.startsWith(${JSON.stringify(OPENED)})).length === ${count}`,
    GUARD,
  );
  return (await opened(app))[count - 1];
}

// What a player's browser does on the confirm page: loads it, then sends its form.
async function confirmInBrowser(address, telegram) {
  const page = await fetch(address);
  assert.equal(page.status, 200, address);
  const html = await page.text();
  assert.match(html, /<form method="post"/);
  const url = new URL(address);
  const sent = await fetch(`${url.origin}${url.pathname}`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ token: url.searchParams.get('token'), telegram }).toString(),
  });
  assert.equal(sent.status, 200);
  return { html, answer: await sent.text() };
}

test('the stand-in world: a second device claims the account, a third signs in with Telegram', { timeout: 560000 }, async () => {
  const dir = await mkdtemp(join(tmpdir(), 'zorvanel-e2e-devices-'));
  const worldFile = join(dir, 'world.json');
  const telegramFile = join(dir, 'telegram.json');
  const world = await startWorld(worldFile, ['--accounts', join(dir, 'accounts.json'), '--telegram', telegramFile]);
  // A copy of the launcher in a folder of its own, the device's data folder beside it.
  const copyFor = async (name) => {
    const folder = join(dir, name);
    await mkdir(folder, { recursive: true });
    const binary = join(folder, 'zorvanel-launcher');
    await copyFile(process.env.ZORVANEL_PLAY_LAUNCHER_BIN, binary);
    return { binary, env: { ZORVANEL_E2E_WORLD: worldFile, XDG_DATA_HOME: join(folder, 'xdg-data') } };
  };
  const device = async (copy) => {
    const app = await startApp(copy);
    await app.waitFor('document.readyState === "complete"', GUARD);
    await app.executeAsync(RECORD_EVENTS);
    return app;
  };
  const apps = [];
  try {
    // The first device: sign-up.
    const firstCopy = await copyFor('first');
    const first = await device(firstCopy);
    apps.push(first);
    await first.waitFor(`!${byId('auth-modal')}.hidden && !${byId('register-form')}.hidden`, GUARD);
    await first.type('#reg-username', 'Alex');
    await first.type('#reg-password', 'a long password');
    await first.type('#reg-password-confirm', 'a long password');
    await first.click('#reg-submit');
    await first.waitFor(signedInAs('Alex'), GUARD);

    // Two devices in one session, as scripts/launch.sh --second-device starts them: a copy
    // in another folder runs beside the first; another start of the first's copy brings
    // the first forward and ends.
    const beside = await startProcess({ ...(await copyFor('beside')), display: first.display });
    try {
      await waitUntil(async () => (await first.x11.windowsTitled('Zorvanel')).length === 2, { ...GUARD, what: 'two windows' });
    } finally {
      await beside.stop();
    }
    const again = await startProcess({ ...firstCopy, display: first.display });
    assert.equal(await again.exited, 0);
    assert.equal(await first.execute('return document.readyState;'), 'complete');

    // Telegram linking, with the chat open: the launcher names the world's page, the
    // player confirms there, the status line and the chat say so.
    const main = await first.currentWindow();
    await first.click('#chat-open-btn');
    const chat = await first.newWindow([main], GUARD);
    await first.switchTo(chat);
    await first.waitFor(`${byId('chat-status')}.textContent === 'подключено'`, GUARD);
    await first.switchTo(main);
    await first.click('#tg-link-btn');
    const linkPage = await nextOpened(first, 1);
    assert.match(linkPage, /^http:\/\/127\.0\.0\.1:\d+\/tg\/link\?token=/);
    const link = await confirmInBrowser(linkPage, 'alex_tg');
    assert.match(link.html, /<b>Alex<\/b>/);
    assert.match(link.answer, /привязан к аккаунту <b>Alex<\/b>/);
    await first.waitFor(`${byId('status-line')}.textContent === '✅ Telegram привязан (@alex_tg)!'`, GUARD);
    assert.equal(await first.execute(`return ${byId('tg-link-btn')}.disabled;`), false);
    await first.switchTo(chat);
    await first.waitFor(`${byId('chat-log')}.textContent.includes('Alex привязал Telegram @alex_tg')`, GUARD);
    await first.closeWindow();
    await first.switchTo(main);
    assert.deepEqual(JSON.parse(await readFile(telegramFile, 'utf8')), { alex_tg: 'Alex' });

    // A one-time password for another device, as the dialog shows it.
    await first.click('#temp-pwd-btn');
    await first.waitFor(`!${byId('temp-pwd-modal')}.hidden`, GUARD);
    const password = await first.execute(`return ${byId('temp-pwd-value')}.textContent;`);

    // The second device claims the account with it, typed into the claim form.
    const second = await device(await copyFor('second'));
    apps.push(second);
    await second.waitFor(`!${byId('auth-modal')}.hidden`, GUARD);
    await second.click('#tab-claim');
    await second.type('#claim-username', 'Alex');
    await second.type('#claim-password', password);
    await second.type('#claim-device-label', 'Ноут');
    await second.click('#claim-submit');
    await second.waitFor(`${byId('auth-modal')}.hidden && ${signedInAs('Alex')}`, GUARD);
    await second.quit();
    apps.pop();

    // The third device: Telegram sign-in. A Telegram linked to no account is refused with
    // the page's words for it; the linked one signs the device in.
    const third = await device(await copyFor('third'));
    apps.push(third);
    await third.waitFor(`!${byId('auth-modal')}.hidden`, GUARD);
    await third.click('#tg-auth-btn');
    const refused = await confirmInBrowser(await nextOpened(third, 1), '@nobody');
    assert.match(refused.answer, /не привязан ни к одному аккаунту/);
    await third.waitFor(
      `${byId('tg-auth-status')}.textContent === '⛔ Этот Telegram не привязан к аккаунту. Сначала привяжи его в лаунчере, где ты уже вошёл.'`,
      GUARD,
    );
    await third.click('#tg-auth-btn');
    const signIn = await nextOpened(third, 2);
    assert.match(signIn, /^http:\/\/127\.0\.0\.1:\d+\/tg\/confirm\?token=/);
    assert.match((await confirmInBrowser(signIn, '@Alex_TG')).answer, /Вход в аккаунт <b>Alex<\/b> подтверждён/);
    await third.waitFor(`${byId('auth-modal')}.hidden && ${signedInAs('Alex')}`, GUARD);
    // The page of a confirmed sign-in is gone.
    assert.equal((await fetch(signIn)).status, 404);
  } finally {
    for (const app of apps) await app.quit();
    await world.stop();
    await rm(dir, { recursive: true, force: true });
  }
});
