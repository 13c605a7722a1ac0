// The channel switch, the dev-channel rule, the channel notices, the update banner and the
// chat button.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite, PROFILE } from './support/harness.js';

const open = pageSuite();
const paths = (channel, game_dir = `C:\\z\\game-${channel}`) => ({ ok: { game_dir, root: 'C:\\z', channel } });
const signedIn = (username) => ({ get_profile: { ok: { ...PROFILE, username } } });

const channelState = (p) =>
  p.page.evaluate(() => ({
    select: document.getElementById('channel-select').value,
    pill: [...document.getElementById('channel-pill').classList].filter((c) => c.startsWith('channel-') && c !== 'channel-pill'),
    alertHidden: document.getElementById('channel-alert').hidden,
    alertEmpty: document.getElementById('channel-alert').childElementCount === 0,
  }));

async function choose(p, channel, confirm) {
  if (confirm !== undefined) await p.fake((c) => window.__fake.confirmAnswers.push(c), confirm);
  await p.page.selectOption('#channel-select', channel);
}

const BETA_TEXT =
  'Переключиться на канал «бета»?\n\nОткроется отдельный game_dir (game-beta/), модпак и NeoForge скачаются заново. ' +
  'Другие каналы останутся нетронутыми — переключиться обратно можно в любой момент.';
const DEV_TEXT =
  'Переключиться на канал «dev (create-v2)»?\n\nКанал dev — новый модпак (create-v2, MC 1.21.1). Сервер пока в разработке, может быть offline. ' +
  'Откроется отдельный game_dir (game-dev/), модпак и NeoForge скачаются заново. ' +
  'Другие каналы останутся нетронутыми — переключиться обратно можно в любой момент.';

test('switching channels', async (t) => {
  const cases = [
    ['beta accepted', 'stable', 'beta', true, BETA_TEXT, 'beta'],
    ['dev accepted by an allowed user', 'stable', 'dev', true, DEV_TEXT, 'dev'],
    ['beta refused', 'stable', 'beta', false, BETA_TEXT, null],
    ['stable asks nothing', 'beta', 'stable', undefined, null, 'stable'],
  ];
  for (const [name, from, to, confirm, question, result] of cases) {
    await t.test(name, async () => {
      const p = await open({ answers: { ...signedIn('alice_dev'), get_paths: paths(from), set_channel: { ok: to } } });
      await p.setAnswer('get_paths', paths(to));
      await choose(p, to, confirm);
      const dialogs = await p.fake(() => window.__fake.dialogs);
      assert.deepEqual(dialogs, question ? [{ type: 'confirm', message: question }] : []);
      if (result === null) {
        assert.deepEqual(await p.calls('set_channel'), []);
        assert.equal((await channelState(p)).select, from);
      } else {
        await p.untilText('game-path', `C:\\z\\game-${to}`);
        assert.deepEqual(await p.calls('set_channel'), [{ channel: to }]);
        const s = await channelState(p);
        assert.deepEqual([s.select, s.pill, s.alertHidden], [to, [`channel-${to}`], to === 'dev']);
      }
      await p.close();
    });
  }
  await t.test('a failed switch restores the drop-down and says so', async () => {
    const p = await open({ answers: { set_channel: { err: 'io: read-only' } } });
    await choose(p, 'beta', true);
    await p.until(() => window.__fake.dialogs.some((d) => d.type === 'alert'));
    assert.deepEqual((await p.fake(() => window.__fake.dialogs)).at(-1), { type: 'alert', message: 'Не удалось переключить канал: io: read-only' });
    assert.deepEqual(await channelState(p), { select: 'stable', pill: ['channel-stable'], alertHidden: false, alertEmpty: false });
    assert.ok((await p.fake(() => window.__fake.consoleErrors)).some((e) => e.startsWith('set_channel failed')));
    await p.close();
  });
});

