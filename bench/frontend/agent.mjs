// The agent workspace with a long session, in the front end of a real back end (headless
// bridge): a session of 2,000 messages is handed to the agent store as its event stream, then a
// 10 MB answer streams into it piece by piece, as the back end's "agent:event" pieces arrive: the
// turn begins, its first piece follows a few frames later (a model answers after a while), then
// 64 KB a frame, far faster than any model writes.
// Measured: the time until the session is drawn, and the longest frame while streaming.
// Goals: the session drawn within 1 s; no frame over 50 ms while streaming.
// Usage: node bench/frontend/agent.mjs --backend PATH [--runs N] [--messages N] [--megabytes N]
// BENCH_DEBUG=1 prints the frame gaps of each stream; BENCH_TRACE=1 traces the stream and prints
// the main thread's work per frame and its longest tasks (load disturbs these less than gaps).
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launchBrowser, startBackend, useDist, answerFirstRunQuestion } from "../../frontend/e2e/harness.mjs";
import { describe, startTrace, summarize } from "./trace.mjs";

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const backend = opt("--backend");
if (!backend) {
  console.error("usage: node bench/frontend/agent.mjs --backend PATH_TO_BRINDLECREST [--runs N] [--messages N] [--megabytes N]");
  process.exit(2);
}
const runs = Number(opt("--runs", "3"));
const messages = Number(opt("--messages", "2000"));
const megabytes = Number(opt("--megabytes", "10"));
const dist = resolve(import.meta.dirname, "../../frontend/dist");

