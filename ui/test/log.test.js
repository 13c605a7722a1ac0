// The log panel: classification, the cap and the virtual list, follow mode, filters,
// copy and clear.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite } from './support/harness.js';

const open = pageSuite();

async function openWithPanel(options) {
  const p = await open(options);
  await p.click('logs-toggle');
  return p;
}

// Emits lines in one go (so they arrive within one frame) and waits for the count to show them.
async function emitLines(p, lines, expectedCount) {
  await p.fake((ls) => ls.forEach((l) => window.__fake.emit('mc-log', l)), lines);
  if (expectedCount !== undefined) await p.untilText('log-count', `${expectedCount} стр.`);
}

const rows = (p) =>
  p.page.evaluate(() => [...document.getElementById('log-content').children].map((r) => ({ text: r.textContent, cls: r.className })));

const body = (p) =>
  p.page.evaluate(() => {
    const b = document.getElementById('log-body');
    return { top: b.scrollTop, height: b.scrollHeight, view: b.clientHeight };
  });
// Scroll events are dispatched before the animation-frame callbacks of a frame, so two
// frames later the page has seen the scroll.
const frames = (p) => p.page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));

const atBottom = ({ top, height, view }) => height - top - view < 1;

test('classification of log lines', async () => {
  const table = [
    ['[mc] [12:00:01] [Render thread/ERROR] [minecraft/TextureManager]: boom', 'log-line log-err'],
    ['[mc] [12:00:01] [Render thread/ERROR] [x]: Unable to parse animation: minecraft:foo', 'log-line log-debug'],
    ['[mc] [12:00:01] [Server thread/ERROR] [x]: Server thread is running and has taken 61.5 seconds', 'log-line log-debug'],
    ['[mc] [12:00:01] [Render thread/WARN] [x]: Unable to parse animation: foo', 'log-line log-warn'],
    ['[mc] [12:00:01] [main/WARNING] [x]: careful', 'log-line log-warn'],
    ['[mc] [12:00:01] [main/SEVERE] [x]: bad', 'log-line log-err'],
    ['[mc] [12:00:01] [main/FATAL] [x]: worse', 'log-line log-err'],
    ['[mc] [12:00:01] [main/DEBUG] [x]: detail', 'log-line log-debug'],
    ['[mc] [12:00:01] [main/TRACE] [x]: more detail', 'log-line log-debug'],
    ['[mc] [12:00:01] [main/INFO] [x]: hello', 'log-line log-mc'],
    ['[mc] [12:00:01] [main/error] [x]: tag case counts', 'log-line log-mc'],
    ['[mc] [12:00:01] [main/INFO] [x]: a tag further on [y/WARNING] counts', 'log-line log-warn'],
    ['[mc] [12:00:01] [main/WARN] [x]: and the strongest of two [y/ERROR] wins', 'log-line log-err'],
    ['[launcher] error: lower-case after the prefix', 'log-line log-err'],
    ['[LAUNCHER] ERROR: upper-case prefix', 'log-line log-err'],
    ['[mc]FATAL: no blank', 'log-line log-err'],
    ['[neoforge] Fatal: mixed case', 'log-line log-err'],
    ['[launcher] warning: low disk', 'log-line log-warn'],
    ['[neoforge] WARN: slow', 'log-line log-warn'],
    ['[mcx] ERROR: not a source prefix', 'log-line'],
    ['Exception in thread "main" java.lang.IllegalStateException', 'log-line log-err'],
    ['Caused by: java.io.IOException: closed', 'log-line log-err'],
    ['  Exception after blanks', 'log-line log-err'],
    ['\tat net.minecraft.client.Main.main(Main.java:1)', 'log-line log-err'],
    ['    at net.minecraft.client.Main.main(Main.java:1)', 'log-line log-err'],
    ['[mc] \tat net.minecraft.client.Main.main(Main.java:1)', 'log-line log-mc'],
    ['[launcher] MC процесс запущен и работает.', 'log-line'],
    ['[neoforge] bundle 1048576 bytes', 'log-line log-neoforge'],
    ['[mc] Worker is running and has taken 12.5 seconds', 'log-line log-mc'],
    ['plain line', 'log-line'],
  ];
  // A window tall enough to draw every row.
  const p = await openWithPanel({ viewport: { width: 960, height: 1400 } });
  await emitLines(
    p,
    table.map(([line]) => line),
    table.length,
  );
  assert.deepEqual(
    await rows(p),
    table.map(([text, cls]) => ({ text, cls })),
  );
  await p.close();
});

