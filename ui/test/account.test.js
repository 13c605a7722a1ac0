// The account dialog, the ban and one-time password dialogs, the skin upload and the two
// Telegram polls.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite, PROFILE } from './support/harness.js';

const open = pageSuite();
const SIGNED_OUT = { get_profile: { ok: null } };
const T0 = new Date('2025-03-01T12:00:00Z');

async function fillClaim(p, { username, password, label = '' }) {
  await p.page.fill('#claim-username', username);
  await p.page.fill('#claim-password', password);
  await p.page.fill('#claim-device-label', label);
}

async function fillRegister(p, { username, password, confirm = password }) {
  await p.click('tab-register');
  await p.page.fill('#reg-username', username);
  await p.page.fill('#reg-password', password);
  await p.page.fill('#reg-password-confirm', confirm);
}

test('claim sends the trimmed label and the password as typed, then signs in', async () => {
  const p = await open({ answers: { ...SIGNED_OUT, claim_account: { pending: true } } });
  await p.click('tab-claim');
  await fillClaim(p, { username: 'steve', password: ' pass word ', label: '  Ноут ' });
  await p.click('claim-submit');
  assert.equal(await p.disabled('claim-submit'), true);
  assert.deepEqual(await p.calls('claim_account'), [{ username: 'steve', tempPassword: ' pass word ', deviceLabel: 'Ноут' }]);
  await p.setAnswer('get_profile', { ok: PROFILE });
  await p.settle('claim_account', { ok: { username: 'steve', uuid: 'u', server: 's' } });
  await p.untilText('user-status', 'steve · авторизован');
  assert.equal(await p.hidden('auth-modal'), true);
  assert.equal(await p.disabled('claim-submit'), false);
  assert.equal(await p.disabled('play-btn'), false);
  await p.close();
});

test('an empty device label is sent as an empty text', async () => {
  const p = await open({ answers: { ...SIGNED_OUT, claim_account: { err: 'server status 401: bad' } } });
  await p.click('tab-claim');
  await fillClaim(p, { username: 'steve', password: 'password1' });
  await p.click('claim-submit');
  assert.deepEqual(await p.calls('claim_account'), [{ username: 'steve', tempPassword: 'password1', deviceLabel: '' }]);
  await p.close();
});

test('claim and registration errors', async (t) => {
  const cases = [
    ['claim', 'server status 401: wrong password\nsecond line', 'server status 401: wrong password\nsecond line', false],
    ['claim', { status: 500 }, '{"status":500}', false],
    ['claim', 'fingerprint banned: Разбан — только через админа', null, true],
    ['register', 'server status 409: taken', 'server status 409: taken', false],
    ['register', 'fingerprint banned: не пытайся ОБОЙТИ ЗАЩИТУ', null, true],
  ];
  for (const [form, err, boxText, ban] of cases) {
    await t.test(`${form}: ${JSON.stringify(err)}`, async () => {
      const command = form === 'claim' ? 'claim_account' : 'register_account';
      const p = await open({ answers: { ...SIGNED_OUT, [command]: { err } } });
      const box = form === 'claim' ? 'claim-error' : 'reg-error';
      if (form === 'claim') {
        await p.click('tab-claim');
        await fillClaim(p, { username: 'steve', password: 'password1' });
        await p.click('claim-submit');
      } else {
        await fillRegister(p, { username: 'steve', password: 'password12' });
        await p.click('reg-submit');
      }
      await p.until(([b, m]) => !document.getElementById(b).hidden || !document.getElementById(m).hidden, [box, 'ban-modal']);
      assert.equal(await p.hidden('ban-modal'), !ban);
      assert.equal(await p.hidden(box), ban);
      if (ban) assert.equal(await p.text('ban-message'), err);
      else assert.equal(await p.text(box), boxText);
      // The typed input stays and the dialog stays open.
      assert.equal(await p.page.inputValue(form === 'claim' ? '#claim-username' : '#reg-username'), 'steve');
      assert.equal(await p.hidden('auth-modal'), false);
      if (ban) {
        // The ban dialog lies above the account dialog and closes with its button.
        assert.equal(await p.page.evaluate(() => document.elementFromPoint(480, 300).closest('.modal').id), 'ban-modal');
        await p.click('ban-close');
        assert.equal(await p.hidden('ban-modal'), true);
      }
      await p.close();
    });
  }
});

