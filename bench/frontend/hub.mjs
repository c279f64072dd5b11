// The profiles hub with 10,000 stored profiles, in headless Chromium through a real back end's
// headless bridge: the profiles are imported through the back end's own import command, as a
// user importing CSV files would; then the time from navigation to the first rows drawn, the time
// to the rows of the next page, and the frame times while the 100-row page is scrolled.
// Goals: first rows within 250 ms (median); no frame over 50 ms while scrolling.
// Usage: node bench/frontend/hub.mjs --backend PATH [--profiles N] [--runs N]
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { backendCall, launchBrowser, options, startBackend, useDist } from "../../frontend/e2e/harness.mjs";

const opt = options();
const backend = opt("--backend");
if (!backend) {
  console.error("usage: node bench/frontend/hub.mjs --backend PATH [--profiles N] [--runs N]");
  process.exit(2);
}
const total = Number(opt("--profiles", "10000"));
const runs = Number(opt("--runs", "10"));
const dist = resolve(import.meta.dirname, "../../frontend/dist");

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(s.length * q))] ?? NaN;
  return { median: at(0.5), p90: at(0.9), p95: at(0.95), max: s[s.length - 1] ?? NaN };
};
const ms = (n) => `${n.toFixed(1)} ms`;
const load = () => loadavg().map((n) => n.toFixed(2)).join(" ");

// Set before any script of the page: when the first row is on the page, in the page's clock.
function watchFirstRows() {
  window.__firstRowsAt = null;
  const seen = () => {
    if (window.__firstRowsAt === null && document.querySelector('[data-testid="profile-row"]')) window.__firstRowsAt = performance.now();
  };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true });
  localStorage.setItem("brindlecrest_lang", "en");
  // The getting-started guide is not part of what is measured.
  localStorage.setItem("brindlecrest.onboarding.v1", JSON.stringify({ dismissed: true, completed: {} }));
}

