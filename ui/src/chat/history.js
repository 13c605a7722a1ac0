// The last public records, kept in local storage per signed-in user so that the chat is
// not empty after a restart.
import { MAX_HISTORY_RECORDS } from './limits.js';

export const HISTORY_PREFIX = 'zorv-chat-cache-v1:';
export const OLD_HISTORY_KEY = 'zorv-chat-cache-v1';
export const HISTORY_TYPES = new Set(['chat', 'join', 'leave', 'rich']);

export function historyKey(ownName) {
  return ownName ? HISTORY_PREFIX + ownName : null;
}

// Only records (objects) are kept: the page never stores anything else, and an entry of
// another kind in a damaged list must not stop the page from starting.
export function readHistoryCache(key) {
  if (!key) return [];
  try {
    const list = JSON.parse(localStorage.getItem(key) ?? '[]');
    return Array.isArray(list) ? list.filter((r) => r !== null && typeof r === 'object' && !Array.isArray(r)) : [];
  } catch {
    return [];
  }
}

export function appendHistoryCache(key, record) {
  if (!key) return;
  const list = readHistoryCache(key);
  list.push(record);
  if (list.length > MAX_HISTORY_RECORDS) list.splice(0, list.length - MAX_HISTORY_RECORDS);
  try {
    localStorage.setItem(key, JSON.stringify(list));
  } catch {
    // storage full or refused: the history is simply not written
  }
}

export function removeOldHistory() {
  try {
    localStorage.removeItem(OLD_HISTORY_KEY);
  } catch {
    // ignored
  }
}