test('a payload that is not a text is shown as its text form', async () => {
  const p = await openWithPanel();
  await p.emit('mc-log', { a: 1 });
  await p.emit('mc-log', 42);
  await p.untilText('log-count', '2 стр.');
  assert.deepEqual((await rows(p)).map((r) => r.text), ['{"a":1}', '42']);
  await p.close();
});

test('the buffer keeps the newest 20000 lines and the DOM only the rows in view', async () => {
  // Without the channel notice the panel gets real height.
  const p = await openWithPanel({ answers: { get_paths: { err: 'no data_dir available' } } });
  const lines = Array.from({ length: 20001 }, (_, i) => `[mc] line ${i}`);
  await emitLines(p, lines, 20000);
  // The body reports its height, or counts as 300 px when it has none.
  const maxRows = (view) => Math.ceil((view || 300) / 16) + 17;

  let b = await body(p);
  assert.ok(b.view > 100, `a body of ${b.view}px`);
  assert.ok(atBottom(b), 'follows the newest line');
  let shown = await rows(p);
  assert.ok(shown.length <= maxRows(b.view), `${shown.length} rows for a view of ${b.view}px`);
  assert.equal(shown.at(-1).text, '[mc] line 20000');
  assert.equal(await p.page.evaluate(() => document.getElementById('log-spacer').style.height), `${20000 * 16}px`);

  // At the top the first kept line is the second one received.
  await p.page.evaluate(() => (document.getElementById('log-body').scrollTop = 0));
  await p.until(() => document.getElementById('log-content').firstChild?.textContent === '[mc] line 1');
  shown = await rows(p);
  assert.ok(shown.length <= maxRows(b.view));

  // In the middle the rows are placed by one translation of the block.
  await p.page.evaluate(() => (document.getElementById('log-body').scrollTop = 16 * 10000 + 5));
  await p.until(() => document.getElementById('log-content').firstChild?.textContent === '[mc] line 9993');
  assert.equal(await p.page.evaluate(() => document.getElementById('log-content').style.transform), `translateY(${9992 * 16}px)`);
  b = await body(p);
  assert.ok((await rows(p)).length <= maxRows(b.view));
  await p.close();
});

test('follow mode: scrolling away stops it, coming back or a filter click resumes it', async () => {
  const p = await openWithPanel();
  const batch = (from) => Array.from({ length: 100 }, (_, i) => `line ${from + i}`);
  await emitLines(p, batch(0), 100);
  assert.ok(atBottom(await body(p)));
  await frames(p); // the page's own scroll to the newest line is seen before the move away

  // 30 px or more away from the bottom: new lines do not move the view.
  const away = await p.page.evaluate(() => {
    const b = document.getElementById('log-body');
    b.scrollTop = b.scrollHeight - b.clientHeight - 40;
    return b.scrollTop;
  });
  await frames(p);
  await emitLines(p, batch(100), 200);
  assert.equal((await body(p)).top, away);

  // A filter click turns it on again.
  await p.page.click('.log-filter[data-f="all"]');
  assert.ok(atBottom(await body(p)));

  // Away again, then back within 30 px: it follows.
  await p.page.evaluate(() => {
    const b = document.getElementById('log-body');
    b.scrollTop = b.scrollHeight - b.clientHeight - 200;
  });
  await frames(p);
  await p.page.evaluate(() => {
    const b = document.getElementById('log-body');
    b.scrollTop = b.scrollHeight - b.clientHeight - 10;
  });
  await frames(p);
  await emitLines(p, batch(200), 300);
  await p.until(() => {
    const b = document.getElementById('log-body');
    return b.scrollHeight - b.scrollTop - b.clientHeight < 1;
  });
  await p.close();
});

