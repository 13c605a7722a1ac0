// The log panel: the lines of "mc-log", classified once on arrival, kept up to a cap and
// drawn as a virtual list (only the rows in view plus an overscan exist in the document).
import { textOf } from '../event.js';
import { E, show } from './dom.js';

const CAP = 20000;
const ROW_PX = 16;
const OVERSCAN = 8;
const FOLLOW_PX = 30;
const FALLBACK_VIEW_PX = 300;
const COPY_FEEDBACK_MS = 1500;
const COPY_LABEL = '⧉ Копировать';
const COPIED_LABEL = '✓ Скопировано';

const ERR_TESTS = [
  /\/(ERROR|FATAL|SEVERE)\]/,
  /^\s*(Exception|Caused by:|\tat |\s+at )/,
  /^\[(mc|neoforge|launcher)\]\s*(ERROR|FATAL):/i,
];
const WARN_TESTS = [/\/WARN(ING)?\]/, /^\[(mc|neoforge|launcher)\]\s*WARN(ING)?:/i];
const DEBUG_TESTS = [/\/(DEBUG|TRACE)\]/];
const logNoisePattern =
  /Unable to parse animation:|Invalid path in pack:|registerReloadListener at the wrong time|Failed to load icon for pack:|is running and has taken [\d.]+ seconds/;

export function classifyLogLine(text) {
  if (ERR_TESTS.some((re) => re.test(text))) return logNoisePattern.test(text) ? 'debug' : 'err';
  if (WARN_TESTS.some((re) => re.test(text))) return 'warn';
  if (DEBUG_TESTS.some((re) => re.test(text))) return 'debug';
  return 'info';
}

const LEVEL_CLASS = { err: 'log-line log-err', warn: 'log-line log-warn', debug: 'log-line log-debug' };

function rowClasses(text, level) {
  if (level !== 'info') return LEVEL_CLASS[level];
  if (text.startsWith('[mc]')) return 'log-line log-mc';
  if (text.startsWith('[neoforge]')) return 'log-line log-neoforge';
  return 'log-line';
}

// The buffer is entries[head..]; evicted slots are released and the array is compacted
// once the dead prefix is as long as the cap, so appends stay O(1).
let entries = [];
let head = 0;
let filter = 'all';
let follow = true;
let renderPending = false;
let bottomPending = false;
let visible = false;

export function appendLogLine(text) {
  const level = classifyLogLine(text);
  entries.push({ text, level, cls: rowClasses(text, level) });
  if (entries.length - head > CAP) {
    const keepFrom = entries.length - CAP;
    while (head < keepFrom) entries[head++] = undefined;
    if (head >= CAP) {
      entries = entries.slice(head);
      head = 0;
    }
  }
  if (follow && visible) bottomPending = true;
  scheduleLogRender();
}

// The entries of the current filter, oldest first.
export function filteredLogLines() {
  const live = head === 0 ? entries : entries.slice(head);
  return filter === 'all' ? live : live.filter((e) => e.level === filter);
}

export function scheduleLogRender() {
  if (renderPending) return;
  renderPending = true;
  requestAnimationFrame(renderLogWindow);
}

export function renderLogWindow() {
  renderPending = false;
  if (!visible) return;
  const list = filteredLogLines();
  const body = E.logBody;
  E.logSpacer.style.height = `${list.length * ROW_PX}px`;
  // Sticking to the newest line is done here rather than a frame later, so the rows are
  // drawn for the position the view ends up at.
  if (bottomPending) {
    bottomPending = false;
    if (follow) body.scrollTop = body.scrollHeight;
  }
  const view = body.clientHeight || FALLBACK_VIEW_PX;
  const top = body.scrollTop;
  const first = Math.max(0, Math.floor(top / ROW_PX) - OVERSCAN);
  const end = Math.min(list.length, Math.ceil((top + view) / ROW_PX) + OVERSCAN);
  E.logContent.style.transform = `translateY(${first * ROW_PX}px)`;
  const rows = document.createDocumentFragment();
  for (let i = first; i < end; i++) {
    const row = document.createElement('div');
    row.className = list[i].cls;
    row.textContent = list[i].text;
    rows.append(row);
  }
  E.logContent.replaceChildren(rows);
  E.logCount.textContent = `${list.length} стр.`;
}

function followToBottomNow() {
  follow = true;
  bottomPending = true;
  renderLogWindow();
}

export function setLogPanelVisible(on) {
  visible = on;
  show(E.logPanel, on);
  E.logsToggle.textContent = on ? 'Скрыть логи' : 'Показать логи';
  if (on) followToBottomNow();
}

function onScroll() {
  const body = E.logBody;
  follow = body.scrollHeight - body.scrollTop - body.clientHeight < FOLLOW_PX;
  scheduleLogRender();
}

function onFilterClick(button) {
  for (const b of E.logFilters.querySelectorAll('.log-filter')) b.classList.remove('active');
  button.classList.add('active');
  filter = button.dataset.f;
  followToBottomNow();
}

async function copyShown() {
  const text = filteredLogLines()
    .map((e) => e.text)
    .join('\n');
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    return; // a refused clipboard write shows nothing
  }
  E.logCopy.classList.add('copied');
  E.logCopy.textContent = COPIED_LABEL;
  setTimeout(() => {
    E.logCopy.classList.remove('copied');
    E.logCopy.textContent = COPY_LABEL;
  }, COPY_FEEDBACK_MS);
}

function clearLog() {
  entries = [];
  head = 0;
  renderLogWindow();
}

export function onMcLog(payload) {
  appendLogLine(textOf(payload));
}

export function bindLogPanel() {
  E.logsToggle.addEventListener('click', () => setLogPanelVisible(!visible));
  E.logBody.addEventListener('scroll', onScroll, { passive: true });
  for (const b of E.logFilters.querySelectorAll('.log-filter')) {
    b.addEventListener('click', () => onFilterClick(b));
  }
  E.logCopy.addEventListener('click', copyShown);
  E.logClear.addEventListener('click', clearLog);
}
