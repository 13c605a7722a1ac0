// Harness of the chat page tests: the pages built once into a temporary folder, served
// from 127.0.0.1 with the pages' security policy, Debian's Chromium driven by
// playwright-core, and a scripted fake of the shell's bridge in each fresh page.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const uiDir = resolve(import.meta.dirname, '..', '..');
export const API_BASE = 'https://game.test.invalid';

let built;
function buildPages() {
  built ??= (async () => {
    process.env.ZORVANEL_API_BASE_URL = `${API_BASE}/`;
    const { build } = await import('vite');
    const outDir = join(mkdtempSync(join(tmpdir(), 'zv-chat-pages-')), 'dist');
    await build({ root: uiDir, logLevel: 'error', build: { outDir } });
    return outDir;
  })();
  return built;
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
const CSP = `default-src 'self'; img-src 'self' data: ${API_BASE}; style-src 'self' 'unsafe-inline'; script-src 'self'`;

async function startServer(root) {
  const server = createServer(async (req, res) => {
    const rel = normalize(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    try {
      const body = await readFile(join(root, rel.startsWith('..') ? 'index.html' : rel));
      const type = TYPES[extname(rel)] ?? 'application/octet-stream';
      const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
      if (type.startsWith('text/html')) headers['Content-Security-Policy'] = CSP;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((ok) => server.close(ok)) };
}

// Put into the page before its scripts: each command answers from `answers[cmd]`, one of
// {ok: value}, {err: value} or {pending: true} (settled by the test), or an array whose
// last entry repeats. Calls are logged with their arguments.
function installFakeBridge({ answers }) {
  const calls = [];
  const pending = [];
  const listeners = new Map();
  const callbacks = new Map();
  let nextId = 1;
  const take = (cmd) => {
    const spec = answers[cmd];
    if (Array.isArray(spec)) return spec.length > 1 ? spec.shift() : spec[0];
    return spec;
  };
  const fake = {
    calls,
    pending,
    emit(event, payload) {
      for (const fn of listeners.get(event) ?? []) fn(payload);
    },
    listening: (event) => (listeners.get(event) ?? []).length,
    setAnswer(cmd, spec) {
      answers[cmd] = spec;
    },
    settle(cmd, result) {
      const i = pending.findIndex((p) => p.cmd === cmd);
      if (i < 0) throw new Error(`no pending call of ${cmd}`);
      const [p] = pending.splice(i, 1);
      if ('err' in result) p.reject(result.err);
      else p.resolve(structuredClone(result.ok));
    },
  };
  window.__fake = fake;
  window.__ZORVANEL_BRIDGE__ = {
    registerCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    invoke(cmd, args = {}) {
      if (cmd === 'shell:event_listen') {
        calls.push({ cmd, args: { event: args.event } });
        listeners.set(args.event, [...(listeners.get(args.event) ?? []), callbacks.get(args.handler)]);
        return Promise.resolve(nextId++);
      }
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const spec = take(cmd);
      if (spec === undefined) return Promise.reject(`fake bridge: no answer for ${cmd}`);
      if (spec.pending) return new Promise((res, rej) => pending.push({ cmd, resolve: res, reject: rej }));
      if ('err' in spec) return Promise.reject(spec.err);
      return Promise.resolve(structuredClone(spec.ok));
    },
  };
}

// A 64 x 64 picture standing in for a skin.
const SKIN_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAEAAAABAAQMAAACQp+OdAAAAA1BMVEVrTzpSFZNjAAAAD0lEQVR4nGNgGAWjgHwAAAJAAAFZNqEDAAAAAElFTkSuQmCC',
  'base64',
);

export const PROFILE = { username: 'Steve', uuid: 'u-1', pubkey_b64: 'AAAA', server: 'game.test.invalid', registered_at: 1 };
export const PLAYERS = { online: 2, max: 30, players: ['Steve', 'Alex'] };

export const DEFAULT_ANSWERS = {
  get_profile: { ok: PROFILE },
  chat_subscribe: { ok: null },
  chat_unsubscribe: { ok: null },
  chat_players: { ok: PLAYERS },
  chat_send: { ok: null },
  chat_dm: { ok: null },
};

export function chatPageSuite() {
  let server;
  let browser;
  before(async () => {
    server = await startServer(await buildPages());
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // options: answers (over DEFAULT_ANSWERS; undefined removes one), storage (local
  // storage entries before the page starts), clock (a start time: the page clock is
  // installed and paused), avatars (status of the picture server, default 404),
  // ready (wait for the start to finish; default true).
  return async function open(options = {}) {
    const answers = { ...DEFAULT_ANSWERS, ...(options.answers ?? {}) };
    for (const [k, v] of Object.entries(answers)) if (v === undefined) delete answers[k];
    const context = await browser.newContext({ viewport: { width: 560, height: 760 }, timezoneId: 'UTC', locale: 'ru-RU' });
    context.setDefaultTimeout(10000);
    const avatars = [];
    await context.route(`${API_BASE}/**`, (route) => {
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
      // Installed an hour earlier: the clock runs in real time until the pause, and the
      // pause must not lie in its past however slowly the two calls follow each other.
      const at = new Date(options.clock).getTime();
      await page.clock.install({ time: at - 3_600_000 });
      await page.clock.pauseAt(at);
    }
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, options.storage ?? {});
    await page.addInitScript(installFakeBridge, { answers });
    await page.goto(`${server.url}/chat.html`);
    const p = new ChatPage(page, context, pageErrors, avatars);
    if (options.ready ?? true) await p.until(() => window.__fake.calls.some((c) => c.cmd === 'chat_players'));
    return p;
  };
}

class ChatPage {
  constructor(page, context, pageErrors, avatars) {
    this.page = page;
    this.context = context;
    this.pageErrors = pageErrors;
    this.avatars = avatars;
  }

  async calls(cmd) {
    const all = await this.page.evaluate(() => window.__fake.calls);
    return cmd === undefined ? all.map((c) => c.cmd) : all.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  }

  record(payload) {
    return this.emit('chat-event', payload);
  }

  status(payload) {
    return this.emit('chat-status', payload);
  }

  settle(cmd, result) {
    return this.page.evaluate(([c, r]) => window.__fake.settle(c, r), [cmd, result]);
  }

  setAnswer(cmd, spec) {
    return this.page.evaluate(([c, s]) => window.__fake.setAnswer(c, s), [cmd, spec]);
  }

  eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  text(id) {
    return this.page.evaluate((i) => document.getElementById(i).textContent, id);
  }

  hidden(id) {
    return this.page.evaluate((i) => document.getElementById(i).hidden, id);
  }

  // The texts of the items of a list (by id), each item's textContent.
  items(id) {
    return this.page.evaluate((i) => [...document.getElementById(i).children].map((li) => li.textContent), id);
  }

  storage(key) {
    return this.page.evaluate((k) => localStorage.getItem(k), key);
  }

  until(fn, arg) {
    return this.page.waitForFunction(fn, arg, { timeout: 10000, polling: 20 });
  }

  untilText(id, text) {
    return this.until(([i, t]) => document.getElementById(i).textContent === t, [id, text]).catch(async (e) => {
      assert.equal(await this.text(id), text);
      throw e;
    });
  }

  // Lets queued answers and handlers run (also under a paused page clock).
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
