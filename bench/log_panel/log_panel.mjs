// The log panel in the real window: the benchmark's application (log_panel_app.cpp, the
// launcher's shell with its built pages) under Xvfb through WebKitWebDriver, the panel shown,
// 100,000 "mc-log" lines in bursts of 1,000 through the launcher's event path, a burst asked
// for on an animation frame once the one before it has arrived. The page times its script:
// each burst's delivery (from a marker event before the burst to one after it, all in the
// one script the shell evaluates for that main-loop turn) and each of the page's
// animation-frame callbacks (the panel's render), counted in the frame they start in; the
// web process's main thread is timed by its CPU time, the figure that counts (the script,
// and the style, layout and everything else the frame costs it). Two reference rounds follow
// each measured one: the bench's own traffic without lines, and a bare animation frame.
//   node log_panel.mjs [--small] [--rounds N]    (N at least 5; run.sh finds the application and node)
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { startApp } from '../../tests/e2e/lib/harness.mjs';

const { values: opts } = parseArgs({
  options: { small: { type: 'boolean', default: false }, rounds: { type: 'string' } },
});
const LINES = opts.small ? 5000 : 100000;
const BURST = 1000;
const ROUNDS = opts.small ? 1 : Math.max(5, Number(opts.rounds ?? 5));
const CAP = 20000;
const binary = process.env.ZORVANEL_BENCH_LOG_PANEL_APP;
if (!binary) throw new Error('ZORVANEL_BENCH_LOG_PANEL_APP is not set (run bench/log_panel/run.sh)');

// One round in the page: answers the frame times, the timed script spans [start, ms, kind],
// and what the panel shows at the end. `count` is the lines each request asks for: `burst`
// in a measured round, 0 in the reference round of the bench's own traffic (the same
// requests and marker events, no line); `bare` sends nothing, the page only asks for frames.
const ROUND = `
  const [lines, burst, count, bare] = args;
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
  return await new Promise((done, fail) => {
    let sent = 0;
    let after = 0;
    const step = (ts) => {
      frames.push(ts);
      if (!waiting) {
        if (sent < lines) {
          if (!bare) {
            waiting = true;
            bridge.invoke('bench_log_burst', { first: sent, count }).catch(fail);
          }
          sent += burst;
        } else if (++after === 3) {
          const body = document.getElementById('log-body');
          const content = document.getElementById('log-content');
          done({
            frames,
            spans,
            split,
            count: document.getElementById('log-count').textContent,
            last: content.lastElementChild?.textContent ?? null,
            rows: content.childElementCount,
            view: body.clientHeight,
            atBottom: body.scrollHeight - body.scrollTop - body.clientHeight < 1,
          });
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
const app = await startApp({ binary, env: { WEBKIT_DISABLE_COMPOSITING_MODE: '0', NO_COLOR: '1' } });
const figures = [];
const cpuFigures = [];
// Per round, the two references' main thread per frame: the bench's own traffic and a bare frame.
const trafficFigures = [];
const bareFigures = [];
let worst = 0;
let loaded = false;
// One round on a freshly loaded page with the panel shown: the page's answer and the web
// process's main-thread CPU per frame.
async function round(count, bare) {
  if (loaded) await app.request('POST', '/refresh', {});
  loaded = true;
  await app.waitFor("document.getElementById('status-line').textContent === 'Готов к запуску'");
  await app.click('#logs-toggle');
  const web = webProcess(app.driver.pid);
  const cpuBefore = mainThreadMs(web);
  const result = await app.executeAsync(ROUND, LINES, BURST, count, bare);
  return { result, cpuPerFrame: (mainThreadMs(web) - cpuBefore) / result.frames.length };
}
try {
  await app.request('POST', '/timeouts', { script: 600000 });
  for (let r = 0; r < ROUNDS; r++) {
    const { result, cpuPerFrame } = await round(BURST, false);
    cpuFigures.push(cpuPerFrame);

    const kept = Math.min(LINES, CAP);
    assert.equal(result.count, `${kept} стр.`);
    assert.match(result.last ?? '', new RegExp(` #${LINES - 1}$`), 'the newest line is the last row drawn');
    assert.ok(result.atBottom, 'the view follows the newest line');
    assert.ok(result.rows <= Math.ceil((result.view || 300) / 16) + 17, `${result.rows} rows for a view of ${result.view}px`);
    const { work, intervals, bursts, renders } = perFrame(result);
    assert.equal(bursts.length, LINES / BURST, 'every burst arrived');
    assert.equal(result.split, 0, 'every burst arrived in one script');

    const traffic = await round(0, false);
    assert.equal(traffic.result.count, '0 стр.', 'the traffic reference sends no line');
    trafficFigures.push(traffic.cpuPerFrame);
    const bare = await round(0, true);
    bareFigures.push(bare.cpuPerFrame);

    const mean = sum(work) / work.length;
    const roundWorst = Math.max(...work);
    figures.push(mean);
    worst = Math.max(worst, roundWorst);
    console.log(
      `round ${r + 1}: ${work.length} frames (interval mean ${f2(sum(intervals) / intervals.length)} ms); ` +
        `script per frame mean ${f2(mean)} median ${f2(median(work))} worst ${f2(roundWorst)} ms; ` +
        `burst arrival mean ${f2(sum(bursts) / bursts.length)} ms, render mean ${f2(sum(renders) / Math.max(1, renders.length))} ms; ` +
        `web process main thread CPU ${f2(cpuPerFrame)} ms per frame ` +
        `(references: the bench's traffic without lines ${f2(traffic.cpuPerFrame)}, a bare frame ${f2(bare.cpuPerFrame)})`,
    );
  }
} finally {
  await app.quit();
}

const endLoad = load();
console.log(`load average ${endLoad}`);
const cpuMin = f2(Math.min(...cpuFigures));
const cpuMedian = f2(median(cpuFigures));
console.log(`web process main thread CPU per frame: min ${cpuMin} median ${cpuMedian} ms`);
console.log(
  `references, main thread CPU per frame (min, median): the bench's own traffic, its request and two marker ` +
    `events per frame without lines, ${f2(Math.min(...trafficFigures))} ${f2(median(trafficFigures))} ms; ` +
    `a bare animation frame ${f2(Math.min(...bareFigures))} ${f2(median(bareFigures))} ms`,
);
console.log(`ms of script per frame over ${ROUNDS} round(s): min ${f2(Math.min(...figures))} median ${f2(median(figures))}; worst frame ${f2(worst)} ms`);
// Collected by scripts/bench.sh: figure|unit|ours min|ours median|||||load (no baseline).
const name = `log panel, ${LINES.toLocaleString('en-US')} lines in bursts of ${BURST.toLocaleString('en-US')}`;
console.log(`table: ${name}, web process main thread per frame|ms CPU|${cpuMin}|${cpuMedian}|||||${endLoad}`);
console.log(`table: ${name}, reference: the bench's traffic without lines|ms CPU|${f2(Math.min(...trafficFigures))}|${f2(median(trafficFigures))}|||||${endLoad}`);
console.log(`table: ${name}, reference: a bare animation frame|ms CPU|${f2(Math.min(...bareFigures))}|${f2(median(bareFigures))}|||||${endLoad}`);
console.log(`table: ${name}, page script per frame|ms|${f2(Math.min(...figures))}|${f2(median(figures))}|||||${endLoad}`);
// The headline: the whole frame's cost to the web process (script, style, layout and the
// rest of its main thread), not the page's script alone.
console.log(`ms per frame: ${cpuMedian}`);
