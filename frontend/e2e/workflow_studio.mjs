// The workflow studio through the headless bridge of a real brindlecrest: a three-step workflow
// (open a loopback page, click its button, take a screenshot) is drawn from the step library,
// saved, and run on a profile whose real browser the studio starts; the steps' statuses arrive
// on the canvas. A graph that cannot run and a file that cannot be read show why, in English and
// in Vietnamese. Notices stand clear of the palette's entries and the fitted canvas's steps at
// four window sizes. A screenshot of each step is kept.
// Usage: node e2e/workflow_studio.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, startAdmitted, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("workflow_studio.mjs", "frontend-e2e-studio");

const STEP_MS = 15000;
const LAUNCH_MS = 90000;
const { must, check, resume, noPageErrors, finish } = steps();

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
let setupError = null;
let page;

async function openStudio(lang) {
  const context = await browser.newContext({ viewport: { width: 1500, height: 950 } });
  await useDist(context, site, dist);
  await context.addInitScript((lang) => localStorage.setItem("brindlecrest_lang", lang), lang);
  // Every toast shown, for the failure messages (toasts fade before a long wait ends).
  await context.addInitScript(() => {
    window.__toastLog = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n instanceof HTMLElement && n.classList.contains("toast")) window.__toastLog.push(n.innerText.replace(/\s+/g, " "));
    }).observe(document, { childList: true, subtree: true });
  });
  const p = await context.newPage();
  p.on("pageerror", (e) => pageErrors.push(String(e)));
  await p.goto(site.url);
  await p.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  await p.locator('[data-nav="workflows"]').click();
  await p.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
  return p;
}

