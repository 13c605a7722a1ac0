// The message input and its send button: a private message in a private conversation, a
// chat message otherwise.
import { invoke, textOf } from '../event.js';
import { COMMAND } from '../common/names.js';
import { E } from '../common/dom.js';
import { cleanInput, pasteInto } from './input.js';
import { state } from './state.js';
import { hideError, showError } from './errors.js';

function updateSendButton() {
  E.chatSend.disabled = E.chatInput.value.trim() === '';
}

async function sendChatInput() {
  const input = E.chatInput;
  const button = E.chatSend;
  const text = input.value.trim();
  if (text === '') return;
  button.disabled = true;
  hideError();
  const convo = state.conversations.get(state.current);
  try {
    if (convo && convo.type === 'dm') await invoke(COMMAND.chatDm, { to: convo.name, text });
    else await invoke(COMMAND.chatSend, { text });
    input.value = '';
  } catch (e) {
    showError(`Ошибка отправки: ${textOf(e)}`);
  }
  updateSendButton();
  input.focus();
}

export function bindCompose() {
  const input = E.chatInput;
  input.addEventListener('input', () => {
    cleanInput(input);
    updateSendButton();
  });
  input.addEventListener('paste', (e) => {
    e.preventDefault();
    pasteInto(input, e.clipboardData?.getData('text/plain') ?? '');
    updateSendButton();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      sendChatInput();
    }
  });
  E.chatSend.addEventListener('click', () => sendChatInput());
}
