// The document and its layout: head, regions, hidden states, stacking and the narrow form.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite, PROFILE } from './support/harness.js';

const open = pageSuite();
const NO_NOTICE = { get_paths: { err: 'no data_dir available' } };

const box = (p, selector) =>
  p.page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: r.height, width: r.width };
  }, selector);

test('the head loads the module, the shared interface and the style sheet from /assets/', async () => {
  const p = await open();
  const head = await p.page.evaluate(() =>
    [...document.head.querySelectorAll('script, link')].map((e) => [e.tagName, e.type || e.rel, e.getAttribute('src') ?? e.getAttribute('href')]),
  );
  assert.equal(head.length, 3);
  assert.deepEqual(head.map(([tag, kind]) => [tag, kind]), [['SCRIPT', 'module'], ['LINK', 'modulepreload'], ['LINK', 'stylesheet']]);
  assert.match(head[0][2], /^\/assets\/main-[\w-]{8}\.js$/);
  assert.match(head[1][2], /^\/assets\/common-[\w-]{8}\.js$/);
  assert.match(head[2][2], /^\/assets\/main-[\w-]{8}\.css$/);
  const images = await p.page.evaluate(() =>
    [...document.images].map((i) => [i.getAttribute('src'), i.alt, i.naturalWidth, i.getBoundingClientRect().width]),
  );
  assert.equal(images.length, 3);
  for (const [src, alt, natural] of images) {
    assert.match(src, /^\/assets\/icon-[\w-]{8}\.png$/);
    assert.deepEqual([alt, natural], ['', 128]);
  }
  assert.equal(images[0][3], 32);
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('script:not([src]), style').length), 0);
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'ru');
  assert.equal(await p.page.title(), 'Zorvanel');
  await p.close();
});

test('the main area takes all height between header and footer, with and without banners', async (t) => {
  const cases = [
    ['neither banner nor notice', NO_NOTICE, false],
    ['update banner and notice', { check_for_update: { ok: { available: true, current_version: '0.2.69', latest_version: '0.3.0', notes: '', url: '', sig: '', changelog: [] } } }, true],
  ];
  for (const [name, answers, banners] of cases) {
    await t.test(name, async () => {
      const p = await open({ answers });
      if (banners) await p.until(() => !document.getElementById('update-banner').hidden);
      const header = await box(p, '.app-header');
      const main = await box(p, '.main-area');
      const footer = await box(p, '.app-footer');
      const above = banners ? await box(p, '#channel-alert') : header;
      assert.equal(header.top, 0);
      assert.equal(main.top, above.bottom);
      assert.equal(main.bottom, footer.top);
      assert.equal(footer.bottom, 600);
      assert.ok(header.height < 80 && footer.height < 60, 'header and footer keep their natural heights');
      const scroll = await p.page.evaluate(() => [document.documentElement.scrollHeight, document.documentElement.scrollWidth]);
      assert.deepEqual(scroll, [600, 960], 'the page itself never scrolls');
      await p.close();
    });
  }
});

test('hidden regions take no space; the empty status line keeps 18 px', async () => {
  const p = await open({ answers: { ...NO_NOTICE, get_profile: { ok: null } } });
  for (const id of ['secondary-actions', 'spinner', 'task-line', 'task-track', 'log-panel']) {
    const b = await box(p, `#${id}`);
    assert.deepEqual([id, b.height, b.width], [id, 0, 0]);
  }
  await p.page.evaluate(() => (document.getElementById('status-line').textContent = ''));
  assert.equal((await box(p, '#status-line')).height, 18);
  await p.close();
});

test('a long game folder is cut with an ellipsis on one line, whole in its tooltip', async () => {
  const long = `C:\\Users\\${'very-long-name-'.repeat(20)}\\zorvanel\\game`;
  const p = await open({ answers: { get_paths: { ok: { game_dir: long, root: 'C:\\', channel: 'stable' } } } });
  const m = await p.page.evaluate(() => {
    const e = document.getElementById('game-path');
    const s = getComputedStyle(e);
    return { overflow: e.scrollWidth > e.clientWidth, ellipsis: s.textOverflow, height: e.getBoundingClientRect().height, title: e.title };
  });
  assert.equal(m.overflow, true);
  assert.equal(m.ellipsis, 'ellipsis');
  assert.ok(m.height < 20);
  assert.equal(m.title, `Папка с файлами игры:\n${long}`);
  assert.ok((await box(p, '#channel-pill')).width > 40, 'the channel pill keeps its width');
  await p.close();
});

