// The log panel in the real window: the benchmark's application (log_panel_app.cpp, the
// launcher's shell with its built pages) under Xvfb through WebKitWebDriver, the panel shown,
// 100,000 "mc-log" lines in bursts of 1,000 through the launcher's event path, a burst asked
// for on an animation frame once the one before it has arrived. The page times its script:
// each burst's delivery (from a marker event before the burst to one after it, all in the
// one script the shell evaluates for that main-loop turn) and each of the page's
// animation-frame callbacks (the panel's render), counted in the frame they start in. The
// figure is the CPU time of the web process's main thread per frame (the script, and the
// style, layout, paint and everything else the frame costs that thread; the rasterising
// threads and the UI process are left out), against references on the same window and page:
// the bench's own traffic without lines, the floor of a following view (the same lines sent
// to a listener that keeps them in an array and sets the newest rows in view as the plain
// text of one element in the panel's box), and a frame that repaints one box (the panel's
// count set to a new number, no lines). Beside it, the UI process's CPU per frame (the
// shell building and evaluating each turn's script, and presenting the frames) against a
// plain WebKitGTK window showing the same page with the same lines (plain_window.cpp).
//   node log_panel.mjs [--small] [--rounds N]    (N at least 5; run.sh finds the programs and node)
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { startApp } from '../../tests/e2e/lib/harness.mjs';

import { followFloor } from './floor_view.mjs';

const { values: opts } = parseArgs({
  options: { small: { type: 'boolean', default: false }, rounds: { type: 'string' } },
});
const LINES = opts.small ? 5000 : 100000;
const BURST = 1000;
const ROUNDS = opts.small ? 1 : Math.max(5, Number(opts.rounds ?? 5));
const CAP = 20000;
const UI_GOAL = 2; // the launcher's UI process at most this many times the plain window's
const binary = process.env.ZORVANEL_BENCH_LOG_PANEL_APP;
const plainBinary = process.env.ZORVANEL_BENCH_PLAIN_WINDOW;
if (!binary || !plainBinary) {
  throw new Error('ZORVANEL_BENCH_LOG_PANEL_APP or ZORVANEL_BENCH_PLAIN_WINDOW is not set (run bench/log_panel/run.sh)');
}

// One round in the page: answers the frame times, the timed script spans [start, ms, kind],
// the UI process's CPU time over the round and what the panel shows at the end. `mode`:
// "panel" asks for `count` lines per frame; "traffic" the same requests and marker events
// with no line (count 0); "floor" the lines as the event "bench-line", which only the floor
// of a following view listens to; "box" sends nothing and sets the panel's count to a new
// number every frame.
const ROUND = `
  const [lines, burst, count, mode] = args;
  const bridge = window.__ZORVANEL_BRIDGE__;
  const nativeFrame = window.requestAnimationFrame.bind(window);
  const spans = [];
  window.requestAnimationFrame = (fn) =>
    nativeFrame((ts) => {
      const t0 = performance.now();
      try {
        fn(ts);
      } finally {
        spans.push([t0, performance.now() - t0, 'frame']);
      }
    });
  const frames = [];
  let burstStart = 0;
  let framesAtStart = 0;
  let split = 0; // bursts during which a frame ran: not delivered in one script
  let waiting = false; // a request whose end marker has not arrived
  const marker = bridge.registerCallback((m) => {
    const now = performance.now();
    if (m.edge === 'start') {
      burstStart = now;
      framesAtStart = frames.length;
    } else {
      spans.push([burstStart, now - burstStart, 'burst']);
      if (frames.length !== framesAtStart) split++;
      waiting = false;
    }
  });
  await bridge.invoke('shell:event_listen', { event: 'bench-burst', target: 'Any', handler: marker });
  let floor = null;
  if (mode === 'floor') {
    // The least a following view can do (floor_view.mjs), listening to the lines sent as "bench-line".
    floor = await (${followFloor})(bridge, 'bench-line', nativeFrame);
  }
  const event = mode === 'floor' ? 'bench-line' : 'mc-log';
  const count_ = document.getElementById('log-count');
  const cpuStart = await bridge.invoke('bench_cpu');
  return await new Promise((done, fail) => {
    let sent = 0;
    let after = 0;
    const step = (ts) => {
      frames.push(ts);
      if (!waiting) {
        if (sent < lines) {
          if (mode === 'box') {
            count_.textContent = sent + ' стр.';
          } else {
            waiting = true;
            bridge.invoke('bench_log_burst', { first: sent, count, event }).catch(fail);
          }
          sent += burst;
        } else if (++after === 3) {
          const body = document.getElementById('log-body');
          const content = document.getElementById('log-content');
          bridge.invoke('bench_cpu').then((cpuEnd) => done({
            frames,
            spans,
            split,
            uiCpu: cpuEnd - cpuStart,
            count: count_.textContent,
            last: content.lastElementChild?.textContent ?? null,
            floorLast: floor ? floor.textContent.split('\\n').at(-1) : null,
            rows: content.childElementCount,
            view: body.clientHeight,
            atBottom: body.scrollHeight - body.scrollTop - body.clientHeight < 1,
          }), fail);
          return;
        }
      }
      nativeFrame(step);
    };
    nativeFrame(step);
  });
`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const sum = (xs) => xs.reduce((a, b) => a + b, 0);
const f2 = (x) => x.toFixed(2);
const mm = (xs) => `${f2(Math.min(...xs))} ${f2(median(xs))}`;

