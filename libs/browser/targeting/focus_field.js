(() => {
  let el = null;
  const primary = __PRIMARY__;
  const xpath = __XPATH__;
  const focus = __FOCUS__;
  __LOOKUP__
  el = plainLookup(primary, xpath);
  if (!el) return { found: false, focused: false };
  if (focus && document.activeElement !== el) {
    try {
      el.focus();
    } catch (e) {}
  }
  return { found: true, focused: document.activeElement === el };
})()
