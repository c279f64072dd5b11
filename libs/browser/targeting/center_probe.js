(() => {
  const cand = __CAND__;
  let expression = cand;
  let xpath = false;
  if (expression.startsWith('xpath:')) {
    expression = expression.slice(6);
    xpath = true;
  } else if (expression.startsWith('/') || expression.startsWith('(') || expression.startsWith('./')) {
    xpath = true;
  }
  let el = null;
  if (xpath) {
    try {
      el = document.evaluate(expression, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    } catch (e) {
      el = null;
    }
  } else {
    try {
      el = document.querySelector(expression);
    } catch (e) {
      el = null;
    }
    if (!el) {
      try {
        for (const host of document.querySelectorAll('*')) {
          if (!host.shadowRoot) continue;
          const hit = host.shadowRoot.querySelector(expression);
          if (hit) {
            el = hit;
            break;
          }
        }
      } catch (e) {
        el = null;
      }
    }
  }
  if (!el) return null;
  try {
    el.scrollIntoView({ behavior: 'auto', block: 'center', inline: 'center' });
  } catch (e) {}
  const rect = el.getBoundingClientRect();
  return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
})()
