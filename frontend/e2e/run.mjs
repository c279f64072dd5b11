// Opens the built front end, dismisses the first-run question, visits every screen in the
// default language and in English, takes a screenshot of each, and checks what they show.
// Usage: node e2e/run.mjs [--backend PATH_TO_BRINDLECREST] [--out DIR]
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { backendCall, launchBrowser, serveStatic, startBackend, steps, useDist } from "./harness.mjs";

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const dist = resolve(import.meta.dirname, "../dist");
const out = resolve(opt("--out") ?? resolve(import.meta.dirname, "../../build/frontend-e2e"));
mkdirSync(out, { recursive: true });

// A step waits this long for what it expects; a loaded machine is slow, a fault never shows up.
const STEP_MS = 15000;
const SCREENS = ["profiles", "proxies", "runs", "agent", "workflows", "cluster", "ai_mcp", "logs", "settings"];
// What each screen shows once it is ready.
const READY = {
  profiles: '[data-testid="profiles-hub"]',
  proxies: '[data-testid="proxies-screen"]',
  runs: '[data-testid="run-center"]',
  workflows: '[data-testid="workflow-studio"] [data-testid="flow-node"]',
  agent: '[data-testid="agent-workspace"]',
  ai_mcp: '[data-testid="ai-hub"]',
  cluster: '[data-testid="cluster-hub"]',
  logs: '[data-testid="system-logs"]',
  settings: '[data-testid="settings"]',
};
const { check, counts } = steps();

const backendPath = opt("--backend");
const dataDir = backendPath ? mkdtempSync(join(tmpdir(), "bc-e2e-")) : null;
const site = backendPath ? await startBackend(backendPath, dataDir) : await serveStatic(dist);
const browser = await launchBrowser();
const consoleErrors = [];
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await useDist(context, site, dist);
  const page = await context.newPage();
  page.on("pageerror", (e) => consoleErrors.push(String(e)));
  await page.goto(site.url);

  await check("the page says whether it runs on the mock", async () => {
    // The shell renders once the language and the bridge are ready.
    await page.locator("main[data-screen]").waitFor({ timeout: STEP_MS });
    const banner = await page.locator('[data-testid="mock-banner"]').count();
    if (site.mock && banner !== 1) throw new Error("the mock back end is not announced on screen");
    if (!site.mock && banner !== 0) throw new Error("the mock banner shows although a back end is connected");
  });

  await check("the first-run telemetry question is answered with Send nothing", async () => {
    if (!site.mock) {
      // A back end whose consent store is not in this build has no question to ask.
      const reply = await backendCall(page, site, "get_telemetry_consent");
      if (!reply.ok || reply.data?.decided) {
        console.log(`     (not asked: the back end answers ${JSON.stringify(reply.ok ? reply.data : reply.error)})`);
        return;
      }
    }
    const dialog = page.getByRole("dialog");
    await dialog.waitFor({ timeout: STEP_MS });
    await dialog.getByRole("button").first().click();
    await dialog.waitFor({ state: "detached", timeout: STEP_MS });
  });

  await check("a first start opens the profiles screen in Vietnamese", async () => {
    await page.locator('main[data-screen="profiles"]').waitFor({ timeout: STEP_MS });
    const lang = await page.locator('[data-testid="language"]').inputValue();
    if (lang !== "vi") throw new Error(`language is ${lang}`);
    await page.getByText("Trung tâm hồ sơ").first().waitFor({ timeout: STEP_MS });
  });

  await check("the header shows the machine's load from the back end", async () => {
    // A reading, or the word that there is none: never a made-up value.
    const load = page.locator('[data-testid="header-load"]');
    await load.filter({ hasText: /RAM\s+\d+%|Không có dữ liệu|Unavailable/ }).waitFor({ timeout: STEP_MS }).catch(async () => {
      throw new Error(`header load reads "${await load.innerText()}"`);
    });
  });

  for (const lang of ["vi", "en"]) {
    if (lang === "en") {
      await check("choosing English changes the texts", async () => {
        await page.locator('[data-testid="language"]').selectOption("en");
        // The Vietnamese pass ends on the settings screen.
        await page.getByText("System & resources").first().waitFor({ timeout: STEP_MS });
      });
    }
    for (const screen of SCREENS) {
      await check(`${lang}: the ${screen} screen opens and shows its panel`, async () => {
        await page.locator(`[data-nav="${screen}"]`).click();
        await page.locator(`main[data-screen="${screen}"] ${READY[screen]}`).waitFor({ timeout: STEP_MS });
        await page.screenshot({ path: join(out, `${lang}-${screen}.png`) });
      });
    }
  }

  await check("g then r opens the runs screen", async () => {
    await page.locator("body").click({ position: { x: 700, y: 500 } });
    await page.keyboard.press("g");
    await page.keyboard.press("r");
    await page.locator('main[data-screen="runs"]').waitFor({ timeout: STEP_MS });
  });

  await check("Control-K opens the command center, whose filter and Enter open a screen", async () => {
    await page.keyboard.press("Control+k");
    const center = page.locator('[data-testid="command-center"]');
    await center.waitFor({ timeout: STEP_MS });
    await page.keyboard.type("logs");
    await page.screenshot({ path: join(out, "en-command-center.png") });
    await page.keyboard.press("Enter");
    await center.waitFor({ state: "detached", timeout: STEP_MS });
    await page.locator('main[data-screen="logs"]').waitFor({ timeout: STEP_MS });
  });

  await check("the dark theme applies to the document", async () => {
    await page.locator('[data-testid="theme-switch"]').click();
    // The new look is put on the document inside the transition, a frame or so later.
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark", null, { timeout: STEP_MS }).catch(async () => {
      throw new Error(`data-theme is ${await page.evaluate(() => document.documentElement.dataset.theme)}`);
    });
    // The change fades in; the picture is of the settled look.
    await page.waitForFunction(() => document.getAnimations().length === 0, null, { timeout: STEP_MS });
    await page.screenshot({ path: join(out, "en-dark.png") });
  });

  await check("no uncaught page errors", async () => {
    if (consoleErrors.length) throw new Error(consoleErrors.join("\n"));
  });
} finally {
  await browser.close();
  await site.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
}
console.log(`screenshots in ${out}`);
const { passed, failed } = counts();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
