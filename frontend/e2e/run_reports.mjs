// What the screens report after the work is done, through the headless bridge of a real
// brindlecrest whose updater has no address: a cancelled run's waiting step does not stay
// "Running", a new workflow shows no earlier run's statuses or badge, a batch import with a bad
// row says how many failed and why, and an update check says in words why it cannot run. A
// disabled step shows as skipped on the canvas and in the run center, and a run keeps its steps
// and the name it started under once its workflow is relabelled and deleted. The hub's
// shield card tells whether the running browser's fingerprint guard is attached.
// A screenshot of each is kept.
// Usage: node e2e/run_reports.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { spawnSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, startAdmitted, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("run_reports.mjs", "frontend-e2e-reports");

const STEP_MS = 15000;
const LAUNCH_MS = 90000;
const { check, noPageErrors, finish } = steps();

const pageServer = createServer((_req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end("<!doctype html><title>Reports target</title><h1>Loopback target</h1>");
});
await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
const targetUrl = `http://127.0.0.1:${pageServer.address().port}/`;

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-reports-"));
const env = { BRINDLECREST_UPDATE_URL: "", ...(process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {}) };
const site = await startBackend(backendPath, dataDir, env);
const browser = await launchBrowser();
const pageErrors = [];
let setupError = null;
let page;

const shot = (name) => page.screenshot({ path: join(out, `${name}.png`) });
const node = (id) => page.locator(`[data-testid="flow-node"][data-node-id="${id}"]`);
const toast = (text) => page.locator(".toast").filter({ hasText: text });
const editor = () => page.evaluate(() => window.__workflowEditor.getState());
const nodeStates = () => page.locator('[data-testid="flow-node"]').evaluateAll((els) => els.map((e) => `${e.dataset.nodeId}=${e.dataset.status}`).join(" "));

