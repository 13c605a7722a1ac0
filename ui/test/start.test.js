// Start sequence, header, footer, status area and Play.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite, PROFILE } from './support/harness.js';

const open = pageSuite();
const commandsOf = async (p) => (await p.calls()).map((c) => c.cmd);

test('a signed-in start fills the header and footer and offers Play', async () => {
  const p = await open();
  await p.untilText('brand-version', 'v0.2.69');
  assert.deepEqual(await commandsOf(p), ['check_windows_supported', 'get_paths', 'get_profile', 'check_for_update']);
  assert.equal(await p.text('user-status'), 'steve · авторизован');
  assert.equal(await p.text('status-line'), 'Готов к запуску');
  assert.equal(await p.text('login-btn'), 'Сменить аккаунт');
  assert.equal(await p.text('game-path'), 'C:\\Games\\zorvanel\\game');
  assert.equal(await p.page.getAttribute('#game-path', 'title'), 'Папка с файлами игры:\nC:\\Games\\zorvanel\\game');
  assert.equal(await p.text('server-info'), 'game.test.invalid');
  assert.equal(await p.disabled('play-btn'), false);
  assert.equal(await p.hidden('secondary-actions'), false);
  assert.equal(await p.hidden('logout-btn'), false);
  assert.equal(await p.page.inputValue('#claim-username'), 'steve');
  assert.equal(await p.hidden('auth-modal'), true);
  await p.close();
});

test('start-sequence variants', async (t) => {
  const cases = [
    {
      name: 'unsupported system blocks everything after the check',
      answers: { check_windows_supported: { ok: { supported: false, version: 'Windows 8.1 (build 9600)' } } },
      ready: () => document.getElementById('winver-blocker').hidden === false,
      commands: ['check_windows_supported'],
      expect: async (p) => {
        assert.equal(await p.text('winver-current'), 'Сейчас: Windows 8.1 (build 9600)');
        assert.equal(await p.text('game-path'), '…');
        assert.equal(await p.text('user-status'), 'Не авторизован');
        assert.equal(await p.hidden('auth-modal'), true);
        assert.equal(await p.disabled('play-btn'), true);
        await p.untilText('brand-version', 'v0.2.69');
      },
    },
    {
      name: 'a failing system check counts as supported',
      answers: { check_windows_supported: { err: 'could not read OS version' } },
      commands: ['check_windows_supported', 'get_paths', 'get_profile', 'check_for_update'],
      expect: async (p) => {
        assert.equal(await p.hidden('winver-blocker'), true);
        assert.equal(await p.disabled('play-btn'), false);
        assert.ok((await p.fake(() => window.__fake.consoleErrors))[0].startsWith('check_windows_supported failed'));
      },
    },
    {
      name: 'failing paths show a dash and the start goes on',
      answers: { get_paths: { err: 'no data_dir available' } },
      commands: ['check_windows_supported', 'get_paths', 'get_profile', 'check_for_update'],
      expect: async (p) => {
        assert.equal(await p.text('game-path'), '—');
        assert.equal(await p.page.getAttribute('#game-path', 'title'), 'Папка с файлами игры');
        assert.equal(await p.text('user-status'), 'steve · авторизован');
      },
    },
    {
      name: 'a failing profile read leaves the load state and goes on to the update check',
      answers: { get_profile: { err: 'json: expected value at line 1' } },
      commands: ['check_windows_supported', 'get_paths', 'get_profile', 'check_for_update'],
      expect: async (p) => {
        assert.equal(await p.text('status-line'), 'Ошибка проверки профиля: json: expected value at line 1');
        assert.equal(await p.disabled('play-btn'), true);
        assert.equal(await p.text('login-btn'), 'Войти');
        assert.equal(await p.hidden('auth-modal'), true);
      },
    },
    ...[
      ['no profile', null],
      ['a profile with an empty user name', { ...PROFILE, username: '' }],
    ].map(([what, profile]) => ({
      name: `${what} shows the signed-out state with the registration tab`,
      answers: { get_profile: { ok: profile } },
      commands: ['check_windows_supported', 'get_paths', 'get_profile', 'check_for_update'],
      expect: async (p) => {
        assert.equal(await p.text('user-status'), 'Не авторизован');
        assert.equal(await p.text('status-line'), 'Войди или зарегистрируйся, чтобы получить доступ');
        assert.equal(await p.disabled('play-btn'), true);
        assert.equal(await p.hidden('secondary-actions'), true);
        assert.equal(await p.hidden('logout-btn'), true);
        assert.equal(await p.hidden('auth-modal'), false);
        assert.equal(await p.hidden('register-form'), false);
        assert.equal(await p.hidden('claim-form'), true);
        assert.ok(await p.page.evaluate(() => document.getElementById('tab-register').classList.contains('active')));
      },
    })),
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const p = await open({ answers: c.answers, ready: !c.ready });
      if (c.ready) await p.until(c.ready);
      await c.expect(p);
      assert.deepEqual(await commandsOf(p), c.commands);
      await p.close();
    });
  }
});

