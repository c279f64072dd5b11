(() => {
  const primary = __PRIMARY__;
  const xpath = __XPATH__;
  __LOOKUP__
  let el = null;
  if (primary.trim() !== '') {
    const expression = xpathOf(primary.trim());
    if (expression !== null) {
      el = firstByXPath(document, expression);
    } else {
      try {
        el = document.querySelector(primary);
      } catch (e) {}
    }
  }
  if (!el && xpath.trim() !== '') el = firstByXPath(document, xpathOf(xpath.trim()) ?? xpath.trim());
  if (!el) return null;
  // A lone surrogate would make the reply unreadable.
  return String(el.innerText || el.textContent || el.value || '').trim().toWellFormed();
})()
