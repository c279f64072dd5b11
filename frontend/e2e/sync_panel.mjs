// The synchronizer panel through the headless bridge of a real brindlecrest, on two profiles
// whose real browsers run: a session started from the panel, then its browsers ended (the
// header's emergency stop, a master's browser that ends on its own). The panel goes back to
// standby and the profiles run a workflow again. A screenshot of each step is kept.
// Usage: node e2e/sync_panel.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, startAdmitted, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("sync_panel.mjs", "frontend-e2e-sync");

const STEP_MS = 15000;
const LAUNCH_MS = 90000;
// Each step needs the one before.
const { must: check, noPageErrors, finish } = steps();

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-sync-"));
const site = await startBackend(backendPath, dataDir, process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {});
const browser = await launchBrowser();
const pageErrors = [];
let setupError = null;
let page;

const status = () => page.locator('[data-testid="sync-status"]');
const statusIs = (text, timeout = STEP_MS) =>
  page.waitForFunction((text) => document.querySelector('[data-testid="sync-status"]')?.textContent === text, text, { timeout });
const rowStatusIs = (id, want, timeout = LAUNCH_MS) =>
  page.waitForFunction(
    ([id, want]) => document.querySelector(`[data-profile-id="${id}"] [data-testid="status-badge"]`)?.getAttribute("data-status") === want,
    [id, want],
    { timeout },
  );

try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await useDist(context, site, dist);
  await context.addInitScript(() => localStorage.setItem("brindlecrest_lang", "en"));
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(site.url);
  await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  const consent = await backendCall(page, site, "set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  if (!consent.ok) throw new Error(`consent: ${JSON.stringify(consent.error)}`);
  // The machine is shared with other builds: admission must not turn a start down for a busy CPU.
  const settings = await backendCall(page, site, "cmd_get_app_settings");
  const saved = await backendCall(page, site, "cmd_save_app_settings", { settings: { ...settings.data, max_cpu_percent: 100, min_available_ram_mb: 1 } });
  if (!saved.ok) throw new Error(`settings: ${JSON.stringify(saved.error)}`);
  const ids = {};
  for (const name of ["Sync master", "Sync slave"]) {
    const created = await backendCall(page, site, "create_profile", {
      req: { name, group_name: "E2E", notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: null, tags: null },
    });
    if (!created.ok) throw new Error(`create_profile: ${JSON.stringify(created.error)}`);
    ids[name] = created.data.id;
  }
  const master = ids["Sync master"];
  const slave = ids["Sync slave"];
  // The consent question was asked before the answer was stored; a reload starts without it.
  await page.reload();
  await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });

  // Both browsers started from their rows, then a session from the panel: master, slave, start.
  const startSession = async (shot) => {
    for (const id of [master, slave]) {
      const row = page.locator(`[data-testid="profile-row"][data-profile-id="${id}"]`);
      if ((await row.locator('[data-testid="status-badge"]').getAttribute("data-status")) !== "RUNNING_CHROMIUM") {
        await startAdmitted(page, () => row.locator('[data-testid="start-chrome"]').click(), () => rowStatusIs(id, "RUNNING_CHROMIUM"));
      }
    }
    const toggle = page.locator('[data-testid="sync-switch"]');
    if (!(await toggle.isChecked())) await toggle.check();
    await page.locator('[data-testid="sync-master"]').selectOption(master);
    const picker = page.locator('[data-testid="sync-slave-picker"]');
    await page.locator('[data-testid="sync-slaves"]').click();
    const choice = picker.locator('[data-testid="sync-slave-row"]').filter({ hasText: "Sync slave" }).locator('input[type="checkbox"]');
    if (!(await choice.isChecked())) await choice.check();
    await picker.getByRole("button", { name: "Done" }).click();
    await page.locator('[data-testid="sync-start"]').click();
    await statusIs("Sync active");
    await page.locator(`[data-testid="sync-slave-states"] [data-profile-id="${slave}"][data-state="Active"]`).waitFor({ timeout: STEP_MS });
    await page.screenshot({ path: join(out, shot) });
  };
  // The studio runs its workflow on the master (starting its browser when it is not running).
  const runWorkflowOnMaster = async (shot) => {
    await page.locator('[data-nav="workflows"]').click();
    await page.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="run-profile"]').selectOption(master);
    const refused = page.locator(".toast").filter({ hasText: "Unavailable while synchronizer is active." });
    await startAdmitted(
      page,
      () => page.locator('[data-testid="start-and-run"]').click(),
      () => page.waitForFunction(() => document.querySelector('[data-testid="run-state"]')?.getAttribute("data-status") === "completed", null, { timeout: LAUNCH_MS }),
    ).catch(async (e) => {
      await page.screenshot({ path: join(out, shot) });
      if (await refused.count()) throw new Error("the run was refused: the page still holds the session that ended");
      throw new Error(`the run did not complete (${await page.locator(".toast").allInnerTexts()}): ${e.message}`);
    });
    await page.screenshot({ path: join(out, shot) });
    await page.locator('[data-nav="profiles"]').click();
    await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  };

  await check("a session started from the panel reads Sync active, its slave Active", async () => {
    await startSession("1-sync-active.png");
  });

  await check("the header's emergency stop closes both browsers and the panel goes back to Standby", async () => {
    await page.getByRole("button", { name: "Emergency stop" }).click();
    for (const id of [master, slave]) await rowStatusIs(id, "IDLE", STEP_MS);
    await statusIs("Standby").catch(async (e) => {
      await page.screenshot({ path: join(out, "2-after-emergency-stop.png") });
      throw new Error(`the panel reads "${await status().textContent()}" after both browsers closed: ${e.message}`);
    });
    if (await page.locator('[data-testid="sync-slave-states"]').count()) throw new Error("the ended session's slaves are still listed");
    await page.screenshot({ path: join(out, "2-after-emergency-stop.png") });
  });

  await check("a workflow then runs on the former master", async () => {
    await runWorkflowOnMaster("3-workflow-after-stop.png");
  });

  await check("a master whose browser ends on its own ends the session in the panel too", async () => {
    await startSession("4-sync-active-again.png");
    const profile = await backendCall(page, site, "get_profile", { profileId: master });
    if (!profile.ok || !profile.data.pid) throw new Error(`no browser pid: ${JSON.stringify(profile)}`);
    process.kill(profile.data.pid, "SIGKILL");
    await rowStatusIs(master, "IDLE", STEP_MS);
    await statusIs("Standby").catch(async (e) => {
      await page.screenshot({ path: join(out, "5-after-master-exit.png") });
      throw new Error(`the panel reads "${await status().textContent()}" after the master's browser ended: ${e.message}`);
    });
    await page.screenshot({ path: join(out, "5-after-master-exit.png") });
    await runWorkflowOnMaster("6-workflow-after-exit.png");
  });

  await noPageErrors(pageErrors);
} catch (error) {
  setupError = error ?? new Error("the set-up failed");
}
await finish({
  out,
  setupError,
  page,
  browsers: [browser],
  site,
  dirs: [dataDir],
});
