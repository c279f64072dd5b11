// The workflow studio with a 500-step workflow stored in a real back end (headless bridge): the
// time from "Load workflow" to the canvas drawn, the longest frame while a step is dragged, and
// the gzip size of the code the first screen loads (the studio's own stays out of it).
// Goals: first render at most 1 s; no drag frame over 50 ms; first screen code at most 400 KB gzip.
// Usage: node bench/frontend/studio.mjs --backend PATH [--runs N] [--nodes N] [--dist DIR]
// (--dist: another built front end, e.g. an older commit's, measured against the same back end)
// BENCH_DEBUG=1 prints every frame gap of the drags; BENCH_PROFILE=1 the functions that took
// the most time during them; BENCH_TRACE=1 the browser's own work (style, layout, paint,
// layering) during them, in total and for each long task.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { backendCall, launchBrowser, startBackend, useDist } from "../../frontend/e2e/harness.mjs";

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const backend = opt("--backend");
if (!backend) {
  console.error("usage: node bench/frontend/studio.mjs --backend PATH_TO_BRINDLECREST [--runs N] [--nodes N] [--dist DIR]");
  process.exit(2);
}
const runs = Number(opt("--runs", "5"));
const count = Number(opt("--nodes", "500"));
const dist = resolve(opt("--dist", resolve(import.meta.dirname, "../../frontend/dist")));

// A chain of ordinary steps below one start node, in a grid.
function bigWorkflow(n) {
  const kinds = [
    { type: "Navigate", config: { url: "https://example.test/", wait_until: null } },
    { type: "Click", config: { selector: { primary: "#go", fallback_xpath: null, semantic_anchor: null }, click_type: "Single", mouse_button: "Left" } },
    { type: "Wait", config: { Duration: { duration_ms: 100 } } },
    { type: "Reload" },
  ];
  const nodes = Array.from({ length: n }, (_, i) => ({
    id: i === 0 ? "node-start" : `node-${i}`,
    position: { x: 250 + (i % 10) * 320, y: 100 + Math.floor(i / 10) * 160 },
    policy: { continue_on_error: false },
    kind: i === 0 ? { type: "Start" } : kinds[i % kinds.length],
  }));
  const edges = nodes.slice(1).map((node, i) => ({ id: `e-${i}`, source: nodes[i].id, target: node.id, condition: "Always" }));
  const now = new Date().toISOString();
  return { schema_version: 1, id: "flow-bench", name: "Bench 500", description: "", author: "bench", created_at: now, updated_at: now, checksum: "", parameters: [], variables: {}, nodes, edges };
}

// BENCH_TRACE=tree adds what invalidated style, layout and paint inside each long task.
const TREE = process.env.BENCH_TRACE === "tree";
const TRACE_CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink", "cc", "toplevel", "v8.execute", ...(TREE ? ["disabled-by-default-devtools.timeline.invalidationTracking", "disabled-by-default-blink.invalidation"] : [])];
const TRACED = ["UpdateLayoutTree", "Layout", "PrePaint", "Paint", "Layerize", "Commit", "FunctionCall", "EventDispatch", "HitTest", "IntersectionObserverController::computeIntersections", "ResizeObserverController::DeliverObservations", "ScheduleStyleRecalculation", "InvalidateLayout"];

