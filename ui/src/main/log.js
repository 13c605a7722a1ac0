// The log panel: the lines of "mc-log", classified once on arrival, kept up to a cap and
// drawn as a virtual list (only the rows in view plus an overscan exist in the document).
import { textOf } from '../event.js';
import { E, show } from '../common/dom.js';

const CAP = 20000;
const ROW_PX = 16;
const OVERSCAN = 8;
const FOLLOW_OVERSCAN = 3; // a wheel step (40 px) and the row it ends in
const FOLLOW_PX = 30;
const FALLBACK_VIEW_PX = 300;
const COPY_FEEDBACK_MS = 1500;
const COPY_LABEL = '⧉ Копировать';
const COPIED_LABEL = '✓ Скопировано';

// The tests of the levels, tried in this order: err, warn, debug; else info.
const ERR_TAG = /\/(ERROR|FATAL|SEVERE)\]/;
const STACK_LINE = /^\s*(Exception|Caused by:|\tat |\s+at )/;
const SOURCE_ERR = /^\[(mc|neoforge|launcher)\]\s*(ERROR|FATAL):/i;
const WARN_TAG = /\/WARN(ING)?\]/;
const SOURCE_WARN = /^\[(mc|neoforge|launcher)\]\s*WARN(ING)?:/i;
const DEBUG_TAG = /\/(DEBUG|TRACE)\]/;
const logNoisePattern =
  /Unable to parse animation:|Invalid path in pack:|registerReloadListener at the wrong time|Failed to load icon for pack:|is running and has taken [\d.]+ seconds/;

// Every line that one of the tests above matches also matches one of these two: any level
// tag, or a start that a stack line or a source prefix with a level could have (letter case
// ignored). An info line, the most common kind, is told by these two alone.
const ANY_TAG = /\/(?:ERROR|FATAL|SEVERE|WARN(?:ING)?|DEBUG|TRACE)\]/;
const SPECIAL_START = /^(?:\s|Exception|Caused by:|\[(?:mc|neoforge|launcher)\]\s*(?:ERROR|FATAL|WARN))/i;

export function classifyLogLine(text) {
  if (!ANY_TAG.test(text) && !SPECIAL_START.test(text)) return 'info';
  if (ERR_TAG.test(text) || STACK_LINE.test(text) || SOURCE_ERR.test(text)) {
    return logNoisePattern.test(text) ? 'debug' : 'err';
  }
  if (WARN_TAG.test(text) || SOURCE_WARN.test(text)) return 'warn';
  if (DEBUG_TAG.test(text)) return 'debug';
  return 'info';
}

function rowClasses(text, level) {
  if (level === 'err') return 'log-line log-err';
  if (level === 'warn') return 'log-line log-warn';
  if (level === 'debug') return 'log-line log-debug';
  if (text.startsWith('[mc]')) return 'log-line log-mc';
  if (text.startsWith('[neoforge]')) return 'log-line log-neoforge';
  return 'log-line';
}

// Up to CAP entries, oldest first, in a ring: adding one and dropping the oldest cost the
// same however many are kept, and nothing is copied.
class Ring {
  slots = [];
  start = 0;
  length = 0;

  at(i) {
    const j = this.start + i;
    return this.slots[j < CAP ? j : j - CAP];
  }

  // Adds at the end; answers the entry dropped to make room, if one was.
  push(entry) {
    if (this.length < CAP) {
      const j = this.start + this.length;
      this.slots[j < CAP ? j : j - CAP] = entry;
      this.length++;
      return undefined;
    }
    const dropped = this.slots[this.start];
    this.slots[this.start] = entry;
    this.start = this.start + 1 < CAP ? this.start + 1 : 0;
    return dropped;
  }

  shift() {
    this.slots[this.start] = undefined;
    this.start = this.start + 1 < CAP ? this.start + 1 : 0;
    this.length--;
  }

  clear() {
    this.slots = [];
    this.start = 0;
    this.length = 0;
  }

  *[Symbol.iterator]() {
    for (let i = 0; i < this.length; i++) yield this.at(i);
  }
}

