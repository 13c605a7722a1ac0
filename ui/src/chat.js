// The chat window's page: the server conversation, private conversations in the sidebar,
// the players online, and the input. It reaches the native side only through commands
// and the "chat-event" / "chat-status" events. Finds its elements, binds the controls and
// runs the start sequence.
import { invoke, listen, textOf } from './event.js';
import { COMMAND, EVENT } from './common/names.js';
import { E, findElements } from './common/dom.js';
import { historyKey, readHistoryCache, removeOldHistory } from './chat/history.js';
import { isObject } from './chat/records.js';
import { ONLINE_REFRESH_MS } from './chat/limits.js';
import { SERVER, state } from './chat/state.js';
import { restoreServerLog, switchConversation } from './chat/conversations.js';
import { bindTabs, refreshOnlineCount } from './chat/players.js';
import { handleChatEvent, handleChatStatus } from './chat/stream.js';
import { bindCompose } from './chat/compose.js';
import { showError } from './chat/errors.js';

async function startChatPage() {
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

  restoreServerLog(readHistoryCache(state.historyKey));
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

findElements();
bindCompose();
bindTabs();
startChatPage();
