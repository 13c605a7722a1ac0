// The desktop shell end to end: the probe executable (real shell, probe pages) under
// Xvfb, driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { alive, startApp, waitUntil } from './lib/harness.mjs';

const binary = process.env.ZORVANEL_PROBE_BIN;
const picture = readFileSync(new URL('../../icons/32x32.png', import.meta.url));

// A picture server on 127.0.0.1 that records what it was asked for.
async function pictureServer() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(picture);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, requests, origin: `http://127.0.0.1:${server.address().port}` };
}

const ready = 'window.probe && window.probe.ready';

describe('shell', () => {
  let app;
  let api;
  let other;
  let pidFile;

  before(async () => {
    api = await pictureServer();
    other = await pictureServer();
    pidFile = join(mkdtempSync(join(tmpdir(), 'zorvanel-e2e-')), 'pid');
    app = await startApp({
      binary,
      env: { ZORVANEL_PROBE_API_BASE_URL: api.origin, ZORVANEL_PROBE_PID_FILE: pidFile },
    });
    await app.waitFor(ready);
  });

  after(async () => {
    await app?.quit();
    api?.server.close();
    other?.server.close();
  });

  test('main window: title, first size and the minimum on a resize', async () => {
    const titled = await app.x11.windowsTitled('Zorvanel');
    assert.equal(titled.length, 1);
    assert.deepEqual(await app.x11.geometry(titled[0]), { width: 960, height: 600 });
    assert.deepEqual(await app.execute('return [innerWidth, innerHeight]'), [960, 600]);
    const shrunk = await app.setWindowRect({ width: 300, height: 200 });
    assert.deepEqual([shrunk.width, shrunk.height], [720, 480]);
    const grown = await app.setWindowRect({ width: 1100, height: 700 });
    assert.deepEqual([grown.width, grown.height], [1100, 700]);
    await app.setWindowRect({ width: 960, height: 600 });
  });

  test('pages are served from the application origin with their content types', async () => {
    assert.equal(await app.url(), 'zorvanel://localhost/index.html');
    const answer = await app.executeAsync(`
      const r = await fetch('/assets/no-such-file.js');
      const doc = await r.text();
      const png = await fetch('/assets/pixel.png');
      return [r.headers.get('content-type'), doc.includes('Probe main'),
              png.headers.get('content-type'), (await png.arrayBuffer()).byteLength];`);
    assert.deepEqual(answer, ['text/html; charset=utf-8', true, 'image/png', picture.length]);
  });

  test('the policy refuses inline script and pictures from other origins', async () => {
    const inline = await app.executeAsync(`
      const refused = new Promise((r) => document.addEventListener('securitypolicyviolation', (e) => r(e.violatedDirective), { once: true }));
      const s = document.createElement('script');
      s.textContent = 'window.inlineRan = true';
      document.head.append(s);
      return [await refused, window.inlineRan === true];`);
    assert.equal(inline[1], false);
    assert.match(inline[0], /^script-src/);

    const load = (url) => app.executeAsync(`
      return await new Promise((r) => { const img = new Image(); img.onload = () => r('load');
        img.onerror = () => r('error'); img.src = args[0]; });`, url);
    assert.equal(await load(`${api.origin}/api/skins/by-username/a.png`), 'load');
    assert.equal(await load(`${other.origin}/elsewhere.png`), 'error');
    assert.equal(await load('/assets/pixel.png'), 'load');
    assert.deepEqual(other.requests, [], 'a refused picture is never asked for');
    assert.deepEqual(api.requests, ['/api/skins/by-username/a.png']);
  });

  test('commands resolve with their result and reject with their text', async () => {
    const text = 'ü "quoted" </script> \u2028';
    assert.deepEqual(await app.invoke('probe_echo', { text, n: [1, 2] }), {
      ok: true,
      value: { args: { text, n: [1, 2] }, window: 'main' },
    });
    assert.deepEqual(await app.invoke('probe_fail'), { ok: false, error: 'probe failure: сбой' });
    assert.deepEqual(await app.invoke('no_such_command'), {
      ok: false,
      error: 'Command no_such_command not found',
    });
    assert.deepEqual(await app.invoke('probe_dropped'), {
      ok: false,
      error: 'command probe_dropped ended without an answer',
    });
    assert.deepEqual(await app.invoke('shell:app_version'), { ok: true, value: '0.2.69' });
    assert.deepEqual(await app.execute('return window.probe.getVersion()'), '0.2.69');
  });

  test('a burst of events reaches the page in order, in one script', async () => {
    assert.deepEqual(await app.invoke('probe_burst', { count: 1000 }), { ok: true, value: null });
    const values = await app.waitFor('window.probe.burst.values.length >= 1000 && window.probe.burst.values');
    assert.deepEqual(values, Array.from({ length: 1000 }, (_, n) => ({ n, text: `ü "quoted" </script> \u2028 #${n}` })));
    assert.deepEqual(await app.execute('return window.probe.burst.batches'), [1000]);
  });

  test('window operations outside the grant are refused, unsupported ones say so', async () => {
    for (const op of ['shell:window_set_size', 'shell:window_create', 'shell:window_close', 'shell:opener_spawn']) {
      const answer = await app.invoke(op, { width: 10, height: 10 });
      assert.equal(answer.ok, false, op);
      assert.equal(answer.error, `${op} not allowed: not granted to the window "main"`);
    }
    assert.deepEqual(await app.invoke('shell:menu_new'), {
      ok: false,
      error: 'shell:menu_new: not supported by this shell',
    });
    assert.deepEqual((await app.x11.windowsTitled('Zorvanel')).length, 1);
  });

  test('links: _blank http(s) and mailto go to the opener, the page stays; others are left alone', async () => {
    await app.click('#self-https');    // not intercepted; the navigation away is refused
    await app.click('#blank-ftp');     // not intercepted; no new view is opened
    await app.click('#picture');       // a picture inside a _blank link counts as the link
    await app.click('#blank-https');
    await app.click('#blank-mail');
    const opened = await waitUntil(async () => {
      const r = await app.invoke('probe_opened');
      return r.value.length >= 3 && r.value;
    }, { what: 'three opened addresses' });
    assert.deepEqual(opened, ['https://example.org/picture', 'https://example.org/blank', 'mailto:support@example.org']);
    assert.equal(await app.url(), 'zorvanel://localhost/index.html');
    assert.equal((await app.windowHandles()).length, 1);
    const ftp = await app.invoke('shell:opener_open', { path: 'ftp://example.org/file' });
    assert.equal(ftp.ok, false);
    assert.match(ftp.error, /outside the open scope/);
  });

  test('nothing leaves the application origin', async () => {
    const before = await app.windowHandles();
    assert.equal(await app.execute(`return window.open('https://example.org/new') === null`), true);
    await app.execute(`location.href = 'file:///etc/hostname'`);
    await app.execute(`location.href = 'https://example.org/away'`);
    // A navigation inside the origin still happens, so the refusals above came first.
    await app.execute(`location.href = '/index.html?again'`);
    await waitUntil(async () => (await app.url()) === 'zorvanel://localhost/index.html?again', { what: 'reload' });
    await app.waitFor(ready);
    assert.deepEqual(await app.windowHandles(), before);
  });

  test('events reach only the window they were sent to; the chat window lives on its own', async () => {
    const main = await app.currentWindow();
    assert.deepEqual(await app.invoke('chat_open_window'), { ok: true, value: null });
    const chat = await app.newWindow([main]);
    // A second call opens nothing new.
    assert.deepEqual(await app.invoke('chat_open_window'), { ok: true, value: null });
    assert.equal((await app.windowHandles()).length, 2);

    await app.switchTo(chat);
    await app.waitFor(ready);
    const titled = await app.x11.windowsTitled('Zorvanel — chat');
    assert.equal(titled.length, 1);
    assert.deepEqual(await app.x11.geometry(titled[0]), { width: 560, height: 760 });
    const shrunk = await app.setWindowRect({ width: 100, height: 100 });
    assert.deepEqual([shrunk.width, shrunk.height], [380, 400]);

    await app.switchTo(main);
    const payload = { text: '</script><b>x</b> \u2028 "' };
    assert.deepEqual(await app.invoke('probe_from_worker', { label: 'chat', payload }), { ok: true, value: 'done' });
    assert.deepEqual(await app.waitFor('window.probe.events.length >= 1 && window.probe.events'), [{ marker: true }]);
    await app.switchTo(chat);
    assert.deepEqual(await app.waitFor('window.probe.events.length >= 2 && window.probe.events'), [payload, { marker: true }]);

    // Closing the main window leaves the chat window working; closing the last one ends
    // the process.
    await app.switchTo(main);
    await app.closeWindow();
    await app.switchTo(chat);
    assert.deepEqual((await app.invoke('probe_echo', { still: 1 })).value.window, 'chat');
    const pid = Number(readFileSync(pidFile, 'utf8'));
    assert.ok(alive(pid));
    await app.closeWindow().catch(() => {});
    await waitUntil(() => !alive(pid), { what: 'the process to end' });
  });
});
