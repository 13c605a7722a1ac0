// What the message input lets through: no control characters and no "§".
import { MAX_MESSAGE_LENGTH } from './limits.js';

const REFUSED = /[\u0000-\u001f\u007f\u00a7]/g;

export function cleanText(text) {
  return text.replace(REFUSED, '');
}

// Cleans the input's text in place (keeping the caret where it was, less what went) and
// answers the cleaned text.
export function cleanInput(input) {
  const text = input.value;
  const cleaned = cleanText(text);
  if (cleaned !== text) {
    const caret = input.selectionStart ?? text.length;
    const removedBefore = caret - cleanText(text.slice(0, caret)).length;
    input.value = cleaned;
    const at = caret - removedBefore;
    input.setSelectionRange(at, at);
  }
  return cleaned;
}

// Pastes clipboard text as typed text: cleaned, cut to what still fits, replacing the
// selection.
export function pasteInto(input, clipboardText) {
  const room = Math.max(0, MAX_MESSAGE_LENGTH - input.value.length);
  let text = cleanText(clipboardText).slice(0, room);
  // Never keep half of a surrogate pair at the cut.
  if (/[\ud800-\udbff]$/.test(text)) text = text.slice(0, -1);
  const start = input.selectionStart ?? input.value.length;
  const end = input.selectionEnd ?? start;
  input.setRangeText(text, start, end, 'end');
}
