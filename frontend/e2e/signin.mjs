// Sign-in through a real brindlecrest and a portal on loopback: the widget's button makes the
// back end open the portal's page in the system browser (here a stand-in that notes the
// address), the portal answers with the deep link, a second start hands it to the running
// instance, and the widget shows the user; a restart restores the session and sign-out ends it.
// Usage: node e2e/signin.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { spawn } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerFirstRunQuestion, backendTestSetup, launchBrowser, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("signin.mjs", "frontend-e2e-signin");

const STEP_MS = 15000;
const { check, must, counts } = steps();

// The portal's side: a code per visited sign-in page, each exchanged once with the verifier
// that matches the page's challenge, and the tokens it still accepts.
function startPortal() {
  const challenges = new Map();
  const tokens = new Set();
  const seen = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      seen.push(`${req.method} ${req.url}`);
      const answer = (status, json) => {
        res.writeHead(status, { "content-type": "application/json" });
        res.end(json === undefined ? "" : JSON.stringify(json));
      };
      const token = (req.headers.authorization ?? "").replace(/^Bearer /, "");
      const user = { id: "user-7", email: "ann@example.com", name: "Ann Example", avatar_url: null };
      if (req.method === "POST" && req.url === "/api/auth/token") {
        const { code, code_verifier: verifier } = JSON.parse(body || "{}");
        const challenge = challenges.get(code);
        if (!challenge || createHash("sha256").update(verifier ?? "").digest("base64url") !== challenge) return answer(400, { error: "invalid_grant" });
        challenges.delete(code);
        const issued = `tok-${randomUUID()}`;
        tokens.add(issued);
        return answer(200, { token: issued, user, expires_at: Math.floor(Date.now() / 1000) + 3600 });
      }
      if (req.method === "GET" && req.url === "/api/auth/desktop/session") {
        return tokens.has(token) ? answer(200, { user, expires_at: Math.floor(Date.now() / 1000) + 3600 }) : answer(401);
      }
      if (req.method === "POST" && req.url === "/api/auth/desktop/logout") {
        tokens.delete(token);
        return answer(204);
      }
      answer(404);
    });
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      done({
        base,
        count: (what) => seen.filter((s) => s === what).length,
        // The user signs in on the page; the portal sends the browser to the deep link.
        visit(loginUrl) {
          const query = new URL(loginUrl).searchParams;
          const code = `code-${challenges.size + 1}-${randomUUID()}`;
          challenges.set(code, query.get("code_challenge"));
          return `brindlecrest://auth/callback?code=${encodeURIComponent(code)}&state=${encodeURIComponent(query.get("state"))}`;
        },
        stop: () => new Promise((r) => server.close(r)),
      });
    }),
  );
}

// What the system browser was asked to open: the stand-in on PATH appends each address to a file.
function browserStandIn(dir) {
  const bin = join(dir, "bin");
  mkdirSync(bin, { recursive: true });
  const log = join(dir, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return {
    env: { PATH: `${bin}:${process.env.PATH ?? ""}` },
    async next(count) {
      const until = Date.now() + STEP_MS;
      while (Date.now() < until) {
        const lines = existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
        if (lines.length >= count) return lines[count - 1];
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error("the system browser was not asked to open anything");
    },
  };
}

// A second start with the link, as the system starts the program for a brindlecrest:// address.
function handOver(link, dataDir) {
  const child = spawn(backendPath, ["--data-dir", dataDir, link], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, DISPLAY: "", WAYLAND_DISPLAY: "" },
  });
  let text = "";
  child.stdout.on("data", (c) => (text += c));
  child.stderr.on("data", (c) => (text += c));
  return new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`the second start did not end:\n${text}`)), STEP_MS);
    child.once("exit", (code) => {
      clearTimeout(timer);
      if (code === 0) done();
      else fail(new Error(`the second start ended with ${code}:\n${text}`));
    });
  });
}

const root = mkdtempSync(join(tmpdir(), "bc-e2e-signin-"));
const dataDir = join(root, "data");
const portal = await startPortal();
const opener = browserStandIn(root);
const backendEnv = { ...opener.env, BRINDLECREST_PORTAL_URL: portal.base };
let site = await startBackend(backendPath, dataDir, backendEnv);
const browser = await launchBrowser();
const pageErrors = [];
const widget = (page, face) => page.locator(`[data-testid="signin"][data-face="${face}"]`);

async function openPage() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await useDist(context, site, dist);
  const page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(site.url);
  await page.locator("main[data-screen]").waitFor({ timeout: STEP_MS });
  await answerFirstRunQuestion(page, site, STEP_MS);
  await page.locator('[data-testid="language"]').selectOption("en");
  return page;
}

try {
  let page = await openPage();
  await must("a first start is signed out", async () => {
    await widget(page, "anonymous").getByText("Welcome to Brindlecrest").waitFor({ timeout: STEP_MS });
  });

  await must("Sign in opens the portal's sign-in page and waits for the browser", async () => {
    await widget(page, "anonymous").getByRole("button", { name: "Sign in" }).click();
    await widget(page, "signing-in").waitFor({ timeout: STEP_MS });
    const url = await opener.next(1);
    if (!url.startsWith(`${portal.base}/auth/login?client_id=brindlecrest-desktop&response_type=code&code_challenge=`))
      throw new Error(`the browser was sent to ${url}`);
    if (!url.includes("&redirect_uri=brindlecrest%3A%2F%2Fauth%2Fcallback")) throw new Error(`no redirect address in ${url}`);
    await page.screenshot({ path: join(out, "01-signing-in.png") });
  });

  await must("the portal's deep link, handed over by a second start, signs the user in", async () => {
    await handOver(portal.visit(await opener.next(1)), dataDir);
    await widget(page, "signed-in").getByText("Ann Example").waitFor({ timeout: STEP_MS });
    if (portal.count("POST /api/auth/token") !== 1) throw new Error("the code was not exchanged exactly once");
    await page.screenshot({ path: join(out, "02-signed-in.png") });
  });

  await must("after a restart the stored session is confirmed with the portal and shown", async () => {
    await page.context().close();
    await site.stop();
    site = await startBackend(backendPath, dataDir, backendEnv);
    page = await openPage();
    await widget(page, "signed-in").getByText("Ann Example").waitFor({ timeout: STEP_MS });
    if (portal.count("GET /api/auth/desktop/session") !== 1) throw new Error("the session was not checked with the portal");
  });

  await check("Sign out ends the session at the portal and removes the stored one", async () => {
    await widget(page, "signed-in").getByRole("button", { name: "Sign out" }).click();
    await widget(page, "anonymous").waitFor({ timeout: STEP_MS });
    if (portal.count("POST /api/auth/desktop/logout") !== 1) throw new Error("the portal was not told");
    const left = existsSync(join(dataDir, "credentials")) ? readdirSync(join(dataDir, "credentials")) : [];
    if (left.some((f) => f.endsWith(".sec"))) throw new Error(`a stored session is left: ${left.join(", ")}`);
  });

  await check("the page reported no error", async () => {
    if (pageErrors.length) throw new Error(pageErrors.join("\n"));
  });
} finally {
  await browser.close();
  await site.stop();
  await portal.stop();
  rmSync(root, { recursive: true, force: true });
}

const { passed, failed } = counts();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
