// zorvanel-launcher.exe under Wine with the stand-in WebView2 loader: the window, the pages
// served through the resource filter, the bridge and its origin check, what the web view
// may not do, the second start, the close and a runtime that is missing.
// Needs ZORVANEL_WINDOWS_LAUNCHER (the executable), ZORVANEL_WEBVIEW2_STAND_IN (the stand-in
// DLL) and ZORVANEL_PAGES (the built pages the executable embeds); run under a display
// (xvfb-run), one test at a time (the launchers share one Wine session and so one
// single-instance name).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { ORIGIN, guard, launcherFolder, startLauncher, withLauncher } from './lib/wine_launcher.mjs';

const PAGES = process.env.ZORVANEL_PAGES;

function header(response, name) {
  for (const line of response.headers.split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon > 0 && line.slice(0, colon).toLowerCase() === name.toLowerCase()) return line.slice(colon + 1).trim();
  }
  return undefined;
}

const body = (response) => Buffer.from(response.body, 'base64');
// The empty document a closing window's web view goes to.
const BLANK = `${ORIGIN}/.blank`;

test('the main window: its title, size and minimum size, the web view set up for the pages', async () => {
  await withLauncher(async (app) => {
    await app.ready();
    const facts = await app.window();
    assert.equal(facts.title, 'Zorvanel');
    assert.deepEqual([facts.width, facts.height], [960, 600]);
    assert.deepEqual([facts.min_width, facts.min_height], [720, 480]);
    assert.deepEqual([facts.bounds_width, facts.bounds_height], [960, 600], 'the web view fills the window');
    assert.ok(facts.visible && !facts.iconic && !facts.topmost, JSON.stringify(facts));
    assert.deepEqual(
      {
        devTools: facts.settings.AreDevToolsEnabled,
        browserKeys: facts.settings.AreBrowserAcceleratorKeysEnabled,
        contextMenu: facts.settings.AreDefaultContextMenusEnabled,
        hostObjects: facts.settings.AreHostObjectsAllowed,
        zoom: facts.settings.IsZoomControlEnabled,
        messages: facts.settings.IsWebMessageEnabled,
        dialogs: facts.settings.AreDefaultScriptDialogsEnabled,
      },
      // No reload by F5 or Ctrl+R; the context menu on, filtered by the host.
      { devTools: false, browserKeys: false, contextMenu: true, hostObjects: false, zoom: false, messages: true, dialogs: true },
    );
    assert.equal(app.calls('WebView.add_ContextMenuRequested').length, 1, 'the host filters the context menu');
    assert.equal(app.calls('WebView.add_ProcessFailed').length, 1, 'the host hears of its processes failing');

    const [env] = app.calls('CreateCoreWebView2EnvironmentWithOptions');
    assert.match(env.user_data_folder, /\\AppData\\Local\\zorvanel\\WebView2$/i);
    assert.deepEqual(app.calls('WebView.AddWebResourceRequestedFilter').map((c) => c.pattern), [`${ORIGIN}/*`]);
    // The channel first, then the shell's own scripts, all before the first page.
    const scripts = app.calls('WebView.AddScriptToExecuteOnDocumentCreated').map((c) => c.script);
    assert.match(scripts[0], /__ZORVANEL_CHANNEL__/);
    assert.ok(scripts.some((s) => s.includes('__ZORVANEL_BRIDGE__')), 'the bridge is put into the pages');
    const firstNavigation = app.records.findIndex((r) => r.call === 'WebView.Navigate');
    const lastScript = app.records.findLastIndex((r) => r.call === 'WebView.AddScriptToExecuteOnDocumentCreated');
    assert.ok(lastScript < firstNavigation, 'every script is added before the first navigation');
    assert.equal(app.calls('WebView.Navigate')[0].uri, `${ORIGIN}/index.html`);
  });
});