test('a channel switch leaves the status area to the new channel unless a launch runs', async (t) => {
  const statusArea = (p) =>
    p.page.evaluate(() => ({
      line: document.getElementById('status-line').textContent,
      spinner: !document.getElementById('spinner').hidden,
      bar: document.getElementById('progress-bar').style.width,
      task: !document.getElementById('task-line').hidden,
    }));
  const READY = { line: 'Готов к запуску', spinner: false, bar: '0%', task: false };
  const cases = [
    // name, how the launch ends before the switch (null: it still runs), the status area after it
    ['after a failed launch', { err: 'sync: mod x.jar: sha256 mismatch' }, READY],
    ['while the launch runs', null, { line: 'Sync модов (3 шт)', spinner: true, bar: '40%', task: true }],
    ['while the game runs', { ok: null }, { line: 'MC запущен — закрой окно игры, чтобы освободить кнопку.', spinner: false, bar: '100%', task: true }],
  ];
  for (const [name, ending, after] of cases) {
    await t.test(name, async () => {
      const p = await open({ answers: { get_paths: paths('beta'), set_channel: { ok: 'stable' }, sync_and_launch: { pending: true } } });
      await p.click('play-btn');
      await p.emit('sync-progress', { stage: 'mods', percent: 40, message: 'Sync модов (3 шт)' });
      await p.emit('task-progress', { percent: 30, message: 'x.jar' });
      if (ending?.ok === null) await p.emit('sync-progress', { stage: 'done', percent: 100, message: 'Minecraft запущен' });
      if (ending) {
        await p.settle('sync_and_launch', ending);
        await p.until((launching) => document.getElementById('play-btn').disabled === launching, 'ok' in ending);
        await p.settleTasks();
      }
      await p.setAnswer('get_paths', paths('stable'));
      await choose(p, 'stable');
      await p.untilText('game-path', 'C:\\z\\game-stable');
      await p.settleTasks();
      assert.deepEqual(await statusArea(p), after);
      await p.close();
    });
  }
});

test('the dev option and the revert of a saved dev channel', async (t) => {
  const cases = [
    ['an allowed user keeps dev', signedIn('alice_dev'), true, false],
    ['the second allowed user', signedIn('Bob'), true, false],
    ['letter case counts', signedIn('Alice_dev'), false, true],
    ['a user not in the list is moved to stable', signedIn('steve'), false, true],
    ['a signed-out player is moved to stable', { get_profile: { ok: null } }, false, true],
  ];
  for (const [name, answers, offered, reverted] of cases) {
    await t.test(name, async () => {
      const p = await open({ answers: { ...answers, get_paths: paths('dev'), set_channel: { ok: 'stable' } } });
      if (reverted) await p.until(() => document.getElementById('channel-pill').classList.contains('channel-stable'));
      const dev = await p.page.evaluate(() => {
        const o = document.querySelector('#channel-select option[value="dev"]');
        return { hidden: o.hidden, disabled: o.disabled };
      });
      assert.deepEqual(dev, { hidden: !offered, disabled: !offered });
      assert.deepEqual(await p.calls('set_channel'), reverted ? [{ channel: 'stable' }] : []);
      const s = await channelState(p);
      assert.deepEqual([s.select, s.pill], reverted ? ['stable', ['channel-stable']] : ['dev', ['channel-dev']]);
      // The footer keeps the folder it was given until the next paths refresh.
      assert.equal(await p.text('game-path'), 'C:\\z\\game-dev');
      await p.close();
    });
  }
  await t.test('a failed revert is only logged', async () => {
    const p = await open({ answers: { get_paths: paths('dev'), set_channel: { err: 'io: x' } } });
    await p.until(() => window.__fake.consoleErrors.some((e) => e.startsWith('revert dev → stable failed')));
    assert.deepEqual((await channelState(p)).pill, ['channel-dev']);
    await p.close();
  });
});

test('the dev option is withheld until a profile check allows it', async (t) => {
  const devOption = (p) =>
    p.page.evaluate(() => {
      const o = document.querySelector('#channel-select option[value="dev"]');
      return { hidden: o.hidden, disabled: o.disabled };
    });
  const withheld = { hidden: true, disabled: true };
  const cases = [
    // name, answers, the command whose call the check waits for
    ['while the system check is pending', { check_windows_supported: { pending: true } }, 'check_windows_supported'],
    ['on an unsupported system', { check_windows_supported: { ok: { supported: false, version: 'Windows 8.1' } } }, 'check_windows_supported'],
    ['while the profile check of an allowed user is pending', { ...signedIn('alice_dev'), get_profile: { pending: true } }, 'get_profile'],
    ['when the profile check fails', { get_profile: { err: 'io: profile.json unreadable' } }, 'check_for_update'],
  ];
  for (const [name, answers, reached] of cases) {
    await t.test(name, async () => {
      const p = await open({ answers, ready: false });
      await p.until((cmd) => window.__fake.calls.some((c) => c.cmd === cmd), reached);
      await p.settleTasks();
      assert.deepEqual(await devOption(p), withheld);
      await p.close();
    });
  }
  await t.test('offered once the pending check finds an allowed user', async () => {
    const p = await open({ answers: { get_profile: { pending: true } }, ready: false });
    await p.until(() => window.__fake.pending.some((c) => c.cmd === 'get_profile'));
    await p.settle('get_profile', { ok: { ...PROFILE, username: 'alice_dev' } });
    await p.until(() => !document.querySelector('#channel-select option[value="dev"]').hidden);
    assert.deepEqual(await devOption(p), { hidden: false, disabled: false });
    await p.close();
  });
});

