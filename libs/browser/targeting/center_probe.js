(async () => {
  const cand = __CAND__;
  __LOOKUP__
  const expression = xpathOf(cand);
  const el = expression !== null ? firstByXPath(document, expression) : firstByCss(cand);
  if (!el) return null;
  try {
    el.scrollIntoView({ behavior: 'auto', block: 'center', inline: 'center' });
  } catch (e) {}
  const center = () => {
    const rect = el.getBoundingClientRect();
    return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
  };
  // The innermost element at a point, looking into open shadow roots.
  const hitAt = (p) => {
    let at = document.elementFromPoint(p.x, p.y);
    while (at && at.shadowRoot) {
      const inner = at.shadowRoot.elementFromPoint(p.x, p.y);
      if (!inner || inner === at) break;
      at = inner;
    }
    return at;
  };
  const lands = (p) => {
    const at = hitAt(p);
    return at !== null && (at === el || el.contains(at));
  };
  // A point read while the page still moves can hit something else: the click is aimed once
  // the element is drawn where it is measured, a few frames at most. A frame may never come
  // (a hidden tab), so each wait is also cut by a timer. A cover that stays is the page's own
  // doing: the point is returned all the same.
  const frame = () =>
    new Promise((resolve) => {
      requestAnimationFrame(() => resolve());
      setTimeout(resolve, 50);
    });
  let p = center();
  for (let i = 0; i < 6 && !lands(p); ++i) {
    await frame();
    p = center();
  }
  return p;
})()