// The renderer's main thread during the drag: time per kind of work, and the tasks over 20 ms.
function traceSummary({ traceEvents }) {
  const main = traceEvents.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const events = traceEvents.filter((e) => e.ph === "X" && e.pid === main?.pid && e.tid === main?.tid && e.dur !== undefined).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const total = new Map();
  const tasks = [];
  const open = [];
  for (const e of events) {
    while (open.length && open.at(-1).ts + open.at(-1).dur <= e.ts) open.pop();
    // Counted once: a kind of work inside the same kind (a nested function call) is not added again.
    if (TRACED.includes(e.name) && !open.some((o) => o.name === e.name)) {
      total.set(e.name, (total.get(e.name) ?? 0) + e.dur / 1000);
      if (open.length) {
        const task = open[0].parts;
        task.set(e.name, (task.get(e.name) ?? 0) + e.dur / 1000);
      }
    }
    if (!open.length) tasks.push((e.parts = new Map()) && e);
    open.push(e);
  }
  const fmt = (m) => [...m].sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(", ");
  // Invalidations of the main thread, by name and reason, between the previous long task's end and
  // this one's end (a frame's invalidations are recorded before its work).
  const marks = traceEvents.filter((e) => e.pid === main?.pid && e.tid === main?.tid && /invalidation/i.test(e.cat ?? "") && e.ph !== "X");
  const why = (from, to) => {
    const by = new Map();
    for (const e of marks) {
      if (e.ts < from || e.ts > to) continue;
      const d = e.args?.data ?? {};
      const k = `${e.name}${d.reason ? ` (${d.reason})` : ""}${d.nodeName ? ` ${String(d.nodeName).slice(0, 60)}` : ""}`;
      by.set(k, (by.get(k) ?? 0) + 1);
    }
    return [...by].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([k, v]) => `    ${v}x ${k}`).join("\n");
  };
  let prevEnd = 0;
  const long = tasks.filter((t) => t.dur > 20000).map((t) => {
    const line = `  task ${(t.dur / 1000).toFixed(1)} ms: ${fmt(t.parts)}${TREE ? `\n${why(Math.max(prevEnd, t.ts - 50000), t.ts + t.dur)}` : ""}`;
    prevEnd = t.ts + t.dur;
    return line;
  });
  const busy = tasks.reduce((sum, t) => sum + t.dur / 1000, 0);
  return [`trace: main thread busy ${busy.toFixed(0)} ms in ${tasks.length} tasks; ${fmt(total)}`, ...long].join("\n");
}

