// The page's frame: start sequence, header, footer folder, the profile refresh and Play.
import { invoke } from '../event.js';
import { E, show, textOf } from './dom.js';
import { setStatus, setProgress } from './status.js';
import { openAuthDialog, isBanMessage, showBanDialog } from './account.js';
import { applyChannel, applyDevChannelRule } from './channel.js';
import { checkForUpdate } from './update.js';

// The signed-in user name, or null. Read by the dev-channel rule.
let signedInUser = null;
// True from a Play click until the launch fails or the game exits. While it holds Play
// stays disabled whatever refreshProfile finds: a second Play during a running game would
// re-sync the game folder under it.
let launching = false;

export const currentUser = () => signedInUser;

function updatePlayButton() {
  E.playBtn.disabled = launching || signedInUser === null;
}

export async function checkWindowsVersion() {
  let support;
  try {
    support = await invoke('check_windows_supported');
  } catch (e) {
    console.error('check_windows_supported failed', e);
    return true;
  }
  if (support && support.supported === false) {
    E.winverCurrent.textContent = `Сейчас: ${textOf(support.version)}`;
    show(E.winverBlocker, true);
    return false;
  }
  return true;
}

export async function refreshPaths() {
  try {
    const paths = await invoke('get_paths');
    const gameDir = textOf(paths.game_dir);
    E.gamePath.textContent = gameDir;
    E.gamePath.title = `Папка с файлами игры:\n${gameDir}`;
    applyChannel(paths.channel);
  } catch (e) {
    console.error('get_paths failed', e);
    E.gamePath.textContent = '—';
  }
}

export async function refreshProfile() {
  let profile;
  try {
    profile = await invoke('get_profile');
  } catch (e) {
    console.error('get_profile failed', e);
    setStatus(`Ошибка проверки профиля: ${textOf(e)}`);
    return;
  }
  const username = profile && typeof profile.username === 'string' ? profile.username : '';
  if (username !== '') {
    E.userStatus.textContent = `${username} · авторизован`;
    signedInUser = username;
    updatePlayButton();
    E.loginBtn.textContent = 'Сменить аккаунт';
    show(E.logoutBtn, true);
    E.claimUsername.value = username;
    setStatus('Готов к запуску');
    show(E.secondaryActions, true);
  } else {
    E.userStatus.textContent = 'Не авторизован';
    signedInUser = null;
    updatePlayButton();
    E.loginBtn.textContent = 'Войти';
    show(E.logoutBtn, false);
    setStatus('Войди или зарегистрируйся, чтобы получить доступ');
    show(E.secondaryActions, false);
    openAuthDialog('register');
  }
  applyDevChannelRule();
}

async function onPlay() {
  if (launching) return;
  launching = true;
  updatePlayButton();
  setStatus('Проверка обновлений…');
  setProgress(0);
  try {
    await invoke('sync_and_launch');
    // The game may already have exited (and released the button) before this answer came.
    if (launching) setStatus('MC запущен — закрой окно игры, чтобы освободить кнопку.');
  } catch (e) {
    const text = textOf(e);
    setStatus(`Ошибка: ${text}`);
    if (isBanMessage(text)) showBanDialog(text);
    launching = false;
    updatePlayButton();
  }
}

export function onMcExited(code) {
  setStatus(code === 0 ? 'Игра закрыта.' : `Игра закрыта (exit ${textOf(code)}).`);
  launching = false;
  updatePlayButton();
}

async function onChatOpen() {
  try {
    await invoke('chat_open_window');
  } catch (e) {
    console.error('chat_open_window failed', e);
    setStatus(`Не удалось открыть чат: ${textOf(e)}`);
  }
}

export function bindFrame() {
  E.loginBtn.addEventListener('click', () => openAuthDialog(E.playBtn.disabled ? 'register' : 'claim'));
  E.playBtn.addEventListener('click', onPlay);
  E.chatOpenBtn.addEventListener('click', onChatOpen);
}

export async function startPage() {
  if (!(await checkWindowsVersion())) return;
  await refreshPaths();
  await refreshProfile();
  checkForUpdate();
}
