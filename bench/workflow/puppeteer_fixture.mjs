// The steps of tests/fixtures/workflow/fixture_workflow.json (and its child) as a plain
// puppeteer-core script, on the page that workflow_bench drives.
// Usage: node puppeteer_fixture.mjs <debugging port> <site>. Prints "ready", then answers each
// line on stdin with one JSON line {"ms"} (or {"error"}):
//   paced  the same input events with the same pauses as the workflow's nodes make them (the
//          click's 15 and 35 ms, the field's click and its Control+A, Backspace with 20 ms)
//   plain  the idiomatic script: page.click, a cleared value and keyboard.type, no pauses
import puppeteer from 'puppeteer-core';
import readline from 'node:readline';

const [, , port, site] = process.argv;
const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
const page = (await browser.pages())[0] ?? (await browser.newPage());
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;

const pacedClick = async (selector, after) => {
  const box = await (await page.$(selector)).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await sleep(15);
  await page.mouse.down();
  await sleep(35);
  await page.mouse.up();
  if (after) await sleep(after);
};

const round = async (paced) => {
  await page.goto(`${site}/main.html`, { waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => document.readyState === 'complete', { timeout: 5000 });
  if (paced) {
    await pacedClick('#save', 0);
    await pacedClick('#name', 35);
    for (const [key, down] of [['Control', true], ['a', true], ['a', false], ['Control', false], ['Backspace', true], ['Backspace', false]]) {
      await (down ? page.keyboard.down(key) : page.keyboard.up(key));
      if (key !== 'a' || !down) await sleep(20);
    }
    await page.keyboard.sendCharacter('Grace');
  } else {
    await page.click('#save');
    await page.$eval('#name', (el) => {
      el.focus();
      el.value = '';
    });
    await page.keyboard.type('Grace');
  }
  let count = 0;
  for (let i = 0; i < 2; i++) count = await page.evaluate(() => (window.__n = (window.__n || 0) + 1));
  if (count < 2) throw new Error('wrong branch');
  const shot = await page.screenshot({ type: 'png', encoding: 'base64' });
  const typed = await page.evaluate(() => document.getElementById('name').value + ' ' + 1);
  await page.evaluate(() => (document.body.dataset.mark = 'done'));
  if (!shot.startsWith('iVBORw0KGgo') || typed !== 'Grace 1') throw new Error(`unexpected result: ${typed}`);
};

console.log('ready');
const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const mode = line.trim();
  if (mode !== 'paced' && mode !== 'plain') {
    console.log(JSON.stringify({ error: `unknown command: ${line}` }));
    continue;
  }
  try {
    const t0 = now();
    await round(mode === 'paced');
    console.log(JSON.stringify({ ms: now() - t0 }));
  } catch (e) {
    console.log(JSON.stringify({ error: String(e) }));
  }
}
await browser.disconnect();