const dataDir = mkdtempSync(join(tmpdir(), "bc-bench-studio-"));
const site = await startBackend(backend, dataDir);
const browser = await launchBrowser();
const renders = [];
const frames = [];
let firstScreenFiles = [];
try {
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 1500, height: 950 } });
    await useDist(context, site, dist);
    await context.addInitScript(() => localStorage.setItem("brindlecrest_lang", "en"));
    const page = await context.newPage();
    await page.goto(site.url);
    await page.locator('[data-testid="profiles-hub"]').waitFor();
    if (i === 0) {
      await backendCall(page, site, "set_telemetry_consent", { crashReports: false, usageAnalytics: false });
      const saved = await backendCall(page, site, "save_workflow", { workflow: bigWorkflow(count) });
      if (!saved.ok) throw new Error(`save_workflow: ${JSON.stringify(saved.error)}`);
      firstScreenFiles = await page.evaluate(() => {
        const at = performance.getEntriesByName("brindlecrest:first-screen")[0]?.startTime ?? Infinity;
        return performance.getEntriesByType("resource").filter((r) => r.startTime <= at).map((r) => new URL(r.name).pathname);
      });
      // The first-run question was asked before it was answered; a reload starts without it.
      await page.reload();
      await page.locator('[data-testid="profiles-hub"]').waitFor();
    }
    await page.locator('[data-nav="workflows"]').click();
    await page.locator('[data-testid="workflow-studio"]').waitFor();
    await page.locator('[data-testid="import"]').click();
    const load = page.locator('[data-testid="saved-workflow"]').filter({ hasText: "Bench 500" }).getByRole("button").first();
    await load.waitFor();
    // From the click to the frame after the loaded canvas shows its nodes.
    const ms = await page.evaluate(
      (n) =>
        new Promise((done) => {
          const button = [...document.querySelectorAll('[data-testid="saved-workflow"]')].find((e) => e.textContent.includes("Bench 500")).querySelector("button");
          const t0 = performance.now();
          button.click();
          const tick = () => {
            const drawn = window.__workflowEditor?.getState().nodes.length === n && document.querySelector('[data-testid="flow-node"][data-node-id="node-1"]');
            if (drawn) requestAnimationFrame(() => done(performance.now() - t0));
            else requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        }),
      count,
    );
    renders.push(ms);
    // A visible step dragged across the canvas; the gaps between frames meanwhile.
    await page.waitForTimeout(300);
    // The fourth step whose centre lies on the canvas (the canvas may draw steps it scrolled away).
    const box = await page.evaluate(() => {
      const area = document.querySelector('[data-testid="studio-canvas"]').getBoundingClientRect();
      const inside = [...document.querySelectorAll('[data-testid="flow-node"]')]
        .map((e) => ({ id: e.dataset.nodeId, r: e.getBoundingClientRect() }))
        .filter(({ r }) => r.x + r.width / 2 > area.left && r.x + r.width / 2 < area.right && r.y + r.height / 2 > area.top && r.y + r.height / 2 < area.bottom);
      const { id, r } = inside[3];
      return { id, x: r.x, y: r.y, width: r.width, height: r.height };
    });
    const before = await page.evaluate((id) => {
      const s = window.__workflowEditor.getState();
      return { at: s.nodes.find((n) => n.id === id).position, edges: s.edges.length };
    }, box.id);
    await page.evaluate(() => {
      window.__frames = [];
      let last = performance.now();
      const loop = (t) => {
        window.__frames.push(t - last);
        last = t;
        if (window.__frames.length < 10000 && !window.__stopFrames) requestAnimationFrame(loop);
      };
      window.__stopFrames = false;
      requestAnimationFrame(loop);
    });
    const cdp = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
    if (cdp) await cdp.send("Profiler.enable").then(() => cdp.send("Profiler.start"));
    if (process.env.BENCH_TRACE) await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let s = 1; s <= 40; s++) await page.mouse.move(box.x + box.width / 2 + s * 6, box.y + box.height / 2 + s * 3);
    await page.mouse.up();
    // What is measured is a step moved: a press that the canvas took for a handle draws a
    // connection instead, a different and costlier piece of work.
    const moved = await page
      .waitForFunction(({ id, at }) => {
        const n = window.__workflowEditor.getState().nodes.find((n) => n.id === id);
        return n.position.x !== at.x || n.position.y !== at.y;
      }, { id: box.id, at: before.at }, { timeout: 5000 })
      .then(() => true, () => false);
    const edges = await page.evaluate(() => window.__workflowEditor.getState().edges.length);
    if (!moved || edges !== before.edges)
      throw new Error(`the press on the middle of step ${box.id} did not move it (${moved ? `the edges went from ${before.edges} to ${edges}` : "it stayed where it was"}): the canvas took it for another gesture`);
    if (cdp) {
      const { profile } = await cdp.send("Profiler.stop");
      const self = new Map();
      const dt = profile.timeDeltas;
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      profile.samples.forEach((id, i) => {
        const f = byId.get(id).callFrame;
        const k = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
        self.set(k, (self.get(k) ?? 0) + (dt[i] ?? 0) / 1000);
      });
      console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 15).map(([k, v]) => `${v.toFixed(0)}ms ${k}`).join("\n"));
    }
    if (process.env.BENCH_TRACE) console.log(traceSummary(JSON.parse((await browser.stopTracing()).toString())));
    const gaps = await page.evaluate(() => {
      window.__stopFrames = true;
      return window.__frames.slice(1);
    });
    frames.push(Math.max(...gaps));
    if (process.env.BENCH_DEBUG) console.log("gaps", gaps.map((g) => g.toFixed(0)).join(" "));
    await context.close();
  }
} finally {
  await browser.close();
  await site.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

const counted = [...new Set(["/index.html", ...firstScreenFiles.filter((p) => /\.(js|css)$/.test(p) && !/\/mock-[^/]*\.js$/.test(p))])];
const firstScreenGzip = counted.reduce((sum, p) => sum + gzipSync(readFileSync(join(dist, p))).length, 0);
const studioInFirst = counted.some((p) => /WorkflowStudio/.test(p));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const worst = Math.max(...frames);
const render = median(renders);
const verdict = (ok) => (ok ? "met" : "MISSED");
console.log(`machine load (1/5/15 min): ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
console.log(`studio with ${count} steps over ${runs} runs: first render ${renders.map((r) => r.toFixed(0)).join(", ")} ms; longest drag frame ${frames.map((f) => f.toFixed(1)).join(", ")} ms`);
console.log(`first screen files: ${counted.sort().join(", ")}${studioInFirst ? " (the studio is among them)" : ""}`);
console.log(`goal studio first render (${count} steps, median): ${render.toFixed(0)} ms (goal <= 1000 ms) ${verdict(render <= 1000)}`);
console.log(`goal studio drag frame (worst): ${worst.toFixed(1)} ms (goal <= 50 ms) ${verdict(worst <= 50)}`);
console.log(`goal first screen code: ${(firstScreenGzip / 1024).toFixed(1)} KB gzip (goal <= 400 KB) ${verdict(firstScreenGzip <= 400 * 1024 && !studioInFirst)}`);
