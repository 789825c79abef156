// A scripted stand-in for the native side, installed into the page before
// its scripts run. Each test writes the answers; the fake records the calls.
//
// cfg.answers[command] is one answer or a list used one per call (the last
// one repeats). An answer is {value}, {error} or {hold: true}; a held call
// waits until the test releases it. cfg.ask lists the Yes/No answers in
// order (No when empty); cfg.pick is what the folder picker returns.
function installFakeShell(cfg) {
  const calls = [];
  const listeners = {};
  const held = [];

  function next(command) {
    const a = cfg.answers[command];
    if (!Array.isArray(a)) return a;
    return a.length > 1 ? a.shift() : a[0];
  }

  function answer(command, args) {
    const entry = next(command);
    if (entry === undefined) return Promise.resolve(null);
    if (entry.hold) return new Promise((resolve, reject) => held.push({ command, args, resolve, reject }));
    if ('error' in entry) return Promise.reject(entry.error);
    return Promise.resolve(JSON.parse(JSON.stringify(entry.value === undefined ? null : entry.value)));
  }

  window.__fake = {
    cfg,
    calls,
    held: () => held.map((h) => h.command),
    emit(event, payload) {
      (listeners[event] || []).forEach((handler) => handler({ payload }));
    },
    release(command, outcome) {
      const i = held.findIndex((h) => h.command === command);
      if (i < 0) throw new Error('no held call of ' + command);
      const [h] = held.splice(i, 1);
      if (outcome && 'error' in outcome) h.reject(outcome.error);
      else h.resolve(outcome ? outcome.value : null);
    },
  };

  window.quillmarshShell = {
    invoke(command, args) {
      calls.push({ cmd: command, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
      return answer(command, args);
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
    },
    minimize() {
      calls.push({ cmd: 'minimize' });
    },
    close() {
      calls.push({ cmd: 'close' });
    },
    pickFolder(defaultPath) {
      calls.push({ cmd: 'pickFolder', args: defaultPath });
      return Promise.resolve(cfg.pick === undefined ? null : cfg.pick);
    },
    ask(message, title, yes, no) {
      calls.push({ cmd: 'ask', args: { message, title, yes, no } });
      const queue = cfg.ask || [];
      return Promise.resolve(queue.length ? queue.shift() : false);
    },
    openUrl(url) {
      calls.push({ cmd: 'openUrl', args: url });
    },
  };
}

module.exports = { installFakeShell };
