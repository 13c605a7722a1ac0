// The launcher's start as a player sees it: the real executable, started from a folder of
// its own (so its data folder is a fresh "zorvanel" beside it) on a display of its own.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFile, mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { START_GUARD, startApp, startDisplay, waitUntil, x11On } from './lib/harness.mjs';

const DEFAULT_SETTINGS =
  '{\n  "channel": "stable",\n  "migrated_default_stable": true,\n  "extra_jvm_args": "",\n' +
  '  "wrapper_command": "",\n  "max_heap_mb": null\n}';

// START_GUARD is how long a launcher may take to start or to leave (every wait below is
// for an event: a log record, a window, an exit).

async function launcherFolder() {
  const dir = await mkdtemp(join(tmpdir(), 'zorvanel-e2e-'));
  const binary = join(dir, 'zorvanel-launcher');
  await copyFile(process.env.ZORVANEL_LAUNCHER_BIN, binary);
  return { dir, binary };
}

// Starts the launcher with exactly this logging environment; collects its output.
function start(binary, display, env = {}) {
  const base = { ...process.env };
  delete base.SPDLOG_LEVEL;
  delete base.NO_COLOR;
  const child = spawn(binary, [], {
    env: { ...base, WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (d) => (run.stdout += d));
  child.stderr.on('data', (d) => (run.stderr += d));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const closed = new Promise((resolve) => child.once('close', resolve));
  // The exit, once the output read so far has arrived. The web view's helper processes
  // share the output pipe and may keep it open a little longer: that wait is bounded.
  run.exit = exited.then(async (status) => {
    await Promise.race([closed, new Promise((r) => setTimeout(r, 3000).unref())]);
    child.stdout.destroy();
    child.stderr.destroy();
    return status;
  });
  return run;
}

async function stop(run) {
  if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill('SIGTERM');
  await run.exit;
}

async function exists(path) {
  return stat(path).then(() => true, () => false);
}

test('a first start creates the data folder and logs "launcher dirs ready"; a second start leaves quietly', async () => {
  const screen = await startDisplay();
  const { dir, binary } = await launcherFolder();
  const x11 = x11On(screen.display);
  const first = start(binary, screen.display);
  try {
    await waitUntil(() => first.stdout.includes('launcher dirs ready'), { timeout: START_GUARD, what: 'the ready record' });
    const data = join(dir, 'zorvanel');
    assert.match(first.stdout, new RegExp(`INFO.* zorvanel_launcher_lib: launcher dirs ready dirs=Paths \\{ root: "${data}"`));
    assert.equal(await readFile(join(data, 'settings.json'), 'utf8'), DEFAULT_SETTINGS);
    assert.ok((await stat(join(data, 'game'))).isDirectory());
    assert.ok((await stat(join(data, 'cache'))).isDirectory());
    assert.equal(await exists(join(data, '.write-test')), false);

    // The first launcher holds the instance name from before its window exists.
    await waitUntil(async () => (await x11.windowsTitled('Zorvanel')).length === 1, {
      timeout: START_GUARD,
      what: 'the main window',
    });
    const second = start(binary, screen.display);
    const ended = await Promise.race([
      second.exit,
      new Promise((r) => setTimeout(() => r(`still running after ${START_GUARD / 1000} s`), START_GUARD).unref()),
    ]);
    if (typeof ended === 'string') await stop(second);
    assert.deepEqual(ended, { code: 0, signal: null });
    assert.equal(second.stdout.includes('launcher dirs ready'), false);
    assert.equal((await x11.windowsTitled('Zorvanel')).length, 1);
    assert.equal(first.child.exitCode, null, 'the first launcher still runs');
  } finally {
    await stop(first);
    await screen.stop();
    await rm(dir, { recursive: true, force: true });
  }
});

test('the level filter and colour follow SPDLOG_LEVEL and NO_COLOR', async () => {
  const ESC = '\x1b[';
  const cases = [
    { env: {}, info: true, colour: true },
    { env: { SPDLOG_LEVEL: 'not a level' }, info: true, colour: true },
    { env: { SPDLOG_LEVEL: 'warn' }, info: false },
    { env: { SPDLOG_LEVEL: 'info,zorvanel_launcher_lib=error' }, info: false },
    { env: { SPDLOG_LEVEL: 'debug', NO_COLOR: '1' }, info: true, colour: false },
    { env: { NO_COLOR: '' }, info: true, colour: true },
  ];
  const screen = await startDisplay();
  const x11 = x11On(screen.display);
  const { dir, binary } = await launcherFolder();
  try {
    for (const c of cases) {
      const what = JSON.stringify(c.env);
      const run = start(binary, screen.display, c.env);
      const readyLine = () => run.stdout.split('\n').find((l) => l.includes('launcher dirs ready'));
      try {
        // The set-up hook logs before it shows the main window. A record that is logged
        // is waited for itself, not left to arrive before the output is closed.
        if (c.info) await waitUntil(readyLine, { timeout: START_GUARD, what: `the ready record ${what}` });
        await waitUntil(async () => (await x11.windowsTitled('Zorvanel')).length === 1, {
          timeout: START_GUARD,
          what: `window ${what}`,
        });
      } finally {
        await stop(run);
      }
      const line = readyLine();
      assert.equal(Boolean(line), c.info, `${what}: ${run.stdout}`);
      if (c.info) assert.equal(line.includes(ESC), c.colour, `${what}: ${JSON.stringify(line)}`);
      await waitUntil(async () => (await x11.windowsTitled('Zorvanel')).length === 0, {
        timeout: START_GUARD,
        what: 'the window gone',
      });
    }
  } finally {
    await screen.stop();
    await rm(dir, { recursive: true, force: true });
  }
});

test('the main page reaches the core commands through the real bridge', async () => {
  const { dir, binary } = await launcherFolder();
  const app = await startApp({ binary });
  try {
    const data = join(dir, 'zorvanel');
    assert.deepEqual(await app.invoke('get_paths'), {
      ok: true,
      value: { game_dir: join(data, 'game'), root: data, channel: 'stable' },
    });
    assert.deepEqual(await app.invoke('set_channel', { channel: ' DEV ' }), { ok: true, value: 'dev' });
    assert.ok((await stat(join(data, 'game-dev'))).isDirectory());
    assert.deepEqual(await app.invoke('set_launch_options', { maxHeapMb: 512, wrapperCommand: '' }), {
      ok: false,
      error:
        'invalid args `extraJvmArgs` for command `set_launch_options`: command set_launch_options missing required key extraJvmArgs',
    });
    // Key order as the page sees it (the driver's own answers do not keep it).
    const options = await app.executeAsync(
      "return JSON.stringify(await window.__ZORVANEL_BRIDGE__.invoke('get_launch_options', {}));");
    assert.match(options, /^\{"totalRamMb":\d+,"autoHeapMb":\d+,"maxHeapMb":null,"extraJvmArgs":"","wrapperCommand":""\}$/);
    assert.deepEqual(await app.invoke('Get_paths'), { ok: false, error: 'Command Get_paths not found' });
  } finally {
    await app.quit();
    await rm(dir, { recursive: true, force: true });
  }
});