test('overlays stack in document order', async (t) => {
  const topModal = (p) => p.page.evaluate(() => document.elementFromPoint(480, 300).closest('.modal')?.id);
  const p = await open({ answers: { get_profile: { ok: null } } });
  await t.test('ban above the account dialog', async () => {
    await p.page.evaluate(() => (document.getElementById('ban-modal').hidden = false));
    assert.equal(await topModal(p), 'ban-modal');
    await p.page.evaluate(() => (document.getElementById('ban-modal').hidden = true));
  });
  await t.test('the unsupported-system notice above the account and launch-options dialogs', async () => {
    await p.page.evaluate(() => {
      document.getElementById('launch-opts-modal').hidden = false;
      document.getElementById('winver-blocker').hidden = false;
    });
    assert.equal(await topModal(p), 'winver-blocker');
  });
  await p.close();
});

test('disabled buttons do not lift or glow under the pointer', async () => {
  const p = await open({ answers: { get_profile: { ok: null } } });
  await p.page.evaluate(() => (document.getElementById('auth-modal').hidden = true));
  const look = () => p.page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('play-btn'));
    return [s.transform, s.boxShadow, s.cursor, s.opacity];
  });
  const before = await look();
  await p.page.hover('#play-btn', { force: true });
  assert.deepEqual(await look(), before);
  assert.deepEqual(before.slice(2), ['not-allowed', '0.5']);
  await p.close();
});

test('the narrow layout fills the window with dialogs and wraps the footer', async () => {
  const p = await open({ viewport: { width: 600, height: 700 }, answers: { get_profile: { ok: null } } });
  const card = await box(p, '#auth-modal .modal-card');
  assert.equal(card.width, 600);
  await p.page.evaluate(() => (document.getElementById('auth-modal').hidden = true));
  const path = await box(p, '#game-path');
  const pill = await box(p, '#channel-pill');
  assert.ok(path.top > pill.top, 'the game folder takes a line of its own at the end');
  assert.equal(path.width, 600 - 24);
  await p.close();
});

test('fields stay editable although selection is off for the page', async () => {
  const p = await open({ answers: { get_profile: { ok: { ...PROFILE, username: '' } } } });
  await p.page.click('#reg-username');
  await p.page.keyboard.type('typed_name');
  assert.equal(await p.page.inputValue('#reg-username'), 'typed_name');
  const select = await p.page.evaluate(() => [getComputedStyle(document.body).userSelect, getComputedStyle(document.getElementById('temp-pwd-value')).userSelect]);
  assert.deepEqual(select, ['none', 'all']);
  await p.close();
});

// The secondary actions and the open log panel with the channel notice shown: one row of
// whole labels at the start size (two at the smallest window), the whole log head and
// about ten log rows; the notice gives way and scrolls.
test('with the notice shown the secondary actions keep their labels and the open log panel its room', async (t) => {
  const UPDATE = { ok: { available: true, current_version: '0.2.69', latest_version: '0.3.0', notes: '', url: '', sig: '', changelog: [] } };
  const beta = { ok: { game_dir: 'C:\\z\\game-beta', root: 'C:\\z', channel: 'beta' } };
  const cases = [
    // name, viewport, answers, log rows at least, rows of secondary actions
    ['start size, stable notice', { width: 960, height: 600 }, {}, 10, 1],
    ['start size, beta notice', { width: 960, height: 600 }, { get_paths: beta }, 10, 1],
    ['start size, stable notice and update banner', { width: 960, height: 600 }, { check_for_update: UPDATE }, 10, 1],
    ['smallest window', { width: 720, height: 480 }, {}, 5, 2],
  ];
  for (const [name, viewport, answers, minRows, actionRows] of cases) {
    await t.test(name, async () => {
      const p = await open({ viewport, answers });
      if (answers.check_for_update) await p.until(() => !document.getElementById('update-banner').hidden);
      assert.equal(await p.hidden('channel-alert'), false);
      await p.click('logs-toggle');
      const m = await p.page.evaluate(() => {
        const r = (e) => e.getBoundingClientRect();
        const row = [...document.getElementById('secondary-actions').children].filter((b) => !b.hidden);
        const notice = document.getElementById('channel-alert');
        return {
          tops: [...new Set(row.map((b) => r(b).top))],
          rowRight: Math.max(...row.map((b) => r(b).right)),
          rowLeft: Math.min(...row.map((b) => r(b).left)),
          cut: row.filter((b) => b.scrollWidth > b.clientWidth).map((b) => b.id),
          panel: r(document.getElementById('log-panel')),
          main: r(document.querySelector('.main-area')),
          head: [...document.getElementById('log-head').querySelectorAll('button')].map(r),
          body: document.getElementById('log-body').clientHeight,
          notice: { height: r(notice).height, scrolls: notice.scrollHeight > notice.clientHeight },
          footer: r(document.querySelector('.app-footer')).bottom,
          page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
        };
      });
      assert.equal(m.tops.length, actionRows, 'the rows of the secondary actions');
      assert.ok(m.rowLeft >= 0 && m.rowRight <= viewport.width, `a row from ${m.rowLeft} to ${m.rowRight}`);
      assert.deepEqual(m.cut, [], 'every label is whole');
      assert.ok(m.panel.bottom <= m.main.bottom, 'the log panel lies inside the main area');
      for (const b of m.head) {
        assert.ok(b.top >= m.panel.top && b.bottom <= m.panel.bottom && b.right <= m.panel.right, 'the whole log head is in view');
      }
      assert.ok(m.body >= minRows * 16, `a log body of ${m.body}px`);
      assert.ok(m.notice.height > 0 && m.notice.scrolls, 'the notice is still there and scrolls');
      assert.equal(m.footer, viewport.height);
      assert.deepEqual(m.page, [viewport.width, viewport.height], 'the page itself never scrolls');
      await p.close();
    });
  }
  await t.test('closing the log gives the notice its full height back', async () => {
    const p = await open();
    await p.click('logs-toggle');
    await p.click('logs-toggle');
    assert.equal((await box(p, '#channel-alert')).height, 220);
    await p.close();
  });
});

