// The signed-in or signed-out state of the page, the account dialog (claim, registration,
// Telegram sign-in, logout), the ban dialog, the one-time password dialog, the skin upload
// and the Telegram linking.
import { invoke, textOf } from '../event.js';
import { COMMAND } from '../common/names.js';
import { E, show } from '../common/dom.js';
import { STATUS_READY, STATUS_SIGNED_OUT, setStatus } from './status.js';
import { currentUser, setSignedInUser } from './state.js';
import { applyDevChannelRule } from './channel.js';

const POLL_MS = 2000;
const POLL_LIMIT = 150;
const TEMP_PWD_COPIED_MS = 800;
const SKIN_MAX_BYTES = 32 * 1024;

export function isBanMessage(text) {
  const lower = String(text).toLowerCase();
  return lower.includes('обойти защиту') || lower.includes('разбан');
}

export function showBanDialog(text) {
  E.banMessage.textContent = text;
  show(E.banModal, true);
}

export function selectAuthTab(tab) {
  const register = tab === 'register';
  E.tabRegister.classList.toggle('active', register);
  E.tabClaim.classList.toggle('active', !register);
  show(E.registerForm, register);
  show(E.claimForm, !register);
}

// While a profile exists the dialog can be closed again, leaving the account as it is;
// without one it stays until a sign-in succeeds.
const authClosable = () => currentUser() !== null;

// An opening starts at the dialog's top (its close control there), wherever it was
// scrolled when it closed; a dialog already open stays as it is.
export function openAuthDialog(tab = 'claim') {
  const opening = E.authModal.hidden;
  show(E.authClose, authClosable());
  show(E.authModal, true);
  selectAuthTab(tab === 'register' ? 'register' : 'claim');
  if (opening) E.authModal.scrollTop = 0;
}

// Closing also forgets the passwords typed: none waits in a field for the next opening.
export function closeAuthDialog() {
  show(E.authModal, false);
  show(E.claimError, false);
  show(E.regError, false);
  for (const field of [E.claimPassword, E.regPassword, E.regPasswordConfirm]) field.value = '';
}

// Asks for the profile and shows the signed-in or the signed-out state.
export async function refreshProfile() {
  let profile;
  try {
    profile = await invoke(COMMAND.getProfile);
  } catch (e) {
    console.error('get_profile failed', e);
    setStatus(`Ошибка проверки профиля: ${textOf(e)}`);
    return;
  }
  const username = profile && typeof profile.username === 'string' ? profile.username : '';
  if (username !== '') {
    E.userStatus.textContent = `${username} · авторизован`;
    setSignedInUser(username);
    E.loginBtn.textContent = 'Сменить аккаунт';
    show(E.logoutBtn, true);
    E.claimUsername.value = username;
    setStatus(STATUS_READY);
    show(E.secondaryActions, true);
    show(E.authClose, true);
  } else {
    E.userStatus.textContent = 'Не авторизован';
    setSignedInUser(null);
    E.loginBtn.textContent = 'Войти';
    show(E.logoutBtn, false);
    setStatus(STATUS_SIGNED_OUT);
    show(E.secondaryActions, false);
    openAuthDialog('register');
  }
  applyDevChannelRule();
}

// Escape closes the account dialog when it is closable and no dialog lies above it.
function onKeyDown(event) {
  if (event.key !== 'Escape' || E.authModal.hidden || !authClosable()) return;
  const top = [...document.querySelectorAll('.modal')].filter((m) => !m.hidden).at(-1);
  if (top === E.authModal) closeAuthDialog();
}

function showFormError(box, text) {
  box.textContent = text;
  show(box, true);
}

// Claim and registration share their ending: success closes the dialog and refreshes the
// profile; a ban explanation goes to the ban dialog, any other error to the form's box.
async function submitAccount(submit, errorBox, command, args) {
  submit.disabled = true;
  try {
    await invoke(command, args);
    closeAuthDialog();
    await refreshProfile();
  } catch (e) {
    const text = textOf(e);
    if (isBanMessage(text)) showBanDialog(text);
    else showFormError(errorBox, text);
  } finally {
    submit.disabled = false;
  }
}

