// A small WebKitWebDriver client for end-to-end tests of the launcher's executables.
// Node's fetch only; see ../README.md for the API.
import { spawn, execFile } from 'node:child_process';
import { createServer } from 'node:net';
import { promisify } from 'node:util';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const run = promisify(execFile);

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// How long an executable may take from its start to its first page's first sign (its
// session, a log record, a window): a guard only. On two loaded cores the start of the
// shell with two windows (display, network process, two web processes) was measured at
// over 70 s.
export const START_GUARD = 120000;

// Retries `probe` until it answers a truthy value; a guard, not a synchronisation. The
// guard is generous: on a loaded machine a page start alone can take tens of seconds.
export async function waitUntil(probe, { timeout = 60000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

export class WebDriverError extends Error {
  constructor(method, path, value) {
    super(`${method} ${path}: ${value.error}: ${value.message}`);
    this.error = value.error;
  }
}

// Starts a virtual X display of its own (Xvfb picks a free number), so that tests that
// run at the same time never see each other's windows. Answers {display, stop()}.
// "-noreset": a server left without clients resets, and a client connecting meanwhile
// is refused; an application that opens the display twice in a row (the single-instance
// lookup, then the toolkit) would then fail to start on a display of its own.
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'inherit', 'pipe'],
  });
  const exited = new Promise((resolve) => xvfb.once('exit', resolve));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code}) before giving its display`)));
  });
  return {
    display: `:${number}`,
    async stop() {
      xvfb.kill();
      await exited;
    },
  };
}

// Settles like `promise`, or rejects once `ms` have passed (a guard, not a wait).
function guarded(promise, ms, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms / 1000} s waiting for ${what}`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// Starts an executable under WebKitWebDriver with "--automation" on a display of its own
// and answers a Session. options: binary (required), args (extra arguments), env (extra
// environment for the driver and so for the executable), captureOutput (keep what the
// driver and the executable write to standard output, readable as session.output(); it
// is still passed on to the test's own output).
export async function startApp({ binary, args = [], env = {}, captureOutput = false }) {
  if (!binary) throw new Error('startApp: no binary given');
  const screen = await startDisplay();
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', captureOutput ? 'pipe' : 'inherit', 'inherit'],
    env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...process.env, ...env, DISPLAY: screen.display },
  });
  const output = [];
  if (captureOutput) {
    driver.stdout.on('data', (chunk) => {
      output.push(chunk);
      process.stdout.write(chunk);
    });
  }
  const exited = new Promise((resolve) => driver.once('exit', resolve));
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitUntil(async () => (await fetch(`${base}/status`)).ok, { what: 'WebKitWebDriver' });
    const session = new Session(base, driver, exited, screen, output);
    // The driver waits for ever for an application that ended before its session began.
    await guarded(session.start(binary, ['--automation', ...args]), START_GUARD,
      `${binary} to start its automation session (did it end? see its output above)`);
    return session;
  } catch (e) {
    driver.kill();
    await exited;
    await screen.stop();
    throw e;
  }
}

// Starts an executable without the WebDriver on a display of its own (or on `display`,
// another session's, which it then leaves running), for what automation would change (it
// answers the pages' confirmation boxes by itself). Answers
// {display, x11, pid, exited, output(), stop()}; exited is a promise of its exit code,
// output() what it wrote to standard output so far (also passed on to the test's output),
// stop() ends it and its own display. It answers at once: the first wait for the
// executable's output is its start, guarded by START_GUARD, not by a step's guard.
export async function startProcess({ binary, args = [], env = {}, display }) {
  if (!binary) throw new Error('startProcess: no binary given');
  const screen = display ? { display, stop: async () => {} } : await startDisplay();
  const child = spawn(binary, args, {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...process.env, ...env, DISPLAY: screen.display },
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const output = [];
  child.stdout.on('data', (chunk) => {
    output.push(chunk);
    process.stdout.write(chunk);
  });
  return {
    display: screen.display,
    x11: x11On(screen.display),
    pid: child.pid,
    exited,
    output: () => Buffer.concat(output).toString('utf8'),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill();
      await exited;
      await screen.stop();
    },
  };
}

export class Session {
  constructor(base, driver, exited, screen, output = []) {
    this.base = base;
    this.captured = output;
    this.driver = driver;
    this.exited = exited;
    this.screen = screen;
    this.display = screen.display;
    this.x11 = x11On(screen.display);
    this.id = null;
  }

