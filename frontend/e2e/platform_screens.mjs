// Settings, system logs, cluster and the synchronizer through the headless bridge of a real
// brindlecrest: settings changed on the screen are there again after the back end restarts on the
// same data folder; the back end's log lines are read and filtered; a failed host-key probe keeps
// the enrolment dialog with its reason; two real browsers are mirrored (a master and one slave)
// and their states shown; a running workflow batch is stopped from the hub. Screenshots of each
// screen, in English and Vietnamese, are kept.
// Usage: node e2e/platform_screens.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, startAdmitted, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("platform_screens.mjs", "frontend-e2e-platform");

// A loaded machine is slow; a fault never shows up.
const STEP_MS = 15000;
const LAUNCH_MS = 90000;
const { must, check, resume, counts } = steps();

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-platform-"));
const env = process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {};
let site = await startBackend(backendPath, dataDir, env);
const browser = await launchBrowser();
const pageErrors = [];
let setupFailed = false;
let page;
let context;

async function openPage(lang) {
  await context?.close();
  context = await browser.newContext({ viewport: { width: 1440, height: 920 } });
  await useDist(context, site, dist);
  await context.addInitScript((lang) => localStorage.setItem("brindlecrest_lang", lang), lang);
  const p = await context.newPage();
  p.on("pageerror", (e) => pageErrors.push(String(e)));
  await p.goto(site.url);
  await p.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  return p;
}

