(() => {
  let el = null;
  const primary = __PRIMARY__;
  const xpath = __XPATH__;
  const matchText = __MATCH_TEXT__;
  const exact = __EXACT__;
  const candidates = __CANDIDATES__;
  __LOOKUP__
  el = findTarget(primary, xpath, candidates);
  if (!el) return { satisfied: false, reason: 'not_found' };
  const actual = String(el.innerText || el.textContent || el.value || '').trim();
  const want = matchText.trim();
  // A lone surrogate would make the reply unreadable.
  return { satisfied: exact ? actual === want : actual.includes(want), actual: actual.toWellFormed() };
})()