// Script per frame of one round: the spans summed per frame interval, over the frames from
// the first burst's request to the last burst's render.
function perFrame({ frames, spans }) {
  const firstBurst = Math.min(...spans.filter((s) => s[2] === 'burst').map((s) => s[0]));
  const lastBurst = Math.max(...spans.filter((s) => s[2] === 'burst').map((s) => s[0]));
  let from = frames.findLastIndex((ts) => ts <= firstBurst);
  if (from < 0) from = 0;
  let to = frames.findIndex((ts) => ts > lastBurst);
  if (to < 0) to = frames.length - 1;
  const load = frames.slice(from, to + 2);
  const work = new Array(load.length - 1).fill(0);
  for (const [start, ms] of spans) {
    const i = load.findLastIndex((ts) => ts <= start);
    if (i >= 0 && i < work.length) work[i] += ms;
  }
  const intervals = load.slice(1).map((ts, i) => ts - load[i]);
  const bursts = spans.filter((s) => s[2] === 'burst').map((s) => s[1]);
  const renders = spans.filter((s) => s[2] === 'frame' && s[0] >= load[0]).map((s) => s[1]);
  return { work, intervals, bursts, renders };
}

// The web process of the application the driver started (a descendant named
// WebKitWebProcess), and the CPU time its main thread has run, in ms: script, style and
// layout of the page, however often the machine took the core away meanwhile.
function parents() {
  const map = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      map.set(Number(name), { comm: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(stat.slice(close + 2).split(' ')[1]) });
    } catch {
      // gone meanwhile
    }
  }
  return map;
}
function webProcess(root) {
  const all = parents();
  const descends = (pid) => {
    for (let p = pid; p > 1; p = all.get(p)?.ppid ?? 0) if (p === root) return true;
    return false;
  };
  const found = [...all].filter(([pid, { comm }]) => comm.startsWith('WebKitWebProces') && descends(pid));
  if (found.length !== 1) throw new Error(`expected one web process under ${root}, found ${found.length}`);
  return found[0][0];
}
const mainThreadMs = (pid) => Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;

const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
console.log(`log panel in the real window: ${LINES} lines in bursts of ${BURST}, ${ROUNDS} round(s); load average ${load()}`);