test('each channel shows its own notice', async (t) => {
  const notice = (p) =>
    p.page.evaluate(() => {
      const a = document.getElementById('channel-alert');
      return {
        hidden: a.hidden,
        bold: [...a.querySelectorAll('b')].map((b) => b.textContent),
        items: a.querySelectorAll('li').length,
        links: [...a.querySelectorAll('a')].map((l) => l.textContent),
        text: a.textContent,
      };
    });
  const STABLE_BOLD = [
    'create-v2', 'Create', 'Create Aeronautics', 'Create Big Cannons', 'Continents + Terralith + TerraBlender',
    'Sable + 6 аддонов', 'Simple Voice Chat', "Alex's Mobs + supplementaries + farmersdelight + ~50 декор-модов", 'УЧАСТНИКИ',
  ];
  const BETA_TEXT = 'БЕТА — тестовый канал. Тут обкатываем свежак перед выкаткой в stable.' +
    'Возможны баги и вайпы. Не уверен — играй на stable.Связь: @zv_news.';
  const expect = {
    stable: { hidden: false, bold: STABLE_BOLD, items: 7, links: ['@zv_news', 'Карта сервера'] },
    beta: { hidden: false, bold: ['БЕТА — тестовый канал.', 'stable'], items: 0, links: ['@zv_news'], text: BETA_TEXT },
    dev: { hidden: true, bold: [], items: 0, links: [], text: '' },
  };
  // The stable notice's wording is free beyond its parts; the others are checked whole.
  const shown = async (p, channel) => {
    const n = await notice(p);
    if (channel === 'stable') delete n.text;
    return n;
  };
  for (const channel of ['stable', 'beta', 'dev']) {
    await t.test(`${channel} at start`, async () => {
      const p = await open({ answers: { ...signedIn('alice_dev'), get_paths: paths(channel) } });
      assert.deepEqual(await shown(p, channel), expect[channel]);
      await p.close();
    });
  }
  await t.test('a switch from stable to beta puts up the beta notice', async () => {
    const p = await open({ answers: { set_channel: { ok: 'beta' } } });
    await p.setAnswer('get_paths', paths('beta'));
    await choose(p, 'beta', true);
    await p.untilText('game-path', 'C:\\z\\game-beta');
    assert.deepEqual(await shown(p, 'beta'), expect.beta);
    await p.close();
  });
});

test('the channel notices link outside the window', async () => {
  const p = await open();
  const links = await p.page.evaluate(() =>
    [...document.querySelectorAll('#channel-alert a')].map((a) => [a.textContent, a.href, a.target, a.rel]),
  );
  assert.deepEqual(links, [
    ['@zv_news', 'https://t.me/zv_news', '_blank', 'noopener'],
    ['Карта сервера', 'https://game.test.invalid/map/', '_blank', 'noopener'],
  ]);
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('#channel-alert li').length), 7);
  await p.close();
});

const UPDATE = {
  available: true,
  current_version: '0.2.69',
  latest_version: '0.2.71',
  notes: 'Top notes',
  url: 'https://launcher.test.invalid/z.exe',
  sig: 'c2ln',
  changelog: [
    { version: '0.2.70', url: '', sig: '', notes: 'Faster sync', pub_date: '', platforms: {} },
    { version: '0.2.71', url: '', sig: '', notes: '', pub_date: '', platforms: {} },
  ],
};

const bannerContent = (p) =>
  p.page.evaluate(() => {
    const t = document.getElementById('update-banner-text');
    return {
      hidden: document.getElementById('update-banner').hidden,
      first: t.firstElementChild?.textContent,
      items: [...t.querySelectorAll('li')].map((li) => li.textContent),
      blocks: [...t.children].map((c) => c.tagName),
      text: t.textContent,
    };
  });