test('a signed-in player can close the account dialog; without a profile it stays', async (t) => {
  const START = ['check_windows_supported', 'get_paths', 'get_profile', 'check_for_update'];
  const ban = { claim_account: { err: 'Ты забанен. Для разбана пиши в поддержку.' } };
  const cases = [
    // name, answers, what brings the dialog up (after the start), how the player tries to close it, whether it closes
    ['signed in: the close control', {}, (p) => p.click('login-btn'), (p) => p.click('auth-close'), true],
    ['signed in: Escape', {}, (p) => p.click('login-btn'), (p) => p.page.keyboard.press('Escape'), true],
    ['signed in, the ban dialog above: Escape leaves both', ban, async (p) => {
      await p.click('login-btn');
      await p.page.fill('#claim-password', 'password1');
      await p.click('claim-submit');
      await p.until(() => !document.getElementById('ban-modal').hidden);
    }, (p) => p.page.keyboard.press('Escape'), false],
    ['no profile: Escape', SIGNED_OUT, null, (p) => p.page.keyboard.press('Escape'), false],
    ['signed out in the dialog: Escape', { logout: { ok: null } }, async (p) => {
      await p.fake(() => window.__fake.confirmAnswers.push(true));
      await p.click('login-btn');
      await p.setAnswer('get_profile', { ok: null });
      await p.click('logout-btn');
      await p.untilText('user-status', 'Не авторизован');
    }, (p) => p.page.keyboard.press('Escape'), false],
  ];
  for (const [name, answers, raise, tryClose, closes] of cases) {
    await t.test(name, async () => {
      const p = await open({ answers });
      if (raise) await raise(p);
      await p.until(() => !document.getElementById('auth-modal').hidden);
      const signedIn = (await p.text('user-status')) !== 'Не авторизован';
      assert.equal(await p.hidden('auth-close'), !signedIn);
      const commands = await p.commands();
      await tryClose(p);
      await p.settleTasks();
      assert.equal(await p.hidden('auth-modal'), closes);
      if (closes) {
        // The signed-in state stays as it was, and nothing is asked of the native side.
        assert.equal(await p.text('user-status'), 'steve · авторизован');
        assert.equal(await p.text('status-line'), 'Готов к запуску');
        assert.equal(await p.disabled('play-btn'), false);
        assert.deepEqual(commands, START);
        assert.deepEqual(await p.commands(), START);
        // The dialog opens again as before.
        await p.click('login-btn');
        assert.deepEqual([await p.hidden('auth-modal'), await p.hidden('claim-form')], [false, false]);
      }
      await p.close();
    });
  }
});

// Opened again after a failed attempt and a close, the dialog starts at its top, where its
// close control is, and no password of the attempt is left in a field.
test('the account dialog opens again at its top with empty password fields', async (t) => {
  const cases = [
    // viewport, the form tried
    [{ width: 960, height: 600 }, 'claim'],
    [{ width: 960, height: 600 }, 'register'],
    [{ width: 720, height: 480 }, 'claim'],
  ];
  const closeInView = (p) =>
    p.page.evaluate(() => {
      const r = document.getElementById('auth-close').getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && hit?.id === 'auth-close';
    });
  const passwords = (p) =>
    p.page.evaluate(() => ['claim-password', 'reg-password', 'reg-password-confirm'].map((id) => document.getElementById(id).value));
  for (const [viewport, form] of cases) {
    await t.test(`${viewport.width}x${viewport.height}, ${form}`, async () => {
      const p = await open({
        viewport,
        answers: { claim_account: { err: 'server status 401: {"error":"bad_temp_password"}' }, register_account: { err: 'server status 409: {"error":"username_taken"}' } },
      });
      await p.click('login-btn');
      assert.ok(await closeInView(p), 'the close control in view at the first opening');
      if (form === 'claim') {
        await fillClaim(p, { username: 'steve', password: 'WRONG-PASS-1' });
        await p.click('claim-submit');
        await p.until(() => !document.getElementById('claim-error').hidden);
      } else {
        await fillRegister(p, { username: 'steve', password: 'a long password' });
        await p.click('reg-submit');
        await p.until(() => !document.getElementById('reg-error').hidden);
      }
      // The failed attempt keeps the input while the dialog stays open.
      assert.notDeepEqual(await passwords(p), ['', '', '']);
      await p.eval(() => {
        const m = document.getElementById('auth-modal');
        m.scrollTop = m.scrollHeight;
      });
      await p.page.keyboard.press('Escape');
      assert.equal(await p.hidden('auth-modal'), true);
      await p.click('login-btn');
      assert.equal(await p.eval(() => document.getElementById('auth-modal').scrollTop), 0);
      assert.ok(await closeInView(p), 'the close control in view when opened again');
      assert.deepEqual(await passwords(p), ['', '', '']);
      assert.equal(await p.page.inputValue('#claim-username'), 'steve');
      await p.close();
    });
  }
});

