// A workflow's life as a person meets it, through the headless bridge of a real brindlecrest, at
// 1280x800 and 1024x768: deleting the workflow open in the studio asks first and leaves it on the
// canvas as new and unsaved (a save stores it under a new id); a run from the hub counts its steps
// on the profile's row as it goes, and its failed card in the run center keeps its count; "Open in
// studio" on a run of a deleted workflow says so in plain words; a refused run shows its issues and
// goes back to the step list once they are mended. Then the agent (a loopback model server on the
// OpenAI-compatible wire) rewrites a workflow with a full-page screenshot: the step stays full
// page, stored with one mode, and what the rewrite changes is shown in the agent's panel and in the
// studio's drafting assistant. A screenshot of each step is kept.
// Usage: node e2e/workflow_lifecycle.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { axeFindings, backendCall, backendTestSetup, launchBrowser, openLangPage, serveModel, startBackend, steps } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("workflow_lifecycle.mjs", "frontend-e2e-lifecycle");

const STEP_MS = 15000;
const LAUNCH_MS = 90000;
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 768 },
];
const { must, check, noPageErrors, finish } = steps();

const pageServer = createServer((_req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end("<!doctype html><title>Lifecycle target</title><h1>Loopback target</h1><p>No buy button here.</p>");
});
await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
const targetUrl = `http://127.0.0.1:${pageServer.address().port}/`;

// The scripted model: in a conversation it reads the named workflow and proposes its rewrite (a
// wait before the screenshot, the page's address changed); the studio's drafting assistant gets
// the same plan with a scroll in place of the wait.
let shotsId = null;
const rewritePlan = () => ({
  name: "Shots",
  description: "",
  parameters: [],
  steps: [
    { action: "navigate", selector: "", label: "", value: `${targetUrl}?sale` },
    { action: "wait", selector: "", label: "", value: "700" },
    { action: "screenshot", selector: "", label: "", value: "" },
  ],
});
let calls = 0;
const toolCall = (name, args) => ({ id: `call-${++calls}`, type: "function", function: { name, arguments: JSON.stringify(args) } });
const { server: modelServer, url: modelUrl } = await serveModel((body) => {
  const messages = body.messages ?? [];
  // The studio's assistant, later, scrolls before the screenshot in place of the wait.
  if ((body.tools ?? []).some((t) => t.function?.name === "submit_workflow_plan")) {
    const plan = rewritePlan();
    plan.steps.splice(1, 1, { action: "scroll", selector: "", label: "", value: "300" });
    return { tool_calls: [toolCall("submit_workflow_plan", plan)] };
  }
  const lastUser = messages.map((m) => m.role).lastIndexOf("user");
  const answered = messages.slice(lastUser).filter((m) => m.role === "tool").length;
  if (answered === 0) return { tool_calls: [toolCall("read_workflow", { workflow_id: shotsId })] };
  if (answered === 1) return { tool_calls: [toolCall("propose_workflow", { ...rewritePlan(), workflow_id: shotsId })] };
  return { content: "The workflow now waits before its screenshot." };
});

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-lifecycle-"));
const site = await startBackend(backendPath, dataDir, process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {});
const browser = await launchBrowser();
const pageErrors = [];
let setupError = null;
let page;