test('an unreadable version leaves the tag empty', async () => {
  const p = await open({ answers: { 'shell:app_version': { err: 'not granted' } } });
  assert.equal(await p.text('brand-version'), '');
  await p.close();
});

test('sync-progress drives the status line, the bar and the spinner', async (t) => {
  const p = await open();
  const cases = [
    [{ stage: 'manifest', percent: 5, message: 'Загружаю манифест' }, 'Загружаю манифест', '5%', true],
    [{ stage: 'mods', percent: 120, message: '' }, 'mods', '100%', false],
    [{ stage: 'mods', percent: -5, message: 'x' }, 'x', '0%', true],
    [{ stage: 'auth', message: 'Вход' }, 'Вход', '0%', true],
    [{ stage: 'done', percent: 40, message: 'Minecraft запущен' }, 'Minecraft запущен', '40%', false],
    [{ stage: 'done', message: 'Minecraft запущен' }, 'Minecraft запущен', '40%', false],
    [{ stage: 'java', percent: 100, message: 'Java готова' }, 'Java готова', '100%', false],
  ];
  for (const [payload, status, width, spinner] of cases) {
    await t.test(JSON.stringify(payload), async () => {
      await p.emit('sync-progress', payload);
      assert.equal(await p.text('status-line'), status);
      assert.equal(await p.page.evaluate(() => document.getElementById('progress-bar').style.width), width);
      assert.equal(await p.hidden('spinner'), !spinner);
    });
  }
  await p.close();
});

test('task-progress shows, clamps, hides and resets the secondary bar', async () => {
  const p = await open();
  const state = () =>
    p.page.evaluate(() => ({
      line: document.getElementById('task-line').textContent,
      lineHidden: document.getElementById('task-line').hidden,
      trackHidden: document.getElementById('task-track').hidden,
      width: document.getElementById('task-bar').style.width,
    }));
  await p.emit('task-progress', { percent: 42.5, message: 'java.tar.xz 42%' });
  assert.deepEqual(await state(), { line: 'java.tar.xz 42%', lineHidden: false, trackHidden: false, width: '42.5%' });
  await p.emit('task-progress', { percent: 250, message: 'x' });
  assert.equal((await state()).width, '100%');
  await p.emit('task-progress', { percent: -1, message: '' });
  assert.deepEqual(await state(), { line: '', lineHidden: true, trackHidden: true, width: '0%' });
  await p.emit('task-progress', { percent: 0 });
  assert.deepEqual(await state(), { line: '', lineHidden: false, trackHidden: false, width: '0%' });
  await p.close();
});

test('Play stays disabled from the click until the game exits, whatever refreshProfile does', async () => {
  const p = await open({ answers: { sync_and_launch: { pending: true } } });
  await p.emit('sync-progress', { stage: 'mods', percent: 70, message: 'm' });
  await p.click('play-btn');
  assert.equal(await p.disabled('play-btn'), true);
  assert.equal(await p.text('status-line'), 'Проверка обновлений…');
  assert.equal(await p.page.evaluate(() => document.getElementById('progress-bar').style.width), '0%');

  // An account change while the launch runs re-reads the profile; Play must stay disabled.
  await p.setAnswer('claim_account', { ok: { username: 'steve', uuid: 'u', server: 's' } });
  await p.click('login-btn');
  // Play is disabled, so the sign-in button opens the registration tab.
  assert.equal(await p.hidden('register-form'), false);
  await p.click('tab-claim');
  await p.page.fill('#claim-username', 'steve');
  await p.page.fill('#claim-password', 'password1');
  await p.click('claim-submit');
  await p.until(() => document.getElementById('auth-modal').hidden);
  assert.equal(await p.disabled('play-btn'), true);

  await p.settle('sync_and_launch', { ok: null });
  await p.untilText('status-line', 'MC запущен — закрой окно игры, чтобы освободить кнопку.');
  assert.equal(await p.disabled('play-btn'), true);
  await p.emit('mc-exited', 0);
  assert.equal(await p.text('status-line'), 'Игра закрыта.');
  assert.equal(await p.disabled('play-btn'), false);
  assert.equal((await p.calls('sync_and_launch')).length, 1);
  await p.close();
});