test('registration with different passwords invokes nothing', async () => {
  const p = await open({ answers: SIGNED_OUT });
  await fillRegister(p, { username: 'steve', password: 'password12', confirm: 'password13' });
  await p.click('reg-submit');
  assert.equal(await p.text('reg-error'), 'Пароли не совпадают.');
  assert.equal(await p.hidden('reg-error'), false);
  assert.deepEqual(await p.calls('register_account'), []);
  await p.close();
});

test('registration sends the password as typed, then signs in', async () => {
  const p = await open({ answers: { ...SIGNED_OUT, register_account: { ok: { username: 'new_one', uuid: 'u', server: 's' } } } });
  await fillRegister(p, { username: 'new_one', password: ' spaced pw  ' });
  await p.setAnswer('get_profile', { ok: { ...PROFILE, username: 'new_one' } });
  await p.click('reg-submit');
  await p.untilText('user-status', 'new_one · авторизован');
  assert.deepEqual(await p.calls('register_account'), [{ username: 'new_one', password: ' spaced pw  ' }]);
  assert.equal(await p.hidden('auth-modal'), true);
  await p.close();
});

test('the forms refuse input that breaks their constraints before anything is sent', async (t) => {
  const cases = [
    ['claim', { username: 'ab', password: 'password1' }],
    ['claim', { username: 'bad-name', password: 'password1' }],
    ['claim', { username: 'steve', password: 'short77' }],
    ['register', { username: 'a'.repeat(3) + '!', password: 'password12' }],
    ['register', { username: 'steve', password: 'password9' }],
  ];
  const p = await open({ answers: SIGNED_OUT });
  for (const [form, input] of cases) {
    await t.test(`${form} ${JSON.stringify(input)}`, async () => {
      if (form === 'claim') {
        await p.click('tab-claim');
        await fillClaim(p, input);
        await p.click('claim-submit');
      } else {
        await fillRegister(p, input);
        await p.click('reg-submit');
      }
      const invalid = await p.page.evaluate((f) => document.querySelectorAll(`#${f} input:invalid`).length, form === 'claim' ? 'claim-form' : 'register-form');
      assert.ok(invalid > 0);
    });
  }
  assert.deepEqual(await p.calls('claim_account'), []);
  assert.deepEqual(await p.calls('register_account'), []);
  await p.close();
});

test('logout', async (t) => {
  await t.test('refused in the confirmation box changes nothing', async () => {
    const p = await open();
    await p.click('login-btn');
    await p.click('logout-btn');
    const dialogs = await p.fake(() => window.__fake.dialogs);
    assert.deepEqual(dialogs, [
      {
        type: 'confirm',
        message: 'Выйти и удалить локальные ключи? Без них вход на сервер будет невозможен — придётся регистрироваться заново.',
      },
    ]);
    assert.deepEqual(await p.calls('logout'), []);
    assert.equal(await p.text('user-status'), 'steve · авторизован');
    await p.close();
  });
  await t.test('accepted ends signed out on the claim tab', async () => {
    const p = await open({ answers: { logout: { ok: null } } });
    await p.fake(() => window.__fake.confirmAnswers.push(true));
    await p.setAnswer('get_profile', { ok: null });
    await p.click('login-btn');
    await p.click('logout-btn');
    await p.untilText('user-status', 'Не авторизован');
    await p.until(() => !document.getElementById('claim-form').hidden);
    assert.equal(await p.hidden('register-form'), true);
    assert.equal(await p.hidden('logout-btn'), true);
    assert.equal(await p.disabled('play-btn'), true);
    await p.close();
  });
  await t.test('a failure is shown in the claim box', async () => {
    const p = await open({ answers: { logout: { err: 'io: permission denied' } } });
    await p.fake(() => window.__fake.confirmAnswers.push(true));
    await p.click('login-btn');
    await p.click('logout-btn');
    await p.untilText('claim-error', 'logout: io: permission denied');
    assert.equal(await p.hidden('claim-error'), false);
    await p.close();
  });
});

