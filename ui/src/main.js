import { getVersion } from './event.js';

getVersion().then((v) => {
  document.getElementById('app').textContent = `v${v}`;
});
