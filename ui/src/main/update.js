// The update banner: the offer with its changelog, the download progress and the result.
import { invoke, textOf } from '../event.js';
import { COMMAND } from '../common/names.js';
import { E, h, show } from '../common/dom.js';

// The record of the last check that reported an update, kept exactly as received: it goes
// back unchanged as the `info` of install_update.
let pending = null;

const releaseNotes = (notes) => (typeof notes === 'string' && notes !== '' ? notes : '(без заметок)');

function offerLines(info) {
  const lines = [
    h('div', { style: { fontWeight: '600' } }, `Доступна v${textOf(info.latest_version)} (у вас v${textOf(info.current_version)})`),
  ];
  const changelog = Array.isArray(info.changelog) ? info.changelog : [];
  if (changelog.length > 0) {
    const newestFirst = [...changelog].reverse();
    lines.push(
      h(
        'ul',
        { style: { marginTop: '4px', marginBottom: '0', paddingLeft: '20px', fontSize: '12px', opacity: '0.85' } },
        ...newestFirst.map((r) => h('li', {}, `v${textOf(r?.version)}: ${releaseNotes(r?.notes)}`)),
      ),
    );
  } else if (typeof info.notes === 'string' && info.notes !== '') {
    lines.push(h('div', { style: { fontSize: '12px', opacity: '0.85' } }, info.notes));
  }
  return lines;
}

export async function checkForUpdate() {
  let info;
  try {
    info = await invoke(COMMAND.checkForUpdate);
  } catch (e) {
    console.error('update check failed', e);
    return;
  }
  if (!info || info.available !== true) return;
  pending = info;
  E.updateBannerText.replaceChildren(...offerLines(info));
  show(E.updateBanner, true);
}

const megabytes = (bytes) => (Number(bytes) / 1e6).toFixed(1);

export function onUpdateProgress(payload) {
  if (!pending) return;
  const downloaded = Number(payload?.downloaded) || 0;
  const total = Number(payload?.total) || 0;
  const percent = total > 0 ? ` (${Math.min(100, Math.round((downloaded / total) * 100))}%)` : '';
  E.updateBannerText.textContent =
    `Скачиваю v${textOf(pending.latest_version)}: ${megabytes(downloaded)} / ${total > 0 ? megabytes(total) : '?'} МБ${percent}`;
}

async function onInstall() {
  if (!pending) return;
  E.updateBannerInstall.disabled = true;
  E.updateBannerText.textContent = `Скачиваю v${textOf(pending.latest_version)}…`;
  try {
    await invoke(COMMAND.installUpdate, { info: pending });
  } catch (e) {
    E.updateBannerText.textContent = `Ошибка обновления: ${textOf(e)}`;
    E.updateBannerInstall.disabled = false;
    return;
  }
  E.updateBannerText.textContent = 'Готово, лаунчер перезапустится…';
}

export function bindUpdate() {
  E.updateBannerInstall.addEventListener('click', onInstall);
  E.updateBannerDismiss.addEventListener('click', () => show(E.updateBanner, false));
}
