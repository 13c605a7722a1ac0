// The conversations: the server's and the private ones in the sidebar, their records, and
// switching between them and the players tab.
import { E } from '../common/dom.js';
import { makeFace, renderRecord } from './records.js';
import { MAX_LOG_RECORDS } from './limits.js';
import { PLAYERS, SERVER, dmKey, state } from './state.js';

function scrollToBottom() {
  requestAnimationFrame(() => {
    E.chatMain.scrollTop = E.chatMain.scrollHeight;
  });
}

export function appendRecord(key, record) {
  const convo = state.conversations.get(key);
  if (!convo) return;
  convo.log.push(record);
  if (convo.log.length > MAX_LOG_RECORDS) convo.log.splice(0, convo.log.length - MAX_LOG_RECORDS);
  if (key === state.current) {
    const list = E.chatLog;
    list.append(renderRecord(record));
    while (list.children.length > MAX_LOG_RECORDS) list.firstElementChild.remove();
    scrollToBottom();
  } else {
    convo.unread = true;
    renderDmList();
  }
}

// The server conversation's records kept from an earlier start, before any new one.
export function restoreServerLog(records) {
  const server = state.conversations.get(SERVER);
  for (const record of records) {
    server.log.push(record);
  }
  if (server.log.length > MAX_LOG_RECORDS) server.log.splice(0, server.log.length - MAX_LOG_RECORDS);
}

export function ensureDmConversation(peerLower, displayName) {
  const key = dmKey(peerLower);
  if (!state.conversations.has(key)) {
    state.conversations.set(key, { type: 'dm', name: displayName, log: [], unread: false });
    renderDmList();
  }
  return key;
}

function closeConversation(key) {
  state.conversations.delete(key);
  if (state.current === key) switchConversation(SERVER);
  else renderDmList();
}

function renderDmList() {
  const items = [];
  for (const [key, convo] of state.conversations) {
    if (convo.type !== 'dm') continue;
    const li = document.createElement('li');
    li.className = 'dm-item';
    if (key === state.current) li.classList.add('active');
    li.dataset.convo = key;
    const name = document.createElement('span');
    name.className = 'nm';
    name.textContent = convo.name;
    const unread = document.createElement('span');
    unread.className = 'unread';
    unread.hidden = !(convo.unread && key !== state.current);
    const close = document.createElement('span');
    close.className = 'close';
    close.textContent = '×';
    close.title = 'закрыть';
    close.addEventListener('click', (e) => {
      e.stopPropagation();
      closeConversation(key);
    });
    li.append(makeFace(convo.name), name, unread, close);
    li.addEventListener('click', () => switchConversation(key));
    items.push(li);
  }
  E.dmList.replaceChildren(...items);
  E.chatSidebar.hidden = items.length === 0;
}

// Shows a conversation, or the players tab (whose list players.js loads).
export function switchConversation(key) {
  state.current = key;
  const players = key === PLAYERS;
  E.playersMain.hidden = !players;
  E.chatMain.hidden = players;
  E.chatFooter.hidden = players;
  for (const tab of document.querySelectorAll('.top-tab')) {
    tab.classList.toggle('active', tab.dataset.convo === key);
  }
  if (players) {
    E.chatTitle.textContent = 'Игроки онлайн';
  } else {
    const convo = state.conversations.get(key);
    convo.unread = false;
    const dm = convo.type === 'dm';
    E.chatTitle.textContent = dm ? `ЛС: ${convo.name}` : convo.name;
    E.chatInput.placeholder = dm ? `Личное сообщение ${convo.name}…` : 'Сообщение в чат…';
    E.chatLog.replaceChildren(...convo.log.map(renderRecord));
    scrollToBottom();
    E.chatInput.focus();
  }
  renderDmList();
}
