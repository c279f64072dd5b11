(() => {
  let el = null;
  const primary = __PRIMARY__;
  const xpath = __XPATH__;
  const matchText = __MATCH_TEXT__;
  const exact = __EXACT__;
  const candidates = __CANDIDATES__;
  __FIND_EL__
  if (primary.trim() !== '') el = findEl(primary);
  if (!el && xpath.trim() !== '') el = findEl(xpath);
  if (!el && Array.isArray(candidates)) {
    for (const c of candidates) {
      if (el) break;
      if (c && typeof c.selector === 'string') el = findEl(c.selector);
    }
  }
  if (!el) return { satisfied: false, reason: 'not_found' };
  const actual = String(el.innerText || el.textContent || el.value || '').trim();
  const want = matchText.trim();
  // A lone surrogate would make the reply unreadable.
  return { satisfied: exact ? actual === want : actual.includes(want), actual: actual.toWellFormed() };
})()
