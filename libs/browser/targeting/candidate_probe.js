(() => {
  const selector = __SELECTOR__;
  const frameContext = __FRAME_CONTEXT__;
  const viewportWidth = window.innerWidth || __FALLBACK_WIDTH__;
  const viewportHeight = window.innerHeight || __FALLBACK_HEIGHT__;
  const nothing = (extra) => Object.assign({ count: 0, isVisible: false, isEnabled: false }, extra);

  let doc = document;
  if (frameContext.trim() !== '') {
    let frame = null;
    try {
      frame =
        document.querySelector(frameContext) ||
        document.querySelector('iframe[name="' + frameContext + '"]') ||
        document.querySelector('iframe[src*="' + frameContext + '"]');
    } catch (e) {
      frame = null;
    }
    if (!frame) return nothing({ frameMissing: true });
    try {
      doc = frame.contentDocument;
    } catch (e) {
      doc = null;
    }
    if (!doc) return nothing({ frameCrossDomain: true });
  }

  if (selector.startsWith('viewport:') || selector.startsWith('coord:') || selector.startsWith('point:')) {
    const m = selector.match(/\(\s*([\d.]+)\s*,\s*([\d.]+)\s*\)/);
    if (m) {
      const x = parseFloat(m[1]) * viewportWidth;
      const y = parseFloat(m[2]) * viewportHeight;
      return {
        found: true, count: 1, isVisible: true, isEnabled: true,
        x, y, width: 0, height: 0, bbox: { x, y, width: 0, height: 0 },
      };
    }
  }

  __LOOKUP__
  const expression = xpathOf(selector);
  let count = 0;
  let first = null;
  const simple = expression !== null ? simpleXPath(doc, expression) : null;
  if (simple) {
    count = simple.length;
    first = count > 0 ? simple[0] : null;
  } else if (expression !== null) {
    try {
      const snapshot = doc.evaluate(expression, doc, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
      count = snapshot.snapshotLength;
      first = count > 0 ? snapshot.snapshotItem(0) : null;
    } catch (e) {
      count = 0;
      first = null;
    }
  } else {
    // Open shadow roots are searched only where their host's tree had no match.
    const deep = (root) => {
      let found;
      try {
        found = root.querySelectorAll(selector);
      } catch (e) {
        return [];
      }
      if (found.length > 0) return Array.from(found);
      const out = [];
      for (const el of root.querySelectorAll('*')) {
        if (el.shadowRoot) out.push(...deep(el.shadowRoot));
      }
      return out;
    };
    const all = deep(doc);
    count = all.length;
    first = count > 0 ? all[0] : null;
  }
  if (!first) return nothing({});

  const rect = first.getBoundingClientRect();
  const style = window.getComputedStyle(first);
  const isVisible =
    rect.width > 0 && rect.height > 0 && style.display !== 'none' && style.visibility !== 'hidden' &&
    style.opacity !== '0';
  const isEnabled = !first.disabled;
  // Texts go back well formed: a lone surrogate would make the reply unreadable. The cut never
  // ends on half a pair.
  let innerText = (first.innerText || first.textContent || '').trim().substring(0, 100);
  const last = innerText.charCodeAt(innerText.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) innerText = innerText.substring(0, innerText.length - 1);
  innerText = innerText.toWellFormed();
  return {
    found: true, count, isVisible, isEnabled,
    x: rect.left + rect.width / 2.0, y: rect.top + rect.height / 2.0, width: rect.width, height: rect.height,
    bbox: { x: rect.x ?? rect.left ?? 0, y: rect.y ?? rect.top ?? 0, width: rect.width ?? 0, height: rect.height ?? 0 },
    tagName: (first.tagName || '').toWellFormed(),
    innerText,
    ariaLabel: ((first.getAttribute && first.getAttribute('aria-label')) || '').trim().toWellFormed(),
  };
})()
