// Opens outside links in the desktop's default handler: a click on (or inside) a link
// whose target is "_blank" and whose address begins with http://, https://, mailto: or
// tel: asks the shell to open the address and keeps the page where it is. Every other
// click is left alone.
(() => {
  'use strict';
  const bridge = window.__ZORVANEL_BRIDGE__;
  if (!bridge) return;
  const outside = /^(https?:\/\/|mailto:|tel:)/;

  function onClick(event) {
    let link = event.target;
    while (link && !(link.tagName && link.tagName.toLowerCase() === 'a')) link = link.parentElement;
    if (!link) return;
    const address = typeof link.href === 'string' ? link.href : '';
    if (address && outside.test(address) && link.target === '_blank') {
      bridge.invoke('shell:opener_open', { path: address }).catch(() => {});
      event.preventDefault();
    }
  }

  function start() {
    const body = document.querySelector('body');
    if (body) body.addEventListener('click', onClick);
  }

  if (document.readyState === 'complete' || document.readyState === 'interactive') start();
  else window.addEventListener('DOMContentLoaded', start);
})();