const toast = (text) => page.locator(".toast").filter({ hasText: text });
// The notices of earlier steps are dismissed, so that the screenshot shows what lies under them.
async function dismissNotices() {
  while (await page.locator(".toast-close").count()) await page.locator(".toast-close").first().click();
}
const editor = () => page.evaluate(() => { const s = window.__workflowEditor.getState(); return { id: s.activeFlowId, dirty: s.isDirty, tab: s.leftPanelTab }; });
async function call(cmd, args = {}) {
  const r = await backendCall(page, site, cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
  return r.data;
}
// A page of its own, in English at a window size, on the profiles hub.
async function openApp(viewport) {
  page = await openLangPage(browser, site, dist, { lang: "en", viewport, pageErrors });
  await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  return page.context();
}

// No critical or serious axe finding on what is in view (or within what a selector names).
async function expectAxeClean(what, within = null) {
  const found = await axeFindings(page, { within });
  if (found.length) throw new Error(`axe on ${what}:\n  ${found.slice(0, 8).join("\n  ")}`);
}

// Starts the profile's browser, asking again while admission turns it down for a busy machine.
async function startWhenAdmitted(profileId) {
  const until = Date.now() + LAUNCH_MS;
  for (;;) {
    const r = await backendCall(page, site, "start_profile", { profileId, mode: "chrome", customUrl: null });
    if (r.ok || r.error?.code === "ProfileAlreadyRunning") return;
    if (r.error?.code !== "AdmissionDenied" || Date.now() > until) throw new Error(`start_profile: ${JSON.stringify(r.error)}`);
    await page.waitForTimeout(1000);
  }
}

// Whatever a step that failed left open is closed, so that the next one starts from the screen:
// by Escape, else by its Close or Cancel button, else by loading the page again.
async function closeDialogs() {
  const dialogs = page.locator('[role="dialog"], [role="alertdialog"]');
  for (let i = 0; i < 4 && (await dialogs.count()); i++) await page.keyboard.press("Escape");
  if (!(await dialogs.count())) return;
  const button = dialogs.last().getByRole("button", { name: /^(Close|Cancel)$/ });
  if (await button.count()) await button.first().click();
  if (!(await dialogs.count())) return;
  await page.reload();
  await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
}
async function open(nav, testId) {
  await closeDialogs();
  await page.locator(`[data-nav="${nav}"]`).click();
  await page.locator(`[data-testid="${testId}"]`).waitFor({ timeout: STEP_MS });
}
async function openSaved(name) {
  await open("workflows", "workflow-studio");
  await page.locator('[data-testid="import"]').click();
  await page.locator('[data-testid="import-tab-saved"]').click();
  const entry = page.locator('[data-testid="saved-workflow"]').filter({ has: page.locator("b").getByText(name, { exact: true }) });
  await entry.getByRole("button", { name: "Load workflow" }).click();
  await page.locator('[data-testid="import-dialog"]').waitFor({ state: "detached", timeout: STEP_MS });
}

const step = (id, kind, y, policy = {}) => ({ id, position: { x: 250, y }, policy: { continue_on_error: false, ...policy }, kind });
const edges = (ids) => ids.slice(1).map((id, i) => ({ id: `e-${i}`, source: ids[i], target: id, condition: "Always" }));
const flow = (id, name, nodes) => ({
  schema_version: 1, id, name, description: "", author: "E2E", created_at: "", updated_at: "", checksum: "", parameters: [], variables: {},
  nodes, edges: edges(nodes.map((n) => n.id)),
});
// Six steps: the fifth finds no element and fails the run.
const failingFlow = (id, name) =>
  flow(id, name, [
    step("f-start", { type: "Start" }, 100),
    step("f-open", { type: "Navigate", config: { url: targetUrl, wait_until: null } }, 240),
    step("f-wait-1", { type: "Wait", config: { Duration: { duration_ms: 1500 } } }, 380),
    step("f-wait-2", { type: "Wait", config: { Duration: { duration_ms: 1500 } } }, 520),
    step("f-buy", { type: "Click", config: { selector: { primary: "#buy", fallback_xpath: null, semantic_anchor: null }, click_type: "Single", mouse_button: "Left", wait_before_ms: null, wait_after_ms: null } }, 660, { timeout_ms: 1500 }),
    step("f-again", { type: "Reload" }, 800),
  ]);

try {
  const first = await openApp(SIZES[0]);
  await call("set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  // The machine is shared with other builds: admission must not turn the start down for a busy CPU.
  const settings = await call("cmd_get_app_settings");
  await call("cmd_save_app_settings", { settings: { ...settings, max_cpu_percent: 100, min_available_ram_mb: 1 } });
  await call("save_ai_provider", {
    input: { id: null, name: "Loopback", provider_type: "custom", api_endpoint: modelUrl, api_key: "sk-loopback", default_model: "loopback-model", is_enabled: true, is_default: true },
  });
  await first.close();

  for (const size of SIZES) {
    const at = `${size.width}x${size.height}`;
    const shot = (name) => page.screenshot({ path: join(out, `${at}-${name}.png`) });
    const context = await openApp(size);
    const runFlowId = `flow-run-${size.width}`;
    await call("save_workflow", { workflow: failingFlow(runFlowId, `Checkout ${size.width}`) });
    const profile = await call("create_profile", {
      req: { name: `Runner ${size.width}`, group_name: "E2E", notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: runFlowId, tags: null },
    });
    // The hub names the new profile and its workflow.
    await page.reload();
    await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });

    await check(`${at}: deleting the open workflow asks first; once deleted it stays as new and unsaved, and Save stores it under a new id`, async () => {
      const doomedId = `flow-doomed-${size.width}`;
      await call("save_workflow", { workflow: flow(doomedId, "Doomed", [step("d-start", { type: "Start" }, 100), step("d-again", { type: "Reload" }, 240)]) });
      await openSaved("Doomed");
      if ((await editor()).id !== doomedId) throw new Error("the saved workflow did not open");
      await page.locator('[data-testid="import"]').click();
      const entry = page.locator('[data-testid="saved-workflow"]').filter({ has: page.locator("b").getByText("Doomed", { exact: true }) });
      // Cancelling keeps it.
      await entry.getByRole("button", { name: "Delete", exact: true }).click();
      const ask = page.locator('[data-testid="delete-workflow"]');
      await ask.getByText('Delete workflow "Doomed"?').waitFor({ timeout: STEP_MS });
      await ask.getByText("The saved workflow is removed from this device. This cannot be undone.").waitFor({ timeout: STEP_MS });
      await shot("1-delete-asks");
      await expectAxeClean("the delete question");
      await ask.getByRole("button", { name: "Cancel" }).click();
      await entry.waitFor({ timeout: STEP_MS });
      if (!(await call("list_workflows")).some((w) => w.id === doomedId)) throw new Error("Cancel deleted the workflow");
      await entry.getByRole("button", { name: "Delete", exact: true }).click();
      await ask.getByRole("button", { name: "Delete", exact: true }).click();
      await toast('Deleted "Doomed"').first().waitFor({ timeout: STEP_MS });
      await entry.waitFor({ state: "detached", timeout: STEP_MS });
      // The focus stays in the list's dialog, and one Escape closes it.
      await page.keyboard.press("Escape");
      await page.locator('[data-testid="import-dialog"]').waitFor({ state: "detached", timeout: STEP_MS });
      const after = await editor();
      if (after.id !== null || !after.dirty) throw new Error(`the studio keeps the deleted workflow as ${JSON.stringify(after)}`);
      await page.locator('[data-testid="dirty"]').waitFor({ timeout: STEP_MS });
      await shot("2-deleted-unsaved");
      await page.locator('[data-testid="save"]').click();
      await page.waitForFunction(() => !window.__workflowEditor.getState().isDirty, null, { timeout: STEP_MS });
      const stored = (await call("list_workflows")).filter((w) => w.name === "Doomed");
      if (stored.length !== 1 || stored[0].id === doomedId) throw new Error(`stored as ${stored.map((w) => w.id)}`);
      const gone = await backendCall(page, site, "get_workflow", { id: doomedId });
      if (gone.ok) throw new Error("the deleted id is stored again");
      await call("delete_workflow", { id: stored[0].id });
      await page.locator('[data-testid="workflow-studio"]').getByRole("button", { name: "New", exact: true }).click();
      const discard = page.getByRole("button", { name: "Discard and start new" });
      if (await discard.count()) await discard.click();
    });

    await check(`${at}: a workflow deleted in another window is not brought back by the studio's Save`, async () => {
      const elsewhereId = `flow-elsewhere-${size.width}`;
      await call("save_workflow", { workflow: flow(elsewhereId, "Elsewhere", [step("e-start", { type: "Start" }, 100), step("e-again", { type: "Reload" }, 240)]) });
      await openSaved("Elsewhere");
      if ((await editor()).id !== elsewhereId) throw new Error("the saved workflow did not open");
      // Another window (or the tool server's user) deletes it while it is open here.
      await call("delete_workflow", { id: elsewhereId });
      await page.locator('[data-testid="save"]').click();
      await toast("It was deleted elsewhere.").first().waitFor({ timeout: STEP_MS });
      await shot("2b-deleted-elsewhere");
      if ((await backendCall(page, site, "get_workflow", { id: elsewhereId })).ok) throw new Error("Save brought the deleted workflow back");
      const kept = await editor();
      if (kept.id !== null || !kept.dirty) throw new Error(`the studio keeps it as ${JSON.stringify(kept)}`);
      // Saving again stores what is on the canvas as a new workflow.
      await page.locator('[data-testid="save"]').click();
      await page.waitForFunction(() => !window.__workflowEditor.getState().isDirty, null, { timeout: STEP_MS });
      const stored = (await call("list_workflows")).filter((w) => w.name === "Elsewhere");
      if (stored.length !== 1 || stored[0].id === elsewhereId) throw new Error(`stored as ${stored.map((w) => w.id)}`);
      await call("delete_workflow", { id: stored[0].id });
      await dismissNotices();
      await page.locator('[data-testid="workflow-studio"]').getByRole("button", { name: "New", exact: true }).click();
      const discard = page.getByRole("button", { name: "Discard and start new" });
      if (await discard.count()) await discard.click();
    });

    await check(`${at}: a run from the hub counts its steps on the profile's row as it goes`, async () => {
      await open("profiles", "profiles-hub");
      await dismissNotices();
      const row = page.locator(`[data-testid="profile-row"][data-profile-id="${profile.id}"]`);
      // The browser first, once the machine (shared with other builds) admits it: what is tested
      // is the run's count, not the admission's.
      await startWhenAdmitted(profile.id);
      await row.locator('[data-testid="status-badge"][data-status="RUNNING_CHROMIUM"]').waitFor({ timeout: LAUNCH_MS });
      await row.getByTitle("Run the assigned workflow").click();
      const chip = row.locator(".chip-run");
      await chip.waitFor({ timeout: LAUNCH_MS }).catch(async (e) => {
        await shot("3-row-no-run");
        throw new Error(`${e.message.split("\n")[0]}; notices: ${await page.locator(".toast").allInnerTexts()}`);
      });
      // Past its start, before its end: the row says which step the run is at.
      await chip.filter({ hasText: /Step [2-5]\/6/ }).waitFor({ timeout: LAUNCH_MS }).catch(async (e) => {
        await shot("3-row-step-not-counted");
        throw new Error(`${e.message.split("\n")[0]}; the chip reads "${await chip.innerText().catch(() => "none")}"`);
      });
      // And the count is in sight, whatever of the workflow's name the narrow column cuts.
      const inSight = await chip.evaluate((el) => {
        const text = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && /Step \d+\/\d+/.test(n.textContent ?? ""));
        if (!text) return false;
        const range = document.createRange();
        range.selectNodeContents(text);
        // Inside the chip and inside the cell that clips the name's line.
        const right = Math.min(el.getBoundingClientRect().right, el.closest(".cell-name").getBoundingClientRect().right);
        return range.getBoundingClientRect().right <= right + 0.5;
      });
      await shot("3-row-counts");
      await expectAxeClean("the hub with a running workflow's chip");
      if (!inSight) throw new Error(`the chip "${await chip.innerText()}" cuts its step count off`);
    });

    await check(`${at}: the failed run's card in the run center shows how far it got`, async () => {
      await open("runs", "run-center");
      const card = page.locator('[data-testid="run-card"][data-status="failed"]').first();
      await card.waitFor({ timeout: LAUNCH_MS });
      const counter = card.locator('[data-testid="run-step-counter"]');
      await counter.waitFor({ timeout: STEP_MS }).catch(async (e) => {
        await shot("4-failed-card");
        throw new Error(`no step counter on the failed card: ${e.message.split("\n")[0]}`);
      });
      const counted = await counter.innerText();
      await shot("4-failed-card");
      if (counted !== "Step 5/6") throw new Error(`the failed card reads "${counted}"`);
    });

    await check(`${at}: "Open in studio" on a run of a deleted workflow says it was deleted, in plain words`, async () => {
      await call("delete_workflow", { id: runFlowId });
      const card = page.locator('[data-testid="run-card"][data-status="failed"]').first();
      await card.getByRole("button", { name: "Open in studio" }).click();
      const notice = toast("Could not open the workflow").first();
      await notice.waitFor({ timeout: STEP_MS });
      const words = await notice.innerText();
      await shot("5-open-deleted");
      if (!words.includes("This workflow no longer exists: it was deleted.")) throw new Error(`the notice reads "${words}"`);
      if (/Storage|not found|flow-/i.test(words)) throw new Error(`the notice shows the store's text: "${words}"`);
    });

    await check(`${at}: a refused run shows its issues, and once they are mended the step list is back`, async () => {
      await open("workflows", "workflow-studio");
      await page.evaluate(() => window.__workflowEditor.getState().select("node-start"));
      await page.locator('[data-testid="palette-gotoUrl"]').click();
      await page.locator('[data-field="url"]').fill("");
      // The user looks at the step list when they press Run.
      await page.locator('[data-testid="tab-outline"]').click();
      await page.locator('[data-testid="run-profile"]').selectOption(profile.id);
      await page.locator('[data-testid="run"]').click();
      await toast("Cannot execute workflow").first().waitFor({ timeout: STEP_MS });
      await page.locator('[data-testid="tab-issues"][aria-selected="true"]').waitFor({ timeout: STEP_MS });
      await page.locator('[data-testid="issues"]').getByText("needs a target URL").waitFor({ timeout: STEP_MS });
      await shot("6-refused-issues");
      await page.locator('[data-field="url"]').fill(targetUrl);
      await page.locator('[data-testid="tab-outline"][aria-selected="true"]').waitFor({ timeout: STEP_MS }).catch(async (e) => {
        await shot("7-mended-still-issues");
        throw new Error(`${e.message.split("\n")[0]}; the left panel shows ${(await editor()).tab}`);
      });
      await page.locator('[data-testid="outline"] li').nth(1).waitFor({ timeout: STEP_MS });
      await shot("7-mended-step-list");
    });

    await call("stop_profile", { profileId: profile.id }).catch(() => {});
    await context.close();
  }

  // The agent's rewrite, once: the panel and the stored step do not depend on the window's size.
  await openApp(SIZES[0]);
  const shot = (name) => page.screenshot({ path: join(out, `agent-${name}.png`) });
  const probe = await backendCall(page, site, "agent_list_sessions");
  if (!probe.ok && probe.error?.reason === "not_available") throw new Error("this build has no agent runtime");

  await must("a workflow drawn in the studio with a full-page screenshot is saved", async () => {
    await open("workflows", "workflow-studio");
    await page.evaluate(() => window.__workflowEditor.getState().select("node-start"));
    await page.locator('[data-testid="palette-gotoUrl"]').click();
    await page.locator('[data-field="url"]').fill(targetUrl);
    await page.locator('[data-testid="palette-screenshot"]').click();
    if ((await page.locator('[data-field="screenshot_mode"]').inputValue()) !== "FullPage") throw new Error("a new screenshot step is not full page");
    await page.locator('[data-testid="flow-name"]').fill("Shots");
    await page.locator('[data-testid="save"]').click();
    await page.waitForFunction(() => !window.__workflowEditor.getState().isDirty, null, { timeout: STEP_MS });
    shotsId = (await editor()).id;
  });

  const storedShot = async () => {
    const w = await call("get_workflow", { id: shotsId });
    return w.nodes.find((n) => n.kind.type === "Screenshot");
  };

  await check("the agent's rewrite keeps the screenshot full page, stored with one mode, and its panel shows what it changes", async () => {
    await open("agent", "agent-workspace");
    await page.locator('[data-testid="agent-input"]').fill("Rewrite Shots to wait before the screenshot");
    await page.locator('[data-testid="agent-send"]').click();
    const list = page.locator('[data-testid="agent-steps"] li');
    await list.filter({ hasText: "700" }).waitFor({ timeout: STEP_MS });
    await page.waitForFunction(() => window.__agentStore.getState().workflowName === "Shots", null, { timeout: STEP_MS });
    // The draft as the back end published it: one mode, the one the user set.
    const drafted = await page.evaluate(() => window.__agentStore.getState().workflow.nodes.find((n) => n.kind.type === "Screenshot"));
    const draftModes = [drafted.kind.config.mode, drafted.data?.screenshot_mode, drafted.data?.kind?.config?.mode].filter((m) => m !== undefined);
    if (draftModes.some((m) => m !== "FullPage")) throw new Error(`the rewrite's screenshot step holds ${JSON.stringify({ kind: drafted.kind, data: drafted.data })}`);
    const shotLine = list.filter({ hasText: "Screenshot" });
    const said = await shotLine.innerText();
    if (!said.includes("Full page")) throw new Error(`the screenshot step reads "${said}"`);
    if ((await shotLine.getAttribute("data-change")) !== "kept") throw new Error(`the screenshot step is marked ${await shotLine.getAttribute("data-change")}`);
    await list.filter({ hasText: "700" }).and(page.locator('[data-change="new"]')).getByText("New").waitFor({ timeout: STEP_MS });
    const moved = list.filter({ hasText: "?sale" }).and(page.locator('[data-change="changed"]'));
    await moved.getByText("Changed").waitFor({ timeout: STEP_MS });
    await moved.getByText(`was: Navigate: ${targetUrl}`, { exact: false }).waitFor({ timeout: STEP_MS });
    await shot("1-rewrite-panel");
    await expectAxeClean("the agent's panel with its marks");
    await page.locator('[data-testid="agent-save-workflow"]').click();
    await page.waitForFunction(() => { const s = window.__agentStore.getState(); return s.saved !== null && s.saved.draftId === s.workflow?.id; }, null, { timeout: STEP_MS });
    const node = await storedShot();
    const modes = [node.kind.config.mode, node.data?.screenshot_mode, node.data?.kind?.config?.mode].filter((m) => m !== undefined);
    if (node.kind.config.mode !== "FullPage" || modes.some((m) => m !== "FullPage")) throw new Error(`the stored step holds ${JSON.stringify({ kind: node.kind, data: node.data })}`);
    await openSaved("Shots");
    await page.evaluate((id) => window.__workflowEditor.getState().select(id), node.id);
    const field = await page.locator('[data-field="screenshot_mode"]').inputValue();
    await shot("2-studio-after-rewrite");
    if (field !== "FullPage") throw new Error(`the studio shows the screenshot as ${field}`);
  });

  await check("the studio's drafting assistant shows what its rewrite changes in the open workflow", async () => {
    await page.locator('[data-testid="draft-open"]').click();
    await page.locator('[data-testid="draft-prompt"]').fill("Wait a little before the screenshot");
    await page.locator('[data-testid="draft-go"]').click();
    const result = page.locator('[data-testid="draft-result"]');
    await result.waitFor({ timeout: STEP_MS });
    const shotLine = result.locator("li").filter({ hasText: "Screenshot" });
    if ((await shotLine.getAttribute("data-change")) !== "kept") throw new Error(`the screenshot step is marked ${await shotLine.getAttribute("data-change")}`);
    await result.locator('li[data-change="new"]').filter({ hasText: "Scroll Page" }).getByText("New").waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="draft-removed"]').getByText("Wait Delay").waitFor({ timeout: STEP_MS });
    await shot("3-studio-draft");
    // The whole dialog: its steps with their marks and the assistant's own notices.
    await expectAxeClean("the drafting assistant with its rewrite", '[data-testid="draft-dialog"]');
    await page.getByRole("button", { name: "Close", exact: true }).click();
  });

  await noPageErrors(pageErrors);
} catch (error) {
  setupError = error ?? new Error("the set-up failed");
}
await finish({ out, setupError, page, browsers: [browser], site, servers: [pageServer, modelServer], dirs: [dataDir] });
