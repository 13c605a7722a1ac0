// The status area: status line, main bar, spinner and the secondary task bar.
import { E, show } from '../common/dom.js';

// What the status line says when nothing is under way.
export const STATUS_READY = 'Готов к запуску';
export const STATUS_SIGNED_OUT = 'Войди или зарегистрируйся, чтобы получить доступ';

const clampPercent = (p) => Math.min(100, Math.max(0, Number(p) || 0));

// The single status line; whoever writes last is shown.
export function setStatus(text) {
  E.statusLine.textContent = text;
}

export function setProgress(percent) {
  E.progressBar.style.width = `${clampPercent(percent)}%`;
}

export function setSpinner(on) {
  show(E.spinner, on);
}

// A negative percent ends the secondary task: line and bar hidden and reset.
export function setTaskProgress(percent, message) {
  if (typeof percent === 'number' && percent < 0) {
    show(E.taskLine, false);
    show(E.taskTrack, false);
    E.taskBar.style.width = '0%';
    E.taskLine.textContent = '';
    return;
  }
  show(E.taskLine, true);
  show(E.taskTrack, true);
  E.taskBar.style.width = `${clampPercent(percent)}%`;
  E.taskLine.textContent = message == null ? '' : String(message);
}

// The status area at rest: no spinner, both bars empty, and the line of the signed-in or
// signed-out state.
export function setIdleStatus(signedIn) {
  setSpinner(false);
  setProgress(0);
  setTaskProgress(-1);
  setStatus(signedIn ? STATUS_READY : STATUS_SIGNED_OUT);
}

export function onSyncProgress(payload) {
  const { stage, percent, message } = payload ?? {};
  setStatus(message ? String(message) : String(stage ?? ''));
  if (typeof percent === 'number') setProgress(percent);
  setSpinner(stage !== 'done' && (typeof percent !== 'number' || percent < 100));
}

export function onTaskProgress(payload) {
  const { percent, message } = payload ?? {};
  setTaskProgress(percent, message);
}
