// Whatever lies behind the dialog on top is inert while it is shown: neither the keyboard
// (Tab, the arrow keys on a focused control) nor the pointer reaches it. The dialog on top
// is the last shown `.modal` in document order, as the style sheet stacks them.
const madeInert = new Set();

function behind(dialog) {
  const elements = new Set();
  for (let node = dialog; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) if (sibling !== node) elements.add(sibling);
  }
  return elements;
}

function updateInert() {
  const top = [...document.querySelectorAll('.modal')].filter((m) => !m.hidden).at(-1);
  const wanted = top ? behind(top) : new Set();
  for (const el of madeInert) {
    if (wanted.has(el)) continue;
    el.inert = false;
    madeInert.delete(el);
  }
  for (const el of wanted) {
    if (el.inert) continue;
    el.inert = true;
    madeInert.add(el);
  }
}

// Follows every dialog's `hidden` attribute, however it is switched.
export function watchDialogs() {
  const observer = new MutationObserver(updateInert);
  for (const dialog of document.querySelectorAll('.modal')) {
    observer.observe(dialog, { attributes: true, attributeFilter: ['hidden'] });
  }
  updateInert();
}
