// Starts zorvanel-launcher.exe under Wine with the stand-in WebView2 loader beside it, and
// plays its pages through the stand-in's control connection (see stand_in_loader.cpp).
//
//   const app = await startLauncher();                 // a copy in a fresh folder
//   await app.record((r) => r.event === 'committed');  // the first page is in
//   const answer = await app.invoke('get_channel');    // {ok: true, value: 'stable'}
//   await app.close();                                 // the frame's close; answers the exit code
//
// Every wait here waits for a record the stand-in sends; the guards only end a test that
// would otherwise hang.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const WINE = process.env.ZORVANEL_WINE || '/usr/lib/wine/wine64';
export const LAUNCHER = process.env.ZORVANEL_WINDOWS_LAUNCHER;
export const STAND_IN = process.env.ZORVANEL_WEBVIEW2_STAND_IN;
export const ORIGIN = 'http://zorvanel.localhost';
// A start under Wine on two loaded cores: a guard only.
export const GUARD = 120000;

export function guard(promise, what, ms = GUARD) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// A folder holding a copy of the launcher and, unless `loader` is false, the stand-in as
// its WebView2Loader.dll. The launcher's data folder is made beside it.
export function launcherFolder({ loader = true, exe = LAUNCHER } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'zorvanel-win-'));
  copyFileSync(exe, join(dir, 'zorvanel-launcher.exe'));
  if (loader) copyFileSync(STAND_IN, join(dir, 'WebView2Loader.dll'));
  return dir;
}

