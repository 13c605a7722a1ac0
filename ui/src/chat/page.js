// The chat window's page: the server conversation, private conversations in the sidebar,
// the players online, and the input. It reaches the native side only through commands
// and the "chat-event" / "chat-status" events.
import { invoke, listen, textOf } from '../event.js';
import { COMMAND, EVENT } from '../common/names.js';
import { E } from '../common/dom.js';
import { appendHistoryCache, HISTORY_TYPES, historyKey, readHistoryCache, removeOldHistory } from './history.js';
import { cleanInput, pasteInto } from './input.js';
import { fieldText, isObject, makeFace, renderRecord } from './records.js';
import { DEFAULT_MAX_PLAYERS, MAX_LOG_RECORDS, ONLINE_REFRESH_MS } from './limits.js';

const SERVER = 'server';
const PLAYERS = 'players';

const state = {
  // key -> {type, name, log, unread}, in order of creation
  conversations: new Map([[SERVER, { type: 'server', name: 'Чат сервера', log: [], unread: false }]]),
  current: SERVER,
  ownName: null,
  historyKey: null,
};

const dmKey = (peerLower) => `dm:${peerLower}`;

function scrollToBottom() {
  requestAnimationFrame(() => {
    const main = E.chatMain;
    main.scrollTop = main.scrollHeight;
  });
}

function showError(text) {
  const bar = E.chatError;
  bar.textContent = text;
  bar.hidden = false;
}

function hideError() {
  E.chatError.hidden = true;
}

// ---- conversations ----------------------------------------------------------------------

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

export function renderDmList() {
  const list = E.dmList;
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
  list.replaceChildren(...items);
  E.chatSidebar.hidden = items.length === 0;
}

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
    loadPlayersTab();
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

// ---- incoming records -------------------------------------------------------------------

export function handleChatEvent(record) {
  if (!isObject(record)) return;
  if (record.type === 'dm') {
    const from = fieldText(record.from);
    const to = fieldText(record.to);
    const own = state.ownName !== null && from.toLowerCase() === state.ownName;
    const peer = own ? to : from;
    const key = ensureDmConversation(peer.toLowerCase(), peer);
    appendRecord(key, { type: 'dm', name: record.from, message: record.message, ts: record.ts, self: own });
    return;
  }
  if (record.type === 'join' || record.type === 'leave') refreshOnlineCount();
  appendRecord(SERVER, record);
  if (HISTORY_TYPES.has(record.type)) appendHistoryCache(state.historyKey, record);
}

function handleChatStatus(payload) {
  const status = isObject(payload) ? payload : {};
  const el = E.chatStatus;
  if (status.connected === true) {
    el.textContent = 'подключено';
    el.className = 'connected';
    hideError();
    refreshOnlineCount();
  } else {
    el.textContent = 'переподключение…';
    el.className = 'error';
    if (status.error !== undefined) showError(`Связь потеряна: ${fieldText(status.error)}`);
  }
}

// ---- players ----------------------------------------------------------------------------

function showOnlineCount(reply) {
  if (!isObject(reply) || typeof reply.online !== 'number') return;
  const max = typeof reply.max === 'number' && reply.max !== 0 ? reply.max : DEFAULT_MAX_PLAYERS;
  E.onlineCount.textContent = `${reply.online}/${max}`;
}

export function refreshOnlineCount() {
  invoke(COMMAND.chatPlayers).then(showOnlineCount, () => {});
}

function playersNote(text) {
  const li = document.createElement('li');
  li.id = 'players-empty';
  li.textContent = text;
  return li;
}

export async function loadPlayersTab() {
  const list = E.playersList;
  let reply;
  try {
    reply = await invoke(COMMAND.chatPlayers);
  } catch (e) {
    list.replaceChildren(playersNote(`Не удалось получить список: ${textOf(e)}`));
    return;
  }
  showOnlineCount(reply);
  if (state.current !== PLAYERS) return;
  const names = isObject(reply) && Array.isArray(reply.players) ? reply.players : [];
  if (names.length === 0) {
    list.replaceChildren(playersNote('Сейчас никого нет онлайн.'));
    return;
  }
  list.replaceChildren(
    ...names.map((player) => {
      const name = fieldText(player);
      const li = document.createElement('li');
      li.className = 'player-row';
      const nm = document.createElement('span');
      nm.className = 'nm';
      nm.textContent = name;
      li.append(makeFace(name), nm);
      if (state.ownName !== null && name.toLowerCase() === state.ownName) {
        li.classList.add('self');
      } else {
        li.addEventListener('click', () => switchConversation(ensureDmConversation(name.toLowerCase(), name)));
      }
      return li;
    }),
  );
}

// ---- sending ----------------------------------------------------------------------------

function updateSendButton() {
  E.chatSend.disabled = E.chatInput.value.trim() === '';
}

export async function sendChatInput() {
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

function wireInput() {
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
  for (const tab of document.querySelectorAll('.top-tab')) {
    tab.addEventListener('click', () => switchConversation(tab.dataset.convo));
  }
}

// ---- start ------------------------------------------------------------------------------

export async function startChatPage() {
  wireInput();
  let unsubscribed = false;
  const unsubscribe = () => {
    if (unsubscribed) return;
    unsubscribed = true;
    invoke(COMMAND.chatUnsubscribe).catch(() => {});
  };
  window.addEventListener('pagehide', unsubscribe);
  window.addEventListener('beforeunload', unsubscribe);

  try {
    const profile = await invoke(COMMAND.getProfile);
    const name = isObject(profile) && typeof profile.username === 'string' ? profile.username : '';
    if (name !== '') {
      state.ownName = name.toLowerCase();
      state.historyKey = historyKey(state.ownName);
      removeOldHistory();
    }
  } catch {
    // no own name: no history, own private records not recognised
  }

  const server = state.conversations.get(SERVER);
  for (const record of readHistoryCache(state.historyKey)) {
    server.log.push(record);
  }
  if (server.log.length > MAX_LOG_RECORDS) server.log.splice(0, server.log.length - MAX_LOG_RECORDS);
  switchConversation(SERVER);

  await listen(EVENT.chatEvent, (e) => handleChatEvent(e.payload));
  await listen(EVENT.chatStatus, (e) => handleChatStatus(e.payload));

  try {
    await invoke(COMMAND.chatSubscribe);
  } catch (e) {
    showError(`Не удалось подключиться: ${textOf(e)}`);
  }

  refreshOnlineCount();
  setInterval(refreshOnlineCount, ONLINE_REFRESH_MS);
  E.chatInput.focus();
}
