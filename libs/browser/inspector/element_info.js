function () {
  const el = this;
  const cut = (s, n) => (s.length > n ? s.slice(0, n) : s);
  // A password-like field's value is its secret: it is never part of the description.
  const sensitive = (() => {
    try {
      if (String(el.type || '').toLowerCase() === 'password') return true;
      return ['name', 'id', 'placeholder'].some((k) => /(password|passcode|token|secret|cvv|pin)/i.test(String(el[k] || el.getAttribute(k) || '')));
    } catch (_) {
      return false;
    }
  })();
  const sources = sensitive ? [el.innerText, el.textContent] : [el.innerText, el.textContent, el.value];
  const first = sources.find((t) => typeof t === 'string' && t.trim().length > 0) || '';
  const text = cut(first.trim(), 500);
  let nearby = '';
  const read = (l) => String(l.innerText || l.textContent || '').trim();
  try {
    if (el.id) {
      const l = document.querySelector('label[for="' + CSS.escape(el.id) + '"]');
      if (l) nearby = read(l);
    }
  } catch (_) {}
  if (!nearby && el.closest) {
    const l = el.closest('label');
    if (l) nearby = read(l);
  }
  if (!nearby && typeof el.placeholder === 'string') nearby = el.placeholder.trim();
  if (!nearby) nearby = String(el.getAttribute('aria-label') || '').trim();
  const tag = el.tagName;
  const role = el.getAttribute('role');
  const isInteractive = ['BUTTON', 'A', 'INPUT', 'SELECT', 'TEXTAREA'].includes(tag) || !!el.onclick ||
    ['button', 'link', 'checkbox'].includes(role) || el.hasAttribute('tabindex') ||
    el.getAttribute('contenteditable') === 'true';
  return { text, nearby: cut(nearby, 200), isInteractive };
}
