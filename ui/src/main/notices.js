// The channel notices shown above the main area. Built element by element; the settings
// go in as text and as link addresses, never as markup.
import { h } from '../common/dom.js';
import { apiBaseUrl, communityTelegramHandle } from '../common/settings.js';

const outside = (href, text) => h('a', { href, target: '_blank', rel: 'noopener' }, text);
const communityLink = () =>
  outside(`https://t.me/${encodeURIComponent(communityTelegramHandle)}`, `@${communityTelegramHandle}`);

const highlight = (mods, line) => h('li', {}, '★ ', h('b', {}, mods), ` — ${line}`);

export function stableNotice() {
  return [
    h('h3', {}, '🚚 Сервер переехал на новое железо — спасибо человеку, который его подогнал!'),
    h('p', {}, 'Мы перебрались на новую машину: больше ядер, больше памяти, меньше лагов. Миры и инвентари переехали вместе с нами.'),
    h('h3', {}, '🔥 Чё по сборке'),
    h('p', {}, 'Модпак ', h('b', {}, 'create-v2'), ' — Minecraft 1.21.1 на NeoForge, 99 модов. Кратко, что там вкусного:'),
    h(
      'ul',
      {},
      highlight('Create', 'шестерёнки, валы и заводы до горизонта.'),
      highlight('Create Aeronautics', 'строй дирижабли и улетай от проблем.'),
      highlight('Create Big Cannons', 'когда сосед не понимает по-хорошему.'),
      highlight('Continents + Terralith + TerraBlender', 'миры такие, что хочется просто гулять.'),
      highlight('Sable + 6 аддонов', 'всё, чтобы база выглядела как с обложки.'),
      highlight('Simple Voice Chat', 'ори на друзей голосом, а не капсом.'),
      highlight('Alex\'s Mobs + supplementaries + farmersdelight + ~50 декор-модов', 'зверьё, уют и борщ в котелке.'),
    ),
    h('p', {}, h('b', {}, 'УЧАСТНИКИ'), ': регаешься в этом самом лаунчере, никаких приглашений не надо. Залогинился — играешь.'),
    h('p', {}, 'Анонсы и связь: ', communityLink(), ' · 🗺 ', outside(`${apiBaseUrl}/map/`, 'Карта сервера')),
  ];
}

export function betaNotice() {
  return [
    h('p', {}, h('b', {}, 'БЕТА — тестовый канал.'), ' Тут обкатываем свежак перед выкаткой в stable.'),
    h('p', {}, 'Возможны баги и вайпы. Не уверен — играй на ', h('b', {}, 'stable'), '.'),
    h('p', {}, 'Связь: ', communityLink(), '.'),
  ];
}
