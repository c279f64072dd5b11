// The profiles hub through the headless bridge of a real brindlecrest: a stored profile is
// started from its row (a real Chromium starts), its status changes in the hub from the back
// end's events, its details panel tells the fingerprint shield as the hub's card does, and it is
// stopped again. A screenshot of each step is kept.
// Usage: node e2e/profiles_hub.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, startAdmitted, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("profiles_hub.mjs", "frontend-e2e-hub");

// A browser start on a loaded machine takes a while; a fault never shows up.
const STEP_MS = 15000;
// A finished batch's panel goes by itself after a while: it is closed here only while it shows.
async function dismiss(panel) {
  try {
    await panel.getByRole("button", { name: "Close" }).click({ timeout: 2000 });
  } catch {
    await panel.waitFor({ state: "detached", timeout: STEP_MS });
  }
}
const LAUNCH_MS = 60000;
// Each step needs the one before, but those made with `see`.
const { must: check, check: see, noPageErrors, finish } = steps();

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-hub-"));
// Root cannot run Chromium's sandbox.
const site = await startBackend(backendPath, dataDir, process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {});
const browser = await launchBrowser();
const pageErrors = [];
let setupError = null;
let page;
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await useDist(context, site, dist);
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  // English texts; the first-run telemetry question answered before the page loads.
  await context.addInitScript(() => localStorage.setItem("brindlecrest_lang", "en"));
  await page.goto(site.url);
  await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  const consent = await backendCall(page, site, "set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  if (!consent.ok) throw new Error(`consent: ${JSON.stringify(consent.error)}`);
  // The machine is shared with other builds: admission must not turn the start down for a busy CPU.
  const settings = await backendCall(page, site, "cmd_get_app_settings");
  if (!settings.ok) throw new Error(`settings: ${JSON.stringify(settings.error)}`);
  const saved = await backendCall(page, site, "cmd_save_app_settings", { settings: { ...settings.data, max_cpu_percent: 100, min_available_ram_mb: 1 } });
  if (!saved.ok) throw new Error(`settings: ${JSON.stringify(saved.error)}`);
  const created = await backendCall(page, site, "create_profile", {
    req: { name: "Hub flow", group_name: "E2E", notes: "started by the hub test", os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: null, tags: ["smoke"] },
  });
  if (!created.ok) throw new Error(`create_profile: ${JSON.stringify(created.error)}`);
  const id = created.data.id;
  const row = page.locator(`[data-testid="profile-row"][data-profile-id="${id}"]`);
  const badge = row.locator('[data-testid="status-badge"]');
  const statusIs = (status) =>
    page.waitForFunction(
      ([id, status]) => document.querySelector(`[data-profile-id="${id}"] [data-testid="status-badge"]`)?.getAttribute("data-status") === status,
      [id, status],
      { timeout: status === "RUNNING_CHROMIUM" ? LAUNCH_MS : STEP_MS },
    );
  // The consent question was asked before the answer was stored; a reload starts without it.
  await page.reload();
  await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });

  await check("the stored profile is listed idle after a refresh", async () => {
    await page.getByRole("button", { name: "Refresh" }).click();
    await row.waitFor({ timeout: STEP_MS });
    await statusIs("IDLE");
    const text = await row.innerText();
    for (const want of ["Hub flow", "E2E", "smoke", "Direct"]) if (!text.includes(want)) throw new Error(`row reads "${text}"`);
    await page.screenshot({ path: join(out, "1-idle.png") });
  });

  // The panel's shield and the hub's card read the same back-end figures: they say the same.
  const panelShield = page.locator('[data-testid="details-panel"] [data-testid="protections"]');
  const cardShield = page.locator('[data-testid="card-shield"]');
  await check("the row's details panel names the profile", async () => {
    await row.locator(".cell-name").click();
    await page.locator('[data-testid="details-panel"]').getByText("Hub flow").waitFor({ timeout: STEP_MS });
  });
  await see("with no browser running the panel's shield says so, as the hub's card does", async () => {
    await panelShield.and(page.locator('[data-state="idle"]')).waitFor({ timeout: STEP_MS });
    await cardShield.and(page.locator('[data-state="idle"]')).waitFor({ timeout: STEP_MS });
    const text = await panelShield.innerText();
    if (text !== "Fingerprint shield: No browser running") throw new Error(`the panel's shield reads "${text}"`);
  });

  await check("starting it from its row runs a real browser and the hub shows it running", async () => {
    // A failed start leaves the row idle with its reason beside the badge.
    const runningOrFailed = async () => {
      await page.waitForFunction(
        (id) => {
          const row = document.querySelector(`[data-profile-id="${id}"]`);
          const status = row?.querySelector('[data-testid="status-badge"]')?.getAttribute("data-status") ?? "";
          if (/^(RUNNING_CHROMIUM|ERROR)$/.test(status)) return true;
          return !/^(STARTING|STOPPING)$/i.test(status) && row?.querySelector('[data-testid="start-error"]') != null;
        },
        id,
        { timeout: LAUNCH_MS },
      );
      if ((await badge.getAttribute("data-status")) === "RUNNING_CHROMIUM") return;
      // The row says "Start failed"; the reason is in its tooltip.
      throw new Error(`the start failed: ${(await row.locator(".start-error").getAttribute("title")) ?? ""}`);
    };
    await startAdmitted(page, () => row.locator('[data-testid="start-chrome"]').click(), runningOrFailed);
    await page.locator('[data-testid="card-active"]').filter({ hasText: "1" }).waitFor({ timeout: STEP_MS });
    // The header counts from the same source as the card: no tick to wait for.
    const header = await page.locator('[data-testid="header-chrome"]').innerText();
    if (header !== "Chrome 1") throw new Error(`the hub counts 1 active session while the header reads "${header}"`);
    const reply = await backendCall(page, site, "get_profile", { profileId: id });
    if (!reply.ok || reply.data.status !== "RUNNING_CHROMIUM" || !reply.data.pid) throw new Error(`back end: ${JSON.stringify(reply)}`);
    await row.getByText(`PID ${reply.data.pid}`).waitFor({ timeout: STEP_MS });
    await page.screenshot({ path: join(out, "2-running.png") });
  });

  await see("with its browser running, the panel's shield says Active, as the card counting it guarded does", async () => {
    await cardShield.and(page.locator('[data-state="active"]')).waitFor({ timeout: STEP_MS });
    await page.locator(".card", { has: cardShield }).getByText("1/1 browsers guarded").waitFor({ timeout: STEP_MS });
    await panelShield.and(page.locator('[data-state="active"]')).waitFor({ timeout: STEP_MS }).catch(async () => {
      throw new Error(`the card says 1/1 guarded while the panel reads "${await panelShield.innerText()}"`);
    });
    const text = await panelShield.innerText();
    if (text !== "Fingerprint shield: Active") throw new Error(`the panel's shield reads "${text}"`);
    // The back end's own figures name this profile guarded.
    const metrics = await backendCall(page, site, "get_system_metrics");
    if (!metrics.ok || !metrics.data.guarded_profile_ids.includes(id) || metrics.data.unguarded_profile_ids.length) throw new Error(`metrics: ${JSON.stringify(metrics)}`);
    await page.locator('[data-testid="details-panel"]').screenshot({ path: join(out, "2a-panel-shield.png") });
  });

  await check("a second start of the running profile says it runs, by name, and fails nothing", async () => {
    const before = await badge.getAttribute("data-status");
    await page.evaluate((id) => window.__profileStore.getState().startProfile(id, "chrome").catch((e) => e.message), id).then((text) => {
      if (text !== '"Hub flow" is already running.') throw new Error(`second start answered "${text}"`);
    });
    if ((await badge.getAttribute("data-status")) !== before) throw new Error("the refused start changed the status");
    // The selection's launch skips it as running instead of counting a failed launch.
    await row.locator('input[type="checkbox"]').check();
    await page.locator('[data-testid="selection-bar"]').getByRole("button", { name: "Launch in Chrome" }).click();
    await page.locator('[data-testid="batch-launch-dialog"]').getByRole("button", { name: "OK" }).click();
    const progress = page.locator('[data-testid="batch-progress"]');
    await progress.getByText("1 already running or starting.").waitFor({ timeout: STEP_MS });
    const text = await progress.innerText();
    if (!text.includes('"Hub flow" is already running.') || /failed/i.test(text)) throw new Error(`the batch reads "${text}"`);
    if (await page.locator(".toast").filter({ hasText: /Launch failed|is already running or starting/ }).count()) throw new Error("a failure was reported");
    await page.screenshot({ path: join(out, "2b-running-skipped.png") });
    await dismiss(progress);
    await row.locator('input[type="checkbox"]').uncheck();
  });

  await check("stopping it from its row closes the browser and the hub shows it idle", async () => {
    await row.locator('[data-testid="stop"]').click();
    await statusIs("IDLE");
    const reply = await backendCall(page, site, "get_profile", { profileId: id });
    if (!reply.ok || reply.data.status !== "IDLE") throw new Error(`back end: ${JSON.stringify(reply)}`);
    await page.locator('[data-testid="card-active"]').filter({ hasText: "0" }).waitFor({ timeout: STEP_MS });
    await page.screenshot({ path: join(out, "3-stopped.png") });
  });

  await see("stopped, the panel's shield and the card say again that no browser runs", async () => {
    await cardShield.and(page.locator('[data-state="idle"]')).waitFor({ timeout: STEP_MS });
    await panelShield.and(page.locator('[data-state="idle"]')).waitFor({ timeout: STEP_MS });
  });

  await check("the selection's stop stops the running profile and sums up what it did", async () => {
    await startAdmitted(page, () => row.locator('[data-testid="start-chrome"]').click(), () => statusIs("RUNNING_CHROMIUM"));
    await row.locator('input[type="checkbox"]').check();
    await page.locator('[data-testid="batch-stop"]').click();
    const progress = page.locator('[data-testid="batch-progress"]');
    await progress.getByText("Stopped 1 active profile session(s).").waitFor({ timeout: LAUNCH_MS });
    await statusIs("IDLE");
    await page.locator('[data-testid="header-chrome"]').filter({ hasText: "Chrome 0" }).waitFor({ timeout: STEP_MS });
    await page.screenshot({ path: join(out, "4-batch-stopped.png") });
    // A second stop of the same selection stops nothing and says so.
    await dismiss(progress);
    await page.locator('[data-testid="batch-stop"]').click();
    await progress.getByText("Stopped 0 active profile session(s).").waitFor({ timeout: STEP_MS });
    const text = await progress.innerText();
    if (!text.includes("Not running")) throw new Error(`the second stop reads "${text}"`);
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
