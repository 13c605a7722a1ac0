// The faked world of the Play tests (play_world_main.cpp) and the page's record of a game.
import { spawn } from 'node:child_process';

// Starts the world server writing `file`; answers once it serves. It stops when its
// standard input closes: stop().
export async function startWorld(file, args = []) {
  const world = spawn(process.env.ZORVANEL_PLAY_WORLD_BIN, [file, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => world.once('exit', resolve));
  await new Promise((resolve, reject) => {
    let out = '';
    world.stdout.on('data', (d) => {
      out += d;
      if (out.includes('ready\n')) resolve();
    });
    world.once('exit', (code) => reject(new Error(`world server ended (${code}) before it was ready`)));
  });
  return {
    async stop() {
      world.stdin.end();
      return exited;
    },
  };
}

// An async page body recording every "mc-log" line and "mc-exited" code the page receives
// in window.__play.
export const RECORD_EVENTS = `
  const bridge = window.__ZORVANEL_BRIDGE__;
  window.__play = { lines: [], exits: [] };
  for (const [event, list] of [['mc-log', 'lines'], ['mc-exited', 'exits']]) {
    const handler = bridge.registerCallback((payload) => window.__play[list].push(payload));
    await bridge.invoke('shell:event_listen', { event, target: 'Any', handler });
  }`;

// A page expression: whether the line has been recorded.
export const recorded = (text) => `window.__play.lines.includes(${JSON.stringify(text)})`;
