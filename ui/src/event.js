// The page side of the shell's bridge, shared by both pages. The shell puts
// window.__ZORVANEL_BRIDGE__ into every page before any page script runs.
function bridge() {
  const b = window.__ZORVANEL_BRIDGE__;
  if (!b) throw new Error('shell bridge missing');
  return b;
}

// Invokes a command by name with an argument object; resolves with its JSON result,
// rejects with its error (a text for the launcher's own commands).
export function invoke(cmd, args = {}) {
  return bridge().invoke(cmd, args);
}

// Listens to an event from any source; resolves with a function that ends the subscription.
export async function listen(event, handler) {
  const handlerId = bridge().registerCallback((payload) => handler({ event, payload }));
  const id = await invoke('shell:event_listen', { event, target: 'Any', handler: handlerId });
  return () => invoke('shell:event_unlisten', { event, id });
}

// The application's version text.
export function getVersion() {
  return invoke('shell:app_version');
}

// The text both pages show for a command's result or error, or for an event's payload: a
// text as it is, an Error its message, anything else its JSON text.
export function textOf(value) {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // cyclic or otherwise unserialisable: fall through
  }
  return String(value);
}
