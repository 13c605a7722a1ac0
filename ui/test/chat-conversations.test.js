// Private conversations in the sidebar and the players view.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { chatPageSuite } from './chat/harness.js';

const open = chatPageSuite();

// The sidebar: each item's name, whether it is active and whether its unread mark shows.
const sidebar = (p) =>
  p.eval(() =>
    [...document.querySelectorAll('#dm-list .dm-item')].map((li) => [
      li.querySelector('.nm').textContent,
      li.classList.contains('active'),
      !li.querySelector('.unread').hidden,
    ]),
  );
const bodies = (p) => p.eval(() => [...document.querySelectorAll('#chat-log .body')].map((b) => b.textContent));

test('private records gather by peer, whatever the letter case, under the first name seen', async () => {
  const p = await open();
  await p.record({ type: 'dm', from: 'AlEx', to: 'Steve', message: 'one', ts: 1 });
  await p.record({ type: 'dm', from: 'ALEX', to: 'steve', message: 'two', ts: 2 });
  await p.record({ type: 'dm', from: 'STEVE', to: 'Bob', message: 'mine', ts: 3 });
  assert.equal(await p.hidden('chat-sidebar'), false);
  assert.deepEqual(await sidebar(p), [
    ['AlEx', false, true],
    ['Bob', false, true],
  ]);
  assert.deepEqual(await bodies(p), [], 'private records stay out of the server chat');

  await p.page.click('#dm-list .dm-item:nth-child(1)');
  assert.equal(await p.text('chat-title'), 'ЛС: AlEx');
  assert.equal(await p.page.getAttribute('#chat-input', 'placeholder'), 'Личное сообщение AlEx…');
  assert.deepEqual(await bodies(p), ['<AlEx> one', '<ALEX> two']);
  assert.equal(await p.eval(() => document.querySelectorAll('.top-tab.active').length), 0);
  assert.deepEqual(await sidebar(p), [
    ['AlEx', true, false],
    ['Bob', false, true],
  ]);

  await p.page.click('#dm-list .dm-item:nth-child(2)');
  assert.deepEqual(await bodies(p), ['<STEVE> mine']);
  assert.equal(await p.eval(() => document.querySelector('#chat-log .name').className), 'name self');
  await p.close();
});

test('sending in a private conversation goes to its peer by name', async () => {
  const p = await open();
  await p.record({ type: 'dm', from: 'AlEx', to: 'Steve', message: 'one' });
  await p.page.click('#dm-list .dm-item');
  await p.page.fill('#chat-input', '  hey  ');
  await p.page.press('#chat-input', 'Enter');
  await p.until(() => document.getElementById('chat-input').value === '');
  assert.deepEqual(await p.calls('chat_dm'), [{ to: 'AlEx', text: 'hey' }]);
  assert.deepEqual(await p.calls('chat_send'), []);
  assert.deepEqual(await bodies(p), ['<AlEx> one'], 'a sent message waits for the stream');
  await p.close();
});

test('closing a conversation deletes it; a later record opens it anew at the end', async () => {
  const p = await open();
  for (const from of ['Alex', 'Bob']) await p.record({ type: 'dm', from, to: 'Steve', message: `${from} 1` });
  await p.page.click('#dm-list .dm-item:nth-child(1)');
  // Closing the current one returns to the server chat.
  await p.page.click('#dm-list .dm-item:nth-child(1) .close');
  assert.equal(await p.text('chat-title'), 'Чат сервера');
  assert.deepEqual(await sidebar(p), [['Bob', false, true]]);
  assert.equal(await p.page.getAttribute('#dm-list .close', 'title'), 'закрыть');

  await p.record({ type: 'dm', from: 'alex', to: 'Steve', message: 'again' });
  assert.deepEqual(await sidebar(p), [
    ['Bob', false, true],
    ['alex', false, true],
  ]);
  await p.page.click('#dm-list .dm-item:nth-child(2)');
  assert.deepEqual(await bodies(p), ['<alex> again']);

  // Closing one that is not current leaves the view alone; the last one hides the sidebar.
  await p.page.click('#dm-list .dm-item:nth-child(1) .close');
  assert.equal(await p.text('chat-title'), 'ЛС: alex');
  await p.page.click('#dm-list .dm-item .close');
  assert.equal(await p.hidden('chat-sidebar'), true);
  assert.equal(await p.text('chat-title'), 'Чат сервера');
  await p.close();
});

