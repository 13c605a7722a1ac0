// The chat stream's two events: its records, which go to their conversations, and the
// state of its connection.
import { E } from '../common/dom.js';
import { fieldText, isObject } from './records.js';
import { appendHistoryCache, HISTORY_TYPES } from './history.js';
import { SERVER, isOwnName, state } from './state.js';
import { appendRecord, ensureDmConversation } from './conversations.js';
import { refreshOnlineCount } from './players.js';
import { hideError, showError } from './errors.js';

export function handleChatEvent(record) {
  if (!isObject(record)) return;
  if (record.type === 'dm') {
    const from = fieldText(record.from);
    const to = fieldText(record.to);
    const own = isOwnName(from);
    const peer = own ? to : from;
    const key = ensureDmConversation(peer.toLowerCase(), peer);
    appendRecord(key, { type: 'dm', name: record.from, message: record.message, ts: record.ts, self: own });
    return;
  }
  if (record.type === 'join' || record.type === 'leave') refreshOnlineCount();
  appendRecord(SERVER, record);
  if (HISTORY_TYPES.has(record.type)) appendHistoryCache(state.historyKey, record);
}

export function handleChatStatus(payload) {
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