// WebKit's compositing as the launcher has it (the tests' harness turns it off by default).
const env = { WEBKIT_DISABLE_COMPOSITING_MODE: '0', NO_COLOR: '1' };
const apps = { launcher: await startApp({ binary, env }), plain: await startApp({ binary: plainBinary, env }) };
const loaded = new Set();
// One round on a freshly loaded page of `app`, the panel shown: the page's answer, the web
// process's main-thread CPU per frame and the UI process's CPU per frame.
async function round(which, mode) {
  const app = apps[which];
  if (loaded.has(which)) await app.request('POST', '/refresh', {});
  loaded.add(which);
  await app.waitFor("document.getElementById('status-line').textContent === 'Готов к запуску'");
  await app.click('#logs-toggle');
  const web = webProcess(app.driver.pid);
  const cpuBefore = mainThreadMs(web);
  const result = await app.executeAsync(ROUND, LINES, BURST, mode === 'traffic' ? 0 : BURST, mode);
  const frames = result.frames.length;
  return { result, cpuPerFrame: (mainThreadMs(web) - cpuBefore) / frames, uiPerFrame: result.uiCpu / frames };
}

// What a measured round's panel shows at the end, and that every burst came in one script.
function checkPanel(result) {
  assert.equal(result.count, `${Math.min(LINES, CAP)} стр.`);
  assert.match(result.last ?? '', new RegExp(` #${LINES - 1}$`), 'the newest line is the last row drawn');
  assert.ok(result.atBottom, 'the view follows the newest line');
  assert.ok(result.rows <= Math.ceil((result.view || 300) / 16) + 17, `${result.rows} rows for a view of ${result.view}px`);
  const timed = perFrame(result);
  assert.equal(timed.bursts.length, LINES / BURST, 'every burst arrived');
  assert.equal(result.split, 0, 'every burst arrived in one script');
  return timed;
}

const figures = { panel: [], traffic: [], floor: [], box: [], plain: [] };
const uiFigures = { panel: [], plain: [] };
const scriptFigures = [];
const floorRatios = [];
const uiRatios = [];
let worst = 0;
try {
  for (const app of Object.values(apps)) await app.request('POST', '/timeouts', { script: 600000 });
  if (!opts.small) {
    // A warm-up round in each window first, not counted: a fresh web process pays for its
    // compilations and caches.
    await round('launcher', 'panel');
    await round('plain', 'panel');
  }
  for (let r = 0; r < ROUNDS; r++) {
    // The panel between the two it is held against (its floor, the plain window), the order
    // turning every round: what runs first, on a machine that changes, changes.
    const kinds = ['floor', 'panel', 'plain', 'traffic', 'box'];
    const order = r % 2 === 0 ? kinds : [...kinds].reverse();
    const got = {};
    for (const kind of order) {
      got[kind] = kind === 'plain' ? await round('plain', 'panel') : await round('launcher', kind);
      figures[kind].push(got[kind].cpuPerFrame);
    }
    const { work, intervals, bursts, renders } = checkPanel(got.panel.result);
    checkPanel(got.plain.result);
    assert.equal(got.traffic.result.count, '0 стр.', 'the traffic reference sends no line');
    assert.match(got.floor.result.floorLast ?? '', new RegExp(` #${LINES - 1}$`), 'the floor shows the newest line');
    assert.equal(got.floor.result.count, '0 стр.', 'the floor\'s lines do not reach the panel');
    uiFigures.panel.push(got.panel.uiPerFrame);
    uiFigures.plain.push(got.plain.uiPerFrame);
    floorRatios.push(got.panel.cpuPerFrame / got.floor.cpuPerFrame);
    uiRatios.push(got.panel.uiPerFrame / got.plain.uiPerFrame);

    const mean = sum(work) / work.length;
    const roundWorst = Math.max(...work);
    scriptFigures.push(mean);
    worst = Math.max(worst, roundWorst);
    console.log(
      `round ${r + 1} (${order.join(', ')}): ${work.length} frames (interval mean ${f2(sum(intervals) / intervals.length)} ms); ` +
        `script per frame mean ${f2(mean)} median ${f2(median(work))} worst ${f2(roundWorst)} ms; ` +
        `burst arrival mean ${f2(sum(bursts) / bursts.length)} ms, render mean ${f2(sum(renders) / Math.max(1, renders.length))} ms; ` +
        `web process main thread CPU per frame ${f2(got.panel.cpuPerFrame)} ms (references: the bench's traffic without lines ` +
        `${f2(got.traffic.cpuPerFrame)}, the floor of a following view ${f2(got.floor.cpuPerFrame)}, a frame repainting one box ` +
        `${f2(got.box.cpuPerFrame)}; the plain window ${f2(got.plain.cpuPerFrame)}); UI process CPU per frame ` +
        `${f2(got.panel.uiPerFrame)} ms, the plain window's ${f2(got.plain.uiPerFrame)}; load ${load()}`,
    );
  }
} finally {
  for (const app of Object.values(apps)) await app.quit();
}

