const findEl = (raw) => {
    if (typeof raw !== 'string' || raw.trim() === '') return null;
    let selector = raw.trim();
    let xpath = false;
    if (selector.startsWith('xpath:')) {
      selector = selector.slice(6);
      xpath = true;
    } else if (selector.startsWith('/') || selector.startsWith('(') || selector.startsWith('./')) {
      xpath = true;
    }
    if (xpath) {
      try {
        return document.evaluate(selector, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      } catch (e) {
        return null;
      }
    }
    try {
      const direct = document.querySelector(selector);
      if (direct) return direct;
      for (const host of document.querySelectorAll('*')) {
        if (!host.shadowRoot) continue;
        const hit = host.shadowRoot.querySelector(selector);
        if (hit) return hit;
      }
    } catch (e) {}
    return null;
  };
