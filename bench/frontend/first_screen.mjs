// The front end's start: the gzip size of the code the first screen loads, and the time from
// navigation to the first screen rendered in headless Chromium, through a real back end's
// headless bridge (--backend PATH) or, without one, from a loopback static server on the mock.
// Goals: at most 400 KB gzip for the first screen's code, first screen within 500 ms.
// Usage: node bench/frontend/first_screen.mjs [--backend PATH] [--runs N]
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { launchBrowser, serveStatic, startBackend, useDist } from "../../frontend/e2e/harness.mjs";

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const dist = resolve(import.meta.dirname, "../../frontend/dist");
const runs = Number(opt("--runs", "15"));
const backend = opt("--backend");

const gz = (file) => gzipSync(readFileSync(file)).length;
const walk = (dir) => readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? walk(join(dir, n)) : [join(dir, n)]));
const kb = (n) => (n / 1024).toFixed(1);

const dataDir = backend ? mkdtempSync(join(tmpdir(), "bc-bench-")) : null;
const site = backend ? await startBackend(backend, dataDir) : await serveStatic(dist);
const browser = await launchBrowser();
const times = [];
let firstScreenFiles = new Set();
try {
  for (let i = 0; i < runs; i++) {
    // A fresh context each time: the window loads its files anew at every start.
    const context = await browser.newContext();
    await useDist(context, site, dist);
    const page = await context.newPage();
    await page.goto(site.url);
    await page.locator('main[data-screen="profiles"] [data-testid="profiles-hub"]').waitFor();
    // The files requested before the first screen was on the page (later ones are the
    // screens fetched ahead while the page is idle).
    const { mark, files } = await page.evaluate(() => {
      const at = performance.getEntriesByName("brindlecrest:first-screen")[0]?.startTime ?? NaN;
      const before = performance.getEntriesByType("resource").filter((r) => r.startTime <= at).map((r) => new URL(r.name).pathname);
      return { mark: at, files: before };
    });
    times.push(mark);
    if (i === 0) firstScreenFiles = new Set(["/index.html", ...files.filter((p) => /\.(js|css)$/.test(p))]);
    await context.close();
  }
} finally {
  await browser.close();
  await site.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
}

// The mock is never part of a real start.
const counted = [...firstScreenFiles].filter((p) => !/\/mock-[^/]*\.js$/.test(p));
const firstScreenGzip = counted.reduce((sum, p) => sum + gz(join(dist, p)), 0);
const allGzip = walk(dist).filter((f) => /\.(js|css|html)$/.test(f)).reduce((sum, f) => sum + gz(f), 0);
const sorted = [...times].sort((a, b) => a - b);
const median = sorted[Math.floor(sorted.length / 2)];
const p90 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.9))];

console.log(`served by: ${backend ? "brindlecrest headless bridge (this build's files under its origin)" : "loopback static server (in-page mock)"}`);
console.log(`first screen files: ${counted.sort().join(", ")}`);
console.log(`first screen code: ${kb(firstScreenGzip)} KB gzip (${((firstScreenGzip / (400 * 1024)) * 100).toFixed(0)}% of 400 KB); whole build ${kb(allGzip)} KB gzip`);
console.log(`navigation to first screen over ${runs} runs: median ${median.toFixed(0)} ms, p90 ${p90.toFixed(0)} ms`);
console.log(`frontend first screen: ${kb(firstScreenGzip)} KB gzip, ${median.toFixed(0)} ms median`);
const verdict = (ok) => (ok ? "met" : "MISSED");
console.log(`goal first screen code: ${kb(firstScreenGzip)} KB gzip (goal <= 400 KB) ${verdict(firstScreenGzip <= 400 * 1024)}`);
console.log(`goal navigation to first screen (median of ${runs}): ${median.toFixed(0)} ms (goal <= 500 ms) ${verdict(median <= 500)}`);