// The buffer, and beside it the entries of each filtered level in the same order: a level's
// oldest entry is always the next of that level to leave the buffer.
const buffer = new Ring();
const errLines = new Ring();
const warnLines = new Ring();
const debugLines = new Ring();
const levelLines = (level) =>
  level === 'err' ? errLines : level === 'warn' ? warnLines : level === 'debug' ? debugLines : null;
let filter = 'all';
let follow = true;
// The body's scroll position at the last scroll event.
let lastScrollTop = 0;
let renderPending = false;
let bottomPending = false;
let visible = false;

// What the document shows, so that a render writes only what changed and reads nothing
// back: the spacer's height, the translation of log-content, its rows (reused from render to
// render) with each one's text node and the entry it shows (whose classes and spacing the
// row has), and the count.
let shownHeight = null;
let shownFirst = null;
const rowElements = [];
const rowTexts = [];
const rowEntries = [];
let shownCount = null;
let countText = null; // the count's text node, once it is first set
// Set by a render that changed the spacer under a following view: the body goes to its new
// bottom as soon as it has been laid out with the new height.
let scrollAfterLayout = false;

export function appendLogLine(text) {
  const level = classifyLogLine(text);
  // `spaces`: how its row lays out its white space, found when it is first drawn.
  const entry = { text, level, cls: rowClasses(text, level), spaces: null };
  const dropped = buffer.push(entry);
  if (dropped !== undefined) levelLines(dropped.level)?.shift();
  levelLines(level)?.push(entry);
  if (follow && visible) bottomPending = true;
  scheduleLogRender();
}

// The entries of the current filter, oldest first (`length`, `at(i)`, iterable).
export function filteredLogLines() {
  return filter === 'all' ? buffer : levelLines(filter);
}

export function scheduleLogRender() {
  if (renderPending) return;
  renderPending = true;
  requestAnimationFrame(renderLogWindow);
}

// A text whose only white space is single spaces between words looks the same whether its
// spaces are kept or collapsed; a row laid out with them collapsed costs WebKit about half
// the layout of one that keeps them (each kept space is measured on its own).
const SINGLE_SPACES = /^\S+(?: \S+)*$/;

function drawRows(list, first, end) {
  const count = end - first;
  if (rowElements.length !== count) {
    while (rowElements.length < count) {
      const row = document.createElement('div');
      const text = document.createTextNode('');
      row.append(text);
      rowElements.push(row);
      rowTexts.push(text);
      rowEntries.push(null);
    }
    rowElements.length = count;
    rowTexts.length = count;
    rowEntries.length = count;
    E.logContent.replaceChildren(...rowElements);
  }
  for (let k = 0; k < count; k++) {
    const entry = list.at(first + k);
    const shown = rowEntries[k];
    if (shown === entry) continue;
    rowEntries[k] = entry;
    const row = rowElements[k];
    if (shown === null || shown.cls !== entry.cls) row.className = entry.cls;
    if (entry.spaces === null) entry.spaces = SINGLE_SPACES.test(entry.text) ? 'single' : 'kept';
    if (shown === null || shown.spaces !== entry.spaces) row.dataset.spaces = entry.spaces;
    rowTexts[k].data = entry.text;
  }
}