test('the executable carries its icon group, version block and manifest', async () => {
  await withLauncher(async (app) => {
    await app.ready();
    const res = await app.act({ do: 'resources' }, 'resources');
    assert.deepEqual(res.icon_sizes, [32, 16, 24, 48, 64, 256]);
    assert.equal(res.ProductName, 'Zorvanel Launcher');
    assert.equal(res.FileDescription, 'Zorvanel Launcher');
    assert.deepEqual([res.ProductVersion, res.FileVersion, res.file_version], ['0.2.69', '0.2.69', '0.2.69.0']);
    assert.match(res.manifest, /<dpiAwareness[^>]*>PerMonitorV2/);
    assert.match(res.manifest, /Microsoft\.Windows\.Common-Controls[\s\S]*version="6\.0\.0\.0"/);
    assert.match(res.manifest, /level="asInvoker"/);
  });
});

test('the pages come from the embedded table, HTML with the security policy', async () => {
  await withLauncher(async (app) => {
    await app.ready();
    const index = await app.act({ do: 'request', uri: `${ORIGIN}/index.html` }, 'response');
    assert.equal(index.status, 200);
    assert.equal(header(index, 'Content-Type'), 'text/html; charset=utf-8');
    assert.ok(body(index).equals(readFileSync(join(PAGES, 'index.html'))), 'index.html as built');
    const policy = header(index, 'Content-Security-Policy');
    assert.match(policy, /^default-src 'self'; img-src 'self' data: https:\/\/[^ ;]+; style-src 'self' 'unsafe-inline'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/);

    // Every script, style sheet and picture the document names.
    const named = [...body(index).toString().matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]);
    assert.ok(named.some((p) => p.endsWith('.js')) && named.some((p) => p.endsWith('.css')), named.join(' '));
    const types = { js: 'text/javascript; charset=utf-8', css: 'text/css; charset=utf-8', png: 'image/png' };
    for (const path of new Set(named)) {
      const file = await app.act({ do: 'request', uri: ORIGIN + path }, 'response');
      assert.equal(file.status, 200, path);
      assert.equal(header(file, 'Content-Type'), types[path.split('.').pop()], path);
      assert.equal(header(file, 'Content-Security-Policy'), undefined, `${path} carries no policy`);
      assert.ok(body(file).equals(readFileSync(join(PAGES, path))), `${path} as built`);
    }

    // A path not in the table falls back to the main page; the chat page by its name.
    for (const [path, file] of [['/', 'index.html'], ['/assets/missing-0000.js', 'index.html'], ['/chat', 'chat.html']]) {
      const answer = await app.act({ do: 'request', uri: ORIGIN + path }, 'response');
      assert.equal(answer.status, 200, path);
      assert.ok(body(answer).equals(readFileSync(join(PAGES, file))), `${path} answers ${file}`);
    }
    // The empty document of a close: the host's own, empty, running no script of its own.
    const blank = await app.act({ do: 'request', uri: BLANK }, 'response');
    assert.deepEqual([blank.status, blank.size], [200, 0]);
    assert.equal(header(blank, 'Content-Type'), 'text/html; charset=utf-8');
    assert.equal(header(blank, 'Content-Security-Policy'), "default-src 'none'");
    // Another origin is not the shell's to answer: the web view does not ask it.
    const other = await app.act({ do: 'request', uri: 'http://zorvanel.localhost.example/index.html' }, 'response');
    assert.equal(other.filtered, false);
  });
});

