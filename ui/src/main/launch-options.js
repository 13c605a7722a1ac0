// The launch-options dialog: game memory, wrapper command and extra JVM arguments.
import { invoke, textOf } from '../event.js';
import { COMMAND } from '../common/names.js';
import { E, h, show } from '../common/dom.js';

const HEAP_SIZES_GB = [2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32];
const CLOSE_AFTER_SAVE_MS = 600;

export function formatGb(mb) {
  const g = mb / 1024;
  return `${Number.isInteger(g) ? g : g.toFixed(1)} ГБ`;
}

export function buildHeapChoices(totalMb, autoMb, savedMb) {
  const select = E.loHeap;
  const options = [h('option', { value: '' }, `Авто — ${formatGb(autoMb)} (рекомендуется)`)];
  const top = Math.max(2, Math.floor(totalMb / 1024) - 2);
  const sizes = HEAP_SIZES_GB.filter((g) => g <= top);
  if (sizes[sizes.length - 1] !== top) sizes.push(top);
  for (const g of sizes) options.push(h('option', { value: String(g * 1024) }, `${g} ГБ`));
  select.replaceChildren(...options);
  if (typeof savedMb === 'number' && savedMb >= 1024) {
    const value = String(savedMb);
    if (!options.some((o) => o.value === value)) select.append(h('option', { value }, formatGb(savedMb)));
    select.value = value;
  } else {
    select.value = '';
  }
}

async function openLaunchOptions() {
  E.loStatus.textContent = '';
  try {
    const o = await invoke(COMMAND.getLaunchOptions);
    buildHeapChoices(o.totalRamMb, o.autoHeapMb, o.maxHeapMb);
    E.loHeapSys.textContent = `У вас ${formatGb(o.totalRamMb)} ОЗУ; лаунчер подобрал ${formatGb(o.autoHeapMb)}.`;
    E.loJvm.value = o.extraJvmArgs ?? '';
    E.loWrapper.value = o.wrapperCommand ?? '';
  } catch {
    buildHeapChoices(8192, 4096, null);
  }
  show(E.launchOptsModal, true);
  // Each opening starts at the top, wherever the card was scrolled the last time.
  E.launchOptsModal.querySelector('.lo-card').scrollTop = 0;
}

async function saveLaunchOptions() {
  E.loSave.disabled = true;
  E.loStatus.textContent = '';
  const heap = E.loHeap.value === '' ? null : parseInt(E.loHeap.value, 10);
  try {
    await invoke(COMMAND.setLaunchOptions, {
      maxHeapMb: heap,
      extraJvmArgs: E.loJvm.value,
      wrapperCommand: E.loWrapper.value,
    });
    E.loStatus.textContent = 'Сохранено ✓';
    setTimeout(() => show(E.launchOptsModal, false), CLOSE_AFTER_SAVE_MS);
  } catch (e) {
    E.loStatus.textContent = `Ошибка: ${textOf(e)}`;
  } finally {
    E.loSave.disabled = false;
  }
}

export function bindLaunchOptions() {
  E.launchOptsToggle.addEventListener('click', openLaunchOptions);
  E.loSave.addEventListener('click', saveLaunchOptions);
  E.loCancel.addEventListener('click', () => show(E.launchOptsModal, false));
  E.launchOptsModal.addEventListener('click', (event) => {
    if (event.target === E.launchOptsModal) show(E.launchOptsModal, false);
  });
}
