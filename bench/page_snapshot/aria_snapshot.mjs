// The yardstick of page_snapshot_bench: playwright-core's aria snapshot of each page that the
// benchmark opened in its browser, timed the same way.
// Usage: node aria_snapshot.mjs <port> <rounds> <path>...
// Prints one JSON line: per path, the p50 in microseconds and the snapshot's size in bytes.
import { chromium } from 'playwright-core';

const [, , port, roundsText, ...paths] = process.argv;
const rounds = Number(roundsText);
const now = () => Number(process.hrtime.bigint()) / 1000;

const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
const pages = browser.contexts().flatMap((c) => c.pages());
const out = {};
for (const path of paths) {
  const page = pages.find((p) => new URL(p.url()).pathname === path);
  if (!page) {
    console.log(JSON.stringify({ error: `page not found: ${path}` }));
    process.exit(1);
  }
  let text = '';
  for (let i = 0; i < 3; i++) text = await page.locator('body').ariaSnapshot();
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = now();
    text = await page.locator('body').ariaSnapshot();
    times.push(now() - t0);
  }
  times.sort((a, b) => a - b);
  out[path] = { p50: times[Math.floor(times.length / 2)], bytes: Buffer.byteLength(text, 'utf8') };
}
console.log(JSON.stringify({ pages: out }));
await browser.close().catch(() => {});
process.exit(0);
