// The floor of a following view, which both log panel benchmarks hold the panel against:
// a listener of the lines that keeps them in an array and, once a frame, sets the newest
// rows in view as the plain text of one element in the panel's box. The function runs in
// the page (its source is sent there, so it uses nothing from this module): `bridge` is the
// page's bridge, `event` the lines' event and `frame` asks for the next animation frame.
// It answers the view's element once the listener is registered with the shell.
export async function followFloor(bridge, event, frame) {
  const body = document.getElementById('log-body');
  const view = document.createElement('div');
  view.id = 'bench-floor';
  view.style.cssText = 'white-space: pre-line; line-height: 16px; padding: 0 10px';
  document.getElementById('log-content').append(view);
  const rows = Math.ceil(body.clientHeight / 16);
  const lines = [];
  let pending = false;
  const draw = () => {
    pending = false;
    view.textContent = lines.slice(-rows).join('\n');
  };
  const handler = bridge.registerCallback((line) => {
    lines.push(line);
    if (!pending) {
      pending = true;
      frame(draw);
    }
  });
  await bridge.invoke('shell:event_listen', { event, target: 'Any', handler });
  return view;
}