// Every read of the body comes before the first write, while the document is still laid out
// from the last frame: a render forces no layout of its own. When the spacer changes under a
// view that follows the newest line, the rows are drawn for the position the view is about
// to take, and the body is scrolled there once the frame's layout is done (see
// `onSpacerResized`).
export function renderLogWindow() {
  renderPending = false;
  if (!visible) return;
  const list = filteredLogLines();
  const body = E.logBody;
  if (scrollAfterLayout) {
    // The spacer ended up at a size already reported, so no resize came: the view moves
    // now, still before anything is written.
    scrollAfterLayout = false;
    if (follow) body.scrollTop = body.scrollHeight;
  }
  const height = list.length * ROW_PX;
  const stick = bottomPending && follow;
  bottomPending = false;
  const seen = body.clientHeight;
  let top = body.scrollTop;
  if (height !== shownHeight) {
    shownHeight = height;
    E.logSpacer.style.height = `${height}px`;
    const bottom = Math.max(0, height - seen);
    if (stick) {
      top = bottom;
      scrollAfterLayout = true;
    } else if (top > bottom) {
      top = bottom; // the body takes this position when it is laid out with the new height
    }
  } else if (stick) {
    body.scrollTop = body.scrollHeight;
    top = body.scrollTop;
  }
  const view = seen || FALLBACK_VIEW_PX;
  // A following view draws only a wheel step of rows above it: while lines stream in, every
  // row changes in every frame, and each one drawn costs the frame its layout and paint. The
  // rows cover the first frame of a move up (scrolled off the main thread); that move ends
  // the following, and the render its scroll asks for draws the whole overscan.
  const above = follow ? FOLLOW_OVERSCAN : OVERSCAN;
  const first = Math.max(0, Math.floor(top / ROW_PX) - above);
  const end = Math.max(first, Math.min(list.length, Math.ceil((top + view) / ROW_PX) + OVERSCAN));
  if (first !== shownFirst) {
    shownFirst = first;
    E.logContent.style.transform = `translateY(${first * ROW_PX}px)`;
  }
  drawRows(list, first, end);
  if (list.length !== shownCount) {
    shownCount = list.length;
    if (countText === null) countText = E.logCount.appendChild(document.createTextNode(''));
    countText.data = `${list.length} стр.`;
  }
}

function onSpacerResized() {
  if (!scrollAfterLayout) return;
  scrollAfterLayout = false;
  if (follow && visible) E.logBody.scrollTop = E.logBody.scrollHeight;
}

// The body's own height changed (the window, or anything beside the panel in the main
// area): a following view goes to its new bottom, and the rows are drawn for it.
function onBodyResized() {
  if (!follow || !visible) return;
  E.logBody.scrollTop = E.logBody.scrollHeight;
  scheduleLogRender();
}

function followToBottomNow() {
  follow = true;
  bottomPending = true;
  renderLogWindow();
  scrollAfterLayout = false;
  E.logBody.scrollTop = E.logBody.scrollHeight;
}

export function setLogPanelVisible(on) {
  visible = on;
  show(E.logPanel, on);
  E.logsToggle.textContent = on ? 'Скрыть логи' : 'Показать логи';
  if (on) followToBottomNow();
}

// Near the bottom the view follows; it stops following only when it moved up. A body made
// lower moves its bottom away from a view that stayed where it was, and the scroll event
// that reaches it then (before the body's resize is handled) leaves the view following.
function onScroll() {
  const body = E.logBody;
  const top = body.scrollTop;
  if (body.scrollHeight - top - body.clientHeight < FOLLOW_PX) follow = true;
  else if (top < lastScrollTop) follow = false;
  lastScrollTop = top;
  scheduleLogRender();
}

function onFilterClick(button) {
  for (const b of E.logFilters.querySelectorAll('.log-filter')) b.classList.remove('active');
  button.classList.add('active');
  filter = button.dataset.f;
  followToBottomNow();
}

async function copyShown() {
  const text = Array.from(filteredLogLines(), (e) => e.text).join('\n');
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
  buffer.clear();
  for (const lines of [errLines, warnLines, debugLines]) lines.clear();
  renderLogWindow();
}

export function onMcLog(payload) {
  appendLogLine(textOf(payload));
}

export function bindLogPanel() {
  E.logsToggle.addEventListener('click', () => setLogPanelVisible(!visible));
  E.logBody.addEventListener('scroll', onScroll, { passive: true });
  new ResizeObserver(onSpacerResized).observe(E.logSpacer);
  new ResizeObserver(onBodyResized).observe(E.logBody);
  for (const b of E.logFilters.querySelectorAll('.log-filter')) {
    b.addEventListener('click', () => onFilterClick(b));
  }
  E.logCopy.addEventListener('click', copyShown);
  E.logClear.addEventListener('click', clearLog);
}
