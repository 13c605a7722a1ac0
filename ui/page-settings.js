// Build-time settings of the pages. CMake passes its cache values through the environment
// of `npm run build`; a plain `npm run build` uses the same defaults as the native build,
// so the pages and the executable never disagree.
const DEFAULTS = {
  ZORVANEL_DEV_CHANNEL_USERS: '',
  ZORVANEL_SUPPORT_TELEGRAM_HANDLE: 'zorvanel_support',
  ZORVANEL_COMMUNITY_TELEGRAM_HANDLE: 'zorvanel',
  ZORVANEL_API_BASE_URL: 'https://api.zorvanel.invalid',
};

function setting(env, name) {
  const value = env[name];
  return value === undefined ? DEFAULTS[name] : String(value);
}

export function pageSettings(env = process.env) {
  const apiBaseUrl = setting(env, 'ZORVANEL_API_BASE_URL').trim().replace(/\/+$/, '');
  const url = new URL(apiBaseUrl); // a malformed base URL stops the build here
  return {
    dev_channel_users: setting(env, 'ZORVANEL_DEV_CHANNEL_USERS')
      .split(',')
      .map((name) => name.trim())
      .filter((name) => name !== ''),
    support_telegram_handle: setting(env, 'ZORVANEL_SUPPORT_TELEGRAM_HANDLE').trim(),
    community_telegram_handle: setting(env, 'ZORVANEL_COMMUNITY_TELEGRAM_HANDLE').trim(),
    api_base_url: apiBaseUrl,
    api_host: url.host,
  };
}

const escapeHtml = (text) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

// `define` entry: the settings object as `__ZORVANEL_SETTINGS__` in every page script.
export function pageSettingsDefine(settings) {
  return { __ZORVANEL_SETTINGS__: JSON.stringify(settings) };
}

// Fills the {{zv:name}} placeholders of the HTML documents with escaped settings:
// any settings key, plus `support_telegram_url` (the support handle's public Telegram page).
export function pageSettingsHtml(settings) {
  const values = {
    ...settings,
    support_telegram_url: `https://t.me/${encodeURIComponent(settings.support_telegram_handle)}`,
  };
  return {
    name: 'zorvanel-page-settings',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        return html.replace(/\{\{zv:([a-z_]+)\}\}/g, (whole, key) => {
          if (!(key in values)) throw new Error(`unknown page setting ${whole}`);
          return escapeHtml(String(values[key]));
        });
      },
    },
  };
}
