(() => {
  let el = null;
  const primary = __PRIMARY__;
  const xpath = __XPATH__;
  const tag = __TAG__;
  const text = __TEXT__;
  const aria = __ARIA__;
  const checkType = __CHECK__;
  const candidates = __CANDIDATES__;
  __LOOKUP__
  el = findTarget(primary, xpath, candidates);
  if (!el && (text !== '' || aria !== '' || tag !== '')) {
    try {
      const query = tag !== '' ? tag : 'button, a, input, select, textarea, [role="button"], [role="link"], span, div, p';
      const wantAria = aria.trim();
      const wantText = text.trim();
      for (const candidate of document.querySelectorAll(query)) {
        if (wantAria !== '' && (candidate.getAttribute('aria-label') || '').trim() === wantAria) {
          el = candidate;
          break;
        }
        if (wantText !== '' && (candidate.innerText || candidate.textContent || '').trim() === wantText) {
          el = candidate;
          break;
        }
      }
    } catch (e) {
      el = null;
    }
  }
  if (!el) return { satisfied: false, reason: 'not_found' };
  if (checkType === 'present') return { satisfied: true };
  if (checkType === 'visible') {
    const rect = el.getBoundingClientRect();
    const style = window.getComputedStyle(el);
    const visible =
      rect.width > 0 && rect.height > 0 && style.display !== 'none' && style.visibility !== 'hidden' &&
      style.opacity !== '0';
    return { satisfied: visible, reason: visible ? null : 'not_visible' };
  }
  if (checkType === 'enabled') {
    const enabled = !el.disabled;
    return { satisfied: enabled, reason: enabled ? null : 'disabled' };
  }
  return { satisfied: false, reason: 'unknown_check' };
})()