test('a following view keeps the newest line in view whatever changes the panel\'s height', async (t) => {
  // Whether the newest line's row is drawn and wholly inside the body's box.
  const newestInView = (p, newest) =>
    p.page.evaluate((text) => {
      const b = document.getElementById('log-body');
      const row = [...document.getElementById('log-content').children].find((r) => r.textContent === text);
      if (!row) return false;
      const rb = b.getBoundingClientRect();
      const rr = row.getBoundingClientRect();
      return rr.top >= rb.top - 0.5 && rr.bottom <= rb.top + b.clientHeight + 0.5;
    }, newest);
  const cases = [
    // name, the change of height; each starts from the start size with 300 lines
    ['the window gets lower', (p) => p.page.setViewportSize({ width: 960, height: 480 })],
    ['the window gets taller', (p) => p.page.setViewportSize({ width: 960, height: 900 })],
    // (The status area above keeps its height whatever it shows: the banner changes it.)
    ['the update banner appears above the panel', (p) => p.eval(() => (document.getElementById('update-banner').hidden = false))],
    ['the panel itself is made lower', (p) => p.eval(() => (document.getElementById('log-panel').style.maxHeight = '90px'))],
    // As on a loaded machine: the scroll event of the last move to the bottom is handled
    // after the body got lower, before its resize is.
    ['a scroll event comes between the body getting lower and its resize', (p) => p.eval(() => {
      document.getElementById('log-panel').style.maxHeight = '90px';
      document.getElementById('log-body').dispatchEvent(new Event('scroll'));
    })],
  ];
  for (const [name, change] of cases) {
    await t.test(name, async () => {
      const p = await openWithPanel({ answers: { get_paths: { err: 'no data_dir available' } } });
      await emitLines(p, Array.from({ length: 300 }, (_, i) => `line ${i}`), 300);
      await p.until(() => {
        const b = document.getElementById('log-body');
        return b.scrollHeight - b.scrollTop - b.clientHeight < 1;
      });
      const before = (await body(p)).view;
      await change(p);
      await p.until((h) => document.getElementById('log-body').clientHeight !== h, before);
      await p.until(() => {
        const b = document.getElementById('log-body');
        return b.scrollHeight - b.scrollTop - b.clientHeight < 1;
      });
      await p.until((text) => [...document.getElementById('log-content').children].some((r) => r.textContent === text), 'line 299');
      assert.ok(await newestInView(p, 'line 299'));
      // New lines still follow.
      await emitLines(p, ['line 300'], 301);
      await p.until(() => {
        const b = document.getElementById('log-body');
        return b.scrollHeight - b.scrollTop - b.clientHeight < 1;
      });
      assert.ok(await newestInView(p, 'line 300'));
      await p.close();
    });
  }
  await t.test('a view scrolled away stays where it is', async () => {
    const p = await openWithPanel({ answers: { get_paths: { err: 'no data_dir available' } } });
    await emitLines(p, Array.from({ length: 300 }, (_, i) => `line ${i}`), 300);
    // The page's own scroll to the newest line first, then the player's move away from it.
    await p.until(() => {
      const b = document.getElementById('log-body');
      return b.scrollHeight - b.scrollTop - b.clientHeight < 1;
    });
    await frames(p);
    const away = await p.page.evaluate(() => {
      const b = document.getElementById('log-body');
      b.scrollTop = 800;
      return b.scrollTop;
    });
    await frames(p);
    const before = (await body(p)).view;
    await p.page.setViewportSize({ width: 960, height: 480 });
    await p.until((h) => document.getElementById('log-body').clientHeight !== h, before);
    await frames(p);
    assert.equal((await body(p)).top, away);
    await p.close();
  });
});

test('lines that arrive while the panel is hidden are there when it opens, at the newest line', async () => {
  const p = await open();
  await emitLines(p, Array.from({ length: 500 }, (_, i) => `[launcher] step ${i}`));
  assert.equal(await p.text('log-count'), '', 'nothing drawn while hidden');
  await p.click('logs-toggle');
  assert.equal(await p.text('logs-toggle'), 'Скрыть логи');
  assert.equal(await p.text('log-count'), '500 стр.');
  await p.until(() => {
    const b = document.getElementById('log-body');
    return b.scrollHeight - b.scrollTop - b.clientHeight < 1;
  });
  assert.equal((await rows(p)).at(-1).text, '[launcher] step 499');
  await p.click('logs-toggle');
  assert.equal(await p.hidden('log-panel'), true);
  assert.equal(await p.text('logs-toggle'), 'Показать логи');
  await p.close();
});

