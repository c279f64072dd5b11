(() => {
  const cand = __CAND__;
  __LOOKUP__
  const expression = xpathOf(cand);
  const el = expression !== null ? firstByXPath(document, expression) : firstByCss(cand);
  if (!el) return null;
  try {
    el.scrollIntoView({ behavior: 'auto', block: 'center', inline: 'center' });
  } catch (e) {}
  const rect = el.getBoundingClientRect();
  return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
})()
