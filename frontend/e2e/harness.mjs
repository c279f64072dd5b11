// Shared by the end-to-end test and the benchmark: Debian's Chromium through playwright-core
// (never a downloaded browser), and the front end either talking to a real `brindlecrest`
// through its headless bridge or, without one, served by a static server on loopback (the page
// then runs on its in-page mock).
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statfsSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { chromium } from "playwright-core";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".woff2": "font/woff2",
  ".otf": "font/otf",
  ".ttf": "font/ttf",
};

// The browser binary itself: the `chromium` command on PATH is a wrapper script.
export function chromiumPath() {
  const candidates = [process.env.BRINDLECREST_CHROME_BIN, "/usr/lib/chromium/chromium", "/usr/bin/chromium"];
  const found = candidates.find((p) => p && existsSync(p));
  if (!found) throw new Error("no Chromium found: install Debian's chromium or set BRINDLECREST_CHROME_BIN");
  return found;
}

// A page whose files the test hands out itself has no address of its own, so Chromium's
// local-network checks would keep its WebSocket off the loopback back end; they are off.
const BROWSER_ARGS = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-features=LocalNetworkAccessChecks",
];
export async function launchBrowser(options = {}) {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: BROWSER_ARGS, ...options });
}

// A browser whose profile (its pages' storage included) lives in `userDataDir`, as a person's
// browser keeps it from one visit to the next.
export async function launchPersistentBrowser(userDataDir, options = {}) {
  return chromium.launchPersistentContext(userDataDir, { executablePath: chromiumPath(), headless: true, args: BROWSER_ARGS, ...options });
}

// The built file for a request path, or null.
function distFile(root, urlPath) {
  const path = normalize(decodeURIComponent(urlPath.split(/[?#]/)[0]));
  const file = join(root, path === "/" ? "index.html" : path);
  if (!file.startsWith(root) || !existsSync(file)) return null;
  return { body: readFileSync(file), type: TYPES[extname(file)] ?? "application/octet-stream" };
}

export function serveStatic(root) {
  const server = createServer((req, res) => {
    const found = distFile(root, req.url ?? "/");
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": found.type });
    res.end(found.body);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, stop: () => new Promise((r) => server.close(r)), mock: true });
    }),
  );
}

// Starts the back end headless on a fresh data folder; resolves with the address it announces
// (the secret in its fragment). The page's files come from this build's dist folder, handed out
// under the back end's own origin (see useDist), so that what is tested is this front end
// whether or not the executable embeds it; the bridge's WebSocket goes to the back end itself.
// The profiles it starts run the browser binary itself, headless in this test's data folder.
// `port`: null leaves the choice to the back end (the data folder's usual port).
export function startBackend(binary, dataDir, env = {}, { port = 0 } = {}) {
  const args = ["--headless", "--data-dir", dataDir, ...(port === null ? [] : ["--port", String(port)])];
  const child = spawn(binary, args, {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, BRINDLECREST_CHROME_BIN: process.env.BRINDLECREST_CHROME_BIN || chromiumPath(), ...env },
  });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`brindlecrest announced no address:\n${out}`)), 20000);
    const onData = (chunk) => {
      out += chunk;
      const m = /(http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({
          url: m[1],
          origin: new URL(m[1]).origin,
          mock: false,
          // Once stopped, stopping again resolves at once. A back end that does not end within
          // 20 s (stopped by a signal, or stuck) is killed.
          stop: () =>
            new Promise((r) => {
              if (child.exitCode !== null || child.signalCode !== null) return r();
              const kill = setTimeout(() => {
                child.kill("SIGCONT");
                child.kill("SIGKILL");
              }, 20000);
              child.once("exit", () => {
                clearTimeout(kill);
                r();
              });
              child.kill("SIGCONT");
              child.kill("SIGTERM");
            }),
          pid: child.pid,
        });
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`brindlecrest exited with ${code}:\n${out}`));
    });
  });
}

// The replies of the back end that admission turned down (a start on a machine too busy for one
// more browser), per page, counted from the page's first connection on.
const admissionDenials = new WeakMap();
// What the machine had left when a page's renderer crashed, for the cause: the memory the kernel
// still had, the shared memory in use, and the browsers running.
function crashContext() {
  const meminfo = readFileSync("/proc/meminfo", "utf8");
  const available = /MemAvailable:\s+(\d+)/.exec(meminfo)?.[1];
  let browsers = 0;
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (/\/(chromium|chrome|headless_shell)$/.test(cmd.split("\0")[0]) && !cmd.includes("--type=")) browsers++;
    } catch {}
  }
  const shm = statfsSync("/dev/shm", { bigint: false });
  return `${Math.round(available / 1024)} MB of memory available, ${Math.round(((shm.blocks - shm.bfree) * shm.bsize) / 1048576)} of ${Math.round((shm.blocks * shm.bsize) / 1048576)} MB of /dev/shm used, ${browsers} browsers running`;
}
function watchPage(page) {
  page.on("crash", () => console.log(`     the page's renderer crashed: ${crashContext()}`));
  const state = { denied: 0, waiting: new Set() };
  admissionDenials.set(page, state);
  page.on("websocket", (ws) => {
    if (new URL(ws.url()).pathname !== "/bridge") return;
    ws.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string" || !payload.includes('"AdmissionDenied"')) return;
      let frame;
      try {
        frame = JSON.parse(payload);
      } catch {
        return;
      }
      if (frame.kind !== "reply" || frame.ok !== false || frame.error?.code !== "AdmissionDenied") return;
      state.denied++;
      for (const wake of state.waiting) wake();
    });
  });
}