test('the players view lists who is online; others open a private conversation', async () => {
  const p = await open({ answers: { chat_players: { ok: { online: 3, players: ['Alex', 'STEVE', 'Bob'] } } } });
  await p.page.click('[data-convo="players"]');
  await p.until(() => document.querySelectorAll('.player-row').length === 3);
  assert.equal(await p.text('chat-title'), 'Игроки онлайн');
  assert.equal(await p.text('online-count'), '3/20');
  assert.equal(await p.hidden('players-main'), false);
  assert.equal(await p.hidden('chat-main'), true);
  assert.equal(await p.hidden('chat-footer'), true);
  const rows = await p.eval(() =>
    [...document.querySelectorAll('.player-row')].map((r) => [r.textContent, r.className, getComputedStyle(r, '::after').content]),
  );
  assert.deepEqual(rows, [
    ['Alex', 'player-row', 'none'],
    ['STEVE', 'player-row self', '"ты"'],
    ['Bob', 'player-row', 'none'],
  ]);

  await p.page.click('.player-row.self');
  assert.equal(await p.text('chat-title'), 'Игроки онлайн', 'the own row does nothing');
  await p.page.click('.player-row:nth-child(3)');
  assert.equal(await p.text('chat-title'), 'ЛС: Bob');
  assert.deepEqual(await sidebar(p), [['Bob', true, false]]);
  await p.close();
});

test('online count and players list by reply', async () => {
  const cases = [
    [{ online: 3, max: 0, players: [] }, '3/20', 'Сейчас никого нет онлайн.'],
    [{ online: 0, max: 50 }, '0/50', 'Сейчас никого нет онлайн.'],
    [{ online: '3', players: ['Alex'] }, '—', 'Alex'],
    [[1, 2], '—', 'Сейчас никого нет онлайн.'],
  ];
  for (const [reply, count, list] of cases) {
    const p = await open({ answers: { chat_players: { ok: reply } } });
    await p.page.click('[data-convo="players"]');
    await p.until(() => document.getElementById('players-list').children.length > 0);
    assert.equal(await p.text('online-count'), count, JSON.stringify(reply));
    assert.equal(await p.text('players-list'), list, JSON.stringify(reply));
    await p.close();
  }
});

test('a failed players load shows the error as text; a late reply to a left view is kept out', async () => {
  const p = await open();
  await p.setAnswer('chat_players', { err: '<b>server: 500</b>' });
  await p.page.click('[data-convo="players"]');
  await p.untilText('players-list', 'Не удалось получить список: <b>server: 500</b>');
  assert.equal(await p.eval(() => document.querySelector('#players-empty b')), null);
  assert.equal(await p.eval(() => document.getElementById('players-empty').tagName), 'LI');
  await p.untilText('online-count', '2/30');

  await p.setAnswer('chat_players', { pending: true });
  await p.page.click('[data-convo="server"]');
  await p.page.click('[data-convo="players"]');
  await p.page.click('[data-convo="server"]');
  await p.settle('chat_players', { ok: { online: 5, max: 9, players: ['Zed'] } });
  await p.settleTasks();
  assert.equal(await p.text('online-count'), '5/9', 'the count is shown whatever the view');
  assert.equal(await p.text('players-list'), 'Не удалось получить список: <b>server: 500</b>');
  await p.close();
});

test('records for views not shown set the unread mark; the view stays', async () => {
  const p = await open();
  await p.page.click('[data-convo="players"]');
  await p.record({ type: 'dm', from: 'Alex', to: 'Steve', message: 'psst' });
  assert.equal(await p.text('chat-title'), 'Игроки онлайн');
  assert.deepEqual(await sidebar(p), [['Alex', false, true]]);

  // A join refreshes the count; the server conversation collects it meanwhile.
  const before = (await p.calls('chat_players')).length;
  await p.record({ type: 'join', name: 'Bob' });
  await p.record({ type: 'leave', name: 'Bob' });
  assert.equal((await p.calls('chat_players')).length, before + 2);
  await p.page.click('[data-convo="server"]');
  assert.deepEqual(await bodies(p), ['→ Bob зашёл на сервер', '← Bob вышел с сервера']);
  await p.close();
});

test('payloads that are not objects are ignored', async () => {
  const p = await open();
  for (const payload of [null, 'text', 5, [1, 2]]) await p.record(payload);
  assert.deepEqual(await bodies(p), []);
  await p.close();
});