const pending = { ok: { status: 'pending' } };

test('Telegram sign-in poll endings', async (t) => {
  const cases = [
    ['ok after a failed poll', [pending, { err: 'http: timeout' }, { ok: { status: 'ok', username: 'steve' } }], 3, null],
    ['expired without detail', [pending, { ok: { status: 'expired' } }], 2, '⛔ expired'],
    ['not linked', [{ ok: { status: 'error', detail: 'telegram_not_linked' } }], 1,
      '⛔ Этот Telegram не привязан к аккаунту. Сначала привяжи его в лаунчере, где ты уже вошёл.'],
    ['error with a detail', [{ ok: { status: 'error', detail: 'token unknown' } }], 1, '⛔ token unknown'],
  ];
  for (const [name, polls, ticks, message] of cases) {
    await t.test(name, async () => {
      const p = await open({ clock: T0, answers: { ...SIGNED_OUT, tg_auth_start: { ok: 'tok-1' }, tg_auth_poll: polls } });
      await p.click('tg-auth-btn');
      await p.untilText('tg-auth-status', 'Открыл вход через Telegram в браузере — подтверди вход в приложении…');
      assert.equal(await p.disabled('tg-auth-btn'), true);
      if (message === null) await p.setAnswer('get_profile', { ok: PROFILE });
      await p.page.clock.runFor(2000 * ticks);
      await p.settleTasks();
      assert.equal(await p.disabled('tg-auth-btn'), false);
      if (message === null) {
        await p.untilText('user-status', 'steve · авторизован');
        assert.equal(await p.hidden('auth-modal'), true);
      } else {
        assert.equal(await p.text('tg-auth-status'), message);
        assert.equal(await p.hidden('auth-modal'), false);
      }
      // The timer has stopped: no poll after the last answer.
      await p.page.clock.runFor(10000);
      assert.deepEqual(await p.calls('tg_auth_poll'), Array(ticks).fill({ token: 'tok-1' }));
      await p.close();
    });
  }
  await t.test('a failing start', async () => {
    const p = await open({ answers: { ...SIGNED_OUT, tg_auth_start: { err: 'http: connection refused' } } });
    await p.click('tg-auth-btn');
    await p.untilText('tg-auth-status', 'Не удалось начать вход через Telegram: http: connection refused');
    assert.equal(await p.disabled('tg-auth-btn'), false);
    await p.close();
  });
});

test('the Telegram sign-in status is in view when it is set', async (t) => {
  // Whether the status line is wholly inside the window and not covered.
  const inView = (p) =>
    p.page.evaluate(() => {
      const e = document.getElementById('tg-auth-status');
      const r = e.getBoundingClientRect();
      const x = r.left + r.width / 2;
      return (
        !e.hidden && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight &&
        e.contains(document.elementFromPoint(x, r.top + 1)) && e.contains(document.elementFromPoint(x, r.bottom - 1))
      );
    });
  const OPENED = 'Открыл вход через Telegram в браузере — подтверди вход в приложении…';
  const cases = [
    // name, viewport, start answer, the text shown
    ['the sign-in opened in the browser', undefined, { ok: 'tok' }, OPENED],
    ['the start failed', undefined, { err: 'http: connection refused' }, 'Не удалось начать вход через Telegram: http: connection refused'],
    ['the smallest window', { width: 720, height: 480 }, { ok: 'tok' }, OPENED],
  ];
  for (const [name, viewport, start, text] of cases) {
    await t.test(name, async () => {
      const p = await open({ viewport, answers: { ...SIGNED_OUT, tg_auth_start: start, tg_auth_poll: pending } });
      assert.equal(await p.hidden('register-form'), false);
      await p.click('tg-auth-btn');
      await p.untilText('tg-auth-status', text);
      assert.ok(await inView(p));
      await p.close();
    });
  }
  await t.test('the poll ending, after the player scrolled back up', async () => {
    const p = await open({ clock: T0, answers: { ...SIGNED_OUT, tg_auth_start: { ok: 'tok' }, tg_auth_poll: { ok: { status: 'expired' } } } });
    await p.click('tg-auth-btn');
    await p.untilText('tg-auth-status', OPENED);
    await p.eval(() => (document.getElementById('auth-modal').scrollTop = 0));
    assert.ok(await p.page.evaluate(() => document.getElementById('tab-claim').getBoundingClientRect().top >= 0));
    await p.page.clock.runFor(2000);
    await p.untilText('tg-auth-status', '⛔ expired');
    assert.ok(await inView(p));
    await p.close();
  });
});

