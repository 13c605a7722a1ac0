// The settings built into the pages (see page-settings.js), the same values as the native
// build's, read by both pages under these names.
// eslint-disable-next-line no-undef
const built = typeof __ZORVANEL_SETTINGS__ === 'object' ? __ZORVANEL_SETTINGS__ : {};

// The user names offered the dev channel.
export const devChannelUsers = Array.isArray(built.dev_channel_users) ? built.dev_channel_users : [];
export const communityTelegramHandle = built.community_telegram_handle ?? '';
// The game-server API's https base, without a trailing "/": player pictures and the map
// come from it.
export const apiBaseUrl = built.api_base_url ?? '';