// Where Tab goes, n times: "body", or the id of the dialog holding the focused element
// ("page" outside every dialog) and the element's id.
async function tabStops(p, n = 14) {
  const stops = [];
  for (let i = 0; i < n; i++) {
    await p.page.keyboard.press('Tab');
    stops.push(
      await p.page.evaluate(() => {
        const a = document.activeElement;
        if (!a || a === document.body) return 'body';
        return `${a.closest('.modal')?.id ?? 'page'}:${a.id || a.tagName}`;
      }),
    );
  }
  return stops;
}

test('the keyboard reaches only the dialog on top', async (t) => {
  const banRule = { claim_account: { err: 'Ты забанен. Для разбана пиши в поддержку.' } };
  const cases = [
    // name, answers, how the dialog comes up, the dialog, whether it holds controls
    ['the unsupported-system notice', { check_windows_supported: { ok: { supported: false, version: 'Windows 8.1' } } }, null, 'winver-blocker', false],
    ['the account dialog', { get_profile: { ok: null } }, null, 'auth-modal', true],
    ['the ban dialog above the account dialog', { get_profile: { ok: null }, ...banRule }, async (p) => {
      await p.click('tab-claim');
      await p.page.fill('#claim-username', 'steve');
      await p.page.fill('#claim-password', 'password1');
      await p.click('claim-submit');
    }, 'ban-modal', true],
    ['the launch-options dialog', { get_launch_options: { err: 'io: x' } }, (p) => p.click('launch-opts-toggle'), 'launch-opts-modal', true],
  ];
  for (const [name, answers, raise, dialog, controls] of cases) {
    await t.test(name, async () => {
      // An unsupported system ends the start before the update check.
      const p = await open({ answers, ready: dialog !== 'winver-blocker' });
      if (raise) await raise(p);
      await p.until((d) => !document.getElementById(d).hidden, dialog);
      const stops = await tabStops(p);
      assert.deepEqual(stops.filter((s) => s !== 'body' && !s.startsWith(`${dialog}:`)), [], stops.join(', '));
      assert.equal(stops.some((s) => s.startsWith(`${dialog}:`)), controls, stops.join(', '));
      // A control behind it takes no focus, so no key acts on it.
      const focused = await p.page.evaluate(() => {
        document.getElementById('channel-select').focus();
        return document.activeElement.id;
      });
      assert.notEqual(focused, 'channel-select');
      await p.page.keyboard.press('ArrowDown');
      await p.settleTasks();
      assert.deepEqual(await p.fake(() => window.__fake.dialogs), []);
      assert.equal(await p.page.inputValue('#channel-select'), 'stable');
      await p.close();
    });
  }
  await t.test('closing the dialog gives the keyboard back', async () => {
    const p = await open({ answers: { get_launch_options: { err: 'io: x' } } });
    await p.click('launch-opts-toggle');
    await p.until(() => !document.getElementById('launch-opts-modal').hidden);
    await p.click('lo-cancel');
    await p.until(() => document.getElementById('launch-opts-modal').hidden);
    const stops = await tabStops(p, 12);
    assert.ok(stops.includes('page:login-btn'), stops.join(', '));
    await p.close();
  });
});