test('a row keeps the spaces and tabs of its line', async () => {
  // In the monospace font each line's drawn width, in characters (a tab goes to the next
  // multiple of eight).
  const table = [
    ['a b', 3],
    ['a  b', 4],
    [' a', 2],
    ['a b ', 4],
    ['a\tb', 9],
    ['[mc] x y', 8],
  ];
  const p = await openWithPanel();
  await emitLines(
    p,
    table.map(([line]) => line),
    table.length,
  );
  const widths = await p.page.evaluate(() =>
    [...document.getElementById('log-content').children].map((row) => {
      const range = document.createRange();
      range.selectNodeContents(row);
      return range.getBoundingClientRect().width;
    }),
  );
  const char = widths[0] / 3;
  assert.ok(char > 4, `a character ${char}px wide`);
  table.forEach(([line, chars], i) => {
    assert.ok(Math.abs(widths[i] - chars * char) < 1, `${JSON.stringify(line)}: ${widths[i]}px for ${chars} characters`);
  });
  await p.close();
});

const MIXED = ['[launcher] a', '[mc] [x/WARN] b', '[mc] [x/ERROR] c', '[mc] [x/DEBUG] d', '[launcher] warning: e', 'f'];

test('filters show their level only; an empty filter draws nothing', async (t) => {
  const p = await openWithPanel();
  await emitLines(p, MIXED, MIXED.length);
  const cases = [
    ['err', ['[mc] [x/ERROR] c']],
    ['warn', ['[mc] [x/WARN] b', '[launcher] warning: e']],
    ['debug', ['[mc] [x/DEBUG] d']],
    ['all', MIXED],
  ];
  for (const [f, expected] of cases) {
    await t.test(f, async () => {
      await p.page.click(`.log-filter[data-f="${f}"]`);
      assert.deepEqual((await rows(p)).map((r) => r.text), expected);
      assert.equal(await p.text('log-count'), `${expected.length} стр.`);
      const active = await p.page.evaluate(() => [...document.querySelectorAll('.log-filter.active')].map((b) => b.dataset.f));
      assert.deepEqual(active, [f]);
    });
  }
  await t.test('err without error lines', async () => {
    await p.click('log-clear');
    await emitLines(p, ['[launcher] only info'], 1);
    await p.page.click('.log-filter[data-f="err"]');
    assert.equal(await p.page.evaluate(() => document.getElementById('log-spacer').style.height), '0px');
    assert.deepEqual(await rows(p), []);
    assert.equal(await p.text('log-count'), '0 стр.');
  });
  await p.close();
});

test('copy writes the lines of the current filter; its label comes back after 1500 ms', async (t) => {
  const p = await openWithPanel({ clock: new Date('2025-01-01T12:00:00Z') });
  await emitLines(p, MIXED);
  await p.page.clock.runFor(50);
  const copyState = () =>
    p.page.evaluate(() => {
      const b = document.getElementById('log-copy');
      return [b.textContent, b.classList.contains('copied')];
    });
  const clipboard = () => p.fake(() => window.__fake.clipboard);

  await t.test('warn lines only, joined by line feeds', async () => {
    await p.page.click('.log-filter[data-f="warn"]');
    await p.click('log-copy');
    await p.until(() => document.getElementById('log-copy').classList.contains('copied'));
    assert.deepEqual(await clipboard(), ['[mc] [x/WARN] b\n[launcher] warning: e']);
    assert.deepEqual(await copyState(), ['✓ Скопировано', true]);
    await p.page.clock.runFor(1499);
    assert.deepEqual(await copyState(), ['✓ Скопировано', true]);
    await p.page.clock.runFor(1);
    assert.deepEqual(await copyState(), ['⧉ Копировать', false]);
  });

  await t.test('two copies within 1500 ms end with the normal label', async () => {
    await p.click('log-copy');
    await p.page.clock.runFor(1000);
    await p.click('log-copy');
    await p.page.clock.runFor(2000);
    assert.deepEqual(await copyState(), ['⧉ Копировать', false]);
  });

  await t.test('an empty view copies an empty text and still confirms', async () => {
    await p.click('log-clear');
    await p.click('log-copy');
    await p.until(() => document.getElementById('log-copy').classList.contains('copied'));
    assert.equal((await clipboard()).at(-1), '');
    await p.page.clock.runFor(1500);
  });

  await t.test('a refused write shows nothing', async () => {
    await p.fake(() => (window.__fake.clipboardRefuses = true));
    await p.click('log-copy');
    await p.page.clock.runFor(10);
    assert.deepEqual(await copyState(), ['⧉ Копировать', false]);
  });
  await p.close();
});

