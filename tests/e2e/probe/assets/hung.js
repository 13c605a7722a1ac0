// Probe page script: a page stuck in its beforeunload for longer than the shell's grace
// (the tests give the probe 15 s), after telling the native side (probe_note) that it got
// there. (Stuck for a bounded time only, so that its process does not spin on after the
// test.)
import { invoke } from '/assets/event.js';

addEventListener('beforeunload', () => {
  invoke('probe_note', { event: 'beforeunload' }).catch(() => {});
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    // stuck
  }
});
window.probeReady = true;
