// What the parts of the chat page share: the conversations, which one is shown, and the
// signed-in player.
export const SERVER = 'server';
export const PLAYERS = 'players';

export const state = {
  // key -> {type, name, log, unread}, in order of creation
  conversations: new Map([[SERVER, { type: 'server', name: 'Чат сервера', log: [], unread: false }]]),
  current: SERVER,
  ownName: null,
  historyKey: null,
};

export const dmKey = (peerLower) => `dm:${peerLower}`;

// Whether a name is the signed-in player's, whatever its case.
export const isOwnName = (name) => state.ownName !== null && name.toLowerCase() === state.ownName;
