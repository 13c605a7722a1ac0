// Log panel benchmark (not a test): 100,000 lines arrive in bursts of 1,000, one burst per
// animation frame, with the panel shown. Prints the frame interval and the script time
// per frame against idle frames of the same page, and the number of DOM rows.
//   node bench/log-panel.js
import { chromium } from 'playwright-core';
import { buildPages } from '../test/support/build.js';
import { startServer } from '../test/support/server.js';
import { installFakeBridge } from '../test/support/fake-bridge.js';
import { CHROMIUM_ARGS, DEFAULT_ANSWERS } from '../test/support/harness.js';

const LINES = 100000;
const BURST = 1000;
const IDLE_FRAMES = 60;

const server = await startServer(await buildPages());
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true });
try {
  const page = await browser.newPage({ viewport: { width: 960, height: 600 } });
  // No channel notice, so the log panel gets the height it has in daily use.
  await page.addInitScript(installFakeBridge, { answers: { ...DEFAULT_ANSWERS, get_paths: { err: 'bench' } } });
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'check_for_update'));
  await page.click('#logs-toggle');

  const result = await page.evaluate(
    ({ lines, burst, idleFrames }) =>
      new Promise((done) => {
        const levels = ['[mc] [12:00:00] [Render thread/INFO] [minecraft/Client]: chunk', '[mc] [12:00:00] [Worker/WARN] [x]: slow', '[mc] [12:00:00] [Render thread/ERROR] [x]: boom', '[launcher] step', '[neoforge] extracted 12 entries', '\tat net.minecraft.Foo.bar(Foo.java:12)'];
        const content = document.getElementById('log-content');
        const idle = { intervals: [], work: [] };
        const load = { intervals: [], work: [], rows: [] };
        let last = null;
        let sent = 0;
        let frame = 0;
        const step = (ts) => {
          const phase = frame < idleFrames ? idle : load;
          if (last !== null) phase.intervals.push(ts - last);
          last = ts;
          if (phase === load) {
            load.rows.push(content.childElementCount);
            if (sent >= lines) {
              done({ idle, load, count: document.getElementById('log-count').textContent, view: document.getElementById('log-body').clientHeight });
              return;
            }
            for (let i = 0; i < burst; i++, sent++) window.__fake.emit('mc-log', `${levels[sent % levels.length]} #${sent}`);
          }
          // From the frame's start: the panel's render (run earlier in this frame) and the burst.
          phase.work.push(performance.now() - ts);
          frame++;
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
    { lines: LINES, burst: BURST, idleFrames: IDLE_FRAMES },
  );

  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const mean = s.reduce((a, b) => a + b, 0) / s.length;
    return { mean, p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
  };
  const f = (x) => x.toFixed(2).padStart(7);
  const idleI = stats(result.idle.intervals);
  const loadI = stats(result.load.intervals);
  const idleW = stats(result.idle.work);
  const loadW = stats(result.load.work);
  console.log(`log panel: ${LINES} lines in bursts of ${BURST}, one burst per frame; body ${result.view}px high`);
  console.log(`frame interval (ms)   idle mean ${f(idleI.mean)} p95 ${f(idleI.p95)}   load mean ${f(loadI.mean)} p95 ${f(loadI.p95)} max ${f(loadI.max)}   ratio ${(loadI.mean / idleI.mean).toFixed(2)}`);
  console.log(`script per frame (ms) idle mean ${f(idleW.mean)}               load mean ${f(loadW.mean)} p95 ${f(loadW.p95)} max ${f(loadW.max)}`);
  console.log(`DOM rows: max ${Math.max(...result.load.rows)} (bound ${Math.ceil(result.view / 16) + 17}); count ${result.count}`);
} finally {
  await browser.close();
  await server.close();
}