const pages = {};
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

  let dropped = null;
  await must("a step dragged on the canvas takes its edge along, is written once at the drop, and undo takes it back in one step", async () => {
    const id = ids.screenshot;
    const edge = page.locator(`.react-flow__edge[data-id="edge-${ids.clickAt}-out-${id}"] path.react-flow__edge-path`);
    const before = await page.evaluate(() => window.__workflowEditor.getState());
    const start = before.nodes.find((n) => n.id === id).position;
    const pathBefore = await edge.getAttribute("d");
    const box = await node(page, id).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    // Left and up: the lowest step, dragged down and right, would land under the minimap.
    await page.mouse.move(box.x + box.width / 2 - 160, box.y + box.height / 2 - 40, { steps: 10 });
    // Mid-drag: the step and its edge moved on screen, the workflow has not changed yet.
    const moving = await node(page, id).boundingBox();
    const mid = await page.evaluate(() => window.__workflowEditor.getState());
    if (box.x - moving.x < 100) throw new Error(`the step did not follow the pointer (${box.x} -> ${moving.x})`);
    if ((await edge.getAttribute("d")) === pathBefore) throw new Error("the edge did not follow the dragged step");
    if (mid.past.length !== before.past.length || mid.nodes.find((n) => n.id === id).position.x !== start.x) throw new Error("the workflow changed while the pointer moved");
    await page.mouse.up();
    const after = await page.evaluate(() => window.__workflowEditor.getState());
    dropped = after.nodes.find((n) => n.id === id).position;
    if (after.past.length !== before.past.length + 1) throw new Error(`the drag made ${after.past.length - before.past.length} history entries`);
    if (!(start.x - dropped.x > 100 && dropped.y < start.y)) throw new Error(`dropped at ${JSON.stringify(dropped)} from ${JSON.stringify(start)}`);
    await page.screenshot({ path: join(out, "2b-dragged.png") });
    await page.evaluate(() => window.__workflowEditor.getState().undo());
    const undone = await page.evaluate((id) => window.__workflowEditor.getState().nodes.find((n) => n.id === id).position, id);
    if (undone.x !== start.x || undone.y !== start.y) throw new Error(`one undo left the step at ${JSON.stringify(undone)}, not ${JSON.stringify(start)}`);
    await page.waitForFunction((d) => document.querySelector(`.react-flow__edge[data-id="${d.edge}"] path.react-flow__edge-path`)?.getAttribute("d") === d.path, { edge: `edge-${ids.clickAt}-out-${id}`, path: pathBefore }, { timeout: STEP_MS });
    await page.evaluate(() => window.__workflowEditor.getState().redo());
  });

  await check("a label too wide for its step ends in an ellipsis inside the step; a short one is drawn whole, unclipped", async () => {
    const id = ids.screenshot;
    // Selected through the store: the dragged step may lie under the minimap.
    await page.evaluate((id) => window.__workflowEditor.getState().select(id), id);
    const field = page.locator('[data-field="label"]');
    const history = await page.evaluate(() => window.__workflowEditor.getState().past.length);
    const drawn = () =>
      page.evaluate((id) => {
        const box = document.querySelector(`[data-testid="flow-node"][data-node-id="${id}"]`);
        const label = box.querySelector(".flow-node-label");
        const style = getComputedStyle(label);
        return { text: label.textContent, overflow: style.overflowX, ellipsis: style.textOverflow, right: label.getBoundingClientRect().right, boxRight: box.getBoundingClientRect().right, full: label.scrollWidth, shown: label.clientWidth };
      }, id);
    const long = "Capture the whole checkout page after the order was placed";
    await field.fill(long);
    await page.waitForFunction((d) => document.querySelector(`[data-node-id="${d.id}"] .flow-node-label`)?.textContent === d.long, { id, long }, { timeout: STEP_MS });
    const wide = await drawn();
    if (wide.overflow !== "hidden" || wide.ellipsis !== "ellipsis" || wide.right > wide.boxRight || wide.full <= wide.shown) throw new Error(`the long label is drawn as ${JSON.stringify(wide)}`);
    await page.screenshot({ path: join(out, "2c-long-label.png") });
    await field.fill("Shot");
    await page.waitForFunction((id) => document.querySelector(`[data-node-id="${id}"] .flow-node-label`)?.textContent === "Shot", id, { timeout: STEP_MS });
    const short = await drawn();
    if (short.overflow !== "visible" || short.full > short.shown) throw new Error(`the short label is drawn as ${JSON.stringify(short)}`);
    // The step as it was (its generated label included): the edits are undone.
    await page.evaluate((n) => {
      const s = window.__workflowEditor;
      while (s.getState().past.length > n) s.getState().undo();
    }, history);
  });

  await must("saving stores it in the back end", async () => {
    await page.locator('[data-testid="save"]').click();
    await toast(page, "Workflow saved").first().waitFor({ timeout: STEP_MS });
    const list = await backendCall(page, site, "list_workflows");
    const stored = list.data?.find((w) => w.name === "Studio smoke");
    if (!stored) throw new Error(`list_workflows: ${JSON.stringify(list)}`);
    const kinds = stored.nodes.map((n) => n.kind.type).sort().join(",");
    if (kinds !== "Click,Navigate,Screenshot,Start") throw new Error(`stored kinds ${kinds}`);
    const place = stored.nodes.find((n) => n.id === ids.screenshot)?.position;
    if (!place || Math.abs(place.x - dropped.x) > 1e-6 || Math.abs(place.y - dropped.y) > 1e-6) throw new Error(`the dragged step is stored at ${JSON.stringify(place)}, dropped at ${JSON.stringify(dropped)}`);
    const open = await page.evaluate(() => window.__workflowEditor.getState());
    if (open.activeFlowId !== stored.id || open.isDirty) throw new Error(`after saving: ${open.activeFlowId} dirty=${open.isDirty}`);
    await page.screenshot({ path: join(out, "3-saved.png") });
  });

  await must("step 2's label is saved, gone with New, and there again when the workflow is opened", async () => {
    const label = "Open the form";
    await page.evaluate((id) => window.__workflowEditor.getState().select(id), ids.gotoUrl);
    await page.locator('[data-field="label"]').fill(label);
    await node(page, ids.gotoUrl).locator(".flow-node-label").getByText(label, { exact: true }).waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="save"]').click();
    await page.waitForFunction(() => !window.__workflowEditor.getState().isDirty, null, { timeout: STEP_MS });
    const stored = (await backendCall(page, site, "get_workflow", { id: await page.evaluate(() => window.__workflowEditor.getState().activeFlowId) })).data;
    const data = (id) => stored?.nodes.find((n) => n.id === id)?.data;
    if (data(ids.gotoUrl)?.label !== label || data(ids.gotoUrl)?.url !== targetUrl) throw new Error(`the stored step holds ${JSON.stringify(data(ids.gotoUrl))}`);
    if (data(ids.clickAt)?.selector?.primary !== "#go") throw new Error(`the click step is stored with ${JSON.stringify(data(ids.clickAt))}`);
    await page.getByRole("button", { name: "New", exact: true }).click();
    await page.waitForFunction(() => window.__workflowEditor.getState().nodes.length === 1, null, { timeout: STEP_MS });
    if ((await page.getByText(label, { exact: true }).count()) !== 0) throw new Error("New left the label on screen");
    await page.locator('[data-testid="import"]').click();
    await page.locator('[data-testid="saved-workflow"]').filter({ hasText: "Studio smoke" }).getByRole("button").first().click();
    await page.locator('[data-testid="import-dialog"]').waitFor({ state: "detached", timeout: STEP_MS });
    await node(page, ids.gotoUrl).locator(".flow-node-label").getByText(label, { exact: true }).waitFor({ timeout: STEP_MS });
    await node(page, ids.clickAt).locator(".flow-node-label").getByText("Click Element", { exact: true }).waitFor({ timeout: STEP_MS });
    await page.evaluate((id) => window.__workflowEditor.getState().select(id), ids.gotoUrl);
    if ((await page.locator('[data-field="label"]').inputValue()) !== label) throw new Error("the inspector shows another label");
    if ((await page.locator('[data-field="url"]').inputValue()) !== targetUrl) throw new Error("the step's address changed");
    const open = await page.evaluate(() => window.__workflowEditor.getState());
    if (open.isDirty || open.nodes.length !== 4) throw new Error(`opened again: ${open.nodes.length} nodes, dirty=${open.isDirty}`);
    await page.screenshot({ path: join(out, "3b-label-opened-again.png") });
  });

  await check("a label longer than a step keeps is refused before saving, saying which text is too long and the limit", async () => {
    await page.evaluate((id) => window.__workflowEditor.getState().select(id), ids.gotoUrl);
    const field = page.locator('[data-field="label"]');
    const before = await field.inputValue();
    await field.fill("L".repeat(300_000));
    try {
      await page.locator('[data-testid="save"]').click();
      const refusal = toast(page, "is too long").first();
      await refusal.waitFor({ timeout: STEP_MS });
      const text = await refusal.innerText();
      await page.screenshot({ path: join(out, "3c-label-too-long.png") });
      for (const words of ["The label of step", "300000 characters", "262144 bytes"]) if (!text.includes(words)) throw new Error(`the refusal reads "${text.slice(0, 300)}", without "${words}"`);
      if (/save_workflow|node-/.test(text)) throw new Error(`the refusal names the command or an internal id: "${text.slice(0, 300)}"`);
      const stored = (await backendCall(page, site, "get_workflow", { id: await page.evaluate(() => window.__workflowEditor.getState().activeFlowId) })).data;
      if (stored?.nodes.find((n) => n.id === ids.gotoUrl)?.data?.label?.length > 1000) throw new Error("the long label was stored");
    } finally {
      await field.fill(before);
      for (const close of await page.locator(".toast .toast-close").all()) await close.click().catch(() => {});
    }
  });

  await must("Start & run launches the profile's browser, runs the steps and colours them as they finish", async () => {
    await page.locator('[data-testid="run-profile"]').selectOption(profileId);
    await startAdmitted(
      page,
      () => page.locator('[data-testid="start-and-run"]').click(),
      () => page.locator('[data-testid="run-state"]').waitFor({ timeout: LAUNCH_MS }),
    ).catch(async (e) => {
      await page.screenshot({ path: join(out, "4-run-not-started.png") });
      throw new Error(`${e.message.split("\n")[0]}; toasts: ${await page.evaluate(() => window.__toastLog.join(" | "))}`);
    });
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
    // The step the user named is listed by its name.
    await page.locator('[data-testid="run-details"] [data-testid="run-step"]').filter({ hasText: "Open the form" }).waitFor({ timeout: STEP_MS });
    const done = (await page.locator('[data-testid="run-details"] [data-testid="run-step"][data-status="success"]').count());
    if (done < 3) throw new Error(`the details list steps ${stepStates.join(" ")}`);
    await page.screenshot({ path: join(out, "4b-run-center.png") });
    await page.locator('[data-nav="workflows"]').click();
    await page.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
  });
  await check("the run center shows each step's outcome from the run's journal: durations, an Evaluate's output, a missing field's failure", async () => {
    // Sent through the bridge: a field that is not on the page, which the run goes on past.
    const flow = {
      id: "results", name: "Run results", nodes: [
        { id: "s", kind: { type: "Start" } },
        { id: "open", kind: { type: "Navigate", config: { url: targetUrl } } },
        { id: "press", kind: { type: "Click", config: { selector: { primary: "#go" }, click_type: "Single", mouse_button: "Left" } } },
        { id: "name", kind: { type: "TypeText", config: { text: "Recorder", selector: { primary: "#name" }, delay_ms: 0 } }, policy: { continue_on_error: true } },
        // Its selector finds nothing; the button is found by its text, and the step says so.
        { id: "again", kind: { type: "Click", config: { selector: { primary: "#gone", semantic_anchor: "Clicked" }, click_type: "Single", mouse_button: "Left" } } },
        { id: "read", kind: { type: "Evaluate", config: { expression: "document.querySelector('#go').textContent", return_variable: ["label"] } } },
      ],
      edges: [["s", "open"], ["open", "press"], ["press", "name"], ["name", "again"], ["again", "read"]].map(([source, target], i) => ({ id: `e${i}`, source, target })),
    };
    const saved = await backendCall(page, site, "save_workflow", { workflow: flow });
    if (!saved.ok) throw new Error(`save_workflow: ${JSON.stringify(saved.error)}`);
    const started = await backendCall(page, site, "execute_workflow", { profileId, workflowId: "results", workflow: null, parameters: null });
    if (!started.ok) throw new Error(`execute_workflow: ${JSON.stringify(started.error)}`);
    const runId = started.data.run_id;
    await page.locator('[data-nav="runs"]').click();
    const card = page.locator(`[data-testid="run-card"][data-run-id="${runId}"]`);
    await card.waitFor({ timeout: STEP_MS });
    await page.waitForFunction((id) => ["failed", "completed"].includes(document.querySelector(`[data-run-id="${id}"]`)?.getAttribute("data-status")), runId, { timeout: LAUNCH_MS });
    await card.click();
    const details = page.locator('[data-testid="run-details"]');
    if (!(await details.isVisible())) await page.locator('[data-testid="run-details-toggle"]').click();
    const step = (id) => details.locator(`[data-testid="run-step"][data-step-id="${id}"]`);
    await step("read").locator('[data-testid="run-step-output"]').getByText('"Clicked"').waitFor({ timeout: STEP_MS });
    const states = await details.locator('[data-testid="run-step"]').evaluateAll((els) => els.map((e) => `${e.dataset.stepId}=${e.dataset.status}`));
    if (states.join(" ") !== "s=success open=success press=success name=failed again=success read=success") throw new Error(`the steps read ${states.join(" ")}`);
    if ((await step("again").getAttribute("data-fallback")) !== "anchor" || !(await step("again").innerText()).includes("Done by its text, not its selector"))
      throw new Error(`the step found by its text reads "${await step("again").innerText()}"`);
    const failed = await step("name").innerText();
    if (!failed.includes("Type Text") || !failed.includes("SelectorNotFound: Browser target not found: Target element not found on page: primary '#name'"))
      throw new Error(`the failed step reads "${failed}"`);
    if (!/\d+ ms/.test(await step("press").innerText())) throw new Error(`the click shows no duration: "${await step("press").innerText()}"`);
    // The toasts of the run are read and put away, as a person would, to see the steps.
    for (const close of await page.locator(".toast .toast-close").all()) await close.click().catch(() => {});
    await step("read").scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(out, "4c-run-results.png") });
    await page.locator('[data-nav="workflows"]').click();
    await page.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
  });
  resume();

  for (const [lang, words] of [
    ["en", { click: 'Click node "Click Element" needs a CSS, XPath, or semantic selector.', cannot: "Cannot execute workflow: ", noNodes: 'the "nodes" array is missing', badJson: "Invalid JSON syntax" }],
    ["vi", { click: 'Nút nhấp "Nhấp phần tử" cần bộ chọn CSS, XPath hoặc ngữ nghĩa.', cannot: "Không thể chạy quy trình: ", noNodes: 'thiếu mảng "nodes"', badJson: "Cú pháp JSON không hợp lệ" }],
  ]) {
    const p = lang === "en" ? page : await openStudio(lang);
    pages[lang] = p;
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
      await dialog.locator('[data-testid="import-tab-paste"]').click();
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


  // A workflow whose only step cannot load its page: each run of it fails at once.
  const broken = (lang) => JSON.stringify({
    name: `Broken link ${lang}`,
    nodes: [
      { id: "node-start", position: { x: 250, y: 100 }, policy: { continue_on_error: false }, kind: { type: "Start" } },
      { id: "node-bad", position: { x: 250, y: 260 }, policy: { continue_on_error: false }, kind: { type: "Navigate", config: { url: "http://127.0.0.1:9/", wait_until: null } } },
    ],
    edges: [{ id: "edge-1", source: "node-start", target: "node-bad", condition: "Always" }],
  });
  // Opens a workflow in the import dialog, through the discard question when the canvas has changes.
  const finishOpen = async (p) => {
    const discard = p.locator('[data-testid="discard-dialog"]');
    await Promise.race([discard.waitFor({ timeout: STEP_MS }), p.locator('[data-testid="import-dialog"]').waitFor({ state: "detached", timeout: STEP_MS })]);
    if (await discard.count()) await discard.getByRole("button").last().click();
    await p.locator('[data-testid="import-dialog"]').waitFor({ state: "detached", timeout: STEP_MS });
  };
  // Whether any toast lies over the element (a covered control takes no press).
  const covered = async (p, locator) => {
    // As a person reaches it: a control below its panel's fold is scrolled to first (the fold's
    // coordinates may lie in the toast strip, which a clipped control is not drawn over).
    await locator.scrollIntoViewIfNeeded();
    const b = await locator.boundingBox();
    if (!b) throw new Error("the control is not on screen");
    return p.evaluate(([x, y]) => !document.elementFromPoint(x, y)?.closest(".toast") ? null : document.elementFromPoint(x, y).closest(".toast").innerText, [b.x + b.width / 2, b.y + b.height / 2]);
  };

  for (const [lang, words] of [
    ["en", { single: "Single click", left: "Left button", fullPage: "Full page", png: "PNG", gallery: "Fingerprint and proxy-leak audit", saveFirst: "Save the workflow first", group: "Execution group: Broken link en", noDiagnosis: "No diagnosis yet", diagFailed: "The diagnosis failed", analysisFailed: "The analysis failed", draftFailed: "The draft failed", categories: { navigation: "Navigation problem", network: "Network problem" }, causes: { navigation: "The page could not be opened.", network: "The connection failed, most likely at the profile's proxy." } }],
    ["vi", { single: "Nhấp một lần", left: "Nút trái", fullPage: "Toàn trang", png: "PNG", gallery: "Kiểm tra dấu vân tay và rò rỉ proxy", saveFirst: "Hãy lưu quy trình trước", group: "Nhóm thực thi: Broken link vi", noDiagnosis: "Chưa có chẩn đoán", diagFailed: "Chẩn đoán thất bại", analysisFailed: "Phân tích thất bại", draftFailed: "Soạn thất bại", categories: { navigation: "Lỗi điều hướng", network: "Lỗi mạng" }, causes: { navigation: "Không mở được trang.", network: "Kết nối thất bại, nhiều khả năng tại proxy của hồ sơ." } }],
  ]) {
    const p = pages[lang];
    await check(`[${lang}] closed-value fields are choices with their labels in the language, the stored values unchanged`, async () => {
      await p.locator('[data-testid="import"]').click();
      await p.locator('[data-testid="import-tab-saved"]').click();
      await p.locator('[data-testid="saved-workflow"]').filter({ hasText: "Studio smoke" }).getByRole("button").first().click();
      await finishOpen(p);
      const ids = await p.evaluate(() => Object.fromEntries(window.__workflowEditor.getState().nodes.map((n) => [n.type, n.id])));
      await node(p, ids.clickAt).click();
      const clickType = p.locator('select[data-field="click_type"]');
      if ((await clickType.inputValue()) !== "single") throw new Error(`click type reads ${await clickType.inputValue()}`);
      const shown = await clickType.locator("option:checked").innerText();
      if (shown !== words.single) throw new Error(`click type shows "${shown}"`);
      if ((await p.locator('select[data-field="mouse_button"] option:checked').innerText()) !== words.left) throw new Error("mouse button label");
      await clickType.selectOption("double");
      const stored = await p.evaluate((id) => window.__workflowEditor.getState().nodes.find((n) => n.id === id).data.click_type, ids.clickAt);
      if (stored !== "double") throw new Error(`the choice stored ${stored}`);
      await p.screenshot({ path: join(out, `7-choices-click-${lang}.png`) });
      await node(p, ids.screenshot).click();
      if ((await p.locator('select[data-field="screenshot_mode"] option:checked').innerText()) !== words.fullPage) throw new Error("capture label");
      if ((await p.locator('select[data-field="screenshot_mode"]').inputValue()) !== "FullPage") throw new Error("capture value");
      if ((await p.locator('select[data-field="format"] option:checked').innerText()) !== words.png) throw new Error("format label");
    });

    await check(`[${lang}] a stack of toasts leaves the Delete step button, the minimap and the hub's details panel free`, async () => {
      // Every refused run leaves a toast; four of them stand at once.
      const clickId = await p.evaluate(() => window.__workflowEditor.getState().nodes.find((n) => n.type === "clickAt").id);
      await node(p, clickId).click();
      await p.locator('[data-field="selector.primary"]').fill("");
      for (let i = 0; i < 4; i++) await p.locator('[data-testid="run"]').click();
      // The same refusal four times (or more, with one still showing) is one notice with its count;
      // three other notices make the stack.
      await p.waitForFunction(() => [...document.querySelectorAll('.toast [data-testid="toast-count"]')].some((c) => Number(c.textContent.slice(1)) >= 4), null, { timeout: STEP_MS });
      await p.evaluate(() => ["a", "b", "c"].forEach((k) => window.__uiStore.getState().pushToast({ id: `stack-${k}`, type: "info", title: `Notice ${k}`, message: "still showing", duration: 60000 })));
      await p.waitForFunction(() => document.querySelectorAll(".toast").length >= 4, null, { timeout: STEP_MS });
      const del = p.locator('[data-testid="properties"] button.danger');
      for (const [what, target] of [["the Delete step button", del], ["the minimap", p.locator(".react-flow__minimap")], ["the Run button", p.locator('[data-testid="run"]')]]) {
        const over = await covered(p, target);
        if (over) throw new Error(`a toast covers ${what}: ${over}`);
      }
      await p.screenshot({ path: join(out, `8-toasts-${lang}.png`) });
      // The same notices, still showing, leave the hub's details panel and its buttons free.
      await p.locator('[data-nav="profiles"]').click();
      await p.locator('[data-testid="profile-row"]').first().locator(".cell-name").click();
      const panel = p.locator('[data-testid="details-panel"]');
      await panel.waitFor({ timeout: STEP_MS });
      if ((await p.locator(".toast").count()) < 4) throw new Error("the notices faded before the hub showed");
      const buttons = panel.getByRole("button");
      for (let i = 0; i < (await buttons.count()); i++) {
        const b = buttons.nth(i);
        if (!(await b.isVisible())) continue;
        const over = await covered(p, b);
        if (over) throw new Error(`a toast covers the panel's "${await b.innerText()}": ${over}`);
      }
      await p.screenshot({ path: join(out, `8b-toasts-hub-${lang}.png`) });
      await p.evaluate(() => ["a", "b", "c"].forEach((k) => window.__uiStore.getState().dismissToast(`stack-${k}`)));
      await p.locator('[data-nav="workflows"]').click();
      await p.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
      await p.locator('[data-field="selector.primary"]').fill("#go");
    });

    if (lang === "en") {
      await check("at 1024x768, 1280x800, 1366x768 and 1920x1080 a stack of notices covers no palette entry and no step of the fitted canvas", async () => {
        const ids = ["a", "b", "c", "d"];
        await p.locator('[data-testid="tab-library"]').click();
        for (const [w, h] of [[1024, 768], [1280, 800], [1366, 768], [1920, 1080]]) {
          await p.setViewportSize({ width: w, height: h });
          // Fitted to the canvas at this size, as a person does after changing the window.
          await p.locator(".react-flow__controls-fitview").click();
          await p.waitForFunction(() => {
            const c = document.querySelector(".studio-canvas").getBoundingClientRect();
            return [...document.querySelectorAll('[data-testid="flow-node"]')].every((n) => {
              const r = n.getBoundingClientRect();
              return r.left >= c.left && r.right <= c.right && r.top >= c.top && r.bottom <= c.bottom;
            });
          }, null, { timeout: STEP_MS });
          await p.evaluate((ids) => ids.forEach((k) => window.__uiStore.getState().pushToast({ id: `fit-${k}`, type: "info", title: `Notice ${k}`, message: "A notice long enough to take two lines in a narrow place", duration: 60000 })), ids);
          await p.waitForFunction(() => document.querySelectorAll(".toast").length >= 4, null, { timeout: STEP_MS });
          // Only what shows counts: the part of each palette entry within its column, of each step
          // within the canvas.
          const seen = await p.evaluate(() => {
            const meet = (a, b) => a.right > b.left && a.left < b.right && a.bottom > b.top && a.top < b.bottom;
            const clip = (a, b) => ({ left: Math.max(a.left, b.left), right: Math.min(a.right, b.right), top: Math.max(a.top, b.top), bottom: Math.min(a.bottom, b.bottom) });
            const box = (e) => e.getBoundingClientRect();
            const column = box(document.querySelector(".studio-left"));
            const canvas = box(document.querySelector(".studio-canvas"));
            const shown = (sel, key, within) => [...document.querySelectorAll(sel)].map((e) => [e.dataset[key], box(e)]).filter(([, r]) => meet(r, within)).map(([n, r]) => [n, clip(r, within)]);
            const entries = shown('[data-testid^="palette-"]', "testid", column);
            const steps = shown('[data-testid="flow-node"]', "nodeId", canvas);
            const notices = [...document.querySelectorAll(".toast")].map(box);
            return {
              entries: entries.length,
              steps: steps.length,
              covered: [...entries, ...steps].filter(([, r]) => notices.some((n) => meet(n, r))).map(([name]) => name),
              shown: notices.filter((n) => n.height > 0 && n.bottom <= innerHeight).length,
            };
          });
          await p.screenshot({ path: join(out, `8c-toasts-${w}x${h}.png`) });
          await p.evaluate((ids) => ids.forEach((k) => window.__uiStore.getState().dismissToast(`fit-${k}`)), ids);
          if (seen.covered.length) throw new Error(`at ${w}x${h} the notices cover ${seen.covered.join(", ")}`);
          if (seen.entries === 0 || seen.steps === 0 || seen.shown === 0) throw new Error(`at ${w}x${h}: ${JSON.stringify(seen)}`);
        }
        await p.setViewportSize({ width: 1500, height: 950 });
      });
    }

    await check(`[${lang}] the template gallery opens a template with its parameters bound, in the language`, async () => {
      await p.locator('[data-testid="import"]').click();
      const dialog = p.locator('[data-testid="import-dialog"]');
      await dialog.locator('[data-testid="import-tab-templates"]').click();
      const entry = dialog.locator('[data-testid="template"][data-template="fingerprint_audit"]');
      await entry.getByText(words.gallery).waitFor({ timeout: STEP_MS });
      if ((await dialog.locator('[data-testid="template"]').count()) !== 3) throw new Error("the gallery does not hold three templates");
      await p.screenshot({ path: join(out, `9-gallery-${lang}.png`) });
      await entry.getByRole("button").click();
      await dialog.locator('[data-testid="bind-parameters"]').waitFor({ timeout: STEP_MS });
      await dialog.locator('[data-param="audit_wait_ms"]').fill("1500");
      await dialog.locator('[data-testid="bind-parameters"] button.primary').click();
      await finishOpen(p);
      const s = await p.evaluate(() => window.__workflowEditor.getState());
      if (s.nodes.length !== 8 || s.edges.length !== 7) throw new Error(`the template holds ${s.nodes.length} nodes, ${s.edges.length} edges`);
      if (!/^flow-[0-9a-z]+-[0-9a-z]{4}$/.test(s.activeFlowId)) throw new Error(`template id ${s.activeFlowId}`);
      if (s.nodes.filter((n) => n.type === "wait").some((n) => n.data.duration_ms !== "1500")) throw new Error("the wait was not bound");
      if (s.flowName !== (lang === "en" ? "Fingerprint and proxy-leak audit" : words.gallery)) throw new Error(`named ${s.flowName}`);
      // Not stored yet: it cannot be given to profiles.
      await p.locator('[data-testid="assign-open"]').click();
      await toast(p, words.saveFirst).first().waitFor({ timeout: STEP_MS });
      if (await p.locator('[data-testid="assign-dialog"]').count()) throw new Error("an unsaved template was offered for assigning");
    });

    await check(`[${lang}] two steps swap along their edge; the views show the canvas, both, or the outline`, async () => {
      const before = await p.evaluate(() => window.__workflowEditor.getState().edges.map((e) => `${e.source}>${e.target}`));
      await node(p, "node-bot-wait").click();
      await p.locator('[data-testid="swap-next"]').click();
      const after = await p.evaluate(() => window.__workflowEditor.getState().edges.map((e) => `${e.source}>${e.target}`).sort());
      for (const want of ["node-bot-page>node-bot-shot", "node-bot-shot>node-bot-wait", "node-bot-wait>node-leak-page"]) if (!after.includes(want)) throw new Error(`after the swap ${after.join(" ")} (before ${before.join(" ")})`);
      await p.locator('[data-testid="view-split"]').click();
      await p.locator('[data-testid="split-view"] [data-testid="studio-canvas"]').waitFor({ timeout: STEP_MS });
      await p.locator('[data-testid="split-view"] [data-testid="outline"]').waitFor({ timeout: STEP_MS });
      await p.screenshot({ path: join(out, `10-split-${lang}.png`) });
      await p.locator('[data-testid="view-outline"]').click();
      await p.locator('[data-testid="outline-view"] [data-testid="outline"] li').first().waitFor({ timeout: STEP_MS });
      if (await p.locator('[data-testid="studio-canvas"]').count()) throw new Error("the outline view still shows the canvas");
      await p.locator('[data-testid="view-canvas"]').click();
      await p.locator('[data-testid="studio-canvas"]').waitFor({ timeout: STEP_MS });
    });

    await check(`[${lang}] the analysis and the drafting assistant show the back end's answer, or its failure in words`, async () => {
      await p.locator('[data-testid="tab-analysis"]').click();
      await p.locator('[data-testid="analysis-run"]').click();
      // The rule checks answer without any AI provider.
      const answered = p.locator('[data-testid="analysis-result"], [data-testid="analysis-error"]');
      await answered.first().waitFor({ timeout: LAUNCH_MS });
      if (await p.locator('[data-testid="analysis-error"]').count()) throw new Error(`the analysis failed: ${await answered.first().innerText()}`);
      await p.locator('[data-testid="analysis-result"] [data-testid="finding"]').first().waitFor({ timeout: STEP_MS });
      await p.screenshot({ path: join(out, `11-analysis-${lang}.png`) });
      await p.locator('[data-testid="draft-open"]').click();
      const dialog = p.locator('[data-testid="draft-dialog"]');
      await dialog.locator(".chips button").first().click();
      if (!(await dialog.locator('[data-testid="draft-prompt"]').inputValue())) throw new Error("a suggestion chip did not fill the prompt");
      await dialog.locator('[data-testid="draft-go"]').click();
      const reply = dialog.locator('[data-testid="draft-result"], [data-testid="draft-question"], [data-testid="draft-error"]');
      await reply.first().waitFor({ timeout: LAUNCH_MS });
      const said = await reply.first().innerText();
      if ((await dialog.locator('[data-testid="draft-error"]').count()) && !(said.includes(words.draftFailed) && said.length > words.draftFailed.length + 5)) throw new Error(`the failure reads "${said}"`);
      await p.screenshot({ path: join(out, `12-draft-${lang}.png`) });
      await dialog.getByRole("button", { name: lang === "en" ? "Close" : "Đóng", exact: true }).click();
      await dialog.waitFor({ state: "detached", timeout: STEP_MS });
      await p.locator('[data-testid="tab-library"]').click();
    });

    await check(`[${lang}] failed runs of one workflow form a group with its actions, and the run's details hold its diagnosis`, async () => {
      await p.locator('[data-testid="import"]').click();
      const dialog = p.locator('[data-testid="import-dialog"]');
      await dialog.locator('[data-testid="import-tab-paste"]').click();
      await dialog.locator('[data-testid="import-text"]').fill(broken(lang));
      await dialog.locator('[data-testid="import-read"]').click();
      await finishOpen(p);
      // Saved, so that the run center names it.
      await p.locator('[data-testid="save"]').click();
      await p.waitForFunction(() => !window.__workflowEditor.getState().isDirty, null, { timeout: STEP_MS });
      await p.locator('[data-testid="run-profile"]').selectOption(profileId);
      for (let i = 0; i < 2; i++) {
        await p.locator('[data-testid="run"]').click();
        await p.locator('[data-testid="run-state"][data-status="failed"]').waitFor({ timeout: LAUNCH_MS }).catch(async (e) => {
          throw new Error(`${e.message.split("\n")[0]}; toasts: ${await p.evaluate(() => window.__toastLog.join(" | "))}`);
        });
        if (i === 0) await p.evaluate(() => window.__workflowEditor.getState().setRun(null));
      }
      await p.locator('[data-nav="runs"]').click();
      const group = p.locator('[data-testid="run-group"]').filter({ hasText: words.group });
      await group.waitFor({ timeout: STEP_MS });
      if ((await group.locator('[data-testid="run-card"][data-status="failed"]').count()) !== 2) throw new Error("the group does not hold the two failed runs");
      await group.locator('[data-testid="run-card"]').first().click();
      if (!(await p.locator('[data-testid="run-details"]').count())) await p.locator('[data-testid="run-details-toggle"]').click();
      const section = p.locator('[data-testid="run-details"] [data-testid="run-diagnosis"]');
      await section.waitFor({ timeout: STEP_MS });
      // The stored diagnosis is asked for as the section opens.
      await p.waitForFunction(() => document.querySelector('[data-testid="run-diagnosis"] [data-testid="diagnose"]')?.disabled === false, null, { timeout: LAUNCH_MS });
      const first = await section.innerText();
      if (!first.includes(words.noDiagnosis) && !(await section.locator('[data-testid="diagnosis"]').count()) && !first.includes(words.diagFailed)) throw new Error(`the section reads "${first}"`);
      await section.locator('[data-testid="diagnose"]').click();
      // The answer replaces what the opening fetch showed.
      await p.waitForTimeout(300);
      await p.waitForFunction(() => {
        const s = document.querySelector('[data-testid="run-diagnosis"]');
        return s && (s.querySelector('[data-testid="diagnosis"]') || s.querySelector('[data-testid="diagnosis-error"]')) && !s.querySelector('[data-testid="diagnose"]')?.disabled;
      }, null, { timeout: LAUNCH_MS });
      // Without an AI provider the rule diagnosis stands, and why the AI did not review it is said.
      const diagnosed = await section.innerText();
      if (!(await section.locator('[data-testid="diagnosis"]').count())) throw new Error(`no diagnosis: "${diagnosed}"`);
      const category = section.locator("[data-category]");
      const kind = await category.getAttribute("data-category");
      const label = words.categories[kind];
      if (!label || (await category.innerText()) !== label) throw new Error(`the category ${kind} reads "${await category.innerText()}"`);
      // The rules' cause is said in the screen's language, not in the back end's English.
      if (!diagnosed.includes(words.causes[kind])) throw new Error(`the ${kind} cause is not "${words.causes[kind]}": "${diagnosed}"`);
      await p.screenshot({ path: join(out, `13-diagnosis-${lang}.png`) });
      // Pinned runs stay when the group is cleared; unpinned, they go.
      await group.locator('[data-testid="group-pin"]').click();
      await group.locator('[data-testid="group-clear"]').isDisabled().then((d) => { if (!d) throw new Error("clearing a fully pinned group is offered"); });
      await group.locator('[data-testid="group-pin"]').click();
      await group.locator('[data-testid="group-clear"]').click();
      await group.waitFor({ state: "detached", timeout: STEP_MS });
      await p.locator('[data-nav="workflows"]').click();
      await p.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
    });
  }

  await check("the saved workflow is assigned to the profile", async () => {
    const p = pages.en;
    await p.locator('[data-nav="workflows"]').click();
    await p.locator('[data-testid="import"]').click();
    await p.locator('[data-testid="import-tab-saved"]').click();
    await p.locator('[data-testid="saved-workflow"]').filter({ hasText: "Studio smoke" }).getByRole("button").first().click();
    await finishOpen(p);
    const flowId = await p.evaluate(() => window.__workflowEditor.getState().activeFlowId);
    await p.locator('[data-testid="assign-open"]').click();
    const dialog = p.locator('[data-testid="assign-dialog"]');
    await dialog.locator(`input[data-profile="${profileId}"]`).check();
    await dialog.locator('[data-testid="assign-go"]').click();
    await toast(p, "Workflow assigned").first().waitFor({ timeout: STEP_MS });
    const got = await backendCall(p, site, "get_profile", { profileId });
    if (got.data?.assigned_workflow_id !== flowId) throw new Error(`the profile holds ${JSON.stringify(got.data?.assigned_workflow_id ?? got.error)}`);
    await p.screenshot({ path: join(out, "14-assigned.png") });
  });

  await check("picking an element starts the inspector of the running browser, and cancelling stops it", async () => {
    const p = pages.en;
    const clickId = await p.evaluate(() => window.__workflowEditor.getState().nodes.find((n) => n.type === "clickAt").id);
    await node(p, clickId).click();
    await p.locator('[data-testid="pick-element"]').click();
    await p.locator('[data-testid="pick-waiting"]').waitFor({ timeout: STEP_MS });
    const failed = toast(p, "Picking failed");
    await p.waitForTimeout(500);
    if (await failed.count()) throw new Error(`the inspector did not start: ${await failed.first().innerText()}`);
    await p.screenshot({ path: join(out, "15-picking.png") });
    await p.locator('[data-testid="pick-waiting"] button').click();
    await p.locator('[data-testid="pick-element"]').waitFor({ timeout: STEP_MS });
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
