// The log panel in Chromium, the engine of the product's web view (WebView2): Debian's
// Chromium through playwright-core, showing the launcher's built pages as the launcher's
// own shell serves them and talking to that shell as the Windows host does
// (bench_log_panel_pipe_shell, from pipe_shell.cpp: the shell's channel over posted web
// messages, its start-up scripts, its page serving with the policy, its replies). 100,000
// "mc-log" lines go in bursts of 1,000: each burst emitted through the shell from another
// thread in one main-loop turn, and the one script the shell writes for that turn
// evaluated in the page (the DevTools protocol's Runtime.evaluate, as the host runs a
// script), one burst per animation frame. The renderer's main thread is timed from a
// trace (the Tracing domain: the RunTask slices of CrRendererMain, their thread time), per
// frame of the measured window.
//
// Each round measures four pages, each freshly loaded: the panel shown (the figure), and
// three references with the same window and page: the same traffic with the panel hidden,
// the floor of a following view (the same traffic to a listener that keeps the lines in an
// array and sets the newest rows in view as the plain text of one element in the panel's
// box, the panel's own listener unsubscribed), and a frame that repaints one box (the
// panel's count set to a new number, no lines). The headline is the panel against the
// floor, as per-round ratios; the two run side by side, which one first turning every round.
//   node chromium.mjs [--small] [--rounds N]    (run by chromium.sh, which finds the shell)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';

import { CHROMIUM_ARGS } from '../../ui/test/support/harness.js';
import { followFloor } from './floor_view.mjs';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const { values: opts } = parseArgs({
  options: { small: { type: 'boolean', default: false }, rounds: { type: 'string' } },
});
const LINES = opts.small ? 5000 : 100000;
const BURST = 1000;
const ROUNDS = opts.small ? 1 : Math.max(5, Number(opts.rounds ?? 5));
const CAP = 20000;
const GOAL = 1.2; // the panel at most this many times the floor of a following view
const binary = process.env.ZORVANEL_BENCH_PIPE_SHELL;
if (!binary) throw new Error('ZORVANEL_BENCH_PIPE_SHELL is not set (run bench/log_panel/chromium.sh)');

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel'];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const f2 = (x) => x.toFixed(2);
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');

// ---- the shell, over its pipes ------------------------------------------------------------

class PipeShell {
  constructor(origin) {
    this.proc = spawn(binary, [origin], { stdio: ['pipe', 'inherit', 'inherit', 'pipe'] });
    this.exited = new Promise((resolve) => this.proc.once('exit', resolve));
    this.waiting = new Map(); // answers awaited by kind (and id)
    this.scripts = null; // the scripts of the burst under way
    this.handlers = {};
    createInterface({ input: this.proc.stdio[3] }).on('line', (text) => this.receive(JSON.parse(text)));
  }

  receive(m) {
    if (m.kind === 'script' && this.scripts) return this.scripts.push(m.text);
    const key = m.kind === 'page' ? `page ${m.id}` : m.kind;
    const waiter = this.waiting.get(key);
    if (waiter) {
      this.waiting.delete(key);
      return waiter(m);
    }
    this.handlers[m.kind]?.(m);
  }

  answer(key) {
    return new Promise((resolve) => this.waiting.set(key, resolve));
  }

  send(m) {
    this.proc.stdin.write(`${JSON.stringify(m)}\n`);
  }

  // The scripts the shell writes for one burst's turn.
  async burst(first, count) {
    this.scripts = [];
    const done = this.answer('burst-done');
    this.send({ kind: 'burst', first, count });
    await done;
    const scripts = this.scripts;
    this.scripts = null;
    return scripts;
  }

  async close() {
    this.proc.stdin.end();
    await this.exited;
  }
}

