// Probe page script: exposes the page-side interface to the test driver and records the
// events it receives. Of "probe-burst" it also records how many events each script the
// shell ran delivered (a script's deliveries run before any microtask).
import { getVersion, invoke, listen } from '/assets/event.js';

const burst = { values: [], batches: [] };
const probe = { invoke, listen, getVersion, events: [], burst, ready: false };
window.probe = probe;
let inScript = false;
Promise.all([
  listen('probe-event', (e) => probe.events.push(e.payload)),
  listen('probe-burst', (e) => {
    burst.values.push(e.payload);
    if (!inScript) {
      inScript = true;
      burst.batches.push(0);
      queueMicrotask(() => {
        inScript = false;
      });
    }
    burst.batches[burst.batches.length - 1] += 1;
  }),
]).then(() => {
  probe.ready = true;
});
