// Typing, pasting and sending.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { chatPageSuite } from './chat/harness.js';

const open = chatPageSuite();

const value = (p) => p.page.inputValue('#chat-input');
const disabled = (p) => p.eval(() => document.getElementById('chat-send').disabled);
const paste = (p, text) =>
  p.eval((t) => {
    const dt = new DataTransfer();
    dt.setData('text/plain', t);
    const input = document.getElementById('chat-input');
    input.focus();
    input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, text);

test('the send button follows the cleaned text; blanks send nothing', async () => {
  const p = await open();
  assert.equal(await disabled(p), true);
  await p.page.fill('#chat-input', '   ');
  assert.equal(await disabled(p), true);
  await p.page.press('#chat-input', 'Enter');
  await p.page.click('#chat-send', { force: true });
  await p.settleTasks();
  assert.deepEqual(await p.calls('chat_send'), []);

  await p.page.fill('#chat-input', 'a\u0007b§c\u007fd');
  assert.equal(await value(p), 'abcd');
  assert.equal(await disabled(p), false);
  await p.page.fill('#chat-input', '§\u0001');
  assert.equal(await value(p), '');
  assert.equal(await disabled(p), true);
  await p.close();
});

test('pasting inserts the cleaned clipboard text, cut to what fits, at the caret', async () => {
  const p = await open();
  await p.page.fill('#chat-input', 'x'.repeat(250));
  await paste(p, 'a\tb§cdefghij');
  assert.equal(await value(p), `${'x'.repeat(250)}abcdef`);
  assert.equal(await disabled(p), false);

  // A selection is replaced.
  await p.page.fill('#chat-input', 'hello world');
  await p.eval(() => document.getElementById('chat-input').setSelectionRange(6, 11));
  await paste(p, 'there\n');
  assert.equal(await value(p), 'hello there');
  await p.close();
});

test('sending by button and by Enter; Shift+Enter does not send', async () => {
  const p = await open();
  await p.page.fill('#chat-input', '  hello  ');
  await p.page.press('#chat-input', 'Shift+Enter');
  await p.settleTasks();
  assert.deepEqual(await p.calls('chat_send'), []);
  await p.page.press('#chat-input', 'Enter');
  await p.until(() => document.getElementById('chat-input').value === '');
  await p.page.fill('#chat-input', 'again');
  await p.page.click('#chat-send');
  await p.until(() => document.getElementById('chat-input').value === '');
  assert.deepEqual(await p.calls('chat_send'), [{ text: 'hello' }, { text: 'again' }]);
  assert.equal(await disabled(p), true);
  assert.equal(await p.eval(() => document.activeElement.id), 'chat-input');
  await p.close();
});

test('while a send is under way the button is off; a failure keeps the text and shows why', async () => {
  const p = await open({ answers: { chat_send: { pending: true } } });
  await p.page.fill('#chat-input', 'hello');
  await p.page.click('#chat-send');
  assert.equal(await disabled(p), true);
  await p.settle('chat_send', { err: 'validation: control_chars' });
  await p.untilText('chat-error', 'Ошибка отправки: validation: control_chars');
  assert.equal(await value(p), 'hello');
  assert.equal(await disabled(p), false);

  // The next send hides the bar first; an error that is not a text is shown as JSON.
  await p.page.click('#chat-send');
  assert.equal(await p.hidden('chat-error'), true);
  await p.settle('chat_send', { err: { code: 7 } });
  await p.untilText('chat-error', 'Ошибка отправки: {"code":7}');
  await p.close();
});
