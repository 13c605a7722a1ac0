// The chat window on the shared page harness: its document, its start and the answers a
// signed-in player's chat gets by default.
import { PageUnderTest, pageSuite, PROFILE as MAIN_PROFILE } from '../support/harness.js';

export { API_BASE } from '../support/build.js';

export const PROFILE = { ...MAIN_PROFILE, username: 'Steve' };
export const PLAYERS = { online: 2, max: 30, players: ['Steve', 'Alex'] };

export const DEFAULT_ANSWERS = {
  get_profile: { ok: PROFILE },
  chat_subscribe: { ok: null },
  chat_unsubscribe: { ok: null },
  chat_players: { ok: PLAYERS },
  chat_send: { ok: null },
  chat_dm: { ok: null },
};

class ChatPage extends PageUnderTest {
  // A record of the chat stream, as the shell delivers it.
  record(payload) {
    return this.emit('chat-event', payload);
  }

  // A connection report of the chat stream.
  status(payload) {
    return this.emit('chat-status', payload);
  }
}

// The page's start ends with its first players load; the listens are logged so that tests
// can check they come before the subscription. options: more suite options (pageSuite).
export function chatPageSuite(options = {}) {
  return pageSuite({
    path: 'chat.html',
    answers: DEFAULT_ANSWERS,
    viewport: { width: 560, height: 760 },
    readyOn: 'chat_players',
    logListens: true,
    Page: ChatPage,
    ...options,
  });
}