// Does `start` (what starts a profile's browser: a click, a call) until `running()` resolves (a
// wait that rejects at its own limit). A start that admission turns down, as it does on a machine
// busy with other work, is made again, as a person tries again in a moment; any other outcome is
// left to `running()`. The page must come from a context given to useDist.
export async function startAdmitted(page, start, running, guardMs = 240000) {
  const state = admissionDenials.get(page);
  if (!state) throw new Error("startAdmitted: the page's context was not given to useDist");
  const end = Date.now() + guardMs;
  for (;;) {
    const before = state.denied;
    let wake;
    const denied = new Promise((resolve) => {
      wake = () => state.denied > before && resolve(false);
      state.waiting.add(wake);
    });
    try {
      await start();
      const up = running().then(() => true);
      // A wait left behind by a refused start ends at its own limit, unheard.
      up.catch(() => {});
      if (await Promise.race([up, denied])) return;
    } finally {
      state.waiting.delete(wake);
    }
    if (Date.now() > end) throw new Error(`admission turned every start down for ${guardMs / 1000} s`);
  }
}

// Serves the dist folder for every request of the page to the site's origin (the bridge's path,
// its WebSockets included, is not routed: the bridge is the back end's).
export async function useDist(context, site, root) {
  if (site.mock) return;
  for (const page of context.pages()) watchPage(page);
  context.on("page", watchPage);
  await context.route(
    (url) => url.origin === site.origin && url.pathname !== "/bridge",
    (route) => {
      const found = distFile(root, new URL(route.request().url()).pathname);
      return found ? route.fulfill({ status: 200, contentType: found.type, body: found.body }) : route.fulfill({ status: 404, body: "" });
    },
  );
}

