// The chat page's start, connection display, history cache and unload.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { chatPageSuite, PROFILE } from './chat/harness.js';

const open = chatPageSuite();
const KEY = 'zorv-chat-cache-v1:steve';

test('a signed-in start subscribes after both listeners and shows the server chat', async () => {
  const stored = [{ type: 'chat', name: 'Alex', message: 'from before', ts: 1700000000 }];
  const p = await open({ storage: { [KEY]: JSON.stringify(stored), 'zorv-chat-cache-v1': '[]' } });
  assert.deepEqual(await p.commands(), [
    'get_profile',
    'shell:event_listen',
    'shell:event_listen',
    'chat_subscribe',
    'chat_players',
  ]);
  assert.deepEqual(
    (await p.eval(() => window.__fake.calls)).filter((c) => c.cmd === 'shell:event_listen').map((c) => c.args.event),
    ['chat-event', 'chat-status'],
  );
  assert.equal(await p.page.title(), 'Zorvanel — chat');
  assert.equal(await p.text('chat-title'), 'Чат сервера');
  assert.equal(await p.text('chat-status'), 'подключение…');
  assert.equal(await p.page.getAttribute('#chat-input', 'placeholder'), 'Сообщение в чат…');
  assert.equal(await p.eval(() => document.activeElement.id), 'chat-input');
  assert.deepEqual(await p.items('chat-log'), ['22:13 <Alex> from before']);
  await p.untilText('online-count', '2/30');
  assert.equal(await p.storage('zorv-chat-cache-v1'), null, 'the older key is removed');
  assert.equal(await p.hidden('chat-sidebar'), true);
  assert.equal(await p.hidden('chat-error'), true);
  await p.close();
});

test('a start without a profile keeps no history and shows why it cannot connect', async () => {
  const p = await open({
    answers: {
      get_profile: { ok: null },
      chat_subscribe: { err: 'auth: profile not found — login first' },
      chat_players: { err: 'auth: profile not found — login first' },
    },
    storage: { 'zorv-chat-cache-v1': '[1]', 'zorv-chat-cache-v1:': '[{"type":"chat"}]' },
  });
  await p.untilText('chat-error', 'Не удалось подключиться: auth: profile not found — login first');
  assert.equal(await p.hidden('chat-error'), false);
  assert.equal(await p.text('chat-status'), 'подключение…');
  assert.deepEqual(await p.items('chat-log'), []);
  await p.record({ type: 'chat', name: 'Alex', message: 'hi' });
  assert.equal((await p.items('chat-log')).length, 1);
  assert.deepEqual(
    await p.eval(() => Object.keys(localStorage).sort()),
    ['zorv-chat-cache-v1', 'zorv-chat-cache-v1:'],
    'nothing read, written or removed',
  );
  assert.equal(await p.storage('zorv-chat-cache-v1:'), '[{"type":"chat"}]');
  assert.equal(await p.text('online-count'), '—');
  await p.close();
});

test('a failing profile read counts as no profile', async () => {
  for (const answer of [{ err: 'json: expected value' }, { ok: { ...PROFILE, username: '' } }, { ok: {} }]) {
    const p = await open({ answers: { get_profile: answer } });
    await p.record({ type: 'chat', name: 'Alex', message: 'hi' });
    assert.deepEqual(await p.eval(() => Object.keys(localStorage)), []);
    await p.close();
  }
});

test('connection reports change the header and the error bar', async () => {
  const p = await open();
  const header = async () => [await p.text('chat-status'), await p.page.getAttribute('#chat-status', 'class')];

  await p.status({ connected: false });
  assert.deepEqual(await header(), ['переподключение…', 'error']);
  assert.equal(await p.hidden('chat-error'), true, 'no error text: the bar is not changed');

  await p.status({ connected: false, error: 'server: 401 <b>bad</b>' });
  assert.equal(await p.text('chat-error'), 'Связь потеряна: server: 401 <b>bad</b>');
  assert.equal(await p.eval(() => document.querySelector('#chat-error b')), null);
  assert.equal(await p.hidden('chat-error'), false);

  const before = (await p.calls('chat_players')).length;
  await p.status({ connected: true });
  assert.deepEqual(await header(), ['подключено', 'connected']);
  assert.equal(await p.hidden('chat-error'), true);
  assert.equal((await p.calls('chat_players')).length, before + 1);

  await p.status(undefined);
  assert.deepEqual(await header(), ['переподключение…', 'error']);
  await p.close();
});

test('a connected report hides a send error too', async () => {
  const p = await open({ answers: { chat_send: { err: 'validation: too_long' } } });
  await p.page.fill('#chat-input', 'hello');
  await p.page.click('#chat-send');
  await p.untilText('chat-error', 'Ошибка отправки: validation: too_long');
  await p.status({ connected: true });
  assert.equal(await p.hidden('chat-error'), true);
  await p.close();
});

test('public records enter the history cache, at most 100, oldest dropped', async () => {
  const p = await open();
  const records = [
    { type: 'chat', name: 'Alex', message: 'm0', ts: 1 },
    { type: 'join', name: 'Alex' },
    { type: 'leave', name: 'Alex' },
    { type: 'rich', components: [{ text: 'r' }] },
    { type: 'system', message: 'never stored' },
    { message: 'no type' },
    { type: 'dm', from: 'Alex', to: 'Steve', message: 'private' },
  ];
  for (const r of records) await p.record(r);
  assert.deepEqual(JSON.parse(await p.storage(KEY)), records.slice(0, 4));

  await p.eval(() => {
    for (let i = 1; i <= 97; i++) window.__fake.emit('chat-event', { type: 'chat', name: 'A', message: `n${i}` });
  });
  const full = JSON.parse(await p.storage(KEY));
  assert.equal(full.length, 100);
  assert.deepEqual(full[0], records[1], 'the 101st record dropped the oldest');
  assert.equal(full.at(-1).message, 'n97');
  await p.close();
});

test('unreadable history reads as empty', async () => {
  for (const stored of ['{not json', '{"a":1}', '"text"']) {
    const p = await open({ storage: { [KEY]: stored } });
    assert.deepEqual(await p.items('chat-log'), []);
    await p.record({ type: 'chat', name: 'A', message: 'x' });
    assert.equal(JSON.parse(await p.storage(KEY)).length, 1);
    await p.close();
  }
});

test('a history list with entries that are no records keeps only its records and the page starts', async () => {
  const stored = [null, 7, 'text', [1], { type: 'chat', name: 'Alex', message: 'kept', ts: 1700000000 }];
  const p = await open({ storage: { [KEY]: JSON.stringify(stored) } });
  assert.deepEqual(await p.items('chat-log'), ['22:13 <Alex> kept']);
  assert.equal((await p.calls('chat_subscribe')).length, 1);
  await p.close();
});

test('the online count is refreshed every 25 seconds and unload unsubscribes', async () => {
  const p = await open({ clock: new Date('2026-03-01T09:05:00Z') });
  const count = async () => (await p.calls('chat_players')).length;
  const first = await count();
  await p.page.clock.runFor(24000);
  assert.equal(await count(), first);
  await p.page.clock.runFor(1000);
  assert.equal(await count(), first + 1);
  await p.page.clock.runFor(25000);
  assert.equal(await count(), first + 2);

  await p.eval(() => window.dispatchEvent(new Event('pagehide')));
  await p.eval(() => window.dispatchEvent(new Event('beforeunload')));
  assert.equal((await p.calls('chat_unsubscribe')).length, 1);
  await p.close();
});
