// The chat page's settings. Those of the build (see page-settings.js) come as the main
// page's do, with the same defaults as the native build.
// eslint-disable-next-line no-undef
const built = typeof __ZORVANEL_SETTINGS__ === 'object' ? __ZORVANEL_SETTINGS__ : {};

// The game-server API's https base, without a trailing "/": player pictures come from it.
export const API_BASE_URL = built.api_base_url ?? '';

export const MAX_LOG_RECORDS = 300;
export const MAX_HISTORY_RECORDS = 100;
export const MAX_MESSAGE_LENGTH = 256;
export const ONLINE_REFRESH_MS = 25000;
export const DEFAULT_MAX_PLAYERS = 20;
