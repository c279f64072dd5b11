
(() => {
  const guard = Symbol.for('@INPUT_GUARD_SYMBOL@');
  const existing = globalThis[guard];
  if (existing) {
    existing.active = true;
    return;
  }
  const state = { active: true };
  globalThis[guard] = state;

  const sendEvent = (record) => {
    if (!state.active) return;
    try {
      const post = window[@INPUT_BINDING@];
      if (typeof post === 'function') post(JSON.stringify(record));
    } catch (_) {}
  };

  // Passwords and similar fields: their value is never described, only that something was typed.
  const sensitive = /(password|passcode|token|secret|cvv|pin)/i;
  const isSensitive = (el) => {
    try {
      const type = String(el.type || el.getAttribute('type') || '');
      if (type.toLowerCase() === 'password') return true;
      for (const key of ['name', 'id', 'placeholder']) {
        const v = el[key] || el.getAttribute(key) || '';
        if (typeof v === 'string' && sensitive.test(v)) return true;
      }
    } catch (_) {}
    return false;
  };

  const cut = (text, n) => (text.length > n ? text.slice(0, n) : text);

  const getElementDetails = (el) => {
    if (!el || el === window || el === document || !el.tagName) {
      return {
        tagName: 'BODY', id: '', name: '', className: '', innerText: '', placeholder: '', type: '',
        ariaLabel: '', ariaRole: '', boundingBox: { x: 0, y: 0, width: 0, height: 0 }, attributes: {},
        nearbyLabel: '',
      };
    }
    const masked = isSensitive(el);
    const d = {
      tagName: (el.tagName || 'DIV').toUpperCase(),
      id: el.id || '',
      name: el.name || el.getAttribute('name') || '',
      className: typeof el.className === 'string' ? el.className : '',
      innerText: '',
      placeholder: el.placeholder || el.getAttribute('placeholder') || '',
      type: el.type || el.getAttribute('type') || '',
      ariaLabel: el.getAttribute('aria-label') || '',
      ariaRole: el.getAttribute('role') || '',
      boundingBox: { x: 0, y: 0, width: 0, height: 0 },
      attributes: {},
      nearbyLabel: '',
    };
    if (typeof d.name !== 'string') d.name = '';
    if (typeof d.type !== 'string') d.type = '';
    if (typeof d.placeholder !== 'string') d.placeholder = '';
    try {
      const sources = masked ? [el.innerText, el.textContent] : [el.innerText, el.textContent, el.value];
      const first = sources.find((t) => typeof t === 'string' && t.length > 0) || '';
      d.innerText = cut(first.trim(), 500);
    } catch (_) {}
    try {
      for (const a of Array.from(el.attributes || [])) {
        if (masked && a.name === 'value') continue;
        d.attributes[a.name] = a.value;
      }
    } catch (_) {}
    try {
      const r = el.getBoundingClientRect();
      d.boundingBox = { x: r.x || r.left || 0, y: r.y || r.top || 0, width: r.width || 0, height: r.height || 0 };
    } catch (_) {}
    try {
      let label = null;
      let text = '';
      const read = (l) => cut(String(l.innerText || l.textContent || '').trim(), 200);
      if (el.id) {
        label = document.querySelector('label[for="' + CSS.escape(el.id) + '"]');
        if (label) text = read(label);
      }
      if (!text) {
        label = el.closest ? el.closest('label') : null;
        if (label) text = read(label);
      }
      d.nearbyLabel = text;
    } catch (_) {}
    try {
      const r = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      d.isVisible = r.width > 0 && r.height > 0 && style.display !== 'none' && style.visibility !== 'hidden';
      d.isEnabled = !el.disabled;
      d.isEditable = !!el.isContentEditable || d.tagName === 'INPUT' || d.tagName === 'TEXTAREA';
    } catch (_) {
      d.isVisible = true;
      d.isEnabled = true;
      d.isEditable = false;
    }
    d.pageUrl = window.location.href;
    return d;
  };

  const getInteractiveAncestor = (target) => {
    let el = target;
    while (el && el.tagName && el !== document.body && el !== document.documentElement) {
      const tag = el.tagName.toUpperCase();
      if (['BUTTON', 'A', 'INPUT', 'SELECT', 'TEXTAREA'].includes(tag)) return el;
      const role = el.getAttribute('role');
      if (['button', 'link', 'checkbox', 'tab'].includes(role)) return el;
      if (el.hasAttribute('onclick') || el.getAttribute('tabindex') === '0') return el;
      el = el.parentElement;
    }
    return target;
  };

  // Only what the person did counts: events a page script dispatches are not theirs.
  const onClick = (type) => (event) => {
    if (!event.isTrusted || !event.target) return;
    sendEvent({ type, timestamp: Date.now(), target: getElementDetails(getInteractiveAncestor(event.target)) });
  };
  window.addEventListener('click', onClick('click'), true);
  window.addEventListener('dblclick', onClick('dblclick'), true);

  window.addEventListener('input', (event) => {
    if (!event.isTrusted || !event.target) return;
    const el = event.target;
    let text = '';
    if (typeof event.data === 'string' && event.data.length > 0) text = event.data;
    else if (el.value !== undefined) text = String(el.value);
    sendEvent({ type: 'input', timestamp: Date.now(), text, target: getElementDetails(el) });
  }, true);

  const keys = ['Enter', 'Tab', 'Escape', 'Backspace', 'Delete', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
    'PageUp', 'PageDown'];
  window.addEventListener('keydown', (event) => {
    if (!event.isTrusted || !keys.includes(event.key)) return;
    sendEvent({ type: 'keydown', timestamp: Date.now(), key: event.key, target: getElementDetails(event.target) });
  }, true);

  let lastX = window.scrollX || 0;
  let lastY = window.scrollY || 0;
  let lastReport = 0;
  window.addEventListener('scroll', (event) => {
    if (!event.isTrusted) return;
    const now = Date.now();
    if (now - lastReport <= 300) return;
    lastReport = now;
    const x = window.scrollX || 0;
    const y = window.scrollY || 0;
    const deltaX = Math.round(x - lastX);
    const deltaY = Math.round(y - lastY);
    lastX = x;
    lastY = y;
    sendEvent({ type: 'scroll', timestamp: now, deltaX, deltaY });
  }, { passive: true, capture: true });

  const onUrl = () => sendEvent({ type: 'navigate', timestamp: Date.now(), url: window.location.href });
  window.addEventListener('popstate', onUrl, true);
  window.addEventListener('hashchange', onUrl, true);
})()
