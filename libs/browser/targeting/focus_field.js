(() => {
  let el = null;
  const primary = __PRIMARY__;
  const xpath = __XPATH__;
  const focus = __FOCUS__;
  if (primary.trim() !== '') {
    try {
      el = document.querySelector(primary);
    } catch (e) {}
  }
  if (!el && xpath.trim() !== '') {
    try {
      el = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    } catch (e) {}
  }
  if (!el) return { found: false, focused: false };
  if (focus && document.activeElement !== el) {
    try {
      el.focus();
    } catch (e) {}
  }
  return { found: true, focused: document.activeElement === el };
})()
