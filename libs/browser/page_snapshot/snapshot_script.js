(() => {
  const MAX_ELEMENTS = __MAX_ELEMENTS__;
  const MAX_TEXT = __MAX_TEXT__;
  const squash = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const clip = (s, n) => (s.length > n ? s.slice(0, n) : s);
  const quote = (s) => s.replace(/\\/g, '\\\\').replace(/"/g, '\\"');
  const unique = (sel) => {
    try {
      return document.querySelectorAll(sel).length === 1;
    } catch (_) {
      return false;
    }
  };
  const unstableId = /\d{4,}|[0-9a-f]{8}-[0-9a-f]{4}|^:r|^radix-|^headlessui-|^ember\d|^react-/;
  const idSelector = (el) => {
    const id = el.id;
    if (!id || id.length > 60 || unstableId.test(id)) return null;
    const sel = '#' + CSS.escape(id);
    return unique(sel) ? sel : null;
  };
  const position = (el) => {
    let k = 1;
    for (let s = el.previousElementSibling; s; s = s.previousElementSibling) if (s.tagName === el.tagName) k++;
    return k;
  };
  const attrs = ['data-testid', 'data-test', 'data-qa', 'data-cy', 'name', 'aria-label', 'placeholder', 'title', 'alt'];
  const selectorOf = (el, tag) => {
    const byId = idSelector(el);
    if (byId) return byId;
    for (const a of attrs) {
      const v = el.getAttribute(a);
      if (!v || v.length > 80 || /[\r\n]/.test(v)) continue;
      const sel = tag + '[' + a + '="' + quote(v) + '"]';
      if (unique(sel)) return sel;
    }
    if (tag === 'a') {
      const h = el.getAttribute('href');
      if (h && h.length <= 120 && !/^javascript:/i.test(h) && !/[\r\n]/.test(h)) {
        const sel = 'a[href="' + quote(h) + '"]';
        if (unique(sel)) return sel;
      }
    }
    if (tag === 'input' || tag === 'button') {
      const t = el.getAttribute('type');
      if (t) {
        const sel = tag + '[type="' + quote(t) + '"]';
        if (unique(sel)) return sel;
      }
    }
    const steps = [];
    let node = el;
    const root = document.documentElement;
    for (let i = 0; i < 7 && node && node.nodeType === 1 && node !== root; i++) {
      const own = idSelector(node);
      if (own) {
        steps.unshift(own);
        break;
      }
      steps.unshift(node.tagName.toLowerCase() + ':nth-of-type(' + position(node) + ')');
      node = node.parentElement;
    }
    const path = steps.join(' > ');
    return path && unique(path) ? path : null;
  };
  const xpathOf = (el) => {
    const steps = [];
    for (let node = el; node && node.nodeType === 1; node = node.parentElement)
      steps.unshift(node.tagName.toLowerCase() + '[' + position(node) + ']');
    return '/' + steps.join('/');
  };
  const textTypes = /^(text|email|password|search|tel|url|number|date|datetime-local|month|week|time|)$/;
  const isSecret = (el) => {
    const type = (el.getAttribute('type') || '').toLowerCase();
    if (type === 'password') return true;
    if (/password|one-time-code|cc-/.test((el.getAttribute('autocomplete') || '').toLowerCase())) return true;
    const words = ((el.getAttribute('name') || '') + ' ' + (el.id || '')).toLowerCase();
    return /passw|pwd|otp|cvv|cvc|card.?num|secret|pin(code)?$|token/.test(words);
  };
  const rendered = (el) => squash(el.innerText);
  const labelOf = (el, tag) => {
    const aria = el.getAttribute('aria-label');
    if (aria) return squash(aria);
    const type = (el.getAttribute('type') || '').toLowerCase();
    if (tag === 'input' && /^(submit|button|reset)$/.test(type)) return squash(el.value);
    if (tag === 'input' || tag === 'textarea' || tag === 'select') {
      if (el.labels && el.labels.length > 0) return rendered(el.labels[0]);
      const by = el.getAttribute('aria-labelledby');
      if (by) {
        const first = by.trim().split(/\s+/)[0];
        const target = first ? document.getElementById(first) : null;
        if (target) return rendered(target);
      }
      return '';
    }
    return rendered(el) || squash(el.getAttribute('title')) || squash(el.getAttribute('alt'));
  };
  const hrefOf = (el) => {
    if (el.tagName !== 'A' || !el.href) return '';
    try {
      const u = new URL(el.href, location.href);
      if (u.protocol !== 'http:' && u.protocol !== 'https:') return '';
      return u.origin === location.origin ? u.pathname : u.origin + u.pathname;
    } catch (_) {
      return '';
    }
  };
  const candidates = document.querySelectorAll(
    'a[href], button, input:not([type="hidden" i]), select, textarea, summary, ' +
    '[role="button"], [role="link"], [role="tab"], [role="menuitem"], [role="checkbox"], [role="radio"], ' +
    '[role="switch"], [role="combobox"], [role="option"], [contenteditable="true"], [onclick]');
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const inView = [];
  const below = [];
  for (const el of candidates) {
    const box = el.getBoundingClientRect();
    if (box.width < 2 || box.height < 2) continue;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none' || parseFloat(style.opacity) === 0) continue;
    const tag = el.tagName.toLowerCase();
    const selector = selectorOf(el, tag);
    if (!selector) continue;
    const type = (el.getAttribute('type') || '').toLowerCase();
    const field = tag === 'input' || tag === 'textarea';
    const item = {
      tag,
      kind: type || (el.getAttribute('role') || '').toLowerCase(),
      label: clip(labelOf(el, tag), 80),
      name: clip(el.getAttribute('name') || '', 60),
      placeholder: clip(squash(el.getAttribute('placeholder')), 60),
      href: clip(hrefOf(el), 160),
      selector,
      xpath: xpathOf(el),
      in_viewport: box.bottom > 0 && box.right > 0 && box.top < vh && box.left < vw,
      secret: field && isSecret(el),
      disabled: !!el.disabled || el.getAttribute('aria-disabled') === 'true',
      filled: (tag === 'textarea' || (tag === 'input' && textTypes.test(type))) &&
        typeof el.value === 'string' && el.value.length > 0,
      checked: !!el.checked || el.getAttribute('aria-checked') === 'true',
    };
    (item.in_viewport ? inView : below).push(item);
  }
  let elements = inView.concat(below);
  let truncated = false;
  if (elements.length > MAX_ELEMENTS) {
    elements = elements.slice(0, MAX_ELEMENTS);
    truncated = true;
  }
  let text = document.body ? String(document.body.innerText || '') : '';
  text = text.replace(/[ \t]+/g, ' ').replace(/\n\s*\n+/g, '\n').trim();
  if (text.length > MAX_TEXT) {
    truncated = true;
    text = clip(text, MAX_TEXT);
  }
  return JSON.stringify({ url: location.href, title: clip(document.title || '', 200), elements, text, truncated });
})()
