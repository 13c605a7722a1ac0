// Page test harness: the built pages behind a local server, Debian's Chromium driven by
// playwright-core, and one fresh browser context per test with the fake bridge in it.
import assert from 'node:assert/strict';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';
import { TEST_SETTINGS, buildPages } from './build.js';
import { pageSettings } from '../../page-settings.js';
import { startServer } from './server.js';
import { installFakeBridge } from './fake-bridge.js';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const PROFILE = {
  username: 'steve',
  uuid: '0f4c1b0e-0000-4000-8000-000000000001',
  pubkey_b64: 'AAAA',
  server: 'game.test.invalid',
  registered_at: 1700000000,
};

export const NO_UPDATE = {
  available: false,
  current_version: '0.2.69',
  latest_version: '0.2.69',
  notes: '',
  url: '',
  sig: '',
  changelog: [],
};

// A supported system, the stable channel, a signed-in player and no update.
export const DEFAULT_ANSWERS = {
  check_windows_supported: { ok: { supported: true, version: 'Windows 11 (build 22631)' } },
  get_paths: { ok: { game_dir: 'C:\\Games\\zorvanel\\game', root: 'C:\\Games\\zorvanel', channel: 'stable' } },
  get_profile: { ok: PROFILE },
  check_for_update: { ok: NO_UPDATE },
};

// A 64 x 64 picture standing in for a skin on the API server.
const SKIN_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAEAAAABAAQMAAACQp+OdAAAAA1BMVEVrTzpSFZNjAAAAD0lEQVR4nGNgGAWjgHwAAAJAAAFZNqEDAAAAAElFTkSuQmCC',
  'base64',
);

// Sets up the browser and server for the calling test file; returns `open(options)`.
// suite: the page under test, by default the main window: path (of the document),
// answers (the default answers), viewport, readyOn (the command whose call ends the start),
// logListens (event subscriptions logged among the calls), Page (a PageUnderTest class),
// settings (the build's settings, see buildPages).
export function pageSuite(suite = {}) {
  const {
    settings = TEST_SETTINGS,
    path = 'index.html',
    answers: defaults = DEFAULT_ANSWERS,
    viewport = { width: 960, height: 600 },
    readyOn = 'check_for_update',
    logListens = false,
    Page = PageUnderTest,
  } = suite;
  const apiBase = pageSettings(settings).api_base_url;
  let server;
  let browser;
  before(async () => {
    server = await startServer(await buildPages(settings), settings);
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // options: answers (merged over the suite's defaults; undefined removes one), storage
  // (local storage entries before the page first starts), clock (a start time: installs
  // the page clock, paused), avatars (status of the API server's skin pictures, default
  // 404), viewport, ready (wait for the start to reach the suite's readyOn command;
  // default true).
  return async function open(options = {}) {
    const answers = { ...defaults, ...(options.answers ?? {}) };
    for (const [k, v] of Object.entries(answers)) if (v === undefined) delete answers[k];
    const context = await browser.newContext({
      viewport: options.viewport ?? viewport,
      timezoneId: 'UTC',
      locale: 'ru-RU',
    });
    // Guards only: on two loaded cores a page start alone can take tens of seconds.
    context.setDefaultTimeout(60000);
    // Nothing goes to the real API server: its requests are logged and answered here.
    const avatars = [];
    await context.route(`${apiBase}/**`, (route) => {
      avatars.push(route.request().url());
      if (options.avatars === 200) return route.fulfill({ status: 200, contentType: 'image/png', body: SKIN_PNG });
      return route.fulfill({ status: options.avatars ?? 404, body: '' });
    });
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.addInitScript(() => {
      window.__cspViolations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(e.violatedDirective));
    });
    if (options.clock !== undefined) {
      // The page clock stands still at the given time; tests move it with
      // page.clock.runFor(). Installed an hour earlier: it runs in real time until the
      // pause, and the pause must not lie in its past however slowly the calls follow.
      const at = new Date(options.clock).getTime();
      await page.clock.install({ time: at - 3_600_000 });
      await page.clock.pauseAt(at);
    }
    if (options.storage !== undefined) {
      // Seeded once per tab, so a reload finds what the page itself left.
      await page.addInitScript((entries) => {
        if (sessionStorage.getItem('__seeded')) return;
        sessionStorage.setItem('__seeded', '1');
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, options.storage);
    }
    await page.addInitScript(installFakeBridge, { answers, logListens });
    await page.goto(`${server.url}/${path}`);
    const p = new Page(page, context, pageErrors, avatars);
    if (options.ready ?? true) await p.until((cmd) => window.__fake.calls.some((c) => c.cmd === cmd), readyOn);
    return p;
  };
}

export class PageUnderTest {
  constructor(page, context, pageErrors, avatars) {
    this.page = page;
    this.context = context;
    this.pageErrors = pageErrors;
    this.avatars = avatars; // the URLs asked of the API server, in order
  }

  // The logged calls of one command (their arguments), or all calls.
  async calls(cmd) {
    const all = await this.page.evaluate(() => window.__fake.calls);
    return cmd === undefined ? all : all.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  // The names of all logged calls, in order.
  async commands() {
    return (await this.calls()).map((c) => c.cmd);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  }

  settle(cmd, result) {
    return this.page.evaluate(([c, r]) => window.__fake.settle(c, r), [cmd, result]);
  }

  setAnswer(cmd, spec) {
    return this.page.evaluate(([c, s]) => window.__fake.setAnswer(c, s), [cmd, spec]);
  }

  // Runs fn(arg) in the page and returns its result.
  eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  // The same, named for reads and changes of the fake bridge (window.__fake).
  fake(fn, arg) {
    return this.eval(fn, arg);
  }

  text(id) {
    return this.page.evaluate((i) => document.getElementById(i).textContent, id);
  }

  hidden(id) {
    return this.page.evaluate((i) => document.getElementById(i).hidden, id);
  }

  disabled(id) {
    return this.page.evaluate((i) => document.getElementById(i).disabled, id);
  }

  click(id) {
    return this.page.click(`#${id}`);
  }

  // The texts of the items of a list (by id), each item's textContent.
  items(id) {
    return this.page.evaluate((i) => [...document.getElementById(i).children].map((li) => li.textContent), id);
  }

  storage(key) {
    return this.page.evaluate((k) => localStorage.getItem(k), key);
  }

  // Waits until fn (run in the page) is truthy; a guard timeout only.
  until(fn, arg) {
    return this.page.waitForFunction(fn, arg, { timeout: 60000, polling: 20 });
  }

  untilText(id, text) {
    return this.until(([i, t]) => document.getElementById(i).textContent === t, [id, text]).catch(async (e) => {
      assert.equal(await this.text(id), text);
      throw e;
    });
  }

  // Lets every answer and event handler that is already queued run to its end, chains of
  // awaits included (also under a paused page clock: these are microtasks).
  settleTasks() {
    return this.page.evaluate(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
  }

  async close() {
    const csp = await this.page.evaluate(() => window.__cspViolations).catch(() => []);
    await this.context.close();
    assert.deepEqual(this.pageErrors, [], 'uncaught errors in the page');
    assert.deepEqual(csp, [], 'security policy violations');
  }
}
