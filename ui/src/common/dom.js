// A page's elements, found by id once when its script starts: E.playBtn is #play-btn.
export const E = {};

export function findElements(root = document) {
  for (const el of root.querySelectorAll('[id]')) {
    E[el.id.replace(/-([a-z0-9])/g, (_, c) => c.toUpperCase())] = el;
  }
}

export function show(el, on) {
  el.hidden = !on;
}

// Builds an element: h('a', { href, target }, 'text', child...). Children that are not
// nodes go in as text, never as markup.
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'style') Object.assign(el.style, value);
    else el.setAttribute(key, value);
  }
  for (const child of children) el.append(child instanceof Node ? child : String(child));
  return el;
}