function onClaimSubmit(event) {
  event.preventDefault();
  show(E.claimError, false);
  return submitAccount(E.claimSubmit, E.claimError, COMMAND.claimAccount, {
    username: E.claimUsername.value.trim(),
    tempPassword: E.claimPassword.value,
    deviceLabel: E.claimDeviceLabel.value.trim(),
  });
}

function onRegisterSubmit(event) {
  event.preventDefault();
  show(E.regError, false);
  const password = E.regPassword.value;
  if (password !== E.regPasswordConfirm.value) {
    showFormError(E.regError, 'Пароли не совпадают.');
    return undefined;
  }
  return submitAccount(E.regSubmit, E.regError, COMMAND.registerAccount, {
    username: E.regUsername.value.trim(),
    password,
  });
}

async function onLogout() {
  if (!window.confirm('Выйти и удалить локальные ключи? Без них вход на сервер будет невозможен — придётся регистрироваться заново.')) {
    return;
  }
  try {
    await invoke(COMMAND.logout);
  } catch (e) {
    showFormError(E.claimError, `logout: ${textOf(e)}`);
    return;
  }
  await refreshProfile();
  openAuthDialog('claim');
}

// A repeating status poll for the two Telegram flows. Each tick polls without waiting for
// the previous one; `decide` maps an answer to 'done' or to a pending state (undefined).
// Once the poll has ended, late answers of its ticks go to `late` when given and are not
// acted on otherwise, so they cannot disturb the next poll of the same button. Returns the
// function that ends the poll.
function startPoll(button, poll, decide, late) {
  let ticks = 0;
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    clearInterval(timer);
    button.disabled = false;
  };
  const timer = setInterval(async () => {
    ticks += 1;
    let answer;
    try {
      answer = await poll();
    } catch {
      answer = undefined; // a failed poll is ignored
    }
    if (ended) {
      if (answer !== undefined) late?.(answer);
      return;
    }
    if (answer !== undefined && decide(answer, end) === 'done') return;
    if (ticks > POLL_LIMIT) end();
  }, POLL_MS);
  return end;
}

const answerStatus = (answer) => (answer && typeof answer === 'object' ? answer.status : undefined);
const answerDetail = (answer) => {
  const detail = answer && typeof answer === 'object' ? answer.detail : undefined;
  return detail == null ? '' : String(detail);
};

// The line lies at the foot of a dialog that can be taller than the window: each new text
// is brought into view.
function setTgAuthStatus(text) {
  E.tgAuthStatus.textContent = text;
  show(E.tgAuthStatus, true);
  E.tgAuthStatus.scrollIntoView({ block: 'nearest' });
}

// The end of the sign-in poll that runs, if one does.
let endSignInPoll = () => {};

async function onTgAuth() {
  E.tgAuthBtn.disabled = true;
  let token;
  try {
    token = await invoke(COMMAND.tgAuthStart);
  } catch (e) {
    E.tgAuthBtn.disabled = false;
    setTgAuthStatus(`Не удалось начать вход через Telegram: ${textOf(e)}`);
    return;
  }
  setTgAuthStatus('Открыл вход через Telegram в браузере — подтверди вход в приложении…');
  // The native side has stored the profile when it answers "ok": the dialog closes and the
  // page shows the account. An "ok" that arrives after the poll ended (its tick answered
  // late) does the same, and ends a newer sign-in poll: the account is on this device.
  let signedIn = false;
  const signIn = () => {
    if (signedIn) return;
    signedIn = true;
    closeAuthDialog();
    refreshProfile();
  };
  const lateAnswer = (answer) => {
    if (answerStatus(answer) !== 'ok' || signedIn) return;
    endSignInPoll();
    signIn();
  };
  endSignInPoll = startPoll(E.tgAuthBtn, () => invoke(COMMAND.tgAuthPoll, { token }), (answer, end) => {
    const status = answerStatus(answer);
    if (status === 'ok') {
      end();
      signIn();
      return 'done';
    }
    if (status === 'error' || status === 'expired') {
      end();
      const detail = answerDetail(answer);
      const reason =
        detail === 'telegram_not_linked'
          ? 'Этот Telegram не привязан к аккаунту. Сначала привяжи его в лаунчере, где ты уже вошёл.'
          : detail || String(status);
      setTgAuthStatus(`⛔ ${reason}`);
      return 'done';
    }
    return undefined;
  }, lateAnswer);
}

