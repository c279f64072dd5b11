// The workflow studio through the headless bridge of a real brindlecrest: a three-step workflow
// (open a loopback page, click its button, take a screenshot) is drawn from the step library,
// saved, and run on a profile whose real browser the studio starts; the steps' statuses arrive
// on the canvas. A graph that cannot run and a file that cannot be read show why, in English and
// in Vietnamese. A screenshot of each step is kept.
// Usage: node e2e/workflow_studio.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("workflow_studio.mjs", "frontend-e2e-studio");

const STEP_MS = 15000;
const LAUNCH_MS = 90000;
const { must, check, resume, counts } = steps();

// The page the workflow visits: its button counts the clicks it gets.
let clicks = 0;
const pageServer = createServer((req, res) => {
  if (req.url?.startsWith("/clicked")) {
    clicks++;
    res.writeHead(204).end();
    return;
  }
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(`<!doctype html><title>Studio target</title><h1>Loopback target</h1>
<button id="go" onclick="fetch('/clicked');this.textContent='Clicked'">Go</button>`);
});
await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
const targetUrl = `http://127.0.0.1:${pageServer.address().port}/`;

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-studio-"));
const site = await startBackend(backendPath, dataDir, process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {});
const browser = await launchBrowser();
const pageErrors = [];
let setupFailed = false;
let page;

async function openStudio(lang) {
  const context = await browser.newContext({ viewport: { width: 1500, height: 950 } });
  await useDist(context, site, dist);
  await context.addInitScript((lang) => localStorage.setItem("brindlecrest_lang", lang), lang);
  const p = await context.newPage();
  p.on("pageerror", (e) => pageErrors.push(String(e)));
  await p.goto(site.url);
  await p.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  await p.locator('[data-nav="workflows"]').click();
  await p.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
  return p;
}

const node = (p, id) => p.locator(`[data-testid="flow-node"][data-node-id="${id}"]`);
const toast = (p, text) => p.locator(".toast").filter({ hasText: text });

