// axe-core over every screen of the front end, through the headless bridge of a real
// brindlecrest with a few stored profiles, a proxy and log lines: in the light and the dark theme,
// at 1920x1080 and 1024x768. A critical or serious finding fails the run; every finding is
// printed with its elements, and each screen's screenshot is kept.
// Usage: node e2e/accessibility.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("accessibility.mjs", "frontend-e2e-a11y");
const axePath = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

const STEP_MS = 15000;
const { check, counts } = steps();
// What each screen shows once it has loaded.
const SCREENS = [
  ["profiles", '[data-testid="profiles-hub"]'],
  ["proxies", "h1"],
  ["runs", '[data-testid="run-center"]'],
  ["agent", '[data-testid="agent-workspace"]'],
  ["workflows", '[data-testid="workflow-studio"]'],
  ["cluster", '[data-testid="cluster-hub"]'],
  ["ai_mcp", "[data-testid=\"mcp-tab\"], h1"],
  ["logs", '[data-testid="system-logs"]'],
  ["settings", '[data-testid="settings"]'],
];
const GATE = new Set(["critical", "serious"]);

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-a11y-"));
const site = await startBackend(backendPath, dataDir, { BRINDLECREST_CHROME_BIN: join(dataDir, "no-browser-here") });
const browser = await launchBrowser();
const pageErrors = [];
let page;
const totals = {};

const call = async (cmd, a = {}) => {
  const reply = await backendCall(page, site, cmd, a);
  if (!reply.ok) throw new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`);
  return reply.data;
};

async function audit(tag) {
  await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => `${n.target.join(" ")}${n.failureSummary ? ` — ${n.failureSummary.split("\n").slice(1, 2).join("")}` : ""}`) }));
  });
  for (const v of result) totals[v.impact] = (totals[v.impact] ?? 0) + v.nodes.length;
  const gated = result.filter((v) => GATE.has(v.impact));
  const rest = result.filter((v) => !GATE.has(v.impact));
  if (rest.length) console.log(`     [${tag}] also: ${rest.map((v) => `${v.impact} ${v.id} (${v.nodes.length})`).join(", ")}`);
  if (gated.length) {
    throw new Error(
      gated.map((v) => `${v.impact} ${v.id}: ${v.help}\n  ${v.nodes.slice(0, 5).join("\n  ")}${v.nodes.length > 5 ? `\n  … ${v.nodes.length - 5} more` : ""}`).join("\n"),
    );
  }
}

try {
  page = await (await browser.newContext()).newPage();
  await useDist(page.context(), site, dist);
  await page.goto(site.url);
  await call("set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  const rows = ["Window West", "Harbor North", "Quiet Lake"].map((name, i) => ({
    name,
    group_name: "Research",
    proxy_str: i ? `socks5://127.0.0.1:${10800 + i}` : null,
    user_agent: null,
    cookie_json: null,
    tags: i === 2 ? "vip" : null,
  }));
  await call("batch_import_profiles", { rows });
  await page.context().close();

  for (const theme of ["light", "dark"]) {
    for (const [width, height] of [
      [1920, 1080],
      [1024, 768],
    ]) {
      const context = await browser.newContext({ viewport: { width, height } });
      await useDist(context, site, dist);
      await context.addInitScript((theme) => {
        localStorage.setItem("brindlecrest_lang", "en");
        localStorage.setItem("brindlecrest_theme_mode", theme);
      }, theme);
      page = await context.newPage();
      page.on("pageerror", (e) => pageErrors.push(String(e)));
      await page.goto(site.url);
      await page.locator('[data-testid="profile-row"]').first().waitFor({ timeout: STEP_MS });
      for (const [id, ready] of SCREENS) {
        const tag = `${id} ${theme} ${width}`;
        await check(`[${tag}] no critical or serious finding`, async () => {
          await page.locator(`[data-nav="${id}"]`).click();
          await page.locator(`main[data-screen="${id}"] ${ready}`).first().waitFor({ timeout: STEP_MS });
          // Lines of every level on the log screen, as a running back end has them.
          if (id === "logs") await page.locator(`main[data-screen="logs"] [data-testid="log-row"]`).first().waitFor({ timeout: STEP_MS }).catch(() => {});
          await page.screenshot({ path: join(out, `${id}-${theme}-${width}.png`) });
          await audit(tag);
        });
      }
      // The overlays people meet most: the profile form and the import dialog.
      for (const [what, open, ready] of [
        ["profile-form", '[data-testid="new-profile"]', '[data-testid="profile-drawer"]'],
        ["import", '[data-testid="profiles-hub"] >> role=button[name="Import CSV/Excel"]', '[data-testid="batch-import"]'],
      ]) {
        const tag = `${what} ${theme} ${width}`;
        await check(`[${tag}] no critical or serious finding`, async () => {
          await page.locator('[data-nav="profiles"]').click();
          await page.locator(open).first().click();
          await page.locator(ready).waitFor({ timeout: STEP_MS });
          await page.screenshot({ path: join(out, `${what}-${theme}-${width}.png`) });
          try {
            await audit(tag);
          } finally {
            await page.keyboard.press("Escape");
            await page.locator(ready).waitFor({ state: "detached", timeout: STEP_MS });
          }
        });
      }
      await context.close();
    }
  }
  console.log(`findings by impact over all screens: ${JSON.stringify(totals)}`);
  if (pageErrors.length) console.log(`page errors:\n  ${pageErrors.join("\n  ")}`);
} catch (error) {
  console.log(`FAIL setup\n     ${String(error?.stack ?? error)}`);
  process.exitCode = 1;
} finally {
  await browser.close();
  await site.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
const { passed, failed } = counts();
console.log(`${passed} passed, ${failed} failed`);
if (failed) process.exitCode = 1;
