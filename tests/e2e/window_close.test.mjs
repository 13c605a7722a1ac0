// The window manager's close (WM_DELETE_WINDOW, as from the frame's close button) on the
// probe executable: the page unloads before its window goes, what it sends while it
// unloads still arrives, and no page keeps its window open: not one stuck in a script, not
// one that asks to stay.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { START_GUARD, startApp, startProcess, waitUntil } from './lib/harness.mjs';

const binary = process.env.ZORVANEL_PROBE_BIN;
const late = 'page did not unload in time; window closed without it';
// The probe's close grace: long enough that a page that lets go always unloads within it,
// and that what a page sends before it gets stuck always arrives, however loaded the
// machine; the hung page is stuck for longer (30 s).
const env = { NO_COLOR: '1', ZORVANEL_PROBE_CLOSE_GRACE_MS: '15000' };

async function closeAsWindowManager(x11, title) {
  assert.equal(await x11.closeAsWindowManager(title), true, `a window titled ${title}`);
  await waitUntil(async () => (await x11.windowsTitled(title)).length === 0, { what: `${title} to go` });
}

test('the page unloads first; a page stuck in its beforeunload is closed all the same', async () => {
  const app = await startApp({ binary, env, captureOutput: true });
  try {
    const main = await app.currentWindow();
    await app.waitFor('window.probe && window.probe.ready');
    // Opens a window on a probe page and waits until its script runs.
    const open = async (label, page, title) => {
      const known = await app.windowHandles();
      assert.deepEqual(await app.invoke('probe_open', { label, page, title }), { ok: true, value: null });
      await app.switchTo(await app.newWindow(known));
      await app.waitFor('window.probeReady === true');
      await app.switchTo(main);
    };
    const notes = async () => (await app.invoke('probe_notes')).value;
    // The shell's word that `count` windows are gone: the window disappears from the screen
    // first, its end comes once its page has unloaded.
    const closedWindows = (count) =>
      waitUntil(async () => {
        const seen = await notes();
        return seen.closed.length >= count && seen;
      }, { what: `${count} windows closed` });
    const eventsOf = (seen, window) => seen.notes.filter((n) => n.window === window).map((n) => n.args.event);

    await open('unload', 'unload.html', 'Probe unload window');
    await closeAsWindowManager(app.x11, 'Probe unload window');
    let seen = await closedWindows(1);
    // Both commands arrived, the one sent from pagehide too: the page had unloaded before
    // its window went.
    assert.deepEqual(eventsOf(seen, 'unload'), ['beforeunload', 'pagehide']);
    assert.deepEqual(seen.closed, ['unload']);

    await open('hung', 'hung.html', 'Probe hung window');
    await closeAsWindowManager(app.x11, 'Probe hung window');
    seen = await closedWindows(2);
    assert.equal(eventsOf(seen, 'hung')[0], 'beforeunload');
    assert.deepEqual(seen.closed, ['unload', 'hung']);

    // The main window is untouched, and a label whose window closed can be used again.
    assert.equal((await app.invoke('probe_echo')).value.window, 'main');
    await open('unload', 'unload.html', 'Probe unload window');
    await closeAsWindowManager(app.x11, 'Probe unload window');
    seen = await closedWindows(3);
    assert.deepEqual(seen.closed, ['unload', 'hung', 'unload']);
    assert.deepEqual(eventsOf(seen, 'unload'), ['beforeunload', 'pagehide', 'beforeunload', 'pagehide']);
    assert.deepEqual(await app.windowHandles(), [main]);
    assert.ok(!app.output().includes(`${late} window="unload"`), 'the pages that let go answered the close themselves');
  } finally {
    await app.quit();
  }
});

// Without the WebDriver, which would answer the page's confirmation box by itself.
test('a page that asks to stay loses its window after the grace; the others stay', async () => {
  const probe = await startProcess({
    binary,
    env: { ...env, ZORVANEL_PROBE_EXTRA_PAGE: 'refuse.html' },
  });
  try {
    const noted = (event, options = {}) =>
      waitUntil(() => probe.output().includes(`probe note window="extra" event="${event}"`), { what: event, ...options });
    // The first note comes at the end of the whole start: the display, the shell and both
    // windows' pages.
    await noted('ready', { timeout: START_GUARD });
    const [extra] = await probe.x11.windowsTitled('Probe extra');
    await probe.x11.click(extra, 100, 100);  // the confirmation needs the user's touch first
    await noted('clicked');

    await closeAsWindowManager(probe.x11, 'Probe extra');
    await noted('beforeunload');
    const warned = new RegExp(`WARN zorvanel_launcher_lib::shell: ${late} window="extra"`);
    await waitUntil(() => warned.test(probe.output()), { what: 'the warning of the grace' });
    assert.equal((await probe.x11.windowsTitled('Zorvanel')).length, 1, 'the main window is still open');
  } finally {
    await probe.stop();
  }
});
