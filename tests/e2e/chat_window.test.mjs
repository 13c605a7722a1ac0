// The chat window of the real launcher: built by its command, showing the embedded chat
// page, which starts, subscribes and says why it cannot connect when nobody is signed in.
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { startApp, waitUntil } from './lib/harness.mjs';

// A copy of the launcher in a folder of its own, so that the data folder beside the
// executable is fresh; answers [binary, remove].
async function freshLauncher() {
  const dir = await mkdtemp(join(tmpdir(), 'zorvanel-chat-e2e-'));
  const binary = join(dir, 'zorvanel-launcher');
  await copyFile(process.env.ZORVANEL_LAUNCHER_BIN, binary);
  return [binary, () => rm(dir, { recursive: true, force: true })];
}

test('the chat window opens once, on the chat page, and its page runs its start', async () => {
  const [binary, remove] = await freshLauncher();
  const app = await startApp({ binary });
  try {
    const main = await app.currentWindow();
    await app.waitFor('document.readyState === "complete"');
    assert.deepEqual(await app.invoke('chat_open_window'), { ok: true, value: null });
    const chat = await app.newWindow([main]);
    assert.deepEqual(await app.invoke('chat_open_window'), { ok: true, value: null });
    assert.equal((await app.windowHandles()).length, 2);

    await app.switchTo(chat);
    assert.equal(await app.url(), 'zorvanel://localhost/chat.html');
    assert.equal(await app.title(), 'Zorvanel — chat');
    const error = await app.waitFor(
      `(() => { const e = document.getElementById('chat-error'); return !e.hidden && e.textContent; })()`,
    );
    assert.equal(error, 'Не удалось подключиться: auth: profile not found — login first');
    assert.equal(await app.execute(`return document.getElementById('chat-status').textContent`), 'подключение…');
    assert.equal(await app.execute(`return document.activeElement.id`), 'chat-input');

    // The chat page reaches only the chat's commands.
    const refused = await app.invoke('get_paths');
    assert.equal(refused.ok, false);
    assert.deepEqual(await app.invoke('chat_unsubscribe'), { ok: true, value: null });
  } finally {
    await app.quit();
    await remove();
  }
});

test("closing the chat window from its frame runs the page's unsubscribe and stops the stream", async () => {
  const [binary, remove] = await freshLauncher();
  const app = await startApp({
    binary,
    env: { SPDLOG_LEVEL: 'info,zorvanel_launcher_lib::chat=debug', NO_COLOR: '1' },
    captureOutput: true,
  });
  try {
    const main = await app.currentWindow();
    await app.waitFor('document.readyState === "complete"');
    assert.deepEqual(await app.invoke('chat_open_window'), { ok: true, value: null });
    const chat = await app.newWindow([main]);
    await app.switchTo(chat);
    await app.waitFor(`!document.getElementById('chat-error').hidden`);  // its start has run
    await app.switchTo(main);

    assert.equal(await app.x11.closeAsWindowManager('Zorvanel — chat'), true);
    await waitUntil(async () => (await app.x11.windowsTitled('Zorvanel — chat')).length === 0, {
      what: 'the chat window to go',
    });
    // The page's own unsubscribe reached the native side, and so did the window's end.
    const unsubscribed = /DEBUG zorvanel_launcher_lib::chat: chat unsubscribe window="chat"/;
    const log = await waitUntil(() => {
      const text = app.output();
      return unsubscribed.test(text) && text.includes('chat window closed: stopping the stream') && text;
    }, { what: 'the unsubscribe and the stream stopped' });
    assert.ok(!log.includes('page did not unload in time'), 'the page unloaded within the grace');
    assert.deepEqual(await app.windowHandles(), [main]);
  } finally {
    await app.quit();
    await remove();
  }
});