// The page files at the shell's origin, each asked of the shell's page serving (as the
// Windows host answers its web view's resource requests).
let nextRequest = 1;
const server = createServer(async (req, res) => {
  const id = nextRequest++;
  const answer = shell.answer(`page ${id}`);
  shell.send({ kind: 'request', id, uri: `${origin}${req.url}` });
  const page = await answer;
  if (page.status !== 200) return res.writeHead(404).end();
  const headers = { 'Content-Type': page.type, 'Cache-Control': 'no-store' };
  if (page.policy) headers['Content-Security-Policy'] = page.policy;
  res.writeHead(200, headers).end(Buffer.from(page.body, 'base64'));
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;
const shell = new PipeShell(origin);
// What the shell does first: its main window, with its start-up scripts, and the main page.
const opened = Promise.all([shell.answer('window'), shell.answer('load')]);

// WebView2's chrome.webview as the shell's channel script uses it: postMessage to the host,
// and the host's web messages as "message" events whose data is the JSON value.
const WEBVIEW = `(() => {
  const listeners = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: (text) => window.__zvBenchPost(String(text)),
    addEventListener: (type, fn) => { if (type === 'message') listeners.push(fn); },
  };
  window.__zvBenchWebMessage = (data) => { for (const fn of listeners) fn({ data }); };
})();`;
const FRAME = 'new Promise((resolve) => requestAnimationFrame(() => resolve()))';

// ---- one measured page ------------------------------------------------------------------------

// The renderer's main thread over the measured window (between the two time stamps): the
// top-level RunTask slices of that thread, by their thread time when the trace has it.
function mainThread({ traceEvents }, bursts) {
  const mark = (text) => traceEvents.find((e) => e.name === 'TimeStamp' && e.args?.data?.message === text);
  const start = mark('zorvanel-bench-start');
  const end = mark('zorvanel-bench-end');
  assert.ok(start && end, 'the trace holds both time stamps');
  const { pid, tid } = start;
  const named = traceEvents.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.pid === pid && e.tid === tid);
  assert.equal(named?.args?.name, 'CrRendererMain', 'the time stamps are on the renderer main thread');
  const on = (e) => e.pid === pid && e.tid === tid && e.ts >= start.ts && e.ts <= end.ts;
  const tasks = traceEvents.filter((e) => on(e) && e.ph === 'X' && e.name === 'RunTask').sort((a, b) => a.ts - b.ts);
  const thread = tasks.length > 0 && tasks.every((t) => t.tdur !== undefined);
  let total = 0;
  let reached = -Infinity;
  for (const t of tasks) {
    if (t.ts < reached) continue; // inside a task already counted
    reached = t.ts + t.dur;
    total += thread ? t.tdur : t.dur;
  }
  const frames = traceEvents.filter((e) => on(e) && e.name === 'BeginCommitCompositorFrame').length;
  return { perFrame: total / 1000 / bursts, frames, bursts, clock: thread ? 'thread time' : 'wall time' };
}

// The floor of a following view: the page's own listener of the lines unsubscribed through
// the shell, and in its place one that keeps the lines in an array and, once a frame, sets
// the newest rows in view as the plain text of one element in the panel's box.
async function installFloor(page, subscription) {
  assert.ok(subscription, 'the page listens to "mc-log"');
  const [id] = subscription;
  assert.ok(Number.isInteger(id), 'the shell answered the subscription with its number');
  await page.evaluate(`(async () => {
    const bridge = window.__ZORVANEL_BRIDGE__;
    await bridge.invoke('shell:event_unlisten', { event: 'mc-log', id: ${id} });
    await (${followFloor})(bridge, 'mc-log', (draw) => requestAnimationFrame(draw));
  })()`);
}

// What the panel shows at the end of a measured page: every line counted up to the cap,
// the newest one drawn last and in view, and only the rows in view in the document.
async function checkPanel(page) {
  const shown = await page.evaluate(() => {
    const body = document.getElementById('log-body');
    const content = document.getElementById('log-content');
    return {
      count: document.getElementById('log-count').textContent,
      last: content.lastElementChild?.textContent ?? null,
      rows: content.childElementCount,
      view: body.clientHeight,
      atBottom: body.scrollHeight - body.scrollTop - body.clientHeight < 1,
    };
  });
  assert.equal(shown.count, `${Math.min(LINES, CAP)} стр.`);
  assert.match(shown.last ?? '', new RegExp(` #${LINES - 1}$`), 'the newest line is the last row drawn');
  assert.ok(shown.atBottom, 'the view follows the newest line');
  assert.ok(shown.rows <= Math.ceil(shown.view / 16) + 17, `${shown.rows} rows for a view of ${shown.view}px`);
}

async function measure(page, cdp, kind, subscriptions) {
  await page.waitForFunction(() => document.getElementById('status-line').textContent === 'Готов к запуску');
  if (kind !== 'hidden') await page.click('#logs-toggle');
  if (kind === 'floor') await installFloor(page, subscriptions().get('mc-log'));
  const scripts = [];
  for (let first = 0; first < LINES; first += BURST) {
    if (kind === 'box') {
      scripts.push(`document.getElementById('log-count').textContent = '${first} стр.';`);
      continue;
    }
    const turn = await shell.burst(first, BURST);
    assert.equal(turn.length, 1, 'a burst reaches the page in one script');
    scripts.push(turn[0]);
  }
  await cdp.send('Runtime.evaluate', { expression: FRAME, awaitPromise: true });
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  await cdp.send('Runtime.evaluate', { expression: "console.timeStamp('zorvanel-bench-start')" });
  const evaluated = [];
  for (const script of scripts) {
    evaluated.push(cdp.send('Runtime.evaluate', { expression: script }));
    await cdp.send('Runtime.evaluate', { expression: FRAME, awaitPromise: true });
  }
  await cdp.send('Runtime.evaluate', { expression: FRAME, awaitPromise: true });
  await cdp.send('Runtime.evaluate', { expression: "console.timeStamp('zorvanel-bench-end')" });
  const trace = JSON.parse((await browser.stopTracing()).toString());
  for (const result of await Promise.all(evaluated)) {
    assert.ok(!result.exceptionDetails, `a delivery failed: ${JSON.stringify(result.exceptionDetails)}`);
  }
  if (kind === 'panel') await checkPanel(page);
  if (kind === 'floor') {
    const last = await page.evaluate(() => document.getElementById('bench-floor').textContent.split('\n').at(-1));
    assert.match(last, new RegExp(` #${LINES - 1}$`), 'the floor shows the newest line');
  }
  return mainThread(trace, scripts.length);
}

// ---- the rounds -------------------------------------------------------------------------------

function report(results, ratios) {
  const endLoad = load();
  const mm = (xs) => `${f2(Math.min(...xs))} ${f2(median(xs))}`;
  console.log(`load average ${endLoad}`);
  console.log(`renderer main thread per frame (min, median): the panel ${mm(results.panel)} ms`);
  console.log(
    `references (min, median): the panel hidden ${mm(results.hidden)} ms; the floor of a following view ` +
      `${mm(results.floor)} ms; a frame repainting one box ${mm(results.box)} ms`,
  );
  const ratio = median(ratios);
  console.log(
    `panel/floor per round: min ${f2(Math.min(...ratios))} median ${f2(ratio)}; goal at most ${GOAL}: ` +
      `${opts.small ? 'not judged (--small)' : ratio <= GOAL ? 'met' : 'not met'}`,
  );
  // Collected by scripts/bench.sh: figure|unit|ours min|ours median|base min|base median|ratio min|ratio median|load.
  const row = (label, xs) => `table: log panel in Chromium: ${label}|ms CPU|${f2(Math.min(...xs))}|${f2(median(xs))}`;
  console.log(
    `${row('renderer main thread per frame, vs its floor', results.panel)}|${f2(Math.min(...results.floor))}|` +
      `${f2(median(results.floor))}|${f2(Math.min(...ratios))}|${f2(ratio)}|${endLoad}`,
  );
  console.log(`${row('reference, the panel hidden', results.hidden)}|||||${endLoad}`);
  console.log(`${row('reference, a frame repainting one box', results.box)}|||||${endLoad}`);
  // The goal, for the goals of scripts/bench.sh: figure|goal|ratio|verdict|load.
  console.log(
    `goal: log panel in Chromium, renderer main thread per frame vs the floor of a following view|` +
      `at most ${GOAL.toFixed(2)}|${ratio.toFixed(3)}|${opts.small ? 'not judged (--small)' : ratio <= GOAL ? 'met' : 'missed'}|${endLoad}`,
  );
  console.log(`ratio ours/baseline: ${f2(ratio)}`);
}

console.log(`log panel in Chromium: ${LINES} lines in bursts of ${BURST}, ${ROUNDS} round(s); load average ${load()}`);
const [{ scripts: startupScripts }, { url }] = await opened;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true });
try {
  const page = await browser.newPage({ viewport: { width: 960, height: 600 } });
  const cdp = await page.context().newCDPSession(page);
  // The page's subscriptions as the shell answered them, per document: event -> [id, handler].
  let calls = new Map();
  let subscriptions = new Map();
  await page.exposeBinding('__zvBenchPost', (source, text) => {
    const message = JSON.parse(text);
    calls.set(message.id, JSON.parse(message.call));
    shell.send({ kind: 'message', source: source.frame.url(), text });
  });
  shell.handlers.reply = ({ message }) => {
    const reply = JSON.parse(message);
    const call = calls.get(reply.id);
    if (call?.cmd === 'shell:event_listen' && reply.envelope.ok) {
      subscriptions.set(call.args.event, [reply.envelope.value, call.args.handler]);
    }
    cdp.send('Runtime.evaluate', { expression: `window.__zvBenchWebMessage(${message})` }).catch(() => {});
  };
  // A script the shell runs outside a burst goes to the page at once.
  shell.handlers.script = ({ text }) => cdp.send('Runtime.evaluate', { expression: text }).catch(() => {});
  page.on('framenavigated', (frame) => {
    if (frame !== page.mainFrame()) return;
    calls = new Map();
    subscriptions = new Map();
    shell.send({ kind: 'committed', uri: frame.url() });
  });
  await page.addInitScript(WEBVIEW);
  for (const script of startupScripts) await page.addInitScript(script);

  const results = { panel: [], hidden: [], floor: [], box: [] };
  const ratios = [];
  await page.goto(url);
  if (!opts.small) {
    // A warm-up page first, not counted: the first page of a fresh browser pays for its
    // compilations and caches.
    await measure(page, cdp, 'panel', () => subscriptions);
  }
  let loaded = !opts.small;
  for (let r = 0; r < ROUNDS; r++) {
    // The panel next to its floor, which one goes first turning every round.
    const order = r % 2 === 0 ? ['panel', 'floor', 'hidden', 'box'] : ['box', 'hidden', 'floor', 'panel'];
    const figures = {};
    for (const kind of order) {
      if (loaded) await page.reload();
      loaded = true;
      figures[kind] = await measure(page, cdp, kind, () => subscriptions);
      results[kind].push(figures[kind].perFrame);
    }
    const ratio = figures.panel.perFrame / figures.floor.perFrame;
    ratios.push(ratio);
    console.log(
      `round ${r + 1} (${order.join(', ')}): renderer main thread per frame: panel ${f2(figures.panel.perFrame)} ms; ` +
        `references: panel hidden ${f2(figures.hidden.perFrame)}, floor of a following view ${f2(figures.floor.perFrame)}, ` +
        `a frame repainting one box ${f2(figures.box.perFrame)} ms; panel/floor ${f2(ratio)} ` +
        `(${figures.panel.frames} frames for ${figures.panel.bursts} bursts, ${figures.panel.clock}); load ${load()}`,
    );
  }
  report(results, ratios);
} finally {
  await browser.close();
  server.close();
  await shell.close();
}

