// The players online: their count on the tab and their list in the players tab, where a
// click on another player opens a private conversation with them.
import { invoke, textOf } from '../event.js';
import { COMMAND } from '../common/names.js';
import { E } from '../common/dom.js';
import { fieldText, isObject, makeFace } from './records.js';
import { DEFAULT_MAX_PLAYERS } from './limits.js';
import { PLAYERS, isOwnName, state } from './state.js';
import { ensureDmConversation, switchConversation } from './conversations.js';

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

async function loadPlayersTab() {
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
      if (isOwnName(name)) {
        li.classList.add('self');
      } else {
        li.addEventListener('click', () => switchConversation(ensureDmConversation(name.toLowerCase(), name)));
      }
      return li;
    }),
  );
}

// The tabs at the top: the server conversation and the players online.
export function bindTabs() {
  for (const tab of document.querySelectorAll('.top-tab')) {
    tab.addEventListener('click', () => {
      switchConversation(tab.dataset.convo);
      if (tab.dataset.convo === PLAYERS) loadPlayersTab();
    });
  }
}