const dataDir = mkdtempSync(join(tmpdir(), "bc-bench-hub-"));
const site = await startBackend(backend, dataDir);
const browser = await launchBrowser();
const first = [];
const shell = [];
const parsed = [];
const nextPage = [];
let frames = [];
let longFrames = [];
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await useDist(context, site, dist);
  await context.addInitScript(watchFirstRows);
  const setup = await context.newPage();
  await setup.goto(site.url);
  await setup.locator('[data-testid="profiles-hub"]').waitFor();
  await backendCall(setup, site, "set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  const started = Date.now();
  for (let done = 0; done < total; ) {
    const n = Math.min(2000, total - done);
    const rows = Array.from({ length: n }, (_, i) => {
      const k = done + i;
      return {
        name: `Shop ${String(k).padStart(5, "0")}`,
        group_name: `Team ${k % 40}`,
        proxy_str: k % 3 ? `http://user${k}:pw${k}@10.${(k >> 16) & 255}.${(k >> 8) & 255}.${k & 255}:8080` : null,
        user_agent: null,
        cookie_json: null,
        tags: k % 5 ? "ads,vip" : null,
      };
    });
    const r = await backendCall(setup, site, "batch_import_profiles", { rows });
    if (!r.ok || r.data.total_imported !== n) throw new Error(`import: ${JSON.stringify(r.ok ? r.data : r.error).slice(0, 400)}`);
    done += n;
  }
  console.log(`imported ${total} profiles through batch_import_profiles in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  await setup.close();

  for (let i = 0; i < runs; i++) {
    const page = await context.newPage();
    await page.goto(site.url);
    await page.locator('[data-testid="profile-row"]').first().waitFor();
    const at = await page.evaluate(() => ({
      rows: window.__firstRowsAt,
      screen: performance.getEntriesByName("brindlecrest:first-screen")[0]?.startTime ?? NaN,
      dom: performance.getEntriesByType("navigation")[0]?.domContentLoadedEventEnd ?? NaN,
    }));
    first.push(at.rows);
    shell.push(at.screen);
    parsed.push(at.dom);
    const label = await page.locator('[data-testid="page-label"]').innerText();
    if (i === 0) console.log(`hub shows "${label}" with ${await page.locator('[data-testid="profile-row"]').count()} rows drawn`);

    // The largest page: 100 rows, of which only the visible ones and 10 either side are drawn.
    await page.locator('[data-testid="page-size"]').selectOption("100");
    await page.waitForFunction(() => document.querySelector('[data-testid="profiles-table"]')?.getAttribute("aria-rowcount") === "101");
    const t0 = Date.now();
    await page.locator('[data-testid="next-page"]').click();
    await page.waitForFunction(() => /Page 2 /.test(document.querySelector('[data-testid="page-label"]')?.textContent ?? "") && document.querySelector('[data-testid="profile-row"]')?.textContent?.includes("Shop"));
    await page.waitForFunction((before) => document.querySelector('[data-testid="profile-row"]')?.getAttribute("data-profile-id") !== before, null);
    nextPage.push(Date.now() - t0);

    // Scroll down and up the page, one step per frame, and time every frame.
    const result = await page.evaluate(
      () =>
        new Promise((done) => {
          const viewport = document.querySelector('[data-testid="profiles-viewport"]');
          const end = viewport.scrollHeight - viewport.clientHeight;
          const times = [];
          // Frames whose own work (script, style, layout, paint) took over 50 ms, as Chromium
          // reports them: what the page did, apart from a machine too busy to run it.
          const longFrames = [];
          const observer = new PerformanceObserver((list) => {
            for (const e of list.getEntries()) longFrames.push({ duration: e.duration, blocking: e.blockingDuration ?? 0, script: (e.scripts ?? []).reduce((n, x) => n + x.duration, 0) });
          });
          try {
            observer.observe({ type: "long-animation-frame", buffered: false });
          } catch {
            // Older browsers do not report them.
          }
          let last = performance.now();
          let pos = 0;
          let dir = 1;
          let passes = 0;
          let maxDrawn = 0;
          const step = (now) => {
            times.push(now - last);
            last = now;
            maxDrawn = Math.max(maxDrawn, document.querySelectorAll('[data-testid="profile-row"]').length);
            pos += dir * 36;
            if (pos >= end || pos <= 0) {
              pos = Math.max(0, Math.min(end, pos));
              dir = -dir;
              passes++;
            }
            viewport.scrollTop = pos;
            if (passes < 4) requestAnimationFrame(step);
            else
              setTimeout(() => {
                observer.disconnect();
                done({ times: times.slice(1), maxDrawn, longFrames });
              }, 100);
          };
          requestAnimationFrame((now) => {
            last = now;
            requestAnimationFrame(step);
          });
        }),
    );
    frames = frames.concat(result.times);
    longFrames = longFrames.concat(result.longFrames);
    if (i === 0) console.log(`while scrolling at most ${result.maxDrawn} of 100 rows were in the page`);
    await page.close();
  }
} finally {
  await browser.close();
  await site.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

const f = stats(first);
const n = stats(nextPage);
const s = stats(frames);
const over = frames.filter((x) => x > 50).length;
console.log(`load average: ${load()}`);
console.log(`first rows after navigation over ${runs} runs: median ${ms(f.median)}, p90 ${ms(f.p90)}, max ${ms(f.max)}`);
console.log(`  of which: scripts parsed (DOMContentLoaded) median ${ms(stats(parsed).median)}, first screen on the page median ${ms(stats(shell).median)}`);
console.log(`next page of 100 rows: median ${ms(n.median)}, max ${ms(n.max)}`);
console.log(`scroll frames: ${frames.length}, median ${ms(s.median)}, p95 ${ms(s.p95)}, max ${ms(s.max)}, ${over} over 50 ms`);
const script = stats(longFrames.map((x) => x.script));
console.log(
  `long animation frames while scrolling: ${longFrames.length}` +
    (longFrames.length ? `, longest ${ms(stats(longFrames.map((x) => x.duration)).max)}, of which script at most ${ms(script.max)}` : ""),
);
console.log(`frontend hub ${total} profiles: first rows ${f.median.toFixed(0)} ms median, scroll frame max ${s.max.toFixed(1)} ms`);
const verdict = (ok) => (ok ? "met" : "MISSED");
console.log(`goal hub first rows after navigation (median of ${runs}): ${ms(f.median)} (goal <= 250 ms) ${verdict(f.median <= 250)}`);
console.log(`goal scroll frames over 50 ms: ${over} (goal <= 0) ${verdict(over === 0)}`);
