// A Chromium trace of a page's main thread, for finding what makes a frame long. Machine load
// stretches frame gaps, but a task's own work is disturbed less, so the summary gives both the
// longest task and the main thread's work between one animation frame and the next.
const CATEGORIES = [
  "toplevel",
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "blink.user_timing",
  "v8",
  "disabled-by-default-v8.gc",
  ...(process.env.BENCH_TRACE === "tree" ? ["disabled-by-default-devtools.timeline.invalidationTracking"] : []),
].join(",");

export async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", { categories: CATEGORIES, transferMode: "ReportEvents" });
  return async () => {
    await cdp.send("Tracing.end");
    await done;
    await cdp.detach();
    return events;
  };
}

// The names that tell where a task's time went; nested ones are counted in each of theirs.
const KINDS = new Map([
  ["FunctionCall", "script"],
  ["EvaluateScript", "script"],
  ["FireAnimationFrame", "animation frame"],
  ["RunMicrotasks", "microtasks"],
  ["UpdateLayoutTree", "style"],
  ["Layout", "layout"],
  ["PrePaint", "pre-paint"],
  ["Paint", "paint"],
  ["Layerize", "layerize"],
  ["UpdateLayer", "layer"],
  ["HitTest", "hit test"],
  ["IntersectionObserverController::computeIntersections", "intersections"],
  ["Commit", "commit"],
  ["MinorGC", "minor gc"],
  ["MajorGC", "major gc"],
  ["V8.GC_SCAVENGER", "minor gc"],
  ["V8.GC_MARK_COMPACTOR", "major gc"],
  ["V8.GCFinalizeMC", "major gc"],
  ["V8.GCIncrementalMarking", "incremental marking"],
  ["BlinkGC.AtomicPhase", "blink gc"],
  ["ThreadState::CompleteSweep", "blink gc"],
  ["ScheduleStyleRecalculation", null],
]);

const ms = (us) => us / 1000;
const TASKS = new Set(["ThreadControllerImpl::RunTask", "RunTask"]);

// Summary of the renderer main thread between the first and last user-timing marks named
// `from` / `to` (the whole trace when they are absent).
export function summarize(events, { from = null, to = null } = {}) {
  const main = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain" && events.some((x) => x.pid === e.pid && x.tid === e.tid && x.name === "FireAnimationFrame"));
  if (!main) return null;
  const mine = events.filter((e) => e.pid === main.pid && e.tid === main.tid && typeof e.ts === "number");
  const mark = (name) => mine.find((e) => e.name === name && e.cat.includes("blink.user_timing"))?.ts;
  const t0 = (from && mark(from)) ?? Math.min(...mine.map((e) => e.ts));
  const t1 = (to && mark(to)) ?? Math.max(...mine.map((e) => e.ts + (e.dur ?? 0)));
  const inside = mine.filter((e) => e.ts >= t0 && e.ts <= t1);
  // Top-level tasks only: a task run inside another is part of its work.
  const tasks = [];
  for (const e of inside.filter((e) => e.ph === "X" && TASKS.has(e.name)).sort((a, b) => a.ts - b.ts || b.dur - a.dur)) {
    const prev = tasks[tasks.length - 1];
    if (!prev || e.ts >= prev.ts + prev.dur) tasks.push(e);
  }
  // A frame begins with its first animation frame callback (several run in one frame).
  const frames = [];
  for (const e of inside.filter((e) => e.name === "FireAnimationFrame").sort((a, b) => a.ts - b.ts)) {
    const task = tasks.find((t) => t.ts <= e.ts && e.ts <= t.ts + t.dur);
    const start = task?.ts ?? e.ts;
    if (frames[frames.length - 1] !== start) frames.push(start);
  }

  // Work of each frame: the tasks that began from one animation frame to the next.
  const work = [];
  for (let i = 0, k = 0; i + 1 < frames.length; i++) {
    let sum = 0;
    while (k < tasks.length && tasks[k].ts < frames[i]) k++;
    for (let j = k; j < tasks.length && tasks[j].ts < frames[i + 1]; j++) sum += tasks[j].dur ?? 0;
    work.push({ at: frames[i], us: sum });
  }
  const byKind = (from, to, scale = 1) => {
    const by = new Map();
    for (const e of inside) {
      if (e.ph !== "X" || e.ts < from || e.ts + (e.dur ?? 0) > to) continue;
      const kind = KINDS.get(e.name);
      if (kind) by.set(kind, (by.get(kind) ?? 0) + e.dur);
    }
    return [...by].sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${ms(v / scale).toFixed(1)}`).join(", ");
  };
  const breakdown = (task) => byKind(task.ts, task.ts + task.dur);
  const longest = [...tasks].sort((a, b) => b.dur - a.dur).slice(0, 3);
  const sorted = work.map((w) => w.us).sort((a, b) => a - b);
  const at = (q) => ms(sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] ?? 0);
  return {
    frames: work.length,
    workP50: at(0.5),
    workP95: at(0.95),
    workMax: ms(sorted[sorted.length - 1] ?? 0),
    perFrame: frames.length > 1 ? byKind(frames[0], frames[frames.length - 1], frames.length - 1) : "",
    longest: longest.map((t) => ({ ms: ms(t.dur), atFrame: frames.filter((f) => f <= t.ts).length, what: breakdown(t), tree: process.env.BENCH_TRACE === "tree" ? tree(inside, t) : "" })),
  };
}

// The events of a task that took a millisecond or more, nested by time, with their arguments.
function tree(events, task) {
  const within = events.filter((e) => (e.ph === "X" ? e.dur >= 1000 : e.cat.includes("invalidationTracking")) && e.ts >= task.ts - 20000 && e.ts + (e.dur ?? 0) <= task.ts + task.dur).sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
  const stack = [];
  const lines = [];
  for (const e of within) {
    while (stack.length && e.ts >= stack[stack.length - 1].ts + stack[stack.length - 1].dur) stack.pop();
    const args = JSON.stringify(e.args?.data ?? e.args?.beginData ?? e.args ?? {}).slice(0, 200);
    lines.push(`${"  ".repeat(stack.length + 2)}${e.name} ${ms(e.dur ?? 0).toFixed(1)} ${args}`);
    if (e.ph === "X") stack.push(e);
  }
  return lines.join("\n");
}

export function describe(s) {
  if (!s) return "trace: no renderer main thread found";
  return [
    `trace: ${s.frames} frames; main-thread work per frame median ${s.workP50.toFixed(1)} ms, 95th percentile ${s.workP95.toFixed(1)} ms, max ${s.workMax.toFixed(1)} ms`,
    `  mean per frame: ${s.perFrame}`,
    ...s.longest.map((t) => `  task ${t.ms.toFixed(1)} ms at frame ${t.atFrame}: ${t.what}${t.tree ? `\n${t.tree}` : ""}`),
  ].join("\n");
}