export async function startLauncher({ dir = launcherFolder(), env = {}, fail = '', failCalls = '', lack = '' } = {}) {
  const control = createServer();
  await new Promise((resolve) => control.listen(0, '127.0.0.1', resolve));
  const app = new Launcher(dir, control);
  const child = spawn(WINE, [join(dir, 'zorvanel-launcher.exe')], {
    cwd: dir,
    env: {
      ...process.env,
      NO_COLOR: '1',
      ZORVANEL_STAND_IN_CONTROL: String(control.address().port),
      ZORVANEL_STAND_IN_FAIL: fail,
      ZORVANEL_STAND_IN_FAIL_CALLS: failCalls,
      ZORVANEL_STAND_IN_LACK: lack,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  app.attach(child);
  return app;
}

// Runs `body` with a launcher started by startLauncher(options) and stops it afterwards. Whatever
// the host called, the stand-in must have carried out: nothing it does goes untested (an
// interface the test made the stand-in lack, as an older runtime does, is no gap). A failure
// carries the launcher's output.
export async function withLauncher(body, options = {}) {
  const app = await startLauncher(options);
  try {
    await body(app);
    const unknown = app.records.filter((r) => /\.(unimplemented|QueryInterface)$/.test(r.call || '') && !r.lacking);
    assert.deepEqual(unknown, [], 'calls the stand-in does not carry out');
  } catch (e) {
    e.message += `\n--- launcher output ---\n${app.output}`;
    throw e;
  } finally {
    await app.stop();
    app.remove();
  }
}

export class Launcher {
  constructor(dir, control) {
    this.dir = dir;
    this.records = [];
    this.waiters = [];
    this.output = '';
    this.outputWaiters = [];
    this.nextId = 1;
    this.socket = null;
    this.pending = '';
    this.control = control;
    this.connected = new Promise((resolve) => {
      control.once('connection', (socket) => {
        this.socket = socket;
        socket.setEncoding('utf8');
        socket.on('data', (chunk) => this.take(chunk));
        socket.on('error', () => {});
        resolve(socket);
      });
    });
  }

  attach(child) {
    this.child = child;
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    const take = (t) => {
      this.output += t;
      this.outputWaiters = this.outputWaiters.filter((w) => !(w.pattern.test(this.output) && (w.resolve(), true)));
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    this.exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  }

  take(chunk) {
    this.pending += chunk;
    let nl;
    while ((nl = this.pending.indexOf('\n')) >= 0) {
      const line = this.pending.slice(0, nl);
      this.pending = this.pending.slice(nl + 1);
      let record;
      try {
        record = JSON.parse(line);
      } catch {
        record = { unreadable: line };
      }
      this.records.push(record);
      this.waiters = this.waiters.filter((w) => {
        if (!w.match(record)) return true;
        w.resolve(record);
        return false;
      });
    }
  }

  // The first record from `since` on (an index into this.records) that `match` accepts.
  record(match, { since = 0, what = 'a record from the stand-in', guardMs = GUARD } = {}) {
    const found = this.records.slice(since).find(match);
    if (found) return Promise.resolve(found);
    const waiting = new Promise((resolve) => this.waiters.push({ match, resolve }));
    return guard(Promise.race([waiting, this.exited.then((code) => {
      throw new Error(`the launcher ended (${code}) while waiting for ${what}\n${this.output}`);
    })]), what, guardMs);
  }

  // Waits until the launcher's output (its log) matches `pattern`.
  logged(pattern, what = `a log line matching ${pattern}`) {
    if (pattern.test(this.output)) return Promise.resolve();
    const waiting = new Promise((resolve) => this.outputWaiters.push({ pattern, resolve }));
    return guard(Promise.race([waiting, this.exited.then((code) => {
      if (!pattern.test(this.output)) throw new Error(`the launcher ended (${code}) before ${what}\n${this.output}`);
    })]), what);
  }

  calls(name) {
    return this.records.filter((r) => r.call === name);
  }

  async send(action) {
    await guard(this.connected, 'the stand-in to connect');
    this.socket.write(JSON.stringify(action) + '\n');
  }

  // Sends an action and answers the stand-in's record of its outcome.
  async act(action, event) {
    const since = this.records.length;
    await this.send(action);
    return this.record((r) => r.event === event || r.event === 'error', { since, what: `the outcome of ${action.do}` });
  }

  // The window's first document is in: its scripts added and its first page committed.
  async ready(view = 1) {
    return this.record((r) => r.event === 'committed' && r.view === view && r.uri.startsWith(ORIGIN), {
      what: `view ${view}'s first page`,
    });
  }

  // As the page's bridge would: one call through the channel, answered as the bridge's
  // envelope ({ok, value} or {ok, error}).
  async invoke(cmd, args = {}, { view = 1, source, guardMs = GUARD } = {}) {
    const id = this.nextId++;
    const since = this.records.length;
    const call = JSON.stringify({ cmd, args, bytes: false });
    const message = { do: 'message', view, text: JSON.stringify({ id, call }) };
    if (source) message.source = source;
    await this.send(message);
    const reply = await this.record(
      (r) => r.call === 'WebView.PostWebMessageAsJson' && r.view === view && JSON.parse(r.json).id === id,
      { since, what: `the answer to ${cmd}`, guardMs },
    );
    return JSON.parse(reply.json).envelope;
  }

  // The events delivered to the page's listeners from `since` on: [{handlers, payload}].
  delivered(view = 1, since = 0) {
    const out = [];
    const prefix = 'window.__ZORVANEL_BRIDGE__.deliver(';
    for (const r of this.records.slice(since)) {
      if (r.call !== 'WebView.ExecuteScript' || r.view !== view || !r.script.startsWith(prefix)) continue;
      for (const [handlers, payload] of JSON.parse(r.script.slice(prefix.length, -2))) out.push({ handlers, payload });
    }
    return out;
  }

  // Subscribes the page to `event` as the page's bridge does; answers the handler number
  // its deliveries carry.
  async listen(event, { view = 1 } = {}) {
    const handler = 1000 + this.nextId;
    const answer = await this.invoke('shell:event_listen', { event, target: 'Any', handler }, { view });
    if (!answer.ok) throw new Error(`listening to ${event}: ${JSON.stringify(answer)}`);
    return handler;
  }

  // Waits for an event delivery to the handler numbered `handler` that `match` accepts.
  async event(handler, match = () => true, { view = 1, what = 'an event', guardMs = GUARD } = {}) {
    const accept = (r) =>
      r.call === 'WebView.ExecuteScript' && r.view === view &&
      this.delivered(view, this.records.indexOf(r)).some((e) => e.handlers.includes(handler) && match(e.payload));
    await this.record(accept, { what, guardMs });
    return this.delivered(view).filter((e) => e.handlers.includes(handler) && match(e.payload)).map((e) => e.payload);
  }

  async window(view = 1) {
    return this.act({ do: 'window', view }, 'window');
  }

  // The frame's close button; answers the exit code.
  async close(view = 1) {
    await this.act({ do: 'close_frame', view }, 'close_frame_sent');
    return guard(this.exited, 'the launcher to end');
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill();
      await this.exited;
    }
    this.socket?.destroy();
    this.control.close();
  }

  remove() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}
