// The page side of the shell's bridge, put into every page before its scripts run.
// window.__ZORVANEL_BRIDGE__.invoke(cmd, args) posts {cmd, args, bytes} as JSON text to
// the shell and resolves with the command's JSON result, or rejects with its error value
// (a text for the launcher's commands). registerCallback(fn) gives a number the shell
// uses to deliver events to fn; deliver(events) is the shell's way in.
(() => {
  'use strict';
  if (window.__ZORVANEL_BRIDGE__) return;
  // WebKit's message handler answers each message; a host whose web view only posts
  // messages puts its own channel with the same promise of the reply first.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = (handlers && handlers.zorvanel) || window.__ZORVANEL_CHANNEL__;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const callbacks = new Map();
  let nextCallback = 1;

  function invoke(cmd, args) {
    let payload = args === undefined || args === null ? {} : args;
    let bytes = false;
    if (payload instanceof ArrayBuffer) {
      payload = Array.from(new Uint8Array(payload));
      bytes = true;
    } else if (ArrayBuffer.isView(payload)) {
      payload = Array.from(new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength));
      bytes = true;
    }
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: payload, bytes });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then((reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  function registerCallback(fn) {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by the shell with the events of one main-loop turn in the order they were
  // sent, [[handler numbers, payload], ...]: each payload goes to its callbacks in order.
  function deliver(events) {
    for (let i = 0; i < events.length; i++) {
      const ids = events[i][0];
      const payload = events[i][1];
      for (let j = 0; j < ids.length; j++) {
        const fn = callbacks.get(ids[j]);
        if (!fn) continue;
        try {
          fn(payload);
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  Object.defineProperty(window, '__ZORVANEL_BRIDGE__', {
    value: Object.freeze({ invoke, registerCallback, unregisterCallback, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