  async request(method, path, body) {
    const url = this.id ? `${this.base}/session/${this.id}${path}` : `${this.base}${path}`;
    const response = await fetch(url, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new WebDriverError(method, path, json.value ?? {});
    return json.value;
  }

  async start(binary, args) {
    const value = await this.request('POST', '/session', {
      // A page script may run for 30 s by default: too short a guard for a command on a
      // loaded machine.
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args }, timeouts: { script: START_GUARD } } },
    });
    this.id = value.sessionId;
    this.capabilities = value.capabilities;
  }

  // Runs a function body in the current window's page; `arguments` as in WebDriver.
  execute(script, ...args) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  // Runs an async function body; its awaited value is the answer.
  executeAsync(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: e instanceof Error ? String(e) : e }));`;
    return this.request('POST', '/execute/async', { script, args }).then((r) => {
      if (!r.ok) throw new Error(`page script failed: ${JSON.stringify(r.error)}`);
      return r.value;
    });
  }

  // Invokes a command through the page bridge: {ok: true, value} or {ok: false, error}.
  invoke(cmd, args = {}) {
    return this.request('POST', '/execute/async', {
      script: `const done = arguments[2];
        window.__ZORVANEL_BRIDGE__.invoke(arguments[0], arguments[1])
          .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      args: [cmd, args],
    });
  }

  // Waits until a page expression is truthy in the current window; answers its value.
  waitFor(expression, options = {}) {
    return waitUntil(() => this.execute(`return (${expression});`), { what: expression, ...options });
  }

  // What the driver and the executable wrote to standard output so far (captureOutput).
  output() { return Buffer.concat(this.captured).toString('utf8'); }

  url() { return this.request('GET', '/url'); }
  title() { return this.request('GET', '/title'); }
  windowHandles() { return this.request('GET', '/window/handles'); }
  currentWindow() { return this.request('GET', '/window'); }
  switchTo(handle) { return this.request('POST', '/window', { handle }); }
  closeWindow() { return this.request('DELETE', '/window'); }
  windowRect() { return this.request('GET', '/window/rect'); }
  setWindowRect(rect) { return this.request('POST', '/window/rect', rect); }

  async find(css) {
    const el = await this.request('POST', '/element', { using: 'css selector', value: css });
    return el[ELEMENT];
  }
  async click(css) {
    const id = await this.find(css);
    return this.request('POST', `/element/${id}/click`, {});
  }
  // Types `text` into a field as a person does, key by key: the page's own checks of
  // typed input (a form's minimum length, say) see it.
  async type(css, text) {
    const id = await this.find(css);
    return this.request('POST', `/element/${id}/value`, { text });
  }

  // Waits for a window other than `known` (handles) and answers its handle.
  async newWindow(known, options = {}) {
    return waitUntil(async () => (await this.windowHandles()).find((h) => !known.includes(h)), {
      what: 'a new window',
      ...options,
    });
  }

  // Ends the session (closing the application) and the driver.
  async quit() {
    try {
      if (this.id) await this.request('DELETE', '');
    } catch {
      // the application may already have ended
    } finally {
      this.id = null;
      this.driver.kill();
      await this.exited;
      await this.screen.stop();
    }
  }
}

// X11 facts the WebDriver does not give, on one display: top-level windows by exact
// title and their size; and the window manager's close.
export function x11On(display) {
  const env = { ...process.env, DISPLAY: display };
  const xdotool = (...args) => run('xdotool', args, { env });
  return {
    // Asks the windows titled exactly `title` to close as a window manager does
    // (WM_DELETE_WINDOW); answers whether there was one.
    async closeAsWindowManager(title) {
      const helper = process.env.ZORVANEL_WM_CLOSE_BIN;
      if (!helper) throw new Error('ZORVANEL_WM_CLOSE_BIN is not set');
      try {
        await run(helper, [title], { env });
        return true;
      } catch (e) {
        if (e.code === 1) return false;
        throw e;
      }
    },
    // xdotool walks the window tree: a window of any client that goes meanwhile ends it
    // with an X error and the exit code of "no match" (1). Only a quiet 1 means none; the
    // walk is done again otherwise.
    async windowsTitled(title) {
      const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
      return waitUntil(async () => {
        try {
          const { stdout } = await xdotool('search', '--onlyvisible', '--name', pattern);
          return stdout.split('\n').filter(Boolean);
        } catch (e) {
          if (e.code === 1 && !e.stderr) return [];
          throw e;
        }
      }, { what: `an answer of xdotool search for ${JSON.stringify(title)}` });
    },
    // A left click at (x, y) inside the window: a real pointer event, so the page counts
    // it as the user's.
    async click(windowId, x, y) {
      await xdotool('mousemove', '--window', windowId, String(x), String(y), 'click', '1');
    },
    async geometry(windowId) {
      const { stdout } = await xdotool('getwindowgeometry', '--shell', windowId);
      const values = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
      return { width: Number(values.WIDTH), height: Number(values.HEIGHT) };
    },
  };
}

// Whether a process id is alive.
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
