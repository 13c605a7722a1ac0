// The main page in the real executable (WebKitGTK, under Xvfb, through WebKitWebDriver)
// beside the same built page in Chromium: put into one document state, both engines lay it
// out alike, and WebKit keeps its fields editable and understands the prefixed styles.
// Both screenshots are written to ZORVANEL_PAGES_SHOTS_DIR.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { test } from 'node:test';

import { startApp } from './lib/harness.mjs';
import { startServer } from '../../ui/test/support/server.js';
import { installFakeBridge } from '../../ui/test/support/fake-bridge.js';
import { CHROMIUM_ARGS, DEFAULT_ANSWERS } from '../../ui/test/support/harness.js';

const { chromium } = createRequire(new URL('../../ui/package.json', import.meta.url))('playwright-core');
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// One fixed state, whatever the native side answered: fixed texts, every optional region
// in view, animations stopped at their start and transitions at their end.
function normalise() {
  const $ = (id) => document.getElementById(id);
  for (const m of document.querySelectorAll('.modal')) m.hidden = true;
  $('update-banner').hidden = false;
  $('update-banner-text').textContent = 'Доступна v0.2.70 (у вас v0.2.69)';
  // A notice taller than the room it gets while the log panel is open.
  const el = (tag, text) => Object.assign(document.createElement(tag), { textContent: text });
  const list = el('ul', '');
  list.append(...['Create', 'Create Aeronautics', 'Create Big Cannons', 'Simple Voice Chat'].map((t) => el('li', t)));
  $('channel-alert').replaceChildren(el('h3', 'Сервер переехал'), el('p', 'Мы перебрались на новую машину.'), list);
  $('channel-alert').hidden = false;
  $('brand-version').textContent = 'v0.2.69';
  $('user-status').textContent = 'steve · авторизован';
  $('spinner').hidden = false;
  $('status-line').textContent = 'Синхронизация модов 45/99';
  $('progress-bar').style.width = '45%';
  $('task-line').hidden = false;
  $('task-track').hidden = false;
  $('task-line').textContent = 'bundle.tar.xz 30%';
  $('task-bar').style.width = '30%';
  $('login-btn').textContent = 'Сменить аккаунт';
  $('play-btn').disabled = true;
  $('secondary-actions').hidden = false;
  $('logs-toggle').textContent = 'Скрыть логи';
  $('log-panel').hidden = false;
  $('log-count').textContent = '4 стр.';
  $('log-spacer').style.height = '64px';
  const rows = [
    ['log-line', '[launcher] Загружаю манифест'],
    ['log-line log-mc', '[mc] [12:00:00] [main/INFO] [minecraft/Main]: Setting user: steve'],
    ['log-line log-warn', '[mc] [12:00:01] [Render thread/WARN] [x]: slow'],
    ['log-line log-err', '[mc] [12:00:02] [Render thread/ERROR] [x]: boom'],
  ];
  $('log-content').replaceChildren(
    ...rows.map(([cls, text]) => Object.assign(document.createElement('div'), { className: cls, textContent: text })),
  );
  $('game-path').textContent = '/home/steve/.local/share/zorvanel/game';
  $('server-info').textContent = 'game.example';
  $('channel-select').value = 'beta';
  $('channel-pill').className = 'channel-pill channel-beta';
  void document.body.offsetHeight;
  for (const a of document.getAnimations()) {
    if (a.transitionProperty !== undefined) a.finish();
    else {
      a.pause();
      a.currentTime = 0;
    }
  }
}

const MEASURED = [
  '.app-header', '#brand-icon', '.brand-title', '#user-status', '#update-banner', '#update-banner-install', '.main-area',
  '#status', '#spinner', '#status-line', '#progress-track', '#progress-bar', '#task-line', '#task-bar', '#actions',
  '#login-btn', '#play-btn', '#secondary-actions', '#logs-toggle', '#launch-opts-toggle', '#log-panel', '#log-head',
  '#log-body', '.log-line', '#channel-alert', '.app-footer', '#game-path', '#server-info', '#channel-pill',
];

const MONO_SIZED = ['#task-line', '#game-path', '#server-info'];

function measure(selectors) {
  const boxes = {};
  for (const s of selectors) {
    const r = document.querySelector(s).getBoundingClientRect();
    boxes[s] = [r.x, r.y, r.width, r.height].map(Math.round);
  }
  return boxes;
}

function engineStyles() {
  const style = (s) => getComputedStyle(document.querySelector(s));
  return {
    bodySelect: style('body').webkitUserSelect || style('body').userSelect,
    inputSelect: style('#lo-jvm').webkitUserSelect || style('#lo-jvm').userSelect,
    titleFill: style('.brand-title').webkitTextFillColor,
    titleClip: style('.brand-title').webkitBackgroundClip || style('.brand-title').backgroundClip,
    selectLook: style('#channel-select').webkitAppearance || style('#channel-select').appearance,
    pulse: style('#channel-pill').animationName,
  };
}