test('the bridge answers the pages of the local origin only', async () => {
  await withLauncher(async (app) => {
    await app.ready();
    assert.deepEqual(await app.invoke('get_channel'), { ok: true, value: 'stable' });
    assert.deepEqual(await app.invoke('shell:app_version'), { ok: true, value: '0.2.69' });
    assert.deepEqual(await app.invoke('no_such_command'), { ok: false, error: 'Command no_such_command not found' });

    for (const source of ['http://evil.example/', 'https://zorvanel.localhost/index.html', 'about:blank']) {
      const refused = await app.invoke('get_channel', {}, { source });
      assert.equal(refused.ok, false, source);
      assert.match(refused.error, /refused: the page is not of the application's origin/, source);
    }

    // A message outside the channel gets no answer; the next call is still answered, and
    // it is the only answer since.
    const since = app.calls('WebView.PostWebMessageAsJson').length;
    for (const text of ['not json', '{"id": 0, "call": "{}"}', '{"call": "{\\"cmd\\":\\"get_channel\\"}"}']) {
      await app.act({ do: 'message', text }, 'message_delivered');
    }
    await app.act({ do: 'message', json: { id: 77, call: '{"cmd":"get_channel"}' } }, 'message_delivered');
    assert.deepEqual(await app.invoke('get_channel'), { ok: true, value: 'stable' });
    assert.equal(app.calls('WebView.PostWebMessageAsJson').length, since + 1);
  });
});

test('the web view stays on the local origin, opens no window and grants no permission', async () => {
  await withLauncher(async (app) => {
    await app.ready();
    for (const uri of ['https://example.com/', 'http://zorvanel.localhost.example/', 'file:///C:/windows/win.ini']) {
      assert.equal((await app.act({ do: 'navigate', uri }, 'navigation')).cancelled, true, uri);
      assert.equal((await app.act({ do: 'frame_navigate', uri }, 'frame_navigation')).cancelled, true, uri);
    }
    assert.equal((await app.act({ do: 'navigate', uri: `${ORIGIN}/index.html` }, 'navigation')).cancelled, false);

    // No window of its own: the address goes to the desktop by the pages' opening rule
    // (Wine's browser is turned off for these tests, so the handler's failure shows the attempt).
    for (const uri of ['https://example.com/', 'ftp://example.com/']) {
      const opened = await app.act({ do: 'new_window', uri }, 'new_window');
      assert.deepEqual([opened.handled, opened.new_window], [true, false], uri);
    }
    for (const kind of [1, 2, 3, 4]) {  // microphone, camera, geolocation, notifications
      assert.equal((await app.act({ do: 'permission', kind }, 'permission')).state, 'deny', `kind ${kind}`);
    }
    assert.match(app.output, /new window not opened uri="https:\/\/example\.com\/" error="opener: ShellExecuteW/);
    assert.match(app.output, /new window not opened uri="ftp:\/\/example\.com\/" error="[^"]*outside the open scope"/);
  });
});

test('a second start brings the first window back and ends with 0', async () => {
  await withLauncher(async (first) => {
    await first.ready();
    assert.equal((await first.act({ do: 'minimize' }, 'minimized')).iconic, true);
    const second = await startLauncher();
    try {
      assert.equal(await guard(second.exited, 'the second launcher to end'), 0, second.output);
      assert.equal(second.records.length, 0, 'the second one never made a web view');
    } finally {
      await second.stop();
      second.remove();
    }
    const facts = await first.window();
    assert.equal(facts.iconic, false, JSON.stringify(facts));
    assert.equal(facts.visible, true);
  });
});

test('the chat window: its own title and sizes, alive after the main window, the last to close', async () => {
  await withLauncher(async (app) => {
    await app.ready();
    assert.deepEqual(await app.invoke('chat_open_window'), { ok: true, value: null });
    const chat = await app.ready(2);
    assert.equal(chat.uri, `${ORIGIN}/chat.html`);
    const facts = await app.window(2);
    assert.equal(facts.title, 'Zorvanel — chat');
    assert.deepEqual([facts.width, facts.height, facts.min_width, facts.min_height], [560, 760, 380, 400]);
    // Opened again while minimised: the same window comes back and takes the focus, no
    // second one is made.
    assert.equal((await app.act({ do: 'minimize', view: 2 }, 'minimized')).iconic, true);
    const focused = app.calls('Controller.MoveFocus').length;
    assert.deepEqual(await app.invoke('chat_open_window'), { ok: true, value: null });
    assert.equal(app.calls('Environment.CreateCoreWebView2Controller').length, 2);
    const again = await app.window(2);
    assert.ok(again.visible && !again.iconic, JSON.stringify(again));
    assert.ok(app.calls('Controller.MoveFocus').slice(focused).some((c) => c.view === 2), 'the chat page has the focus');

    // An event for the chat goes to the chat's page only.
    const handler = await app.listen('chat-status', { view: 2 });
    const mainHandler = await app.listen('chat-status', { view: 1 });
    await app.invoke('shell:event_emit_to', { event: 'chat-status', target: 'chat', payload: { online: 3 } });
    assert.deepEqual(await app.event(handler, () => true, { view: 2 }), [{ online: 3 }]);
    assert.deepEqual(app.delivered(1).filter((e) => e.handlers.includes(mainHandler)), []);

    await app.act({ do: 'close_frame', view: 1 }, 'close_frame_sent');
    await app.record((r) => r.call === 'Controller.Close' && r.view === 1, { what: 'the main window to close' });
    assert.equal((await app.window(2)).exists, true);
    assert.deepEqual(await app.invoke('get_profile', {}, { view: 2 }), { ok: true, value: null });
    assert.equal(await app.close(2), 0, app.output);
  });
});

// Closing the main window, from its frame or by its page, with a page that lets go and one
// that does not (its window goes after the close grace all the same).
for (const { name, close, stuck } of [
  { name: 'from the frame', close: { do: 'close_frame' }, stuck: false },
  { name: 'by its page', close: { do: 'close_page' }, stuck: false },
  { name: 'from the frame, the page stuck in its unload', close: { do: 'close_frame' }, stuck: true },
]) {
  test(`closing the main window ${name} ends the process with 0`, async () => {
    await withLauncher(async (app) => {
      await app.ready();
      if (stuck) await app.act({ do: 'hold', on: true }, 'held');
      await app.send(close);
      assert.equal(await guard(app.exited, 'the launcher to end'), 0, app.output);
      // The empty document is one of the application's origin, as on the other host.
      const blank = app.records.findIndex((r) => r.call === 'WebView.Navigate' && r.uri === BLANK);
      const closed = app.records.findIndex((r) => r.call === 'Controller.Close');
      assert.ok(blank >= 0 && closed > blank, 'the page was asked to leave before its web view closed');
      assert.equal(app.calls('WebView.NavigateToString').length, 0);
      const left = app.records.find((r) => r.event === 'navigation' && r.uri === BLANK);
      assert.equal(Boolean(left), !stuck, stuck ? 'the stuck page never let go' : 'the page let go');
      if (left) assert.equal(left.cancelled, false, 'the shell lets its own empty document in');
      if (stuck) assert.match(app.output, /page did not unload in time/);
    });
  });
}

// What the player sees when the runtime is missing: the stand-in fails as the loader does
// on a machine without it, at once or through its completion handler.
for (const fail of ['create', 'async']) {
  test(`a missing WebView2 runtime is named in a message box and the start fails (${fail})`, async () => {
    await withLauncher(async (app) => {
      const box = await app.record((r) => r.event === 'message_box', { what: 'the message box' });
      assert.equal(box.title, 'Zorvanel');
      assert.match(box.text, /не найдена или не запускается среда Microsoft Edge WebView2 Runtime/);
      assert.match(box.text, /https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\//);
      assert.match(box.text, /0x80070002/);
      await app.act({ do: 'answer_box' }, 'box_answered');
      const code = await guard(app.exited, 'the launcher to end');
      assert.equal(code, 101);
      assert.match(app.output, /WebView2 runtime could not be started/);
    }, { fail });
  });
}

test('without WebView2Loader.dll beside it the launcher says so and ends', async (t) => {
  if (!process.env.DISPLAY) return t.skip('needs the display to answer the message box');
  const app = await startLauncher({ dir: launcherFolder({ loader: false }) });
  try {
    const { execFile } = await import('node:child_process');
    const run = (args) => new Promise((resolve, reject) =>
      execFile('xdotool', args, (e, out) => (e ? reject(e) : resolve(out.trim()))));
    // The box is the one window titled so on this display (the launcher made no window).
    const id = (await guard(run(['search', '--sync', '--name', '^Zorvanel$']), 'the message box')).split('\n')[0];
    await run(['windowactivate', '--sync', id]).catch(() => {});
    await run(['key', '--window', id, 'Return']);
    const code = await guard(app.exited, 'the launcher to end');
    assert.notEqual(code, 0);
    assert.match(app.output, /WebView2Loader\.dll could not be loaded/);
  } finally {
    await app.stop();
    app.remove();
  }
});