try {
  const boot = await browser.newContext();
  await useDist(boot, site, dist);
  const bootPage = await boot.newPage();
  await bootPage.goto(site.url);
  const consent = await backendCall(bootPage, site, "set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  if (!consent.ok) throw new Error(`consent: ${JSON.stringify(consent.error)}`);
  // The machine is shared with other builds: admission must not turn the start down for a busy CPU.
  const settings = await backendCall(bootPage, site, "cmd_get_app_settings");
  const saved = await backendCall(bootPage, site, "cmd_save_app_settings", { settings: { ...settings.data, max_cpu_percent: 100, min_available_ram_mb: 1 } });
  if (!saved.ok) throw new Error(`settings: ${JSON.stringify(saved.error)}`);
  const created = await backendCall(bootPage, site, "create_profile", {
    req: { name: "Studio run", group_name: "E2E", notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: null, tags: null },
  });
  if (!created.ok) throw new Error(`create_profile: ${JSON.stringify(created.error)}`);
  const profileId = created.data.id;
  await boot.close();

  page = await openStudio("en");
  const ids = {};

  await must("a new workflow holds one start node; three steps are drawn from the library, each after the last", async () => {
    if ((await page.locator('[data-testid="flow-node"]').count()) !== 1) throw new Error("the new workflow is not a lone start node");
    await node(page, "node-start").locator(".flow-node-label").getByText("Start Workflow").waitFor({ timeout: STEP_MS });
    await node(page, "node-start").click();
    await page.locator('[data-testid="palette-gotoUrl"]').click();
    await page.locator('[data-field="url"]').fill(targetUrl);
    await page.locator('[data-testid="palette-clickAt"]').click();
    await page.locator('[data-field="selector.primary"]').fill("#go");
    await page.locator('[data-testid="palette-screenshot"]').click();
    await page.locator('[data-testid="flow-name"]').fill("Studio smoke");
    const state = await page.evaluate(() => window.__workflowEditor.getState());
    if (state.nodes.length !== 4 || state.edges.length !== 3) throw new Error(`canvas holds ${state.nodes.length} nodes, ${state.edges.length} edges`);
    for (const n of state.nodes) ids[n.type] = n.id;
    await page.locator('[data-testid="tab-issues"]').click();
    const issues = await page.locator('[data-testid="issues"]').innerText();
    if (/Error/.test(issues)) throw new Error(`the drawn workflow has errors: ${issues}`);
    await page.screenshot({ path: join(out, "1-drawn.png") });
  });

  await check("a second output drawn from a linear step is refused with its reason", async () => {
    const from = node(page, ids.clickAt).locator(".react-flow__handle-bottom");
    const to = node(page, ids.gotoUrl).locator(".react-flow__handle-top");
    const a = await from.boundingBox();
    const b = await to.boundingBox();
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 8 });
    await page.mouse.up();
    await toast(page, "This node already has an outgoing connection. Linear nodes have at most 1 output.").waitFor({ timeout: STEP_MS });
    const edges = await page.evaluate(() => window.__workflowEditor.getState().edges.length);
    if (edges !== 3) throw new Error(`the refused connection was made (${edges} edges)`);
    await page.screenshot({ path: join(out, "2-refused-connection.png") });
  });

  await must("saving stores it in the back end", async () => {
    await page.locator('[data-testid="save"]').click();
    await toast(page, "Workflow saved").first().waitFor({ timeout: STEP_MS });
    const list = await backendCall(page, site, "list_workflows");
    const stored = list.data?.find((w) => w.name === "Studio smoke");
    if (!stored) throw new Error(`list_workflows: ${JSON.stringify(list)}`);
    const kinds = stored.nodes.map((n) => n.kind.type).sort().join(",");
    if (kinds !== "Click,Navigate,Screenshot,Start") throw new Error(`stored kinds ${kinds}`);
    const open = await page.evaluate(() => window.__workflowEditor.getState());
    if (open.activeFlowId !== stored.id || open.isDirty) throw new Error(`after saving: ${open.activeFlowId} dirty=${open.isDirty}`);
    await page.screenshot({ path: join(out, "3-saved.png") });
  });

  await must("Start & run launches the profile's browser, runs the steps and colours them as they finish", async () => {
    await page.locator('[data-testid="run-profile"]').selectOption(profileId);
    await page.locator('[data-testid="start-and-run"]').click();
    await page.locator('[data-testid="run-state"]').waitFor({ timeout: LAUNCH_MS });
    await page.waitForFunction(() => {
      const s = document.querySelector('[data-testid="run-state"]')?.getAttribute("data-status");
      return s === "completed" || s === "failed" || s === "cancelled";
    }, null, { timeout: LAUNCH_MS });
    const status = await page.locator('[data-testid="run-state"]').getAttribute("data-status");
    const nodeStates = await page.locator('[data-testid="flow-node"]').evaluateAll((els) => els.map((e) => `${e.dataset.nodeId}=${e.dataset.status}`));
    await page.screenshot({ path: join(out, "4-run-finished.png") });
    if (status !== "completed") throw new Error(`the run ended ${status}; nodes ${nodeStates.join(" ")}; toasts: ${await page.locator(".toast").allInnerTexts()}`);
    for (const type of ["gotoUrl", "clickAt", "screenshot"]) {
      const s = await node(page, ids[type]).getAttribute("data-status");
      if (s !== "success") throw new Error(`${type} reads ${s}; nodes ${nodeStates.join(" ")}`);
    }
    if (clicks < 1) throw new Error("the loopback page's button was never clicked");
  });
  await check("the run center lists the finished run with its profile and counts it", async () => {
    await page.locator('[data-nav="runs"]').click();
    const card = page.locator('[data-testid="run-card"][data-status="completed"]');
    await card.waitFor({ timeout: STEP_MS });
    const text = await card.innerText();
    if (!text.includes("Studio run") || !text.includes("Studio smoke")) throw new Error(`the run reads "${text}"`);
    const completed = await page.locator('[data-testid="runs-completed"]').innerText();
    if (!/\b1\b/.test(completed)) throw new Error(`the counter reads "${completed}"`);
    // Its details name the workflow's steps, each with the status the run gave it.
    await page.locator('[data-testid="run-details-toggle"]').click();
    const stepStates = await page.locator('[data-testid="run-details"] [data-testid="run-step"]').evaluateAll((els) => els.map((e) => e.dataset.status));
    await page.locator('[data-testid="run-details"]').getByText("Click Element").waitFor({ timeout: STEP_MS });
    const done = (await page.locator('[data-testid="run-details"] [data-testid="run-step"][data-status="success"]').count());
    if (done < 3) throw new Error(`the details list steps ${stepStates.join(" ")}`);
    await page.screenshot({ path: join(out, "4b-run-center.png") });
    await page.locator('[data-nav="workflows"]').click();
    await page.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
  });
  resume();

  for (const [lang, words] of [
    ["en", { click: 'Click node "Click Element" needs a CSS, XPath, or semantic selector.', cannot: "Cannot execute workflow: ", noNodes: 'the "nodes" array is missing', badJson: "Invalid JSON syntax" }],
    ["vi", { click: 'Nút nhấp "Nhấp phần tử" cần bộ chọn CSS, XPath hoặc ngữ nghĩa.', cannot: "Không thể chạy quy trình: ", noNodes: 'thiếu mảng "nodes"', badJson: "Cú pháp JSON không hợp lệ" }],
  ]) {
    const p = lang === "en" ? page : await openStudio(lang);
    await check(`[${lang}] an invalid graph is listed in the issues panel and its run is refused in words`, async () => {
      if (lang !== "en") {
        // The saved workflow, opened from the import dialog's saved list.
        await p.locator('[data-testid="import"]').click();
        await p.locator('[data-testid="saved-workflow"]').filter({ hasText: "Studio smoke" }).getByRole("button").first().click();
        await p.locator('[data-testid="import-dialog"]').waitFor({ state: "detached", timeout: STEP_MS });
      }
      const clickId = await p.evaluate(() => window.__workflowEditor.getState().nodes.find((n) => n.type === "clickAt").id);
      await node(p, clickId).click();
      await p.locator('[data-field="selector.primary"]').fill("");
      await p.locator('[data-testid="tab-issues"]').click();
      await p.locator('[data-testid="issues"]').getByText(words.click).waitFor({ timeout: STEP_MS });
      await p.locator('[data-testid="run"]').click();
      await toast(p, words.cannot + words.click).waitFor({ timeout: STEP_MS });
      await p.screenshot({ path: join(out, `5-invalid-${lang}.png`) });
    });
    await check(`[${lang}] a file that is not a workflow is refused in words`, async () => {
      await p.locator('[data-testid="import"]').click();
      const dialog = p.locator('[data-testid="import-dialog"]');
      await dialog.getByRole("tab").nth(1).click();
      await dialog.locator('[data-testid="import-text"]').fill("[]");
      await dialog.locator('[data-testid="import-read"]').click();
      await dialog.locator('[data-testid="import-error"]').filter({ hasText: words.noNodes }).waitFor({ timeout: STEP_MS });
      await p.screenshot({ path: join(out, `6-bad-import-${lang}.png`) });
      await dialog.locator('[data-testid="import-text"]').fill("{ not json");
      await dialog.locator('[data-testid="import-read"]').click();
      await dialog.locator('[data-testid="import-error"]').filter({ hasText: words.badJson }).waitFor({ timeout: STEP_MS });
      await p.keyboard.press("Escape");
    });
  }

  await check("no uncaught page errors", async () => {
    if (pageErrors.length) throw new Error(pageErrors.join("\n"));
  });
} catch (error) {
  setupFailed = true;
  console.log(`FAIL set-up\n     ${String(error?.message ?? error)}`);
} finally {
  if ((setupFailed || counts().failed) && page) await page.screenshot({ path: join(out, "failure.png") }).catch(() => {});
  await browser.close();
  await site.stop();
  await new Promise((r) => pageServer.close(r));
  rmSync(dataDir, { recursive: true, force: true });
}
console.log(`screenshots in ${out}`);
const { passed, failed } = counts();
console.log(`${passed} passed, ${failed + (setupFailed ? 1 : 0)} failed`);
process.exit(failed || setupFailed ? 1 : 0);