async function call(cmd, args = {}) {
  const r = await backendCall(page, site, cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
  return r.data;
}

async function screen(id, testId) {
  await page.locator(`[data-nav="${id}"]`).click();
  await page.locator(`main[data-screen="${id}"] [data-testid="${testId}"]`).waitFor({ timeout: STEP_MS });
}

const field = (name) => page.locator(`[data-testid="setting-${name}"]`);
const tab = (id) => page.locator(`[data-testid="settings"] [data-tab="${id}"]`);
const shot = (name) => page.screenshot({ path: join(out, `${name}.png`) });

// A loopback port nobody listens on: the host-key probe to it fails at once.
async function closedPort() {
  const s = createServer();
  await new Promise((r) => s.listen(0, "127.0.0.1", r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

const profileIds = {};
try {
  page = await openPage("en");
  await call("set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  // The machine is shared with other builds: admission must not turn starts down for a busy CPU.
  const stored = await call("cmd_get_app_settings");
  await call("cmd_save_app_settings", { settings: { ...stored, max_cpu_percent: 100, min_available_ram_mb: 512 } });
  await call("save_workflow", {
    workflow: {
      id: "slow-batch",
      name: "Slow batch",
      nodes: [
        { id: "s", kind: { type: "Start" } },
        { id: "w", kind: { type: "Wait", config: { Duration: { duration_ms: 120000 } } } },
      ],
      edges: [{ id: "a", source: "s", target: "w" }],
    },
  });
  for (const name of ["Sync master", "Sync slave"]) {
    const assigned = name === "Sync master" ? "slow-batch" : null;
    const created = await call("create_profile", {
      req: { name, group_name: "E2E", notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: assigned, tags: null },
    });
    profileIds[name] = created.id;
  }
  page = await openPage("en");

  await must("settings changed on the screen are saved", async () => {
    await screen("settings", "settings");
    await field("max_active_browsers").waitFor({ timeout: STEP_MS });
    await page.waitForFunction(() => document.querySelector('[data-testid="setting-max_cpu_percent"]')?.value === "100", null, { timeout: STEP_MS });
    await field("max_active_browsers").fill("7");
    await page.locator('[data-testid="settings-dirty"]').waitFor({ timeout: STEP_MS });
    await tab("logs").click();
    await field("cdp_timeout_ms").fill("");
    await field("log_retention_days").fill("21");
    await tab("behaviors").click();
    await page.locator('[data-testid="setting-close-to-tray"]').uncheck();
    await shot("en-settings-behaviors");
    await page.locator('[data-testid="settings-save"]').click();
    await page.getByText("Settings saved successfully").waitFor({ timeout: STEP_MS });
    const saved = await call("cmd_get_app_settings");
    if (saved.max_active_browsers !== 7 || saved.cdp_timeout_ms !== 15000 || saved.log_retention_days !== 21 || saved.behaviors.close_to_tray !== false)
      throw new Error(`stored: ${JSON.stringify(saved)}`);
  });

  await check("a value outside its field's range is not saved", async () => {
    await tab("system").click();
    await field("max_active_browsers").fill("900");
    await page.locator('[data-testid="settings-save"]').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="setting-max_active_browsers"]')?.matches(":invalid"), null, { timeout: STEP_MS });
    await shot("en-settings-invalid");
    const saved = await call("cmd_get_app_settings");
    if (saved.max_active_browsers !== 7) throw new Error(`stored ${saved.max_active_browsers}`);
  });

  await must("after a restart of the back end on the same data folder the screen shows them again", async () => {
    await context.close();
    context = null;
    await site.stop();
    site = await startBackend(backendPath, dataDir, env);
    page = await openPage("en");
    await screen("settings", "settings");
    await page.waitForFunction(() => document.querySelector('[data-testid="setting-max_active_browsers"]')?.value === "7", null, { timeout: STEP_MS });
    await tab("logs").click();
    const cdp = await field("cdp_timeout_ms").inputValue();
    const days = await field("log_retention_days").inputValue();
    if (cdp !== "15000" || days !== "21") throw new Error(`cdp ${cdp}, retention ${days}`);
    await tab("behaviors").click();
    if (await page.locator('[data-testid="setting-close-to-tray"]').isChecked()) throw new Error("the tray switch is on again");
    await tab("cas").click();
    await page.locator('[data-testid="cas-status"]').waitFor({ timeout: STEP_MS });
    await shot("en-settings-cas");
  });

  await check("the snapshot store cleanup runs as a dry run and reports what it scanned", async () => {
    await page.getByText("Preview only (delete nothing)").click();
    await page.getByRole("button", { name: "Clean up unused data" }).click();
    const report = page.locator('[data-testid="cas-report"]');
    await report.waitFor({ timeout: STEP_MS });
    const text = await report.innerText();
    if (!text.startsWith("[Preview] Freed") || !text.includes("still in use")) throw new Error(`report reads "${text}"`);
  });

  await check("the log screen shows the back end's lines and filters them", async () => {
    await screen("logs", "system-logs");
    await page.locator('[data-testid="log-row"]').first().waitFor({ timeout: STEP_MS });
    const buffered = Number(await page.locator('[data-testid="log-buffered"]').innerText());
    if (!(buffered > 0)) throw new Error(`buffered ${buffered}`);
    await shot("en-logs");
    // A word from a line on screen narrows the list to the lines holding it, literally.
    const first = await page.locator('[data-testid="log-row"] .log-text').first().innerText();
    const word = first.split(/\s+/).find((w) => w.length >= 6) ?? first.slice(0, 6);
    await page.getByPlaceholder("Search log lines…").fill(word);
    await page.locator('[data-testid="log-filters"]').waitFor({ timeout: STEP_MS });
    const rows = await page.locator('[data-testid="log-row"] .log-text').allInnerTexts();
    if (rows.length === 0 || rows.some((r) => !r.toLowerCase().includes(word.toLowerCase()))) throw new Error(`"${word}" shows ${JSON.stringify(rows.slice(0, 3))}`);
    const showing = Number(await page.locator('[data-testid="log-showing"]').innerText());
    if (showing > buffered) throw new Error(`showing ${showing} of ${buffered}`);
    await shot("en-logs-filtered");
    await page.getByPlaceholder("Search log lines…").fill("no line has this text 7f3a");
    await page.getByText("Try clearing the search term or switching to the [All] filter chip.").waitFor({ timeout: STEP_MS });
    await page.getByRole("button", { name: "Reset filters" }).click();
    await page.locator('[data-testid="log-row"]').first().waitFor({ timeout: STEP_MS });
  });

  await check("the cluster screen has no nodes, and a failed host-key probe keeps the dialog with its reason", async () => {
    await screen("cluster", "cluster-hub");
    await page.getByText("No worker nodes enrolled").waitFor({ timeout: STEP_MS });
    await shot("en-cluster");
    await page.locator('[data-testid="cluster-add"]').click();
    await page.locator('[data-testid="cluster-host"]').fill("127.0.0.1");
    await page.locator('[data-testid="cluster-port"]').fill(String(await closedPort()));
    await page.locator('[data-testid="cluster-key"]').fill("/nonexistent/id_ed25519");
    await page.locator('[data-testid="cluster-next"]').click();
    await page.locator('[data-testid="cluster-dialog-error"]').waitFor({ timeout: 30000 });
    if (await page.locator('[data-testid="cluster-hostkey-dialog"]').count()) throw new Error("the host-key dialog opened");
    await shot("en-cluster-probe-failed");
    await page.getByRole("button", { name: "Cancel" }).click();
  });

  const master = profileIds["Sync master"];
  const slave = profileIds["Sync slave"];
  const running = (id) =>
    page.waitForFunction((id) => document.querySelector(`[data-profile-id="${id}"] [data-testid="status-badge"]`)?.getAttribute("data-status") === "RUNNING_CHROMIUM", id, { timeout: LAUNCH_MS });

  await check("Open in Workflows shows the assigned workflow in the studio", async () => {
    await page.locator('[data-nav="profiles"]').click();
    await page.locator(`[data-testid="profile-row"][data-profile-id="${master}"] .cell-name`).click();
    await page.locator('[data-testid="details-panel"]').getByRole("button", { name: "Open in Workflows" }).click();
    await page.locator('[data-testid="workflow-studio"] [data-testid="flow-node"][data-node-id="w"]').waitFor({ timeout: STEP_MS });
    await shot("en-open-in-workflows");
  });

  await must("two real browsers are started", async () => {
    await page.locator('[data-nav="profiles"]').click();
    await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
    for (const id of [master, slave]) {
      const start = page.locator(`[data-testid="profile-row"][data-profile-id="${id}"] [data-testid="start-chrome"]`);
      await startAdmitted(page, () => start.click(), () => running(id));
    }
  });

  await must("the synchronizer mirrors the master into the slave and shows their states", async () => {
    await page.locator('[data-testid="sync-switch"]').check();
    const panel = page.locator('[data-testid="sync-panel"]');
    await panel.waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="sync-master"]').selectOption(master);
    await page.locator('[data-testid="sync-slaves"]').click();
    const picker = page.locator('[data-testid="sync-slave-picker"]');
    await picker.waitFor({ timeout: STEP_MS });
    await picker.locator('[data-testid="sync-slave-row"]').filter({ hasText: "Sync slave" }).locator("input").check();
    await picker.getByRole("button", { name: "Done" }).click();
    await page.locator('[data-testid="sync-slaves"]').getByText("1 Slave").waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="sync-start"]').click();
    await page.locator('[data-testid="sync-status"]').getByText("Sync active").waitFor({ timeout: LAUNCH_MS });
    await page.locator(`[data-testid="sync-slave-states"] [data-profile-id="${slave}"]`).waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="sync-figures"]').getByText("Sequence:").waitFor({ timeout: STEP_MS });
    const state = await page.locator(`[data-testid="sync-slave-states"] [data-profile-id="${slave}"]`).getAttribute("data-state");
    if (!state) throw new Error("the slave has no state");
    if (!(await page.locator('[data-testid="sync-master"]').isDisabled())) throw new Error("the master choice stays open while active");
    await shot("en-sync-active");
  });

  await check("after a reload of the page the running session is shown again", async () => {
    await page.reload();
    await page.locator('[data-testid="sync-status"]').getByText("Sync active").waitFor({ timeout: STEP_MS });
    if ((await page.locator('[data-testid="sync-master"]').inputValue()) !== master) throw new Error("the master is not the session's");
  });

  await check("a member of the session is busy for a workflow launch", async () => {
    await page.locator(`[data-testid="profile-row"][data-profile-id="${slave}"] .cell-check input`).check();
    await page.locator('[data-testid="selection-bar"]').getByRole("button", { name: "Launch workflows" }).click();
    const dialog = page.locator('[data-testid="batch-workflow-dialog"]');
    await dialog.waitFor({ timeout: STEP_MS });
    await dialog.locator("select").nth(1).selectOption("slow-batch");
    await dialog.getByText("Sync slave").waitFor({ timeout: STEP_MS });
    const text = await dialog.innerText();
    if (!/0 ready/.test(text)) throw new Error(`preflight reads "${text}"`);
    await dialog.getByRole("button", { name: "Cancel" }).click();
  });

  await must("stopping the synchronizer returns it to standby", async () => {
    await page.locator('[data-testid="sync-stop"]').click();
    await page.locator('[data-testid="sync-status"]').getByText("Standby").waitFor({ timeout: STEP_MS });
  });

  await check("a running workflow batch is stopped from the hub", async () => {
    await page.locator('[data-testid="selection-bar"]').getByRole("button", { name: "Launch workflows" }).click();
    const dialog = page.locator('[data-testid="batch-workflow-dialog"]');
    await dialog.waitFor({ timeout: STEP_MS });
    await dialog.locator("select").nth(1).selectOption("slow-batch");
    await dialog.getByText("1 selected, 1 ready, 0 skipped").waitFor({ timeout: STEP_MS });
    await dialog.getByRole("button", { name: "Launch", exact: true }).click();
    const stop = page.locator('[data-testid="stop-batch"]');
    await stop.waitFor({ timeout: LAUNCH_MS });
    await shot("en-batch-running");
    const active = await call("list_active_runs");
    if (!active.some((r) => r.profile_id === slave)) throw new Error(`active runs: ${JSON.stringify(active)}`);
    await stop.click();
    await page.locator(".toast").filter({ hasText: "Batch stopped" }).waitFor({ timeout: STEP_MS });
    await stop.waitFor({ state: "detached", timeout: STEP_MS });
    const deadline = Date.now() + STEP_MS;
    for (;;) {
      const left = await call("list_active_runs");
      if (!left.some((r) => r.profile_id === slave)) break;
      if (Date.now() > deadline) throw new Error(`still running: ${JSON.stringify(left)}`);
      await page.waitForTimeout(250);
    }
  });
  resume();

  await check("vi: the settings, logs, cluster screens and the synchronizer panel read in Vietnamese", async () => {
    page = await openPage("vi");
    await page.locator('[data-testid="sync-switch"]').check();
    await page.locator('[data-testid="sync-panel"]').getByText("Bộ đồng bộ thao tác").waitFor({ timeout: STEP_MS });
    await shot("vi-sync-panel");
    await screen("settings", "settings");
    await page.getByText("Hệ thống & tài nguyên").waitFor({ timeout: STEP_MS });
    await shot("vi-settings");
    await tab("appearance").click();
    await page.getByText("Chủ đề màu").waitFor({ timeout: STEP_MS });
    await shot("vi-settings-appearance");
    await tab("privacy").click();
    await page.getByText("Dữ liệu đang chờ gửi").waitFor({ timeout: STEP_MS });
    await shot("vi-settings-privacy");
    await screen("logs", "system-logs");
    await page.locator('[data-testid="log-row"]').first().waitFor({ timeout: STEP_MS });
    await shot("vi-logs");
    await screen("cluster", "cluster-hub");
    await page.getByText("Chưa có máy worker nào").waitFor({ timeout: STEP_MS });
    await shot("vi-cluster");
  });

  await check("no page errors", async () => {
    if (pageErrors.length) throw new Error(pageErrors.join("\n"));
  });
} catch (error) {
  setupFailed = true;
  console.log(`FAIL setup\n     ${String(error?.stack ?? error)}`);
  await page?.screenshot({ path: join(out, "setup-failed.png") }).catch(() => {});
} finally {
  await context?.close().catch(() => {});
  await browser.close();
  await site.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

const { passed, failed } = counts();
console.log(`${passed} passed, ${failed} failed; screenshots in ${out}`);
process.exit(failed || setupFailed ? 1 : 0);