const dataDir = mkdtempSync(join(tmpdir(), "bc-bench-agent-"));
const site = await startBackend(backend, dataDir);
const browser = await launchBrowser();
const drawn = [];
const worstFrames = [];
const streamMs = [];
const gapsSeen = [];
try {
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 1500, height: 950 } });
    await useDist(context, site, dist);
    await context.addInitScript(() => localStorage.setItem("brindlecrest_lang", "en"));
    const page = await context.newPage();
    await page.goto(site.url);
    await page.locator('[data-testid="profiles-hub"]').waitFor();
    if (i === 0) await answerFirstRunQuestion(page, site, 15000);
    await page.locator('[data-nav="agent"]').click();
    await page.locator('[data-testid="agent-workspace"]').waitFor();
    await page.waitForFunction(() => window.__agentStore);

    // The session: a user message and an answer per turn, as the back end numbers them.
    const ms = await page.evaluate(
      (n) =>
        new Promise((done) => {
          const store = window.__agentStore;
          store.setState({ session: { session_id: "bench", profile_id: null, mode: "ask_each_step", state: "idle", show_thinking: true }, lastError: null });
          const line = "The agent looked at the page and found the button the user asked about. ";
          let seq = 0;
          const t0 = performance.now();
          const s = store.getState();
          for (let k = 0; k < n / 2; k++) {
            const turn = `turn-${k}`;
            s.receive({ session_id: "bench", seq: ++seq, event: { type: "user_message", text: `Question number ${k}: what is on the page?` } });
            s.receive({ session_id: "bench", seq: ++seq, event: { type: "turn_started", turn_id: turn } });
            s.receive({ session_id: "bench", seq: ++seq, event: { type: "assistant_message", turn_id: turn, text: line.repeat(1 + (k % 4)) } });
            s.receive({ session_id: "bench", seq: ++seq, event: { type: "turn_ended", turn_id: turn, outcome: "completed", duration_ms: 1000 } });
          }
          window.__benchSeq = seq;
          const tick = () => {
            if (document.querySelectorAll('[data-testid="agent-turn"]').length >= n / 2) requestAnimationFrame(() => done(performance.now() - t0));
            else requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        }),
      messages,
    );
    drawn.push(ms);

    const cdp = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
    if (cdp) await cdp.send("Profiler.enable").then(() => cdp.send("Profiler.start"));
    const stopTrace = process.env.BENCH_TRACE ? await startTrace(page) : null;
    // The stream: pieces of about 2 KB, 32 of them per frame, as a fast model and the back end's
    // batching would deliver them; the frame gaps are recorded meanwhile.
    const result = await page.evaluate(
      (bytes) =>
        new Promise((done) => {
          const s = window.__agentStore.getState();
          let seq = window.__benchSeq;
          const turn = "turn-stream";
          s.receive({ session_id: "bench", seq: ++seq, event: { type: "user_message", text: "Write a very long answer" } });
          s.receive({ session_id: "bench", seq: ++seq, event: { type: "turn_started", turn_id: turn } });
          s.receive({ session_id: "bench", seq: ++seq, event: { type: "state", state: "thinking" } });
          const para = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore. ";
          const piece = (para.repeat(20) + "\n").slice(0, 2048);
          let offset = 0;
          let sent = 0;
          const gaps = [];
          const longTasks = [];
          const observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => Math.round(e.duration))));
          observer.observe({ entryTypes: ["longtask"] });
          let last = performance.now();
          const t0 = last;
          performance.mark("stream-start");
          const frame = (t) => {
            gaps.push(t - last);
            last = t;
            if (sent >= bytes) {
              const shown = document.querySelector('[data-testid="agent-answer"]:last-of-type');
              observer.disconnect();
              performance.mark("stream-end");
              done({ gaps: gaps.slice(1), ms: performance.now() - t0, shown: Boolean(shown), longTasks });
              return;
            }
            // The model's first piece comes a few frames after the turn began.
            if (gaps.length < 6) return requestAnimationFrame(frame);
            for (let k = 0; k < 32 && sent < bytes; k++) {
              s.receive({ session_id: "bench", seq: ++seq, event: { type: "answer_delta", turn_id: turn, model_call_id: "m1", start_offset: offset, text: piece } });
              offset += piece.length;
              sent += piece.length;
            }
            requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
      megabytes * 1024 * 1024,
    );
    if (stopTrace) console.log(describe(summarize(await stopTrace(), { from: "stream-start", to: "stream-end" })));
    if (cdp) {
      const { profile } = await cdp.send("Profiler.stop");
      const self = new Map();
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      profile.samples.forEach((id, k) => {
        const f = byId.get(id).callFrame;
        const key = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
        self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[k] ?? 0) / 1000);
      });
      console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 15).map(([k, v]) => `${v.toFixed(0)}ms ${k}`).join("\n"));
    }
    worstFrames.push(Math.max(...result.gaps));
    gapsSeen.push(...result.gaps);
    streamMs.push(result.ms);
    if (process.env.BENCH_DEBUG) console.log("toasts:", await page.locator('[data-testid="toasts"]').innerText());
    if (process.env.BENCH_DEBUG) console.log("gaps", result.gaps.map((g) => g.toFixed(0)).join(" "), "\nlong tasks", result.longTasks.join(" "));
    const length = await page.evaluate(() => {
      const e = window.__agentStore.getState().events.find((x) => x.event.type === "answer_delta");
      return e ? e.event.text.reduce((n, r) => n + r.length, 0) : 0;
    });
    if (length < megabytes * 1024 * 1024) throw new Error(`the streamed answer holds ${length} characters`);
    await context.close();
  }
} finally {
  await browser.close();
  await site.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const verdict = (ok) => (ok ? "met" : "MISSED");
const render = median(drawn);
const worst = Math.max(...worstFrames);
const allGaps = gapsSeen.sort((a, b) => a - b);
const p95 = allGaps[Math.floor(allGaps.length * 0.95)] ?? 0;
console.log(`machine load (1/5/15 min): ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
console.log(`agent workspace, ${messages} messages then a ${megabytes} MB answer, over ${runs} runs: drawn ${drawn.map((r) => r.toFixed(0)).join(", ")} ms; stream took ${streamMs.map((r) => r.toFixed(0)).join(", ")} ms; longest frame ${worstFrames.map((f) => f.toFixed(0)).join(", ")} ms; 95th percentile frame ${p95.toFixed(0)} ms`);
console.log(`goal session of ${messages} messages drawn: ${render.toFixed(0)} ms (goal <= 1000 ms) ${verdict(render <= 1000)}`);
console.log(`goal longest frame while a ${megabytes} MB answer streams: ${worst.toFixed(0)} ms (goal <= 50 ms) ${verdict(worst <= 50)}`);
