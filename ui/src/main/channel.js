// The footer's game folder and release channel: the paths refresh, the pill and drop-down,
// the switch with its confirmation, the dev-channel rule and the channel notice.
import { invoke, textOf } from '../event.js';
import { COMMAND } from '../common/names.js';
import { E, show } from '../common/dom.js';
import { devChannelUsers } from '../common/settings.js';
import { betaNotice, stableNotice } from './notices.js';
import { currentUser, isLaunching } from './state.js';
import { setIdleStatus } from './status.js';

const CHANNELS = ['stable', 'beta', 'dev'];
const CHANNEL_NAMES = { beta: 'бета', dev: 'dev (create-v2)' };
const CHANNEL_DIRS = { beta: 'game-beta/', dev: 'game-dev/' };

// The channel in force, read back from the pill.
function pillChannel() {
  if (E.channelPill.classList.contains('channel-dev')) return 'dev';
  if (E.channelPill.classList.contains('channel-beta')) return 'beta';
  return 'stable';
}

export function applyChannel(channel) {
  const shown = CHANNELS.includes(channel) ? channel : 'stable';
  if (E.channelSelect.value !== shown) E.channelSelect.value = shown;
  for (const c of CHANNELS) E.channelPill.classList.toggle(`channel-${c}`, c === shown);
  if (shown === 'dev') {
    E.channelAlert.replaceChildren();
    show(E.channelAlert, false);
  } else {
    E.channelAlert.replaceChildren(...(shown === 'stable' ? stableNotice() : betaNotice()));
    show(E.channelAlert, true);
  }
}

// Asks for the paths and shows the game folder and the channel.
export async function refreshPaths() {
  try {
    const paths = await invoke(COMMAND.getPaths);
    const gameDir = textOf(paths.game_dir);
    E.gamePath.textContent = gameDir;
    E.gamePath.title = `Папка с файлами игры:\n${gameDir}`;
    applyChannel(paths.channel);
  } catch (e) {
    console.error('get_paths failed', e);
    E.gamePath.textContent = '—';
  }
}

export function applyDevChannelRule() {
  const user = currentUser();
  const allowed = user !== null && devChannelUsers.includes(user);
  const devOption = E.channelSelect.querySelector('option[value="dev"]');
  devOption.hidden = !allowed;
  devOption.disabled = !allowed;
  if (!allowed && E.channelSelect.value === 'dev') {
    invoke(COMMAND.setChannel, { channel: 'stable' }).then(
      (channel) => applyChannel(channel),
      (e) => console.error('revert dev → stable failed', e),
    );
  }
}

function confirmText(channel) {
  return (
    `Переключиться на канал «${CHANNEL_NAMES[channel]}»?\n\n` +
    (channel === 'dev'
      ? 'Канал dev — новый модпак (create-v2, MC 1.21.1). Сервер пока в разработке, может быть offline. '
      : '') +
    `Откроется отдельный game_dir (${CHANNEL_DIRS[channel]}), модпак и NeoForge скачаются заново. ` +
    'Другие каналы останутся нетронутыми — переключиться обратно можно в любой момент.'
  );
}

async function onChannelChange() {
  const current = pillChannel();
  const wanted = E.channelSelect.value;
  if (wanted === current) return;
  if (wanted !== 'stable' && !window.confirm(confirmText(wanted))) {
    E.channelSelect.value = current;
    return;
  }
  try {
    const channel = await invoke(COMMAND.setChannel, { channel: wanted });
    applyChannel(channel);
  } catch (e) {
    console.error('set_channel failed', e);
    window.alert(`Не удалось переключить канал: ${textOf(e)}`);
    E.channelSelect.value = current;
    return;
  }
  await refreshPaths();
  // What the status area showed belongs to the channel left (a failed launch's error and its
  // spinner among it), unless a launch or a game is still under way.
  if (!isLaunching()) setIdleStatus(currentUser() !== null);
}

export function bindChannel() {
  E.channelSelect.addEventListener('change', onChannelChange);
}