// Every control of the window in view and whole: inside the viewport, not cut by its own
// box or by an ancestor that clips, and what a click at its centre reaches. Answers the
// controls that are not, as "id: why".
function unwholeControls() {
  const out = [];
  const name = (e) => e.id || `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}`;
  const controls = [...document.querySelectorAll('#app button, #app select, #app input:not([type=file])')].filter(
    (e) => e.getClientRects().length > 0 && !e.closest('.modal'),
  );
  for (const e of controls) {
    const r = e.getBoundingClientRect();
    if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) out.push(`${name(e)}: outside the window`);
    if (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1) out.push(`${name(e)}: its label is cut`);
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      if (getComputedStyle(a).overflow === 'visible') continue;
      const c = a.getBoundingClientRect();
      if (r.left < c.left - 0.5 || r.top < c.top - 0.5 || r.right > c.right + 0.5 || r.bottom > c.bottom + 0.5) {
        out.push(`${name(e)}: clipped by ${name(a)}`);
      }
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!e.contains(hit)) out.push(`${name(e)}: covered by ${hit ? name(hit) : 'nothing'}`);
  }
  return out;
}

// The status area from rest to the worst it shows: a step with its spinner, a large
// download beside it, a long error over both, the end of the download, then rest again.
const LONG_ERROR = `launch: ${'не удалось распаковать архив модов, файл занят другим процессом; '.repeat(4)}`;
const STATUS_STEPS = [
  ['a step under way', async (p) => {
    await p.click('play-btn');
    // Away from Play, whose look under the pointer lifts it once it is enabled again.
    await p.page.mouse.move(0, 0);
    await p.emit('sync-progress', { stage: 'mods', percent: 30, message: 'Синхронизация модов: 12 / 99' });
  }],
  ['a large download beside it', (p) => p.emit('task-progress', { percent: 40, message: 'bundle.tar.xz 12.0 / 48.0 MB' })],
  ['a long error', async (p) => {
    await p.settle('sync_and_launch', { err: LONG_ERROR });
    await p.untilText('status-line', `Ошибка: ${LONG_ERROR}`);
  }],
  ['the download over', (p) => p.emit('task-progress', { percent: -1, message: '' })],
  ['the game ended', (p) => p.emit('mc-exited', 1)],
];

test('Play and the notice keep their place whatever the status says', async (t) => {
  const cases = [
    // name, viewport, log panel open
    ['start size', { width: 960, height: 600 }, false],
    ['start size, log open', { width: 960, height: 600 }, true],
    ['smallest window', { width: 720, height: 480 }, false],
    ['smallest window, log open', { width: 720, height: 480 }, true],
  ];
  const place = (p) =>
    p.page.evaluate(() => {
      const r = (id) => {
        const b = document.getElementById(id).getBoundingClientRect();
        return [b.left, b.top, b.width, b.height];
      };
      const play = document.getElementById('play-btn').getBoundingClientRect();
      const hit = document.elementFromPoint(play.left + play.width / 2, play.top + play.height / 2);
      return { play: r('play-btn'), notice: r('channel-alert'), log: r('log-panel'), hit: hit?.id };
    });
  for (const [name, viewport, logOpen] of cases) {
    await t.test(name, async () => {
      const p = await open({ viewport, answers: { sync_and_launch: { pending: true } } });
      if (logOpen) await p.click('logs-toggle');
      const before = await place(p);
      assert.equal(before.hit, 'play-btn');
      for (const [step, act] of STATUS_STEPS) {
        await act(p);
        assert.deepEqual(await place(p), before, step);
      }
      await p.close();
    });
  }
});

test('every control stays whole at the start size and at the smallest window', async (t) => {
  const sizes = [
    ['start size', { width: 960, height: 600 }],
    ['smallest window', { width: 720, height: 480 }],
  ];
  for (const [name, viewport] of sizes) {
    await t.test(name, async () => {
      const p = await open({ viewport, answers: { sync_and_launch: { pending: true } } });
      assert.deepEqual(await p.eval(unwholeControls), [], 'at rest');
      await p.click('logs-toggle');
      assert.deepEqual(await p.eval(unwholeControls), [], 'with the log open');
      for (const [step, act] of STATUS_STEPS.slice(0, 3)) await act(p);
      assert.deepEqual(await p.eval(unwholeControls), [], 'with the log open and a long error under way');
      await p.close();
    });
  }
});
