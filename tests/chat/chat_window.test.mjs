// The chat window of the real launcher: built by its command, showing the embedded chat
// page, which starts, subscribes and says why it cannot connect when nobody is signed in.
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { startApp } from '../e2e/lib/harness.mjs';

test('the chat window opens once, on the chat page, and its page runs its start', async () => {
  // A folder of its own, so that the data folder beside the executable is fresh.
  const dir = await mkdtemp(join(tmpdir(), 'zorvanel-chat-e2e-'));
  const binary = join(dir, 'zorvanel-launcher');
  await copyFile(process.env.ZORVANEL_LAUNCHER_BIN, binary);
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
    await rm(dir, { recursive: true, force: true });
  }
});