test('Telegram linking endings', async (t) => {
  const cases = [
    ['linked without detail', [pending, { ok: { status: 'linked', detail: '' } }], 2, '✅ Telegram привязан!'],
    ['linked with detail', [{ ok: { status: 'linked', detail: 'steve_tg' } }], 1, '✅ Telegram привязан (@steve_tg)!'],
    ['expired', [{ ok: { status: 'expired' } }], 1, 'Привязка Telegram не удалась: expired'],
    ['error with detail', [{ ok: { status: 'error', detail: 'already linked' } }], 1, 'Привязка Telegram не удалась: already linked'],
  ];
  for (const [name, polls, ticks, message] of cases) {
    await t.test(name, async () => {
      const p = await open({ clock: T0, answers: { tg_link_start: { ok: { token: 'link-7', url: 'https://t.me/x' } }, tg_link_status: polls } });
      await p.click('tg-link-btn');
      await p.untilText('status-line', 'Открыл страницу привязки Telegram в браузере — подтверди вход…');
      assert.equal(await p.disabled('tg-link-btn'), true);
      await p.page.clock.runFor(2000 * ticks);
      await p.settleTasks();
      assert.equal(await p.text('status-line'), message);
      assert.equal(await p.disabled('tg-link-btn'), false);
      await p.page.clock.runFor(10000);
      assert.deepEqual(await p.calls('tg_link_status'), Array(ticks).fill({ token: 'link-7' }));
      await p.close();
    });
  }
  await t.test('a failing start', async () => {
    const p = await open({ answers: { tg_link_start: { err: 'auth: profile not found — login first' } } });
    await p.click('tg-link-btn');
    await p.untilText('status-line', 'Не удалось начать привязку Telegram: auth: profile not found — login first');
    assert.equal(await p.disabled('tg-link-btn'), false);
    await p.close();
  });
});

test('both polls give up after 151 ticks', async (t) => {
  const flows = [
    ['sign-in', 'tg-auth-btn', 'tg_auth_poll', { ...SIGNED_OUT, tg_auth_start: { ok: 'tok' }, tg_auth_poll: pending }],
    ['linking', 'tg-link-btn', 'tg_link_status', { tg_link_start: { ok: { token: 'tok' } }, tg_link_status: pending }],
  ];
  for (const [name, button, poll, answers] of flows) {
    await t.test(name, async () => {
      const p = await open({ clock: T0, answers });
      await p.click(button);
      await p.until((b) => document.getElementById(b).disabled, button);
      await p.page.clock.runFor(2000 * 150);
      await p.settleTasks();
      assert.equal(await p.disabled(button), true, 'still polling after 150 ticks');
      await p.page.clock.runFor(2000);
      await p.settleTasks();
      assert.equal(await p.disabled(button), false);
      await p.page.clock.runFor(20000);
      assert.equal((await p.calls(poll)).length, 151);
      await p.close();
    });
  }
});

test('a late answer of an ended poll does not touch the next one', async () => {
  const p = await open({ clock: T0, answers: { tg_link_start: { ok: { token: 't' } }, tg_link_status: [{ pending: true }, { ok: { status: 'expired' } }] } });
  await p.click('tg-link-btn');
  await p.until(() => document.getElementById('tg-link-btn').disabled);
  await p.page.clock.runFor(4000); // tick 1 hangs, tick 2 ends the poll
  await p.settleTasks();
  assert.equal(await p.disabled('tg-link-btn'), false);
  await p.setAnswer('tg_link_status', pending);
  await p.click('tg-link-btn'); // a new poll
  await p.settle('tg_link_status', { ok: { status: 'linked', detail: '' } }); // tick 1 of the old poll answers
  await p.settleTasks();
  assert.equal(await p.text('status-line'), 'Открыл страницу привязки Telegram в браузере — подтверди вход…');
  assert.equal(await p.disabled('tg-link-btn'), true);
  await p.close();
});

