(() => {
  const primary = __PRIMARY__;
  const xpath = __XPATH__;
  const semanticTag = __TAG__;
  const semanticText = __TEXT__;
  const ariaLabel = __ARIA__;
  __LOOKUP__
  let el = plainLookup(primary, xpath);
  if (!el && (semanticText !== '' || ariaLabel !== '' || semanticTag !== '')) {
    try {
      const candidates = semanticTag !== ''
        ? document.getElementsByTagName(semanticTag)
        : document.querySelectorAll('button, a, input, select, textarea, [role="button"]');
      const wantText = semanticText.trim();
      for (const candidate of candidates) {
        if (ariaLabel !== '' && candidate.getAttribute('aria-label') === ariaLabel) {
          el = candidate;
          break;
        }
        if (semanticText !== '' && (candidate.innerText || candidate.textContent || '').trim() === wantText) {
          el = candidate;
          break;
        }
      }
    } catch (e) {}
  }
  if (!el) return false;
  try {
    el.scrollIntoView({ behavior: 'auto', block: 'center', inline: 'center' });
  } catch (e) {}
  return true;
})()
