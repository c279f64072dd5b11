// Reports the user's own input on the master's documents, the top one and its frames', to the
// synchronizer. It runs in an isolated world, so the page neither sees it nor can call its binding,
// while it still sees the page's DOM events. Only trusted events count: what the page synthesizes is
// the page's business and happens on the slaves by itself. A frame reports in its own coordinates;
// the capture moves them to the tab's.
(() => {
  'use strict';
  const binding = '__SYNC_BINDING__';
  const g = globalThis;
  if (g.__syncCapture) return;

  const options = { capture: true, passive: true };
  const listeners = [];
  let scrollTimer = 0;

  const post = (report) => {
    const send = g[binding];
    if (typeof send !== 'function') return;
    try {
      send(JSON.stringify(report));
    } catch (_) {
      // The binding is gone: the capture has stopped.
    }
  };
  const mods = (e) => (e.altKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.metaKey ? 4 : 0) | (e.shiftKey ? 8 : 0);
  const on = (target, type, handler) => {
    target.addEventListener(type, handler, options);
    listeners.push([target, type, handler]);
  };

  const mouse = (t) => (e) => {
    if (!e.isTrusted) return;
    post({ t, x: e.clientX, y: e.clientY, b: e.button, bs: e.buttons, n: e.detail, m: mods(e) });
  };
  on(window, 'mousemove', mouse('mm'));
  on(window, 'mousedown', mouse('md'));
  on(window, 'mouseup', mouse('mu'));
  on(window, 'wheel', (e) => {
    if (!e.isTrusted) return;
    const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? window.innerHeight : 1;
    post({ t: 'wh', x: e.clientX, y: e.clientY, dx: e.deltaX * unit, dy: e.deltaY * unit, m: mods(e) });
  });

  const key = (t) => (e) => {
    if (!e.isTrusted) return;
    post({ t, k: e.key, c: e.code, kc: e.keyCode, l: e.location, r: e.repeat, i: e.isComposing, m: mods(e) });
  };
  on(window, 'keydown', key('kd'));
  on(window, 'keyup', key('ku'));

  // Typed and composed text, for the slaves that take text rather than keys. A paste is left
  // to the shortcut that made it.
  on(window, 'input', (e) => {
    if (!e.isTrusted || e.isComposing || e.inputType !== 'insertText' || !e.data) return;
    post({ t: 'tx', s: e.data });
  });
  on(window, 'compositionend', (e) => {
    if (e.isTrusted && e.data) post({ t: 'tx', s: e.data });
  });

  // Where the page came to rest, so that slaves whose scrolling drifted can be set right.
  on(window, 'scroll', () => {
    clearTimeout(scrollTimer);
    scrollTimer = setTimeout(() => post({ t: 'sc', x: window.scrollX, y: window.scrollY }), 150);
  });

  Object.defineProperty(g, '__syncCapture', {
    configurable: true,
    value: {
      uninstall() {
        for (const [target, type, handler] of listeners) target.removeEventListener(type, handler, options);
        listeners.length = 0;
        clearTimeout(scrollTimer);
        delete g.__syncCapture;
      },
    },
  });
})();