// One command sent to the back end from the page (the bridge admits the page's own origin
// only), on a connection of its own; resolves with the reply frame. `mark` is added to the
// socket's address, so that a test that routes the page's sockets can tell this one apart.
export async function backendCall(page, site, cmd, args = {}, mark = "") {
  const token = new URL(site.url).hash.replace(/^#token=/, "");
  return page.evaluate(
    ({ token, cmd, args, mark }) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/bridge?token=${encodeURIComponent(token)}${mark}`);
        ws.onopen = () => ws.send(JSON.stringify({ kind: "invoke", id: 1, cmd, args }));
        ws.onmessage = (e) => {
          const frame = JSON.parse(e.data);
          if (frame.kind !== "reply") return;
          ws.close();
          resolve(frame);
        };
        ws.onerror = () => reject(new Error(`the bridge refused the connection for ${cmd}`));
      }),
    { token, cmd, args, mark },
  );
}

// A command that starts a browser (start_profile), sent again while admission turns it down, as
// on a machine busy with other work; its last reply.
export async function backendCallAdmitted(page, site, cmd, args = {}, guardMs = 240000) {
  const end = Date.now() + guardMs;
  for (;;) {
    const reply = await backendCall(page, site, cmd, args);
    if (reply.ok || reply.error?.code !== "AdmissionDenied" || Date.now() > end) return reply;
    await new Promise((r) => setTimeout(r, 200));
  }
}

// Answers the first-run telemetry question with its first button, when the back end still asks it.
export async function answerFirstRunQuestion(page, site, timeout) {
  const consent = await backendCall(page, site, "get_telemetry_consent");
  if (!consent.ok || consent.data?.decided) return;
  const dialog = page.getByRole("dialog");
  await dialog.waitFor({ timeout });
  await dialog.getByRole("button").first().click();
  await dialog.waitFor({ state: "detached", timeout });
}

// Named steps that print "ok" or "FAIL" with the reason and are counted; a step made with `must`
// holds back the later ones when it fails (they count as failed), until `resume`.
export function steps() {
  let passed = 0;
  let failed = 0;
  let held = false;
  async function check(name, fn) {
    if (held) {
      failed++;
      console.log(`FAIL ${name}\n     (not run: an earlier step it needs failed)`);
      return;
    }
    try {
      await fn();
      passed++;
      console.log(`ok   ${name}`);
    } catch (error) {
      failed++;
      console.log(`FAIL ${name}\n     ${String(error?.message ?? error).split("\n").join("\n     ")}`);
    }
  }
  async function must(name, fn) {
    const before = failed;
    await check(name, fn);
    if (failed > before) held = true;
  }
  async function noPageErrors(pageErrors) {
    await check("no uncaught page errors", async () => {
      if (pageErrors.length) throw new Error(pageErrors.join("\n"));
    });
  }
  // The end every script shares: a set-up that threw counts as one more failed step; on any
  // failure the page last in view is kept as failure.png; then what the script started is ended
  // (its browsers, the back end, its servers, its folders), the tally is printed and the process
  // exits with it.
  async function finish({ out, setupError, page, browsers = [], site, servers = [], dirs = [] }) {
    if (setupError) console.log(`FAIL set-up\n     ${String(setupError?.stack ?? setupError).split("\n").join("\n     ")}`);
    if ((setupError || failed) && page) await page.screenshot({ path: join(out, "failure.png") }).catch(() => {});
    for (const browser of browsers) if (browser) await browser.close().catch(() => {});
    if (site) await site.stop();
    for (const server of servers) await new Promise((r) => server.close(r));
    for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
    console.log(`screenshots in ${out}`);
    console.log(`${passed} passed, ${failed + (setupError ? 1 : 0)} failed`);
    process.exit(failed || setupError ? 1 : 0);
  }
  return { check, must, resume: () => (held = false), counts: () => ({ passed, failed }), noPageErrors, finish };
}

// `--name value` options of a script, with a fallback.
export function options(argv = process.argv.slice(2)) {
  return (name, fallback) => {
    const i = argv.indexOf(name);
    return i >= 0 ? argv[i + 1] : fallback;
  };
}

// What a browser test against a real back end needs from its command line: the back end (or
// the usage and exit 2), this build's dist folder and the screenshot folder, made.
export function backendTestSetup(script, defaultOut) {
  const opt = options();
  const backendPath = opt("--backend");
  if (!backendPath) {
    console.error(`usage: node e2e/${script} --backend PATH_TO_BRINDLECREST [--out DIR]`);
    process.exit(2);
  }
  const dist = resolve(import.meta.dirname, "../dist");
  const out = resolve(opt("--out") ?? resolve(import.meta.dirname, `../../build/${defaultOut}`));
  mkdirSync(out, { recursive: true });
  return { backendPath, dist, out };
}

// A language model on loopback speaking the OpenAI chat wire format, streamed or not: `answer`
// gets each request's body and gives `{ content }` or `{ tool_calls }`. Resolves with the server
// (to close) and its base address.
export async function serveModel(answer) {
  const server = createServer((req, res) => {
    let raw = "";
    req.on("data", (c) => (raw += c));
    req.on("end", () => {
      if (req.method === "GET" && req.url?.endsWith("/models")) {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ object: "list", data: [{ id: "loopback-model", object: "model" }] }));
        return;
      }
      if (req.method !== "POST" || !req.url?.endsWith("/chat/completions")) {
        res.writeHead(404).end();
        return;
      }
      const body = JSON.parse(raw || "{}");
      const reply = answer(body);
      const usage = { prompt_tokens: 100, completion_tokens: 20, total_tokens: 120 };
      if (!body.stream) {
        res.writeHead(200, { "content-type": "application/json" });
        const message = { role: "assistant", content: reply.content ?? null, ...(reply.tool_calls ? { tool_calls: reply.tool_calls } : {}) };
        res.end(JSON.stringify({ id: "r", object: "chat.completion", model: "loopback-model", choices: [{ index: 0, message, finish_reason: reply.tool_calls ? "tool_calls" : "stop" }], usage }));
        return;
      }
      res.writeHead(200, { "content-type": "text/event-stream" });
      const send = (delta, finish = null) => res.write(`data: ${JSON.stringify({ id: "r", object: "chat.completion.chunk", model: "loopback-model", choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`);
      if (reply.tool_calls) send({ role: "assistant", tool_calls: reply.tool_calls.map((c, index) => ({ index, ...c })) }, "tool_calls");
      else for (const piece of reply.content.match(/.{1,8}/g)) send({ content: piece });
      res.write(`data: ${JSON.stringify({ id: "r", object: "chat.completion.chunk", choices: [], usage })}\n\n`);
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, url: `http://127.0.0.1:${server.address().port}/v1` };
}

// A page of a browser context of its own, at a window size and in a language, whose uncaught
// errors go to `pageErrors`; open at the back end's address.
export async function openLangPage(browser, site, dist, { lang, viewport, pageErrors }) {
  const context = await browser.newContext({ viewport });
  await useDist(context, site, dist);
  await context.addInitScript((lang) => localStorage.setItem("brindlecrest_lang", lang), lang);
  const page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(site.url);
  return page;
}

// The axe-core findings of the given impacts on the page as it is (or within the elements a
// selector names), each as "impact id: where".
export async function axeFindings(page, { impacts = ["critical", "serious"], within = null } = {}) {
  await page.addScriptTag({ path: createRequire(import.meta.url).resolve("axe-core/axe.min.js") });
  return page.evaluate(
    async ({ impacts, within }) => {
      const r = await window.axe.run(within ? { include: [[within]] } : document, { resultTypes: ["violations"] });
      return r.violations.filter((v) => impacts.includes(v.impact)).flatMap((v) => v.nodes.map((n) => `${v.impact} ${v.id}: ${n.target.join(" ")}`));
    },
    { impacts, within },
  );
}
