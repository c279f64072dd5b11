// Times puppeteer-core's launch to its first page being ready (or loaded from an address), on the browser binary and
// user-data folder it is given. Prints one JSON line: {"ms": <elapsed>}.
import puppeteer from 'puppeteer-core';

// A third argument is an address the first page loads before the clock stops.
const [executablePath, userDataDir, url] = process.argv.slice(2);
const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-quic'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const t0 = performance.now();
const browser = await puppeteer.launch({ executablePath, userDataDir, headless: true, args });
const [page] = await browser.pages();
if (url) await page.goto(url, { waitUntil: 'load' });
const state = await page.evaluate(() => document.readyState);
const ms = performance.now() - t0;
await browser.close();
console.log(JSON.stringify({ ms, state }));
