// Settings built into the page (see page-settings.js): the same values as the native build.
// eslint-disable-next-line no-undef
const built = typeof __ZORVANEL_SETTINGS__ === 'object' ? __ZORVANEL_SETTINGS__ : {};

export const devChannelUsers = Array.isArray(built.dev_channel_users) ? built.dev_channel_users : [];
export const communityTelegramHandle = built.community_telegram_handle ?? '';
export const apiBaseUrl = built.api_base_url ?? '';