test('the update offer', async (t) => {
  const cases = [
    ['with a changelog, newest first', UPDATE, ['DIV', 'UL'], ['v0.2.71: (без заметок)', 'v0.2.70: Faster sync']],
    ['without changelog, with notes', { ...UPDATE, changelog: [] }, ['DIV', 'DIV'], []],
    ['without changelog and notes', { ...UPDATE, changelog: [], notes: '' }, ['DIV'], []],
  ];
  for (const [name, info, blocks, items] of cases) {
    await t.test(name, async () => {
      const p = await open({ answers: { check_for_update: { ok: info } } });
      await p.until(() => !document.getElementById('update-banner').hidden);
      const b = await bannerContent(p);
      assert.equal(b.first, 'Доступна v0.2.71 (у вас v0.2.69)');
      assert.deepEqual(b.blocks, blocks);
      assert.deepEqual(b.items, items);
      if (blocks.length === 2 && items.length === 0) assert.equal(b.text, 'Доступна v0.2.71 (у вас v0.2.69)Top notes');
      await p.close();
    });
  }
  for (const [name, answer] of [
    ['no update', { ok: { ...UPDATE, available: false } }],
    ['a failed check', { err: 'http: timeout' }],
  ]) {
    await t.test(`${name} shows no banner`, async () => {
      const p = await open({ answers: { check_for_update: answer } });
      await p.settleTasks();
      assert.equal(await p.hidden('update-banner'), true);
      await p.emit('update-progress', { downloaded: 1, total: 2 });
      assert.equal(await p.text('update-banner-text'), '');
      if (answer.err) assert.ok((await p.fake(() => window.__fake.consoleErrors)).some((e) => e.startsWith('update check failed')));
      await p.close();
    });
  }
});

test('installing hands back the record as received and shows the progress', async () => {
  const p = await open({ answers: { check_for_update: { ok: UPDATE }, install_update: { pending: true } } });
  await p.until(() => !document.getElementById('update-banner').hidden);
  await p.click('update-banner-install');
  assert.equal(await p.text('update-banner-text'), 'Скачиваю v0.2.71…');
  assert.equal(await p.disabled('update-banner-install'), true);
  assert.deepEqual(await p.calls('install_update'), [{ info: UPDATE }]);
  const progress = [
    [{ downloaded: 0, total: 0 }, 'Скачиваю v0.2.71: 0.0 / ? МБ'],
    [{ downloaded: 262144, total: 0 }, 'Скачиваю v0.2.71: 0.3 / ? МБ'],
    [{ downloaded: 1500000, total: 3000000 }, 'Скачиваю v0.2.71: 1.5 / 3.0 МБ (50%)'],
    [{ downloaded: 2994000, total: 3000000 }, 'Скачиваю v0.2.71: 3.0 / 3.0 МБ (100%)'],
    [{ downloaded: 3100000, total: 3000000 }, 'Скачиваю v0.2.71: 3.1 / 3.0 МБ (100%)'],
  ];
  for (const [payload, text] of progress) {
    await p.emit('update-progress', payload);
    assert.equal(await p.text('update-banner-text'), text);
  }
  await p.settle('install_update', { ok: null });
  await p.untilText('update-banner-text', 'Готово, лаунчер перезапустится…');
  assert.equal(await p.disabled('update-banner-install'), true);
  await p.close();
});

test('a failed install shows the error and allows another try; dismiss hides the banner', async (t) => {
  for (const [err, text] of [
    ['signature mismatch', 'Ошибка обновления: signature mismatch'],
    [{ invalid: 'args' }, 'Ошибка обновления: {"invalid":"args"}'],
  ]) {
    await t.test(JSON.stringify(err), async () => {
      const p = await open({ answers: { check_for_update: { ok: UPDATE }, install_update: { err } } });
      await p.until(() => !document.getElementById('update-banner').hidden);
      await p.click('update-banner-install');
      await p.untilText('update-banner-text', text);
      assert.equal(await p.disabled('update-banner-install'), false);
      await p.click('update-banner-dismiss');
      assert.equal(await p.hidden('update-banner'), true);
      await p.close();
    });
  }
});

test('the chat button opens the chat window; a failure goes to the status line', async () => {
  const p = await open({ answers: { chat_open_window: [{ ok: null }, { err: 'window build refused' }] } });
  await p.click('chat-open-btn');
  assert.deepEqual(await p.calls('chat_open_window'), [{}]);
  assert.equal(await p.text('status-line'), 'Готов к запуску');
  await p.click('chat-open-btn');
  await p.untilText('status-line', 'Не удалось открыть чат: window build refused');
  assert.ok((await p.fake(() => window.__fake.consoleErrors)).some((e) => e.startsWith('chat_open_window failed')));
  await p.close();
});
