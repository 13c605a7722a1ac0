// Page test harness: the built pages behind a local server, Debian's Chromium driven by
// playwright-core, and one fresh browser context per test with the fake bridge in it.
import assert from 'node:assert/strict';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';
import { buildPages } from './build.js';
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

// Sets up the browser and server for the calling test file; returns `open(options)`.
export function pageSuite() {
  let server;
  let browser;
  before(async () => {
    server = await startServer(await buildPages());
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // options: answers (merged over DEFAULT_ANSWERS; undefined removes one), clock (a start
  // time: installs the page clock, paused), viewport, ready (wait for the start sequence to reach
  // the update check; default true).
  return async function open(options = {}) {
    const answers = { ...DEFAULT_ANSWERS, ...(options.answers ?? {}) };
    for (const [k, v] of Object.entries(answers)) if (v === undefined) delete answers[k];
    const context = await browser.newContext({
      viewport: options.viewport ?? { width: 960, height: 600 },
      timezoneId: 'UTC',
      locale: 'ru-RU',
    });
    context.setDefaultTimeout(10000);
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.addInitScript(() => {
      window.__cspViolations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(e.violatedDirective));
    });
    if (options.clock !== undefined) {
      // The page clock stands still at the given time; tests move it with
      // page.clock.runFor(). Installed a minute earlier, since it runs until paused.
      const at = new Date(options.clock).getTime();
      await page.clock.install({ time: at - 60000 });
      await page.clock.pauseAt(at);
    }
    await page.addInitScript(installFakeBridge, { answers });
    await page.goto(`${server.url}/index.html`);
    const p = new PageUnderTest(page, context, pageErrors);
    if (options.ready ?? true) await p.until(() => window.__fake.calls.some((c) => c.cmd === 'check_for_update'));
    return p;
  };
}

class PageUnderTest {
  constructor(page, context, pageErrors) {
    this.page = page;
    this.context = context;
    this.pageErrors = pageErrors;
  }

  // The logged calls of one command (their arguments), or all calls.
  async calls(cmd) {
    const all = await this.page.evaluate(() => window.__fake.calls);
    return cmd === undefined ? all : all.filter((c) => c.cmd === cmd).map((c) => c.args);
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

  fake(fn, arg) {
    return this.page.evaluate(fn, arg);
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

  // Waits until fn (run in the page) is truthy; a guard timeout only.
  until(fn, arg) {
    return this.page.waitForFunction(fn, arg, { timeout: 10000, polling: 20 });
  }

  untilText(id, text) {
    return this.until(([i, t]) => document.getElementById(i).textContent === t, [id, text]).catch(async (e) => {
      assert.equal(await this.text(id), text);
      throw e;
    });
  }

  // Lets every answer and event handler that is already queued run to its end.
  settleTasks() {
    return this.page.evaluate(() => new Promise((ok) => queueMicrotask(() => Promise.resolve().then(ok))));
  }

  async close() {
    const csp = await this.page.evaluate(() => window.__cspViolations).catch(() => []);
    await this.context.close();
    assert.deepEqual(this.pageErrors, [], 'uncaught errors in the page');
    assert.deepEqual(csp, [], 'security policy violations');
  }
}
