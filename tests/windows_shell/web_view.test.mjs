// zorvanel-launcher.exe under Wine with the stand-in WebView2 loader: what the host makes of
// the web view's answers and failures. Its context menu (the editing items only), an older
// runtime without the interfaces a newer one has, a call of the web view that fails, its
// processes failing, and the window at another scale. Needs what launcher.test.mjs needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';

import { ORIGIN, WINE, guard, withLauncher } from './lib/wine_launcher.mjs';

// The menus as the runtime offers them over a text field, a selection and the bare page.
const FIELD = ['emoji', 'separator', 'undo', 'redo', 'separator', 'cut', 'copy', 'paste', 'pasteAndMatchStyle',
  'selectAll', 'separator', 'spellCheck', 'separator', 'inspectElement'];
const SELECTION = ['copy', 'share', 'separator', 'print', 'separator', 'inspectElement'];
const PAGE = ['back', 'forward', 'reload', 'separator', 'saveAs', 'print', 'createQrCode', 'separator', 'inspectElement'];

test('the context menu keeps its editing items in text fields and nothing of the browser', async () => {
  await withLauncher(async (app) => {
    await app.ready();
    for (const { where, target, items, left, handled } of [
      { where: 'a text field', target: { editable: true }, items: FIELD, handled: false,
        left: ['undo', 'redo', 'separator', 'cut', 'copy', 'paste', 'pasteAndMatchStyle', 'selectAll'] },
      { where: 'a text field with a selection', target: { editable: true, selection: true },
        items: ['cut', 'copy', 'paste', 'separator', 'back', 'separator'], handled: false, left: ['cut', 'copy', 'paste'] },
      { where: 'a selection in the page', target: { selection: true }, items: SELECTION, handled: false, left: ['copy'] },
      { where: 'the page itself', target: {}, items: PAGE, handled: true, left: PAGE },
      { where: 'a field offering nothing of its own', target: { editable: true }, items: ['back', 'reload'],
        handled: true, left: [] },
    ]) {
      const menu = await app.act({ do: 'context_menu', ...target, items }, 'context_menu');
      assert.equal(menu.handled, handled, `${where}: no menu at all`);
      if (!handled) assert.deepEqual(menu.items, left, where);
    }
  });
});

