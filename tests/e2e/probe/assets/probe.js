// Probe page script: exposes the page-side interface to the test driver and records the
// events it receives.
import { getVersion, invoke, listen } from '/assets/event.js';

const probe = { invoke, listen, getVersion, events: [], ready: false };
window.probe = probe;
listen('probe-event', (e) => probe.events.push(e.payload)).then(() => {
  probe.ready = true;
});