async function call(cmd, args = {}) {
  const r = await backendCall(page, site, cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
  return r.data;
}

// New, through the discard question when the canvas has changes.
async function newWorkflow() {
  await page.locator('[data-testid="workflow-studio"]').getByRole("button", { name: "New", exact: true }).click();
  const discard = page.getByRole("button", { name: "Discard and start new" });
  if (await discard.count()) await discard.click();
  await page.waitForFunction(() => window.__workflowEditor.getState().nodes.length === 1, null, { timeout: STEP_MS });
}

// A Navigate to the loopback page after the start node, and a Wait of `waitMs` when given.
async function draw(waitMs) {
  await node("node-start").click();
  await page.locator('[data-testid="palette-gotoUrl"]').click();
  await page.locator('[data-field="url"]').fill(targetUrl);
  if (waitMs) {
    await page.locator('[data-testid="palette-wait"]').click();
    await page.locator('[data-field="duration_ms"]').fill(String(waitMs));
  }
  const s = await editor();
  return Object.fromEntries(s.nodes.map((n) => [n.type, n.id]));
}

const runState = () => page.locator('[data-testid="run-state"]').getAttribute("data-status");

try {
  const context = await browser.newContext({ viewport: { width: 1500, height: 950 } });
  await useDist(context, site, dist);
  await context.addInitScript(() => localStorage.setItem("brindlecrest_lang", "en"));
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(site.url);
  await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  await call("set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  // The machine is shared with other builds: admission must not turn the start down for a busy CPU.
  const settings = await call("cmd_get_app_settings");
  await call("cmd_save_app_settings", { settings: { ...settings, max_cpu_percent: 100, min_available_ram_mb: 1 } });
  const profile = await call("create_profile", {
    req: { name: "Reports run", group_name: "E2E", notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: null, tags: null },
  });
  await page.reload();
  await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  await check("with no browser running the hub's shield card says that none runs", async () => {
    await page.locator('[data-testid="card-shield"][data-state="idle"]').waitFor({ timeout: STEP_MS });
    const words = await page.locator('[data-testid="card-shield"]').innerText();
    if (words !== "No browser running") throw new Error(`the shield card reads "${words}"`);
  });
  await page.locator('[data-nav="workflows"]').click();
  await page.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });

  await check("a running run's card counts its steps; stopped during its Wait it ends Cancelled, and the Wait no longer reads Running", async () => {
    const ids = await draw(120000);
    await page.locator('[data-testid="run-profile"]').selectOption(profile.id);
    await startAdmitted(
      page,
      () => page.locator('[data-testid="start-and-run"]').click(),
      () => page.locator(`[data-testid="flow-node"][data-node-id="${ids.wait}"][data-status="running"]`).waitFor({ timeout: LAUNCH_MS }),
    ).catch(async (e) => {
      await shot("1-wait-not-reached");
      throw new Error(`${e.message.split("\n")[0]}; nodes ${await nodeStates()}; toasts: ${await page.locator(".toast").allInnerTexts()}`);
    });
    await shot("1a-waiting");
    // The run center's card of the running run counts its steps as a finished one does.
    await page.locator('[data-nav="runs"]').click();
    const counter = page.locator('[data-testid="run-card"][data-status="running"] [data-testid="run-step-counter"]');
    await counter.waitFor({ timeout: STEP_MS }).catch(async (e) => {
      await shot("1a-running-card");
      throw new Error(`no step counter on the running card: ${e.message.split("\n")[0]}`);
    });
    const counted = await counter.innerText();
    await shot("1a-running-card");
    if (counted !== "Step 3/3") throw new Error(`the running card reads "${counted}"`);
    // A tab that learns of the run only from the back end's list of active runs names it as the
    // run started.
    const { runId } = await editor();
    const { workflow_name: ranAs } = await call("get_run_summary", { runId });
    if (!ranAs) throw new Error("the run's summary names no workflow");
    const other = await context.newPage();
    other.on("pageerror", (e) => pageErrors.push(String(e)));
    await other.goto(site.url);
    await other.locator('[data-nav="runs"]').click();
    const otherCard = other.locator(`[data-testid="run-card"][data-run-id="${runId}"]`);
    await otherCard.waitFor({ timeout: STEP_MS });
    const listedAs = await otherCard.locator('[data-testid="run-workflow"]').innerText();
    const counterOf = otherCard.locator('[data-testid="run-step-counter"]');
    const otherCounter = (await counterOf.count()) ? await counterOf.innerText() : "none";
    await other.screenshot({ path: join(out, "1a-running-card-other-tab.png") });
    await other.close();
    if (listedAs !== ranAs) throw new Error(`the other tab lists the run as "${listedAs}", not "${ranAs}"`);
    // That tab saw none of its steps: it counts none rather than "Step 0".
    if (otherCounter !== "none") throw new Error(`the other tab's card counts "${otherCounter}"`);
    await page.locator('[data-nav="workflows"]').click();
    await page.locator(".run-bar").getByRole("button", { name: "Stop", exact: true }).click();
    await page.locator('[data-testid="run-state"][data-status="cancelled"]').waitFor({ timeout: STEP_MS });
    await page.locator(`[data-testid="flow-node"][data-node-id="${ids.wait}"]`).getByText("Cancelled").waitFor({ timeout: STEP_MS });
    await shot("1b-cancelled");
    const states = await nodeStates();
    if (states.includes("=running")) throw new Error(`after the stop: ${states}`);
    const wait = await node(ids.wait).getAttribute("data-status");
    if (wait !== "cancelled") throw new Error(`the Wait reads ${wait}; nodes ${states}`);
    if ((await node(ids.gotoUrl).getAttribute("data-status")) !== "success") throw new Error(`the Navigate did not stay done: ${states}`);
  });

  await check("the run center shows the stopped run's Wait as ended, not running", async () => {
    await page.locator('[data-nav="runs"]').click();
    const card = page.locator('[data-testid="run-card"][data-status="cancelled"]');
    await card.waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="run-details-toggle"]').first().click();
    const steps = page.locator('[data-testid="run-details"] [data-testid="run-step"]');
    await steps.first().waitFor({ timeout: STEP_MS });
    const states = await steps.evaluateAll((els) => els.map((e) => e.dataset.status));
    await shot("2-run-center-cancelled");
    if (states.includes("running")) throw new Error(`the details list steps ${states.join(" ")}`);
    await page.locator('[data-nav="workflows"]').click();
    await page.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
  });

  await check("with the profile's browser running and its guard attached, the hub's shield card says so", async () => {
    await page.locator('[data-nav="profiles"]').click();
    const card = page.locator('[data-testid="card-shield"]');
    await page.locator('[data-testid="card-shield"][data-state="active"]').waitFor({ timeout: STEP_MS }).catch(async (e) => {
      await shot("2b-shield-card");
      throw new Error(`${e.message.split("\n")[0]}; the card reads "${await card.innerText()}"`);
    });
    const words = await card.locator("xpath=..").innerText();
    await shot("2b-shield-card");
    if (!words.includes("Active") || !words.includes("1/1 browsers guarded")) throw new Error(`the shield card reads "${words}"`);
    await page.locator('[data-nav="workflows"]').click();
    await page.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
  });

  await check("a template opened after a run shows none of that run's statuses and no run badge", async () => {
    if ((await runState()) !== "cancelled") throw new Error("the cancelled run's badge is not shown before the template opens");
    await page.locator('[data-testid="import"]').click();
    const dialog = page.locator('[data-testid="import-dialog"]');
    await dialog.locator('[data-testid="import-tab-templates"]').click();
    await dialog.locator('[data-testid="template"][data-template="fingerprint_audit"]').getByRole("button").click();
    await dialog.locator('[data-testid="bind-parameters"]').waitFor({ timeout: STEP_MS });
    await dialog.locator('[data-testid="bind-parameters"] button.primary').click();
    const discard = page.getByRole("button", { name: /^Discard/ });
    await Promise.race([discard.first().waitFor({ timeout: STEP_MS }), dialog.waitFor({ state: "detached", timeout: STEP_MS })]);
    if (await discard.count()) await discard.first().click();
    await dialog.waitFor({ state: "detached", timeout: STEP_MS });
    await page.waitForFunction(() => window.__workflowEditor.getState().nodes.length > 2, null, { timeout: STEP_MS });
    await shot("3-template-after-run");
    if (await page.locator('[data-testid="run-state"]').count()) throw new Error(`the badge reads ${await runState()}`);
    const states = await nodeStates();
    if (/=(?!idle\b)/.test(states)) throw new Error(`the template's steps read ${states}`);
  });

  await check("New after a completed run shows a Start step with no status and no Completed badge", async () => {
    await newWorkflow();
    await draw(0);
    // The browser runs since the first run: Run needs no start.
    await page.locator('[data-testid="run"]').click();
    await page.locator('[data-testid="run-state"][data-status="completed"]').waitFor({ timeout: LAUNCH_MS }).catch(async (e) => {
      await shot("4-run-not-completed");
      throw new Error(`${e.message.split("\n")[0]}; badge ${await runState().catch(() => "none")}; nodes ${await nodeStates()}`);
    });
    await node("node-start").getByText("Done").waitFor({ timeout: STEP_MS });
    await shot("4a-completed");
    await newWorkflow();
    await shot("4b-new-after-run");
    if (await page.locator('[data-testid="run-state"]').count()) throw new Error(`the badge reads ${await runState()}`);
    const start = await node("node-start").getAttribute("data-status");
    if (start !== "idle") throw new Error(`the new Start step reads ${start}`);
    if (await node("node-start").getByText("Done").count()) throw new Error("the new Start step shows Done");
  });

  let skippedRun = null;
  await check("a disabled step is passed by: the canvas and the run center show it Skipped, the next step Done", async () => {
    await newWorkflow();
    const ids = await draw(0);
    await page.locator('[data-field="label"]').fill("Open the target");
    await page.locator('[data-testid="palette-reload"]').click();
    const reload = (await editor()).nodes.find((n) => n.type === "reload").id;
    await page.locator('[data-testid="workflow-studio"]').getByRole("button", { name: "Disable", exact: true }).click();
    await page.locator('[data-testid="palette-wait"]').click();
    await page.locator('[data-field="duration_ms"]').fill("50");
    const wait = (await editor()).nodes.find((n) => n.type === "wait").id;
    await page.locator('[data-testid="run"]').click();
    await page.locator('[data-testid="run-state"][data-status="completed"]').waitFor({ timeout: LAUNCH_MS }).catch(async (e) => {
      await shot("7-disabled-run-not-completed");
      throw new Error(`${e.message.split("\n")[0]}; badge ${await runState().catch(() => "none")}; nodes ${await nodeStates()}`);
    });
    await node(reload).getByText("Skipped").waitFor({ timeout: STEP_MS });
    await shot("7a-canvas-skipped");
    const states = await nodeStates();
    if (states !== `node-start=success ${ids.gotoUrl}=success ${reload}=skipped ${wait}=success`) throw new Error(`the canvas reads ${states}`);
    const { runId } = await editor();
    const summary = await call("get_run_summary", { runId });
    skippedRun = { runId, workflowId: summary.workflow_id, name: summary.workflow_name, reload, wait, gotoUrl: ids.gotoUrl };
    await page.locator('[data-nav="runs"]').click();
    const card = page.locator('[data-testid="run-card"][data-status="completed"]').first();
    await card.click();
    if (!(await page.locator('[data-testid="run-details"]').count())) await page.locator('[data-testid="run-details-toggle"]').click();
    const steps = page.locator('[data-testid="run-details"] [data-testid="run-step"]');
    await page.locator(`[data-testid="run-details"] [data-testid="run-step"][data-step-id="${reload}"][data-status="skipped"]`).waitFor({ timeout: STEP_MS });
    await shot("7b-run-center-skipped");
    const listed = await steps.evaluateAll((els) => els.map((e) => `${e.dataset.stepId}=${e.dataset.status}`).join(" "));
    if (listed !== `node-start=success ${ids.gotoUrl}=success ${reload}=skipped ${wait}=success`) throw new Error(`the run center lists ${listed}`);
  });

  await check("a deleted workflow's run still lists its steps with their labels as they ran", async () => {
    if (!skippedRun) throw new Error("no run of the step before");
    // Relabelled and then deleted behind the run center's back.
    const stored = await call("get_workflow", { id: skippedRun.workflowId });
    stored.nodes.find((n) => n.id === skippedRun.gotoUrl).data.label = "Renamed later";
    await call("save_workflow", { workflow: stored });
    await call("delete_workflow", { id: skippedRun.workflowId });
    await page.locator('[data-nav="workflows"]').click();
    await page.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
    await page.locator('[data-nav="runs"]').click();
    await page.locator('[data-testid="run-card"][data-status="completed"]').first().click();
    if (!(await page.locator('[data-testid="run-details"]').count())) await page.locator('[data-testid="run-details-toggle"]').click();
    const details = page.locator('[data-testid="run-details"]');
    const step = (id) => details.locator(`[data-testid="run-step"][data-step-id="${id}"]`);
    await step(skippedRun.gotoUrl).waitFor({ timeout: STEP_MS });
    await shot("8-deleted-workflow-run");
    const listedAs = await page.locator(`[data-testid="run-card"][data-run-id="${skippedRun.runId}"] [data-testid="run-workflow"]`).innerText();
    if (listedAs !== skippedRun.name) throw new Error(`the deleted workflow's run card reads "${listedAs}", not "${skippedRun.name}"`);
    const text = await details.innerText();
    if (/Failed to load|not found/i.test(text)) throw new Error(`the details read "${text}"`);
    const go = await step(skippedRun.gotoUrl).innerText();
    if (!go.startsWith("Open the target")) throw new Error(`the Navigate step reads "${go}"`);
    if ((await step(skippedRun.reload).getAttribute("data-status")) !== "skipped") throw new Error(`the disabled step reads ${await step(skippedRun.reload).innerText()}`);
    if ((await details.locator('[data-testid="run-step"]').count()) !== 4) throw new Error(`the details list ${await details.locator('[data-testid="run-step"]').count()} steps`);
  });

  await check("a batch import with one bad row of five says 4 imported and 1 failed, with its reason, and no success", async () => {
    await page.locator('[data-nav="profiles"]').click();
    await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
    await page.keyboard.press("Control+k");
    await page.keyboard.type("Batch import");
    await page.keyboard.press("Enter");
    await page.locator('[data-testid="batch-import"]').waitFor({ timeout: STEP_MS });
    const csv = ["name,proxy", "Rep 1,1.2.3.4:8080", "Rep 2,", "Rep 3,http://9.9.9.9:80", "Rep 4,", "Rep Bad,socks4://4.4.4.4:1080"].join("\n");
    await page.locator('[data-testid="batch-import"] [data-testid="import-file"]').setInputFiles({ name: "five.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
    await page.getByText("5 rows detected").waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="import-start"]').click();
    const partial = toast("Batch import partly failed");
    await partial.waitFor({ timeout: STEP_MS });
    const text = await partial.innerText();
    await shot("5-import-partly-failed");
    if (!/Imported 4 of 5 profile\(s\); 1 failed: Row 5 \(Rep Bad\): invalid proxy: .*socks4/.test(text.replace(/\s+/g, " "))) throw new Error(`the toast reads "${text}"`);
    if (await toast("Batch import succeeded").count()) throw new Error("a success toast is shown as well");
    const summary = await page.locator('[data-testid="import-summary"]').innerText();
    if (!summary.includes("Imported 4 of 5 rows; 1 failed.")) throw new Error(`the summary reads "${summary}"`);
    await page.locator('[data-testid="batch-import"]').getByRole("button", { name: "Close" }).click();
  });

  await check("Settings > Updates: a check with no update address says so in words; the shell tells its version", async () => {
    await page.locator('[data-nav="settings"]').click();
    await page.locator('[data-testid="settings"] [data-tab="updates"]').click();
    const tab = page.locator('[data-testid="settings-updates"]');
    await tab.getByRole("button", { name: "Check for updates" }).click();
    await tab.getByText("No update address is configured, so Brindlecrest cannot check for updates").waitFor({ timeout: STEP_MS });
    await shot("6-update-no-address");
    const text = await tab.innerText();
    if (/not found/i.test(text)) throw new Error(`the tab reads "${text}"`);
    // The update restart reads the running version the same way, from the shell's built-ins.
    const version = await call("plugin:app|version");
    const printed = spawnSync(backendPath, ["--version"], { encoding: "utf8" }).stdout.trim();
    if (!/^\d+\.\d+\.\d+$/.test(version) || !printed.endsWith(` ${version}`)) throw new Error(`the shell answers version ${JSON.stringify(version)}; --version prints "${printed}"`);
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
  servers: [pageServer],
  dirs: [dataDir],
});
