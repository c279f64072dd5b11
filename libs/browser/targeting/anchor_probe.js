(() => {
  const tag = __TAG__;
  const text = __TEXT__;
  const aria = __ARIA__;
  const relU = __REL_U__;
  const relV = __REL_V__;
  const viewportWidth = window.innerWidth || __FALLBACK_WIDTH__;
  const viewportHeight = window.innerHeight || __FALLBACK_HEIGHT__;

  const query = tag !== '' ? tag : 'button, a, input, select, textarea, [role="button"], [role="link"], span, div, p';
  const wantAria = aria.trim();
  const wantText = text.trim();
  const matches = [];
  try {
    for (const el of document.querySelectorAll(query)) {
      const label = (el.getAttribute('aria-label') || '').trim();
      if (wantAria !== '' && label === wantAria) {
        matches.push(el);
        continue;
      }
      if (wantText !== '' && (el.innerText || el.textContent || '').trim() === wantText) matches.push(el);
    }
  } catch (e) {
    matches.length = 0;
  }

  if (matches.length === 0) {
    if (relU !== null && relU !== undefined && relV !== null && relV !== undefined) {
      const x = relU * viewportWidth;
      const y = relV * viewportHeight;
      return {
        found: true, count: 1, isVisible: true, isEnabled: true,
        x, y, width: 0, height: 0, bbox: { x, y, width: 0, height: 0 },
      };
    }
    return { found: false, count: 0 };
  }

  const first = matches[0];
  const rect = first.getBoundingClientRect();
  const style = window.getComputedStyle(first);
  const isVisible =
    rect.width > 0 && rect.height > 0 && style.display !== 'none' && style.visibility !== 'hidden' &&
    style.opacity !== '0';
  return {
    found: true, count: matches.length, isVisible, isEnabled: !first.disabled,
    x: rect.left + rect.width / 2.0, y: rect.top + rect.height / 2.0, width: rect.width, height: rect.height,
    bbox: { x: rect.x ?? rect.left ?? 0, y: rect.y ?? rect.top ?? 0, width: rect.width ?? 0, height: rect.height ?? 0 },
  };
})()
