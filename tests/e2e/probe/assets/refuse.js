// Probe page script: a page that asks to stay when it is closed (a confirmation the user
// has to answer), once the user has clicked it. Tells the native side (probe_note) when
// it is ready, clicked and asked to unload.
import { invoke } from '/assets/event.js';

const note = (event) => invoke('probe_note', { event }).catch(() => {});
addEventListener('beforeunload', (e) => {
  note('beforeunload');
  e.preventDefault();
  e.returnValue = 'stay';
});
addEventListener('click', () => note('clicked'));
window.probeReady = true;
note('ready');
