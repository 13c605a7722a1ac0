// The chat page's limits and periods.
export const MAX_LOG_RECORDS = 300;
export const MAX_HISTORY_RECORDS = 100;
export const MAX_MESSAGE_LENGTH = 256;
export const ONLINE_REFRESH_MS = 25000;
export const DEFAULT_MAX_PLAYERS = 20;