test('a late answer of an ended sign-in poll', async (t) => {
  // Tick 1 hangs; the poll ends with the tick limit or with "expired"; then tick 1 answers.
  const cases = [
    ['"ok" after the tick limit', [{ pending: true }, pending], 151, { status: 'ok' }, true],
    ['"ok" after "expired"', [{ pending: true }, { ok: { status: 'expired' } }], 2, { status: 'ok' }, true],
    ['"error" after "expired"', [{ pending: true }, { ok: { status: 'expired' } }], 2, { status: 'error', detail: 'x' }, false],
  ];
  for (const [name, polls, ticks, late, signsIn] of cases) {
    await t.test(name, async () => {
      const p = await open({ clock: T0, answers: { ...SIGNED_OUT, tg_auth_start: { ok: 'tok' }, tg_auth_poll: polls } });
      await p.click('tg-auth-btn');
      await p.until(() => document.getElementById('tg-auth-btn').disabled);
      await p.page.clock.runFor(2000 * ticks);
      await p.settleTasks();
      assert.equal(await p.disabled('tg-auth-btn'), false, 'the poll has ended');
      const status = await p.text('tg-auth-status');
      await p.setAnswer('get_profile', { ok: PROFILE });
      await p.settle('tg_auth_poll', { ok: late });
      if (signsIn) {
        await p.untilText('user-status', 'steve · авторизован');
        assert.equal(await p.hidden('auth-modal'), true);
      } else {
        await p.settleTasks();
        assert.deepEqual([await p.hidden('auth-modal'), await p.text('tg-auth-status')], [false, status]);
        assert.equal((await p.calls('get_profile')).length, 1);
      }
      await p.close();
    });
  }
  await t.test('a late "ok" also ends a newer sign-in poll', async () => {
    const answers = { ...SIGNED_OUT, tg_auth_start: { ok: 'tok' }, tg_auth_poll: [{ pending: true }, { ok: { status: 'expired' } }] };
    const p = await open({ clock: T0, answers });
    await p.click('tg-auth-btn');
    await p.until(() => document.getElementById('tg-auth-btn').disabled);
    await p.page.clock.runFor(4000);
    await p.settleTasks();
    await p.setAnswer('tg_auth_poll', pending);
    await p.click('tg-auth-btn'); // a new poll
    await p.page.clock.runFor(2000);
    await p.settleTasks();
    assert.equal(await p.disabled('tg-auth-btn'), true);
    await p.setAnswer('get_profile', { ok: PROFILE });
    await p.settle('tg_auth_poll', { ok: { status: 'ok' } }); // tick 1 of the first poll
    await p.untilText('user-status', 'steve · авторизован');
    assert.equal(await p.disabled('tg-auth-btn'), false);
    const polls = (await p.calls('tg_auth_poll')).length;
    await p.page.clock.runFor(10000);
    assert.equal((await p.calls('tg_auth_poll')).length, polls, 'the newer poll has stopped');
    await p.close();
  });
});