test('mc-exited texts', async (t) => {
  const p = await open();
  for (const [code, text] of [
    [0, 'Игра закрыта.'],
    [1, 'Игра закрыта (exit 1).'],
    [-1, 'Игра закрыта (exit -1).'],
    [null, 'Игра закрыта (exit null).'],
  ]) {
    await t.test(String(code), async () => {
      await p.emit('mc-exited', code);
      assert.equal(await p.text('status-line'), text);
    });
  }
  await p.close();
});

test('a game that exits before the launch answer is not reported as running', async () => {
  const p = await open({ answers: { sync_and_launch: { pending: true } } });
  await p.click('play-btn');
  await p.emit('mc-exited', 0);
  await p.settle('sync_and_launch', { ok: null });
  await p.settleTasks();
  assert.equal(await p.text('status-line'), 'Игра закрыта.');
  assert.equal(await p.disabled('play-btn'), false);
  await p.close();
});

test('Play failures', async (t) => {
  // The error, the status line, whether the ban dialog opens, and the error's lines in the log.
  const cases = [
    ['manifest: signature mismatch', 'Ошибка: manifest: signature mismatch', false, ['[launcher] ERROR: manifest: signature mismatch']],
    [{ code: 7 }, 'Ошибка: {"code":7}', false, ['[launcher] ERROR: {"code":7}']],
    ['login: РАЗБАН только через поддержку', 'Ошибка: login: РАЗБАН только через поддержку', true,
      ['[launcher] ERROR: login: РАЗБАН только через поддержку']],
    ['challenge: не пытайся обойти защиту', 'Ошибка: challenge: не пытайся обойти защиту', true,
      ['[launcher] ERROR: challenge: не пытайся обойти защиту']],
    ['login: server status 403: first\r\nsecond', 'Ошибка: login: server status 403: first\r\nsecond', false,
      ['[launcher] ERROR: login: server status 403: first', '[launcher] ERROR: second']],
  ];
  for (const [err, status, ban, logged] of cases) {
    await t.test(JSON.stringify(err), async () => {
      const p = await open({ answers: { sync_and_launch: { pending: true } } });
      await p.click('play-btn');
      await p.emit('sync-progress', { stage: 'java', percent: 96, message: 'Java 21…' });
      await p.emit('mc-log', '[launcher] Java 21…');
      assert.equal(await p.hidden('spinner'), false);
      await p.settle('sync_and_launch', { err });
      await p.untilText('status-line', status);
      assert.equal(await p.disabled('play-btn'), false);
      assert.equal(await p.hidden('ban-modal'), !ban);
      if (ban) assert.equal(await p.text('ban-message'), err);
      // The spinner stops; the bar stays where the last step left it.
      assert.equal(await p.hidden('spinner'), true);
      assert.equal(await p.page.evaluate(() => document.getElementById('progress-bar').style.width), '96%');
      // A copy of the log carries the error after the last step, as error lines.
      if (ban) await p.click('ban-close');
      await p.click('logs-toggle');
      await p.click('log-copy');
      await p.page.click('.log-filter[data-f="err"]');
      await p.click('log-copy');
      await p.until(() => window.__fake.clipboard.length === 2);
      assert.deepEqual(await p.fake(() => window.__fake.clipboard), [['[launcher] Java 21…', ...logged].join('\n'), logged.join('\n')]);
      await p.close();
    });
  }
});

test('the sign-in button opens the claim tab while Play is possible', async () => {
  const p = await open();
  await p.click('login-btn');
  assert.equal(await p.hidden('auth-modal'), false);
  assert.equal(await p.hidden('claim-form'), false);
  assert.equal(await p.hidden('register-form'), true);
  await p.close();
});

test('texts from commands and events go in as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.__owned=1"><b>bold</b>';
  const p = await open({
    answers: {
      get_paths: { ok: { game_dir: evil, root: '/', channel: 'stable' } },
      get_profile: { ok: { ...PROFILE, username: evil } },
      sync_and_launch: { err: evil },
    },
  });
  await p.emit('sync-progress', { stage: 'x', percent: 1, message: evil });
  await p.emit('mc-log', evil);
  await p.click('play-btn');
  await p.untilText('status-line', `Ошибка: ${evil}`);
  const injected = await p.page.evaluate(() => ({
    images: document.querySelectorAll('img[src="x"]').length,
    bold: document.querySelectorAll('#status-line *, #game-path *, #user-status *, #log-content b').length,
    owned: window.__owned,
  }));
  assert.deepEqual(injected, { images: 0, bold: 0, owned: undefined });
  assert.equal(await p.text('game-path'), evil);
  assert.equal(await p.text('user-status'), `${evil} · авторизован`);
  await p.close();
});
