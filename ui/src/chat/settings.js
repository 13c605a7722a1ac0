// The chat page's build-time settings.

// The game-server API's https base, without a trailing "/": player pictures come from it.
export const API_BASE_URL = String(import.meta.env.ZORVANEL_API_BASE_URL ?? '').trim().replace(/\/+$/, '');

export const MAX_LOG_RECORDS = 300;
export const MAX_HISTORY_RECORDS = 100;
export const MAX_MESSAGE_LENGTH = 256;
export const ONLINE_REFRESH_MS = 25000;
export const DEFAULT_MAX_PLAYERS = 20;
