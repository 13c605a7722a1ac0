// The page side of the WebView2 host's channel (web_message_channel.cpp) under the shell's
// bridge script (src/shell/scripts/bridge.js), run in Node against a stand-in of the web
// view's chrome.webview: what the page posts, and how the host's answers settle its calls.
// Under Wine the stand-in loader runs no script, so this is where the two scripts meet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const channelSource = (() => {
  const cpp = readFileSync(join(root, 'src/shell/web_message_channel.cpp'), 'utf8');
  const match = cpp.match(/R"js\(([\s\S]*?)\)js"/);
  assert.ok(match, 'the channel script in web_message_channel.cpp');
  return match[1];
})();
const bridgeSource = readFileSync(join(root, 'src/shell/scripts/bridge.js'), 'utf8');

// A window with chrome.webview: what the page posts is kept; answer() posts as the host does.
function page({ top = true } = {}) {
  const posted = [];
  const listeners = [];
  const window = {
    chrome: {
      webview: {
        postMessage: (message) => posted.push(message),
        addEventListener: (type, fn) => type === 'message' && listeners.push(fn),
      },
    },
    console,
  };
  window.window = window;
  window.top = top ? window : {};
  const context = vm.createContext(window);
  vm.runInContext(channelSource, context);
  vm.runInContext(bridgeSource, context);
  return {
    window,
    posted,
    answer: (data) => listeners.forEach((fn) => fn({ data })),
  };
}

test('a call goes out numbered and its answer settles it, in whatever order the answers come', async () => {
  const p = page();
  const bridge = p.window.__ZORVANEL_BRIDGE__;
  const first = bridge.invoke('get_channel', {});
  const second = bridge.invoke('upload_skin', new Uint8Array([1, 2]));
  assert.equal(p.posted.length, 2);
  const [a, b] = p.posted.map((text) => {
    assert.equal(typeof text, 'string', 'the host reads the message as a text');
    return JSON.parse(text);
  });
  assert.ok(Number.isInteger(a.id) && a.id >= 1 && b.id !== a.id, JSON.stringify([a, b]));
  assert.deepEqual(JSON.parse(a.call), { cmd: 'get_channel', args: {}, bytes: false });
  assert.deepEqual(JSON.parse(b.call), { cmd: 'upload_skin', args: [1, 2], bytes: true });

  // Answers for nobody, or again for a call already settled, change nothing.
  p.answer({ id: 999, envelope: { ok: true, value: 'stray' } });
  p.answer('not an answer');
  p.answer({ id: b.id, envelope: { ok: false, error: 'http: 500' } });
  p.answer({ id: a.id, envelope: { ok: true, value: 'stable' } });
  p.answer({ id: a.id, envelope: { ok: true, value: 'twice' } });
  assert.equal(await first, 'stable');
  await assert.rejects(second, (error) => error === 'http: 500');
});

test('a frame that is not the top one gets no channel, and so no bridge', () => {
  const p = page({ top: false });
  assert.equal(p.window.__ZORVANEL_CHANNEL__, undefined);
  assert.equal(p.window.__ZORVANEL_BRIDGE__, undefined);
});
