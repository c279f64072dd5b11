(() => {
  let el = null;
  const primary = __PRIMARY__;
  const xpath = __XPATH__;
  const byXPath = (expression) => {
    const e = expression.startsWith('xpath:') ? expression.slice(6) : expression;
    return document.evaluate(e, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  };
  if (primary.trim() !== '') {
    try {
      const p = primary.trim();
      el = p.startsWith('/') || p.startsWith('(') || p.startsWith('./') || p.startsWith('xpath:')
        ? byXPath(p)
        : document.querySelector(primary);
    } catch (e) {}
  }
  if (!el && xpath.trim() !== '') {
    try {
      el = byXPath(xpath.trim());
    } catch (e) {}
  }
  if (!el) return null;
  // A lone surrogate would make the reply unreadable.
  return String(el.innerText || el.textContent || el.value || '').trim().toWellFormed();
})()