// Compares two PNGs in a canvas: the share of pixels whose largest channel difference
// is above 48.
async function pixelDifference(page, a, b) {
  return page.evaluate(
    async ([x, y]) => {
      const load = async (b64) => createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
      const [ia, ib] = [await load(x), await load(y)];
      const data = (img) => {
        const c = new OffscreenCanvas(img.width, img.height);
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return g.getImageData(0, 0, img.width, img.height).data;
      };
      const [da, db] = [data(ia), data(ib)];
      let off = 0;
      for (let i = 0; i < da.length; i += 4) {
        const d = Math.max(Math.abs(da[i] - db[i]), Math.abs(da[i + 1] - db[i + 1]), Math.abs(da[i + 2] - db[i + 2]));
        if (d > 48) off++;
      }
      return { size: [ia.width, ia.height, ib.width, ib.height], share: off / (da.length / 4) };
    },
    [a, b],
  );
}

test('WebKitGTK lays out the main page as Chromium does', async () => {
  const shots = process.env.ZORVANEL_PAGES_SHOTS_DIR;
  mkdirSync(shots, { recursive: true });
  const script = (fn, ...args) => `return (${fn})(...arguments);`;

  // The real executable. WebDriver screenshots need WebKit's compositing.
  let webkit;
  const app = await startApp({ binary: process.env.ZORVANEL_LAUNCHER_BIN, env: { WEBKIT_DISABLE_COMPOSITING_MODE: '0' } });
  try {
    // The start sequence has ended once the status line or the system notice was written.
    await app.waitFor("document.getElementById('status-line').textContent !== '' || !document.getElementById('winver-blocker').hidden");

    // A field stays editable although selection is off for the page. Its dialog goes on top
    // (a dialog above it would leave it inert).
    await app.execute(
      "for (const m of document.querySelectorAll('.modal')) m.hidden = true;" +
        "document.getElementById('launch-opts-modal').hidden = false;",
    );
    const field = (await app.request('POST', '/element', { using: 'css selector', value: '#lo-jvm' }))[ELEMENT];
    await app.request('POST', `/element/${field}/clear`, {});
    await app.request('POST', `/element/${field}/value`, { text: '-XX:+UseZGC' });
    assert.equal(await app.execute("return document.getElementById('lo-jvm').value;"), '-XX:+UseZGC');

    await app.execute(script(normalise));
    // A screenshot shows the last painted frame: let the new state reach the screen.
    await app.executeAsync('for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));');
    webkit = {
      boxes: await app.execute(script(measure), MEASURED),
      styles: await app.execute(script(engineStyles)),
      shot: await app.request('GET', '/screenshot'),
    };
  } finally {
    await app.quit();
  }
  writeFileSync(join(shots, 'main-webkitgtk.png'), Buffer.from(webkit.shot, 'base64'));

  // The same built pages in Chromium with the fake bridge.
  const server = await startServer(process.env.ZORVANEL_UI_DIST);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true });
  try {
    const page = await browser.newPage({ viewport: { width: 960, height: 600 } });
    await page.addInitScript(installFakeBridge, { answers: DEFAULT_ANSWERS });
    await page.goto(`${server.url}/index.html`);
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'check_for_update'));
    await page.evaluate(normalise);
    const boxes = await page.evaluate(measure, MEASURED);
    const shot = (await page.screenshot()).toString('base64');
    writeFileSync(join(shots, 'main-chromium.png'), Buffer.from(shot, 'base64'));

    // Monospace text may come in another font (the engines resolve the font list of the
    // page differently), so the boxes sized by such text get more room.
    const slack = (s) => (MONO_SIZED.includes(s) ? 12 : 3);
    const off = MEASURED.filter((s) => boxes[s].some((v, i) => Math.abs(v - webkit.boxes[s][i]) > slack(s))).map(
      (s) => `${s}: webkit ${webkit.boxes[s]} chromium ${boxes[s]}`,
    );
    assert.deepEqual(off, [], 'element boxes differ between the engines');
    // Under the banner and the notice the secondary actions keep one row and the open log
    // panel keeps rows in view (here beside the spinner and the task bar as well); the
    // notice gives way.
    const [, toggleY] = webkit.boxes['#logs-toggle'];
    assert.equal(webkit.boxes['#launch-opts-toggle'][1], toggleY, 'the secondary actions on one row');
    assert.ok(webkit.boxes['#log-body'][3] >= 4 * 16, `a log body of ${webkit.boxes['#log-body'][3]}px`);
    assert.ok(webkit.boxes['#channel-alert'][3] > 0 && webkit.boxes['#channel-alert'][3] < 220);
    assert.deepEqual(webkit.styles, {
      bodySelect: 'none',
      inputSelect: 'text',
      titleFill: 'rgba(0, 0, 0, 0)',
      titleClip: 'text',
      selectLook: 'none',
      pulse: 'beta-pulse',
    });
    // Compared in a blank page, outside the launcher page's security policy.
    const diff = await pixelDifference(await browser.newPage(), webkit.shot, shot);
    console.log(`pixels differing between the engines: ${(diff.share * 100).toFixed(2)} %`);
    assert.deepEqual(diff.size, [960, 600, 960, 600]);
    assert.ok(diff.share < 0.08, `${(diff.share * 100).toFixed(2)} % of the pixels differ`);
  } finally {
    await browser.close();
    await server.close();
  }
});
