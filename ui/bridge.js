// Injected by the window before any page script runs, in every page load of
// its own origin: the bridge object, event delivery and the drag region. It is
// built into the program and never served, so the page cannot load it twice.
(function () {
  'use strict';
  const channel = window.webkit.messageHandlers.quillmarsh;
  const post = (message) => channel.postMessage(message);
  const ignore = () => {};
  const listeners = new Map();
  const kLabelChars = 40;  // as the native side's bound
  let outstanding = 0;  // the page's calls not yet answered

  function invoke(command, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (typeof text !== 'string') text = 'null';
    outstanding += 1;
    return post({ op: 'invoke', command: String(command), args: text }).then((reply) => {
      if (reply[0] === '1') return JSON.parse(reply.slice(1));
      throw reply.slice(1);
    }).finally(() => { outstanding -= 1; });
  }

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
  }

  function emit(event, payload) {
    for (const handler of listeners.get(event) || []) {
      try {
        handler({ event, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  const shell = Object.freeze({
    invoke,
    listen,
    minimize() { post({ op: 'minimize' }).catch(ignore); },
    close() { post({ op: 'close' }).catch(ignore); },
    pickFolder(defaultPath) {
      return post({ op: 'pick-folder', path: String(defaultPath == null ? '' : defaultPath) })
        .then((path) => (typeof path === 'string' ? path : null));
    },
    ask(message, title, yes, no) {
      const label = (text, fallback) =>
        (typeof text === 'string' && text.trim() !== '' ? text.slice(0, kLabelChars) : fallback);
      return post({
        op: 'ask',
        message: String(message),
        title: String(title),
        yes: label(yes, 'Yes'),
        no: label(no, 'No'),
      }).then((answer) => answer === true);
    },
    openUrl(url) { post({ op: 'open-url', url: String(url) }).catch(ignore); },
  });
  Object.defineProperty(window, 'quillmarshShell', { value: shell });
  Object.defineProperty(window, '__quillmarshEmit', { value: emit });

  // A move starts on the first motion with the button held, so that a
  // double click still reaches the page.
  const onDragRegion = (e) => e.target instanceof Element && e.target.hasAttribute('data-drag-region');
  let armed = false;
  window.addEventListener('mousedown', (e) => { armed = e.button === 0 && onDragRegion(e); }, true);
  window.addEventListener('mousemove', (e) => {
    if (!armed) return;
    armed = false;
    if (e.buttons & 1) post({ op: 'drag' }).catch(ignore);
  }, true);
  window.addEventListener('mouseup', () => { armed = false; }, true);
  window.addEventListener('dblclick', (e) => {
    if (e.button === 0 && onDragRegion(e)) post({ op: 'toggle-maximize' }).catch(ignore);
  }, true);

  // The page is first on the screen once it has loaded (pictures and fonts
  // too) and two frames have been drawn with none of its calls outstanding
  // and no transition under way, so that what its first answers show is in
  // the picture. Endless animations never end and are not waited for.
  const moving = () => document.getAnimations().some((a) => a.playState === 'running' &&
    a.effect !== null && a.effect.getComputedTiming().endTime !== Infinity);
  function whenAtRest(frames) {
    requestAnimationFrame(() => {
      if (outstanding > 0 || moving()) return whenAtRest(2);
      if (frames > 1) return whenAtRest(frames - 1);
      post({ op: 'painted' }).catch(ignore);
    });
  }
  window.addEventListener('load', () => { document.fonts.ready.then(() => whenAtRest(2)); },
    { once: true });
})();
