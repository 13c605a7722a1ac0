// How records are shown, the log cap and the avatars.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { API_BASE, chatPageSuite } from './chat/harness.js';

const open = chatPageSuite();
const T0 = Date.parse('2026-03-01T09:05:00Z') / 1000;

// The last item of the log: its class, its text and what its name shows before itself.
const lastItem = (p) =>
  p.eval(() => {
    const li = document.getElementById('chat-log').lastElementChild;
    const name = li.querySelector('.name');
    return {
      cls: li.className,
      text: li.textContent,
      nameClass: name?.className ?? null,
      marker: name ? getComputedStyle(name, '::before').content : null,
      markerColor: name ? getComputedStyle(name, '::before').color : null,
    };
  });

test('each kind of record renders as its own line', async () => {
  const p = await open({ clock: new Date(T0 * 1000 + 60_000) });
  const cases = [
    [{ type: 'chat', name: 'Alex', message: 'hi', ts: T0 }, 'chat', '09:05 <Alex> hi', 'name'],
    [{ type: 'chat', name: 'Alex', ts: T0 }, 'chat', '09:05 <Alex> ', 'name'],
    [{ type: 'chat', name: 'Steve', message: 'me', ts: T0, self: true }, 'chat', '09:05 <Steve> me', 'name self'],
    [{ type: 'join', name: 'Alex', ts: T0 }, 'join', '09:05 → Alex зашёл на сервер', null],
    [{ type: 'leave', name: 'Alex', ts: T0 }, 'leave', '09:05 ← Alex вышел с сервера', null],
    [{ type: 'announce', message: 'plain', ts: T0 }, 'announce', '09:05 plain', null],
    [{ message: 'no type', ts: T0 }, 'system', '09:05 no type', null],
    [{ type: '', ts: T0 }, 'system', '09:05 ', null],
    [{ type: 'rich', message: 'no components', ts: T0 }, 'rich', '09:05 no components', null],
    // no ts, and ts 0: the current time
    [{ type: 'chat', name: 'Alex', message: 'now' }, 'chat', '09:06 <Alex> now', 'name'],
    [{ type: 'chat', name: 'Alex', message: 'zero', ts: 0 }, 'chat', '09:06 <Alex> zero', 'name'],
  ];
  for (const [record, cls, text, nameClass] of cases) {
    await p.record(record);
    const item = await lastItem(p);
    assert.deepEqual([item.cls, item.text, item.nameClass], [cls, text, nameClass], JSON.stringify(record));
  }
  await p.close();
});

test('a record from the launcher carries the AFK marker in its own colour', async () => {
  const p = await open();
  await p.record({ type: 'chat', name: 'Alex', message: 'brb', from_launcher: true });
  const item = await lastItem(p);
  assert.equal(item.nameClass, 'name afk');
  assert.equal(item.marker, '"[AFK] "');
  assert.equal(item.markerColor, 'rgb(130, 184, 255)');
  await p.close();
});

test('rich components keep their text, colours from the table, bold and italic', async () => {
  const p = await open();
  await p.record({
    type: 'rich',
    components: [
      { text: 'Gold', color: 'gold', bold: true },
      'bare text is skipped',
      { text: 'Hex', color: '#123456', italic: true },
      { color: 'red' },
      null,
    ],
  });
  const spans = await p.eval(() =>
    [...document.querySelectorAll('#chat-log li:last-child .body > span')].map((s) => ({
      text: s.textContent,
      color: s.style.color,
      weight: s.style.fontWeight,
      style: s.style.fontStyle,
    })),
  );
  assert.deepEqual(spans, [
    { text: 'Gold', color: 'rgb(255, 170, 0)', weight: 'bold', style: '' },
    { text: 'Hex', color: '', weight: '', style: 'italic' },
    { text: '', color: 'rgb(255, 85, 85)', weight: '', style: '' },
  ]);
  await p.close();
});

test('texts from records are never markup', async () => {
  const p = await open();
  const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  await p.record({ type: 'chat', name: '<i>Alex</i>', message: evil });
  await p.record({ type: 'join', name: evil });
  await p.record({ type: 'rich', components: [{ text: evil }] });
  await p.record({ type: 'dm', from: '<i>Eve</i>', to: 'Steve', message: evil });
  assert.equal(await p.eval(() => document.querySelectorAll('#chat-log b, #chat-log i, #dm-list i').length), 0);
  assert.equal(await p.eval(() => [...document.querySelectorAll('img')].every((i) => i.closest('.face'))), true);
  assert.ok((await p.items('chat-log'))[0].endsWith(`<<i>Alex</i>> ${evil}`));
  assert.equal(await p.eval(() => window.__pwned), undefined);
  await p.close();
});

test('the 301st record drops the first from the log and from the screen', async () => {
  const p = await open({ answers: { get_profile: { ok: null } } });
  await p.eval(() => {
    for (let i = 1; i <= 301; i++) window.__fake.emit('chat-event', { type: 'system', message: `m${i}` });
  });
  const texts = await p.eval(() => [...document.querySelectorAll('#chat-log .body')].map((b) => b.textContent));
  assert.equal(texts.length, 300);
  assert.equal(texts[0], 'm2');
  assert.equal(texts.at(-1), 'm301');
  // The kept log, redrawn when the view comes back, holds the same 300.
  await p.page.click('[data-convo="players"]');
  await p.page.click('[data-convo="server"]');
  const again = await p.eval(() => [...document.querySelectorAll('#chat-log .body')].map((b) => b.textContent));
  assert.deepEqual(again, texts);
  await p.close();
});

test('avatars come from the API server by encoded name; a missing one leaves the box', async () => {
  const p = await open();
  await p.record({ type: 'chat', name: 'Ал ex/#?', message: 'hi' });
  const expected = `${API_BASE}/api/skins/by-username/${encodeURIComponent('Ал ex/#?')}.png`;
  await p.until(() => !document.querySelector('#chat-log .face img'));
  assert.ok(p.avatars.includes(expected), p.avatars.join(', '));
  const box = await p.eval(() => {
    const face = document.querySelector('#chat-log .face');
    const s = getComputedStyle(face);
    return [face.children.length, s.width, s.height, s.backgroundColor];
  });
  assert.deepEqual(box, [0, '14px', '14px', 'rgb(107, 79, 58)']);
  await p.close();
});

test('a found avatar shows the face square of the skin', async () => {
  const p = await open({ avatars: 200 });
  await p.record({ type: 'chat', name: 'Alex', message: 'hi' });
  await p.until(() => document.querySelector('#chat-log .face img')?.naturalWidth === 64);
  const img = await p.eval(() => {
    const i = document.querySelector('#chat-log .face img');
    const s = getComputedStyle(i);
    return i && [i.alt, i.loading, s.width, s.height, s.marginLeft, s.marginTop, s.imageRendering];
  });
  assert.deepEqual(img, ['', 'lazy', '112px', '112px', '-14px', '-14px', 'pixelated']);
  await p.close();
});