const endLoad = load();
console.log(`load average ${endLoad}`);
console.log(
  `web process main thread CPU per frame (min, median): ${mm(figures.panel)} ms; panel/floor per round ${mm(floorRatios)}`,
);
console.log(
  `references, main thread CPU per frame (min, median): the bench's own traffic, its request and two marker ` +
    `events per frame without lines, ${mm(figures.traffic)} ms; the floor of a following view ${mm(figures.floor)} ms; ` +
    `a frame repainting one box ${mm(figures.box)} ms; the plain window's panel ${mm(figures.plain)} ms`,
);
const uiRatio = median(uiRatios);
console.log(
  `UI process CPU per frame (min, median): the launcher ${mm(uiFigures.panel)} ms, the plain window ${mm(uiFigures.plain)} ms; ` +
    `launcher/plain per round ${mm(uiRatios)}; goal at most ${UI_GOAL}: ` +
    (opts.small ? 'not judged (--small)' : uiRatio <= UI_GOAL ? 'met' : 'not met'),
);
console.log(`ms of script per frame over ${ROUNDS} round(s): ${mm(scriptFigures)}; worst frame ${f2(worst)} ms`);
// Collected by scripts/bench.sh: figure|unit|ours min|ours median|base min|base median|ratio min|ratio median|load.
const row = (label, xs, base, ratios, unit = 'ms CPU') =>
  `table: log panel in WebKitGTK: ${label}|${unit}|${f2(Math.min(...xs))}|${f2(median(xs))}|` +
  (base ? `${f2(Math.min(...base))}|${f2(median(base))}|${f2(Math.min(...ratios))}|${f2(median(ratios))}` : '|||') +
  `|${endLoad}`;
console.log(row('web process main thread per frame, vs its floor', figures.panel, figures.floor, floorRatios));
console.log(row("reference, the bench's traffic without lines", figures.traffic));
console.log(row('reference, a frame repainting one box', figures.box));
console.log(row('UI process per frame, vs a plain WebKitGTK window', uiFigures.panel, uiFigures.plain, uiRatios));
// The goal, for the goals of scripts/bench.sh: figure|goal|ratio|verdict|load.
console.log(
  `goal: log panel in WebKitGTK, UI process CPU per frame vs a plain WebKitGTK window|at most ${UI_GOAL.toFixed(2)}|` +
    `${uiRatio.toFixed(3)}|${opts.small ? 'not judged (--small)' : uiRatio <= UI_GOAL ? 'met' : 'missed'}|${endLoad}`,
);
console.log(row("the page's script per frame", scriptFigures, null, null, 'ms'));
// The headline: the web process's main thread per frame (script, style, layout, paint and
// the rest of that thread), not the page's script alone.
console.log(`ms per frame: ${f2(median(figures.panel))}`);