test('an older runtime: no context menu, and the browser keys are named in the log', async () => {
  await withLauncher(async (app) => {
    await app.ready();
    const facts = await app.window();
    assert.equal(facts.settings.AreDefaultContextMenusEnabled, false, 'its own menu holds Reload');
    assert.equal(facts.settings.AreDevToolsEnabled, false);
    assert.equal(app.calls('WebView.add_ContextMenuRequested').length, 0);
    const lacking = app.records.filter((r) => r.lacking).map((r) => r.interface).sort();
    assert.deepEqual(lacking, ['ICoreWebView2Settings3', 'ICoreWebView2_11']);
    await app.logged(/cannot filter the context menu: it stays off/);
    await app.logged(/cannot turn the browser's keys off/);
    // The pages work as on a newer runtime.
    assert.deepEqual(await app.invoke('get_channel'), { ok: true, value: 'stable' });
  }, { lack: 'ICoreWebView2_11,ICoreWebView2Settings3' });
});

test('a failed call of the web view is logged with its code, a request it leaves unanswered gets 500', async () => {
  // The first page's navigation and two settings fail from the start.
  const failCalls = 'WebView.Navigate,Settings.put_AreHostObjectsAllowed,WebView.AddScriptToExecuteOnDocumentCreated';
  await withLauncher(async (app) => {
    await app.record((r) => r.call === 'WebView.Navigate' && r.failed, { what: 'the first navigation to fail' });
    for (const call of failCalls.split(',')) {
      await app.logged(new RegExp(`a web view call failed call="${call.replace('.', '\\.')}" window="main" error="0x80004005"`));
    }
    // A page request whose response cannot be made, or cannot be handed over, is answered
    // with a server error all the same.
    for (const call of ['Environment.CreateWebResourceResponse', 'WebResourceRequestedEventArgs.put_Response']) {
      await app.act({ do: 'fail', call }, 'failing');
      const answer = await app.act({ do: 'request', uri: `${ORIGIN}/index.html` }, 'response');
      assert.deepEqual([answer.status, answer.reason, answer.size], [500, 'Internal Server Error', 0], call);
      await app.logged(new RegExp(`call="${call.replace('.', '\\.')}" window="-" error="0x80004005"`));
    }
    assert.match(app.output, /a page request could not be answered; answering it with a server error uri="http:\/\/zorvanel\.localhost\/index\.html" status="200"/);
    assert.equal((await app.act({ do: 'request', uri: `${ORIGIN}/index.html` }, 'response')).status, 200);
  }, { failCalls });
});

// ---- the web view's processes ----------------------------------------------------------------

// A view's first page is in and answers: the page of the view brought back is a new one,
// which asks for its state as a reload would.
async function answering(app, view) {
  await app.ready(view);
  assert.deepEqual(await app.invoke('get_profile', {}, { view }), { ok: true, value: null });
}

test('the browser process ending brings every window back in its place, with a new page', async () => {
  await withLauncher(async (app) => {
    await answering(app, 1);
    assert.deepEqual(await app.invoke('chat_open_window'), { ok: true, value: null });
    await answering(app, 2);
    const old = await app.listen('chat-status', { view: 2 });
    const hwnds = [await app.window(1), await app.window(2)];

    const failed = await app.act({ do: 'process_failed', kind: 0 }, 'process_failed');
    assert.deepEqual(failed.views, [1, 2]);
    await app.logged(/a process of the web view failed window="main" kind="browser process exited"/);
    // A new environment, then a new web view in each of the same windows, each showing its
    // own page again.
    await app.record((r) => r.event === 'committed' && r.view === 3 && r.uri.startsWith(ORIGIN), { what: 'view 3' });
    await app.record((r) => r.event === 'committed' && r.view === 4 && r.uri.startsWith(ORIGIN), { what: 'view 4' });
    assert.equal(app.calls('CreateCoreWebView2EnvironmentWithOptions').length, 2);
    const pages = Object.fromEntries(app.records.filter((r) => r.event === 'committed' && r.view > 2)
      .map((r) => [r.view, r.uri]));
    assert.deepEqual(new Set(Object.values(pages)), new Set([`${ORIGIN}/index.html`, `${ORIGIN}/chat.html`]));
    const chatView = Number(Object.keys(pages).find((v) => pages[v].endsWith('/chat.html')));
    const mainView = chatView === 3 ? 4 : 3;
    for (const [before, view] of [[hwnds[0], mainView], [hwnds[1], chatView]]) {
      const facts = await app.window(view);
      assert.equal(facts.title, before.title);
      assert.deepEqual([facts.width, facts.height], [before.width, before.height]);
      assert.ok(facts.exists && facts.visible, JSON.stringify(facts));
    }
    assert.deepEqual(app.calls('Controller.Close').map((c) => c.view).sort(), [1, 2], 'the dead web views let go');

    // The new pages answer; the old page's listeners are gone with it.
    await answering(app, mainView);
    const fresh = await app.listen('chat-status', { view: chatView });
    await app.invoke('shell:event_emit_to', { event: 'chat-status', target: 'chat', payload: { online: 1 } }, { view: mainView });
    assert.deepEqual(await app.event(fresh, () => true, { view: chatView }), [{ online: 1 }]);
    assert.deepEqual(app.delivered(chatView).filter((e) => e.handlers.includes(old)), []);
  });
});

test('a page process ending shows the page again in the same web view', async () => {
  await withLauncher(async (app) => {
    await answering(app, 1);
    const since = app.records.length;
    await app.act({ do: 'process_failed', kind: 1 }, 'process_failed');
    await app.record((r) => r.event === 'committed' && r.view === 1 && r.uri === `${ORIGIN}/index.html`,
      { since, what: 'the page again' });
    assert.equal(app.calls('CreateCoreWebView2EnvironmentWithOptions').length, 1);
    assert.deepEqual(await app.invoke('get_channel'), { ok: true, value: 'stable' });
  });
});

// The browser process failing again right after it was brought back, or the runtime not
// coming back: the player is told in Russian and the launcher closes.
for (const { name, again } of [
  { name: 'failing again at once', again: true },
  { name: 'not starting again', again: false },
]) {
  test(`the browser process ${name}: a message box, then the launcher closes`, async () => {
    await withLauncher(async (app) => {
      await answering(app, 1);
      if (!again) await app.act({ do: 'fail', call: 'CreateCoreWebView2EnvironmentWithOptions.completed' }, 'failing');
      await app.act({ do: 'process_failed', kind: 0 }, 'process_failed');
      if (again) {
        await answering(app, 2);
        // The box is up before the failure's handling returns: only the box is waited for.
        await app.send({ do: 'process_failed', kind: 0, view: 2 });
      }
      const box = await app.record((r) => r.event === 'message_box', { what: 'the message box' });
      assert.equal(box.title, 'Zorvanel');
      assert.match(box.text, /неожиданно завершилась и не смогла запуститься снова/);
      assert.match(box.text, /Лаунчер будет закрыт/);
      assert.match(box.text, /https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\//);
      await app.act({ do: 'answer_box' }, 'box_answered');
      assert.equal(await guard(app.exited, 'the launcher to end'), 0, app.output);
      assert.match(app.output, /the web view could not be brought back; the launcher closes/);
    });
  });
}

// ---- another scale ---------------------------------------------------------------------------

function wine(args) {
  return new Promise((resolve, reject) =>
    execFile(WINE, args, { env: { ...process.env, WINEDEBUG: '-all' } }, (e) => (e ? reject(e) : resolve())));
}

test('at 144 DPI the main window is 960 x 600 logical pixels with its minimum 720 x 480', async () => {
  const key = 'HKCU\\Control Panel\\Desktop';
  await wine(['reg', 'add', key, '/v', 'LogPixels', '/t', 'REG_DWORD', '/d', '144', '/f']);
  try {
    await withLauncher(async (app) => {
      await app.ready();
      const facts = await app.window();
      assert.deepEqual([facts.width, facts.height], [1440, 900], JSON.stringify(facts));
      assert.deepEqual([facts.min_width, facts.min_height], [1080, 720]);
      assert.deepEqual([facts.bounds_width, facts.bounds_height], [1440, 900], 'the web view fills the window');
    });
  } finally {
    await wine(['reg', 'delete', key, '/v', 'LogPixels', '/f']);
  }
});
