// The same lookups and typing as targeting_bench, through playwright-core, on the page that
// targeting_bench opened in its browser.
// Usage: node playwright_bench.mjs <port> <page path> <rows, comma separated> <text> <typing count>.
// Prints one JSON line: p50 and p99 in microseconds of each measurement.
import { chromium } from 'playwright-core';

const [, , port, path, rowsText, text, typingText] = process.argv;
const rows = rowsText.split(',').map(Number);
const typings = Number(typingText);

const now = () => Number(process.hrtime.bigint()) / 1000;
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { p50: s[Math.floor(s.length / 2)], p99: s[Math.min(s.length - 1, Math.floor(s.length * 0.99))] };
};

const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().endsWith(path));
if (!page) {
  console.log(JSON.stringify({ error: 'page not found' }));
  process.exit(1);
}

const lookups = async (selector) => {
  for (let i = 0; i < 20; i++) await page.locator(selector(rows[i])).boundingBox();
  const times = [];
  for (const row of rows) {
    const t0 = now();
    const box = await page.locator(selector(row)).boundingBox();
    times.push(now() - t0);
    if (!box) throw new Error(`no box for row ${row}`);
  }
  return stats(times);
};

const css = await lookups((row) => `button.item[data-row="${row}"]`);
const xpath = await lookups((row) => `xpath=//button[@data-row="${row}"]`);

const field = page.locator('#field');
const typing = [];
for (let i = 0; i < typings + 5; i++) {
  await field.fill('');
  const t0 = now();
  await field.pressSequentially(text);
  if (i >= 5) typing.push(now() - t0);
}
const typed = await field.inputValue();
const type = stats(typing);
console.log(JSON.stringify({
  css_p50: css.p50, css_p99: css.p99, xpath_p50: xpath.p50, xpath_p99: xpath.p99,
  type_p50: type.p50, type_p99: type.p99, typed,
}));
process.exit(0);
