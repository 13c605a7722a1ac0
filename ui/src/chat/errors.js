// The error bar at the foot of the window.
import { E } from '../common/dom.js';

export function showError(text) {
  E.chatError.textContent = text;
  E.chatError.hidden = false;
}

export function hideError() {
  E.chatError.hidden = true;
}