test('one-time password', async (t) => {
  const cases = [
    ['ten minutes ahead', T0.getTime() / 1000 + 600, 'Действует 10 мин (до 12:10:00). После использования — одноразово сгорает.'],
    ['already past', T0.getTime() / 1000 - 3600, 'Действует 1 мин (до 11:00:00). После использования — одноразово сгорает.'],
  ];
  for (const [name, expiresAt, expiry] of cases) {
    await t.test(name, async () => {
      const p = await open({ clock: T0, answers: { issue_temp_password: { ok: { username: 'steve', temp_password: 'K7-QX-19', expires_at: expiresAt } } } });
      await p.click('temp-pwd-btn');
      await p.until(() => !document.getElementById('temp-pwd-modal').hidden);
      assert.equal(await p.text('temp-pwd-value'), 'K7-QX-19');
      assert.equal(await p.text('temp-pwd-expiry'), expiry);
      assert.equal(await p.text('status-line'), 'Готов к запуску');
      assert.equal(await p.disabled('temp-pwd-btn'), false);
      await p.close();
    });
  }
  await t.test('copy marks the button for 800 ms; close hides the dialog', async () => {
    const p = await open({ clock: T0, answers: { issue_temp_password: { ok: { username: 'steve', temp_password: 'K7', expires_at: 0 } } } });
    await p.click('temp-pwd-btn');
    await p.until(() => !document.getElementById('temp-pwd-modal').hidden);
    await p.click('temp-pwd-copy');
    await p.until(() => document.getElementById('temp-pwd-copy').classList.contains('copied'));
    assert.deepEqual(await p.fake(() => window.__fake.clipboard), ['K7']);
    await p.page.clock.runFor(800);
    assert.equal(await p.page.evaluate(() => document.getElementById('temp-pwd-copy').classList.contains('copied')), false);
    await p.click('temp-pwd-close');
    assert.equal(await p.hidden('temp-pwd-modal'), true);
    await p.close();
  });
  await t.test('a failure keeps the dialog closed', async () => {
    const p = await open({ answers: { issue_temp_password: { err: 'profile.json не найден — войди заново' } } });
    await p.click('temp-pwd-btn');
    await p.untilText('status-line', 'Не получилось: profile.json не найден — войди заново');
    assert.equal(await p.hidden('temp-pwd-modal'), true);
    assert.equal(await p.disabled('temp-pwd-btn'), false);
    await p.close();
  });
});

test('skin upload checks name and size on the page', async (t) => {
  const upload = { ok: { username: 'steve', sha256: 'ab', model: 'classic', size_bytes: 32768 } };
  const cases = [
    ['SKIN.PNG', 32768, '✅ Скин загружен (classic, 32768 байт)', true],
    ['skin.png', 32769, 'Скин слишком большой (>32 КБ)', false],
    ['skin.jpg', 100, 'Только PNG (64×64 или 64×32)', false],
  ];
  for (const [name, size, status, sent] of cases) {
    await t.test(`${name} of ${size} bytes`, async () => {
      const p = await open({ answers: { upload_skin: upload } });
      const buffer = Buffer.alloc(size, 7);
      buffer[0] = 0x89;
      await p.page.setInputFiles('#skin-file-input', { name, mimeType: 'image/png', buffer });
      await p.untilText('status-line', status);
      const calls = await p.calls('upload_skin');
      assert.equal(calls.length, sent ? 1 : 0);
      if (sent) {
        assert.equal(calls[0].pngBytes.length, size);
        assert.deepEqual(calls[0].pngBytes.slice(0, 2), [0x89, 7]);
      }
      assert.equal(await p.page.inputValue('#skin-file-input'), '');
      await p.close();
    });
  }
  await t.test('the same file again starts a new upload; failures are shown', async () => {
    const p = await open({ answers: { upload_skin: [upload, { err: 'Скин должен быть 64×64 или 64×32, а у тебя 128×128' }] } });
    const file = { name: 'me.png', mimeType: 'image/png', buffer: Buffer.from([1, 2, 3]) };
    await p.page.setInputFiles('#skin-file-input', file);
    await p.untilText('status-line', '✅ Скин загружен (classic, 32768 байт)');
    await p.page.setInputFiles('#skin-file-input', file);
    await p.untilText('status-line', 'Ошибка: Скин должен быть 64×64 или 64×32, а у тебя 128×128');
    assert.equal((await p.calls('upload_skin')).length, 2);
    assert.equal(await p.disabled('skin-upload-btn'), false);
    await p.close();
  });
});

test('the support link of the claim hint opens outside the window', async () => {
  const p = await open({ answers: SIGNED_OUT });
  await p.click('tab-claim');
  const link = await p.page.evaluate(() => {
    const a = document.querySelector('#claim-form a');
    return { href: a.href, text: a.textContent, target: a.target, rel: a.rel };
  });
  assert.deepEqual(link, { href: 'https://t.me/zv_help', text: '@zv_help', target: '_blank', rel: 'noopener' });
  assert.match(await p.page.textContent('#register-form .form-hint'), /пиши в TG @zv_help, сбросим вручную\.$/);
  await p.close();
});
