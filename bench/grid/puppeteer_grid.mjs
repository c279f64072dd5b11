// Launches N plain browsers at once with puppeteer-core, each on its own user-data folder under
// the base folder given, until every first page is ready; then closes them all. Prints one JSON
// line: {"ready_ms": <all ready>, "closed_ms": <all closed>}.
import puppeteer from 'puppeteer-core';
import path from 'node:path';

const [executablePath, baseDir, countText] = process.argv.slice(2);
const count = Number(countText);
const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-quic'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const t0 = performance.now();
const browsers = await Promise.all(
  Array.from({ length: count }, async (_, i) => {
    const browser = await puppeteer.launch({
      executablePath,
      userDataDir: path.join(baseDir, `p${i}`),
      headless: true,
      args,
    });
    const [page] = await browser.pages();
    await page.evaluate(() => document.readyState);
    return browser;
  }),
);
const ready_ms = performance.now() - t0;
const t1 = performance.now();
await Promise.all(browsers.map((b) => b.close()));
const closed_ms = performance.now() - t1;
console.log(JSON.stringify({ ready_ms, closed_ms }));
