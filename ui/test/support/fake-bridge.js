// A scripted stand-in for the shell's bridge, put into the page before its scripts run.
// Each launcher command answers from `answers[cmd]`: {ok: value}, {err: value} or
// {pending: true} (settled later from the test); an array is a sequence whose last entry
// repeats. Every launcher command call is logged with a copy of its arguments; with
// `logListens`, so is every event subscription (as {cmd: 'shell:event_listen', args: {event}}),
// for tests of the order of subscriptions and commands.
export function installFakeBridge(config) {
  const answers = config.answers;
  const calls = [];
  const pending = [];
  const listeners = new Map();
  const callbacks = new Map();
  let nextId = 1;

  const take = (cmd) => {
    const spec = answers[cmd];
    if (Array.isArray(spec)) return spec.length > 1 ? spec.shift() : spec[0];
    return spec;
  };
  const outcome = (spec, cmd) => {
    if (spec === undefined) return Promise.reject(`fake bridge: no answer for ${cmd}`);
    if (spec.pending) return new Promise((resolve, reject) => pending.push({ cmd, resolve, reject }));
    if ('err' in spec) return Promise.reject(spec.err);
    return Promise.resolve(structuredClone(spec.ok));
  };

  const fake = {
    calls,
    pending,
    dialogs: [],
    confirmAnswers: [],
    clipboard: [],
    clipboardRefuses: false,
    consoleErrors: [],
    emit(event, payload) {
      for (const fn of listeners.get(event) ?? []) fn(payload);
    },
    listening: (event) => (listeners.get(event) ?? []).length > 0,
    setAnswer(cmd, spec) {
      answers[cmd] = spec;
    },
    settle(cmd, result) {
      const i = pending.findIndex((p) => p.cmd === cmd);
      if (i < 0) throw new Error(`no pending call of ${cmd}`);
      const [p] = pending.splice(i, 1);
      if ('err' in result) p.reject(result.err);
      else p.resolve(structuredClone(result.ok));
    },
  };
  window.__fake = fake;

  window.__ZORVANEL_BRIDGE__ = {
    registerCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    invoke(cmd, args = {}) {
      if (cmd === 'shell:event_listen') {
        if (config.logListens) calls.push({ cmd, args: { event: args.event } });
        const list = listeners.get(args.event) ?? [];
        list.push(callbacks.get(args.handler));
        listeners.set(args.event, list);
        return Promise.resolve(nextId++);
      }
      if (cmd === 'shell:app_version') return outcome(take(cmd) ?? { ok: '0.2.69' }, cmd);
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      return outcome(take(cmd), cmd);
    },
  };

  window.confirm = (message) => {
    fake.dialogs.push({ type: 'confirm', message });
    return fake.confirmAnswers.length ? fake.confirmAnswers.shift() : false;
  };
  window.alert = (message) => {
    fake.dialogs.push({ type: 'alert', message });
  };

  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: async (text) => {
        if (fake.clipboardRefuses) throw new DOMException('Write permission denied.', 'NotAllowedError');
        fake.clipboard.push(text);
      },
    },
  });

  const consoleError = console.error.bind(console);
  console.error = (...parts) => {
    fake.consoleErrors.push(parts.map((p) => (typeof p === 'string' ? p : JSON.stringify(p))).join(' '));
    consoleError(...parts);
  };
}
