// The page's frame: start sequence, header, Play and the game's exit, the chat button.
import { invoke, textOf } from '../event.js';
import { COMMAND } from '../common/names.js';
import { E, show } from '../common/dom.js';
import { setSpinner, setStatus, setProgress } from './status.js';
import { appendLogLine } from './log.js';
import { isLaunching, setLaunching } from './state.js';
import { openAuthDialog, isBanMessage, refreshProfile, showBanDialog } from './account.js';
import { refreshPaths } from './channel.js';
import { checkForUpdate } from './update.js';

export async function checkWindowsVersion() {
  let support;
  try {
    support = await invoke(COMMAND.checkWindowsSupported);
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

async function onPlay() {
  if (isLaunching()) return;
  setLaunching(true);
  setStatus('Проверка обновлений…');
  setProgress(0);
  try {
    await invoke(COMMAND.syncAndLaunch);
    // The game may already have exited (and released the button) before this answer came.
    if (isLaunching()) setStatus('MC запущен — закрой окно игры, чтобы освободить кнопку.');
  } catch (e) {
    const text = textOf(e);
    setStatus(`Ошибка: ${text}`);
    setSpinner(false);
    // The log panel keeps the error beside the steps before it, so a copy of the log
    // carries it; a row holds one line.
    for (const line of text.split(/\r?\n|\r/)) appendLogLine(`[launcher] ERROR: ${line}`);
    if (isBanMessage(text)) showBanDialog(text);
    setLaunching(false);
  }
}

export function onMcExited(code) {
  setStatus(code === 0 ? 'Игра закрыта.' : `Игра закрыта (exit ${textOf(code)}).`);
  setLaunching(false);
}

async function onChatOpen() {
  try {
    await invoke(COMMAND.chatOpenWindow);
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