async function onTgLink() {
  E.tgLinkBtn.disabled = true;
  let token;
  try {
    const started = await invoke(COMMAND.tgLinkStart);
    token = started && typeof started === 'object' ? started.token : undefined;
  } catch (e) {
    E.tgLinkBtn.disabled = false;
    setStatus(`Не удалось начать привязку Telegram: ${textOf(e)}`);
    return;
  }
  setStatus('Открыл страницу привязки Telegram в браузере — подтверди вход…');
  startPoll(E.tgLinkBtn, () => invoke(COMMAND.tgLinkStatus, { token }), (answer, end) => {
    const status = answerStatus(answer);
    const detail = answerDetail(answer);
    if (status === 'linked') {
      end();
      setStatus(`✅ Telegram привязан${detail ? ` (@${detail})` : ''}!`);
      return 'done';
    }
    if (status === 'error' || status === 'expired') {
      end();
      setStatus(`Привязка Telegram не удалась: ${detail || String(status)}`);
      return 'done';
    }
    return undefined;
  });
}

async function onTempPassword() {
  E.tempPwdBtn.disabled = true;
  setStatus('Запрашиваю одноразовый пароль…');
  try {
    const issued = await invoke(COMMAND.issueTempPassword);
    const expiresMs = Number(issued.expires_at) * 1000;
    const minutes = Math.max(1, Math.round((expiresMs - Date.now()) / 60000));
    const until = new Date(expiresMs).toLocaleTimeString('ru-RU', {
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    });
    E.tempPwdValue.textContent = textOf(issued.temp_password);
    E.tempPwdExpiry.textContent = `Действует ${minutes} мин (до ${until}). После использования — одноразово сгорает.`;
    show(E.tempPwdModal, true);
    setStatus(STATUS_READY);
  } catch (e) {
    setStatus(`Не получилось: ${textOf(e)}`);
  } finally {
    E.tempPwdBtn.disabled = false;
  }
}

async function onTempPasswordCopy() {
  try {
    await navigator.clipboard.writeText(E.tempPwdValue.textContent);
  } catch {
    return;
  }
  E.tempPwdCopy.classList.add('copied');
  setTimeout(() => E.tempPwdCopy.classList.remove('copied'), TEMP_PWD_COPIED_MS);
}

async function onSkinChosen() {
  const file = E.skinFileInput.files?.[0];
  E.skinFileInput.value = '';
  if (!file) return;
  if (!file.name.toLowerCase().endsWith('.png')) {
    setStatus('Только PNG (64×64 или 64×32)');
    return;
  }
  if (file.size > SKIN_MAX_BYTES) {
    setStatus('Скин слишком большой (>32 КБ)');
    return;
  }
  E.skinUploadBtn.disabled = true;
  setStatus(`Загружаю скин ${file.name}…`);
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const uploaded = await invoke(COMMAND.uploadSkin, { pngBytes: Array.from(bytes) });
    setStatus(`✅ Скин загружен (${textOf(uploaded.model)}, ${textOf(uploaded.size_bytes)} байт)`);
  } catch (e) {
    setStatus(`Ошибка: ${textOf(e)}`);
  } finally {
    E.skinUploadBtn.disabled = false;
  }
}

export function bindAccount() {
  E.authClose.addEventListener('click', closeAuthDialog);
  document.addEventListener('keydown', onKeyDown);
  E.tabClaim.addEventListener('click', () => selectAuthTab('claim'));
  E.tabRegister.addEventListener('click', () => selectAuthTab('register'));
  E.claimForm.addEventListener('submit', onClaimSubmit);
  E.registerForm.addEventListener('submit', onRegisterSubmit);
  E.logoutBtn.addEventListener('click', onLogout);
  E.tgAuthBtn.addEventListener('click', onTgAuth);
  E.banClose.addEventListener('click', () => show(E.banModal, false));
  E.tempPwdBtn.addEventListener('click', onTempPassword);
  E.tempPwdCopy.addEventListener('click', onTempPasswordCopy);
  E.tempPwdClose.addEventListener('click', () => show(E.tempPwdModal, false));
  E.skinUploadBtn.addEventListener('click', () => E.skinFileInput.click());
  E.skinFileInput.addEventListener('change', onSkinChosen);
  E.tgLinkBtn.addEventListener('click', onTgLink);
}
