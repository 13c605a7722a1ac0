// Probe page script: tells the native side (probe_note) of each unload event it gets.
import { invoke } from '/assets/event.js';

for (const event of ['beforeunload', 'pagehide']) {
  addEventListener(event, () => {
    invoke('probe_note', { event }).catch(() => {});
  });
}
window.probeReady = true;
