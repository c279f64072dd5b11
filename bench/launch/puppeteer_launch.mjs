// Times puppeteer-core's launch to its first page being ready, on the browser binary and
// user-data folder it is given. Prints one JSON line: {"ms": <elapsed>}.
import puppeteer from 'puppeteer-core';

const [executablePath, userDataDir] = process.argv.slice(2);
const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-quic'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const t0 = performance.now();
const browser = await puppeteer.launch({ executablePath, userDataDir, headless: true, args });
const [page] = await browser.pages();
const state = await page.evaluate(() => document.readyState);
const ms = performance.now() - t0;
await browser.close();
console.log(JSON.stringify({ ms, state }));
