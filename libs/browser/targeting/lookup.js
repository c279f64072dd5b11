// Element lookups shared by the page scripts, spliced in where __LOOKUP__ stands.
  // The XPath expression a selector stands for ("xpath:" dropped, or one that starts with "/",
  // "(" or "./"), or null for a CSS selector.
  const xpathOf = (selector) => {
    if (selector.startsWith('xpath:')) return selector.slice(6);
    if (selector.startsWith('/') || selector.startsWith('(') || selector.startsWith('./')) return selector;
    return null;
  };
  // A simple XPath (a tag or *, one attribute compared with a quoted text) found through the CSS
  // engine, several times faster on large pages: every element it matches, in document order;
  // null when the expression is not of that form.
  const simpleXPath = (doc, expression) => {
    if (doc.contentType !== 'text/html') return null;
    const m = /^\/\/([a-z][a-z0-9-]*|\*)\[@(id|name|role|title|placeholder|alt|for|href|src|value|class|(?:data|aria)-[a-z0-9_-]+)=(?:"([^"\\\n\r]*)"|'([^'"\\\n\r]*)')\]$/.exec(expression);
    if (!m) return null;
    const value = m[3] !== undefined ? m[3] : m[4];
    const found = Array.from(doc.querySelectorAll(m[1] + '[' + m[2] + '="' + value + '"]'));
    // A tag name means HTML elements only to XPath; CSS would take SVG and MathML ones too.
    return m[1] === '*' ? found : found.filter((e) => e.namespaceURI === 'http://www.w3.org/1999/xhtml');
  };
  // The first node of an XPath in document order; null for none or an invalid expression.
  const firstByXPath = (doc, expression) => {
    const simple = simpleXPath(doc, expression);
    if (simple) return simple.length > 0 ? simple[0] : null;
    try {
      return doc.evaluate(expression, doc, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    } catch (e) {
      return null;
    }
  };
  // The first CSS match of the top document, else of the first open shadow root (one level)
  // that has one; null for none or an invalid selector.
  const firstByCss = (selector) => {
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
  // A recorded element in the top document: the primary as a CSS selector, else the XPath.
  const plainLookup = (primary, xpath) => {
    let el = null;
    if (primary.trim() !== '') {
      try {
        el = document.querySelector(primary);
      } catch (e) {}
    }
    if (!el && xpath.trim() !== '') el = firstByXPath(document, xpath);
    return el;
  };
  // One selector of a target, trimmed, as XPath or CSS; null for a blank one.
  const findEl = (raw) => {
    if (typeof raw !== 'string' || raw.trim() === '') return null;
    const selector = raw.trim();
    const expression = xpathOf(selector);
    return expression !== null ? firstByXPath(document, expression) : firstByCss(selector);
  };
  // A target's primary selector, else its fallback XPath, else its candidates in order.
  const findTarget = (primary, xpath, candidates) => {
    let el = null;
    if (primary.trim() !== '') el = findEl(primary);
    if (!el && xpath.trim() !== '') el = findEl(xpath);
    if (!el && Array.isArray(candidates)) {
      for (const c of candidates) {
        if (el) break;
        if (c && typeof c.selector === 'string') el = findEl(c.selector);
      }
    }
    return el;
  };