test('clear under a filter empties every level and keeps the filter', async () => {
  const p = await openWithPanel();
  await emitLines(p, MIXED, MIXED.length);
  await p.page.click('.log-filter[data-f="warn"]');
  await p.click('log-clear');
  assert.equal(await p.text('log-count'), '0 стр.');
  await p.page.click('.log-filter[data-f="all"]');
  assert.equal(await p.text('log-count'), '0 стр.');
  await p.close();
});

test('signing out leaves an open log panel open', async () => {
  const p = await openWithPanel({ answers: { logout: { ok: null } } });
  await p.fake(() => window.__fake.confirmAnswers.push(true));
  await p.setAnswer('get_profile', { ok: null });
  await p.click('login-btn');
  await p.click('logout-btn');
  await p.until(() => document.getElementById('secondary-actions').hidden);
  assert.equal(await p.hidden('log-panel'), false);
  await p.close();
});

test('after the buffer wraps, each filter shows, draws and copies the kept lines of its level', async (t) => {
  const p = await openWithPanel();
  // Line i is of level i % 4; 25000 lines drop the 5000 oldest, a quarter of each level.
  const LEVELS = [
    ['err', (i) => `[mc] [x/ERROR] e${i}`, 'log-line log-err'],
    ['warn', (i) => `[mc] [x/WARN] w${i}`, 'log-line log-warn'],
    ['debug', (i) => `[mc] [x/DEBUG] d${i}`, 'log-line log-debug'],
    ['info', (i) => `[launcher] i${i}`, 'log-line'],
  ];
  await emitLines(p, Array.from({ length: 25000 }, (_, i) => LEVELS[i % 4][1](i)), 20000);

  for (const [k, [f, line, cls]] of LEVELS.slice(0, 3).entries()) {
    await t.test(f, async () => {
      const kept = Array.from({ length: 5000 }, (_, j) => line(5000 + k + 4 * j));
      await p.page.click(`.log-filter[data-f="${f}"]`);
      assert.equal(await p.text('log-count'), '5000 стр.');
      let shown = await rows(p);
      assert.equal(shown.at(-1).text, kept.at(-1));
      assert.ok(shown.every((r) => r.cls === cls), `rows under ${f} keep no class of another level`);

      await p.page.evaluate(() => (document.getElementById('log-body').scrollTop = 0));
      await p.until((oldest) => document.getElementById('log-content').firstChild?.textContent === oldest, kept[0]);
      shown = await rows(p);
      assert.deepEqual(shown, kept.slice(0, shown.length).map((text) => ({ text, cls })));

      const copies = await p.fake(() => window.__fake.clipboard.length);
      await p.click('log-copy');
      await p.until((n) => window.__fake.clipboard.length > n, copies);
      assert.equal(await p.fake(() => window.__fake.clipboard.at(-1)), kept.join('\n'));
    });
  }

  await t.test('cleared, the buffer starts again', async () => {
    await p.click('log-clear');
    await emitLines(p, ['[mc] [x/DEBUG] again', '[launcher] more'], 1);
    assert.deepEqual(await rows(p), [{ text: '[mc] [x/DEBUG] again', cls: 'log-line log-debug' }]);
    await p.page.click('.log-filter[data-f="all"]');
    assert.deepEqual((await rows(p)).map((r) => r.text), ['[mc] [x/DEBUG] again', '[launcher] more']);
  });
  await p.close();
});
