// How one chat record becomes one list item. Every text from a record goes in as text,
// never as markup.
import { apiBaseUrl } from '../common/settings.js';

// Colours of the "rich" components; any other `color` leaves the text's colour alone.
export const COMPONENT_COLORS = {
  black: '#000',
  dark_blue: '#0000aa',
  dark_green: '#00aa00',
  dark_aqua: '#00aaaa',
  dark_red: '#aa0000',
  dark_purple: '#aa00aa',
  gold: '#ffaa00',
  gray: '#aaaaaa',
  dark_gray: '#555555',
  blue: '#5555ff',
  green: '#55ff55',
  aqua: '#55ffff',
  red: '#ff5555',
  light_purple: '#ff55ff',
  yellow: '#ffff55',
  white: '#ffffff',
};

export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
// A field of a record as text; a missing one is empty.
export const fieldText = (v) => (v === undefined || v === null ? '' : String(v));

// The picture of a player's skin, by name.
export function avatarUrl(name) {
  return `${apiBaseUrl}/api/skins/by-username/${encodeURIComponent(name)}.png`;
}

// A box showing the face square of the player's skin; without a picture it stays an
// empty coloured box.
export function makeFace(name) {
  const box = document.createElement('span');
  box.className = 'face';
  const img = document.createElement('img');
  img.alt = '';
  img.loading = 'lazy';
  img.addEventListener('error', () => img.remove(), { once: true });
  img.src = avatarUrl(fieldText(name));
  box.append(img);
  return box;
}

// "09:05": hours and minutes of a Unix time in seconds (now when missing or 0).
export function formatTime(ts) {
  const ms = typeof ts === 'number' && ts !== 0 ? ts * 1000 : Date.now();
  return new Date(ms).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', hour12: false });
}

function span(className, text) {
  const el = document.createElement('span');
  if (className) el.className = className;
  el.textContent = text;
  return el;
}

export function renderRecord(record) {
  const type = typeof record.type === 'string' ? record.type : '';
  const li = document.createElement('li');
  li.className = type === '' ? 'system' : type;
  li.append(span('ts', formatTime(record.ts)));

  const body = document.createElement('span');
  body.className = 'body';
  li.append(' ', body);

  if (type === 'chat' || type === 'dm') {
    const name = span('name', `<${fieldText(record.name)}>`);
    if (record.from_launcher === true) name.classList.add('afk');
    if (record.self === true) name.classList.add('self');
    body.append(makeFace(record.name), name, ' ', fieldText(record.message));
  } else if (type === 'join') {
    body.textContent = `→ ${fieldText(record.name)} зашёл на сервер`;
  } else if (type === 'leave') {
    body.textContent = `← ${fieldText(record.name)} вышел с сервера`;
  } else if (type === 'rich' && Array.isArray(record.components)) {
    for (const part of record.components) {
      if (!isObject(part)) continue;
      const piece = span('', fieldText(part.text));
      if (typeof part.color === 'string' && Object.hasOwn(COMPONENT_COLORS, part.color)) {
        piece.style.color = COMPONENT_COLORS[part.color];
      }
      if (part.bold === true) piece.style.fontWeight = 'bold';
      if (part.italic === true) piece.style.fontStyle = 'italic';
      body.append(piece);
    }
  } else {
    body.textContent = fieldText(record.message);
  }
  return li;
}
