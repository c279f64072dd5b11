// Two editors of one stored workflow, and the assistant's rewrites of it, through the headless
// bridge of a real brindlecrest. Two tabs open one labelled workflow; the later save from the
// older version is refused and the studio offers the stored version or a copy: both choices are
// taken. Then the agent (a loopback model server on the OpenAI-compatible wire) rewrites the
// workflow: its save updates that workflow with the labels of the steps it kept, the panel still
// says saved after a reload, a new draft of the same name is saved as a copy (and still says
// saved after a reload), and "Draft with AI" in the studio rewrites the open workflow in place.
// Screenshots of each step are kept.
// Usage: node e2e/workflow_editors.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, serveModel, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("workflow_editors.mjs", "frontend-e2e-editors");

const STEP_MS = 15000;
const { must, check, noPageErrors, finish } = steps();

// Never visited: nothing runs in this test.
const SHOP = "http://127.0.0.1:9/shop";
const SHOP_ID = "wf-shop";
const step = (id, kind, label, y) => ({ id, position: { x: 250, y }, policy: { continue_on_error: false }, kind, data: { label } });
const shopWorkflow = {
  schema_version: 1, id: SHOP_ID, name: "Shop", description: "", author: "Me", created_at: "", updated_at: "", checksum: "",
  parameters: [], variables: {},
  nodes: [
    step("s-start", { type: "Start" }, "Begin", 0),
    step("s-open", { type: "Navigate", config: { url: SHOP, wait_until: null } }, "Open the shop", 120),
    step("s-pause", { type: "Wait", config: { Duration: { duration_ms: 500 } } }, "Pause", 240),
    step("s-refresh", { type: "Reload" }, "Refresh", 360),
  ],
  edges: [
    { id: "e1", source: "s-start", target: "s-open", condition: "Always" },
    { id: "e2", source: "s-open", target: "s-pause", condition: "Always" },
    { id: "e3", source: "s-pause", target: "s-refresh", condition: "Always" },
  ],
};

// The scripted model. In a conversation it reads the workflow and proposes its rewrite, or, asked
// for a new one, proposes it; the studio's draft gets a plan of its own.
const plan = (name, extra = {}) => ({
  name,
  description: "",
  parameters: [],
  steps: [
    { action: "navigate", selector: "", label: "", value: SHOP },
    { action: "scroll", selector: "", label: "", value: "300" },
    { action: "wait", selector: "", label: "", value: "800" },
    { action: "reload", selector: "", label: "", value: "" },
  ],
  ...extra,
});
const modelCalls = [];
const toolCall = (name, args) => ({ id: `call-${modelCalls.length}`, type: "function", function: { name, arguments: JSON.stringify(args) } });
function scripted(body) {
  const messages = body.messages ?? [];
  const tools = (body.tools ?? []).map((t) => t.function?.name);
  if (tools.includes("submit_workflow_plan")) return { tool_calls: [toolCall("submit_workflow_plan", plan("Drafted name"))] };
  const lastUser = messages.map((m) => m.role).lastIndexOf("user");
  const asked = String(messages[lastUser]?.content ?? "");
  const answered = messages.slice(lastUser).filter((m) => m.role === "tool").length;
  if (asked.includes("Rewrite")) {
    if (answered === 0) return { tool_calls: [toolCall("read_workflow", { workflow_id: SHOP_ID })] };
    if (answered === 1) return { tool_calls: [toolCall("propose_workflow", plan("Shop rewritten", { workflow_id: SHOP_ID }))] };
    return { content: "The workflow is rewritten." };
  }
  if (answered === 0) return { tool_calls: [toolCall("propose_workflow", { ...plan("Shop"), steps: plan("Shop").steps.slice(0, 1) })] };
  return { content: "A new workflow is drafted." };
}
const { server: modelServer, url: modelUrl } = await serveModel((body) => {
  modelCalls.push(body);
  return scripted(body);
});

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-editors-"));
const site = await startBackend(backendPath, dataDir, process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {});
const browser = await launchBrowser();
const pageErrors = [];
let setupError = null;
let context;
let lastPage = null;

async function openTab() {
  const p = await context.newPage();
  lastPage = p;
  p.on("pageerror", (e) => pageErrors.push(String(e)));
  await p.goto(site.url);
  await p.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  return p;
}
async function openShopInStudio(p) {
  await p.locator('[data-nav="workflows"]').click();
  await p.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
  await p.locator('[data-testid="import"]').click();
  await p.locator('[data-testid="import-tab-saved"]').click();
  await p.locator('[data-testid="saved-workflow"]').filter({ has: p.locator("b").getByText("Shop", { exact: true }) }).getByRole("button").first().click();
  await p.locator('[data-testid="import-dialog"]').waitFor({ state: "detached", timeout: STEP_MS });
  await p.waitForFunction((id) => window.__workflowEditor.getState().activeFlowId === id, SHOP_ID, { timeout: STEP_MS });
}
const editor = (p) => p.evaluate(() => { const s = window.__workflowEditor.getState(); return { id: s.activeFlowId, dirty: s.isDirty, labels: s.nodes.map((n) => n.data.label) }; });
async function relabel(p, id, label) {
  await p.evaluate((id) => window.__workflowEditor.getState().select(id), id);
  await p.locator('[data-field="label"]').fill(label);
}
async function deleteStep(p, id) {
  await p.evaluate((id) => window.__workflowEditor.getState().select(id), id);
  await p.getByRole("button", { name: "Delete step" }).click();
}
const toast = (p, text) => p.locator(".toast").filter({ hasText: text });
const stored = async (p) => {
  const r = await backendCall(p, site, "list_workflows");
  if (!r.ok) throw new Error(`list_workflows: ${JSON.stringify(r.error)}`);
  return r.data;
};
const labelsOf = (w) => w.nodes.map((n) => n.data?.label ?? "-");

try {
  context = await browser.newContext({ viewport: { width: 1500, height: 950 } });
  await useDist(context, site, dist);
  await context.addInitScript(() => localStorage.setItem("brindlecrest_lang", "en"));
  const first = await openTab();
  const consent = await backendCall(first, site, "set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  if (!consent.ok) throw new Error(`consent: ${JSON.stringify(consent.error)}`);
  const saved = await backendCall(first, site, "save_workflow", { workflow: shopWorkflow });
  if (!saved.ok) throw new Error(`save_workflow: ${JSON.stringify(saved.error)}`);
  const provider = await backendCall(first, site, "save_ai_provider", {
    input: { id: null, name: "Loopback", provider_type: "custom", api_endpoint: modelUrl, api_key: "sk-loopback", default_model: "loopback-model", is_enabled: true, is_default: true },
  });
  if (!provider.ok) throw new Error(`save_ai_provider: ${JSON.stringify(provider.error)}`);
  await first.reload();
  await first.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  const tabA = first;
  const tabB = await openTab();

  await must("two tabs open the workflow; the second save from the older version is refused and nothing stored changes", async () => {
    await openShopInStudio(tabA);
    await openShopInStudio(tabB);
    await relabel(tabA, "s-open", "Open the sock shop");
    await tabA.locator('[data-testid="save"]').click();
    await tabA.waitForFunction(() => !window.__workflowEditor.getState().isDirty, null, { timeout: STEP_MS });
    await deleteStep(tabB, "s-refresh");
    await tabB.locator('[data-testid="save"]').click();
    const dialog = tabB.locator('[data-testid="save-conflict"]');
    await dialog.getByText('"Shop" was changed elsewhere since you opened it.').waitFor({ timeout: STEP_MS });
    await tabB.screenshot({ path: join(out, "1-conflict-en.png") });
    const all = await stored(tabA);
    if (all.length !== 1) throw new Error(`stored: ${all.map((w) => w.name)}`);
    const labels = labelsOf(all[0]);
    if (JSON.stringify(labels) !== JSON.stringify(["Begin", "Open the sock shop", "Pause", "Refresh"])) throw new Error(`stored labels ${labels}`);
    if (!(await editor(tabB)).dirty) throw new Error("the refused tab shows its work as saved");
  });

  await must("Reload stored version shows the other tab's work; a save from it goes through", async () => {
    await tabB.locator('[data-testid="conflict-reload"]').click();
    await tabB.locator('[data-testid="save-conflict"]').waitFor({ state: "detached", timeout: STEP_MS });
    await tabB.waitForFunction(() => window.__workflowEditor.getState().nodes.some((n) => n.data.label === "Open the sock shop"), null, { timeout: STEP_MS });
    const b = await editor(tabB);
    if (b.dirty || b.labels.length !== 4) throw new Error(`after the reload: ${JSON.stringify(b)}`);
    await deleteStep(tabB, "s-refresh");
    await tabB.locator('[data-testid="save"]').click();
    await tabB.waitForFunction(() => !window.__workflowEditor.getState().isDirty, null, { timeout: STEP_MS });
    const all = await stored(tabB);
    if (all.length !== 1 || JSON.stringify(labelsOf(all[0])) !== JSON.stringify(["Begin", "Open the sock shop", "Pause"])) throw new Error(`stored: ${JSON.stringify(all.map(labelsOf))}`);
  });

  await must("Save mine as a copy keeps both: the stored workflow as it is and the tab's work beside it", async () => {
    await relabel(tabA, "s-pause", "Wait a little");
    await tabA.locator('[data-testid="save"]').click();
    await tabA.locator('[data-testid="save-conflict"]').waitFor({ timeout: STEP_MS });
    await tabA.locator('[data-testid="conflict-copy"]').click();
    await toast(tabA, 'Saved as "Shop (copy)"').first().waitFor({ timeout: STEP_MS });
    const all = await stored(tabA);
    const shop = all.find((w) => w.id === SHOP_ID);
    const copy = all.find((w) => w.name === "Shop (copy)");
    if (all.length !== 2 || !shop || !copy) throw new Error(`stored: ${all.map((w) => `${w.id}:${w.name}`)}`);
    if (JSON.stringify(labelsOf(shop)) !== JSON.stringify(["Begin", "Open the sock shop", "Pause"])) throw new Error(`the stored one changed: ${labelsOf(shop)}`);
    if (JSON.stringify(labelsOf(copy)) !== JSON.stringify(["Begin", "Open the sock shop", "Wait a little", "Refresh"])) throw new Error(`the copy holds ${labelsOf(copy)}`);
    const a = await editor(tabA);
    if (a.id !== copy.id || a.dirty) throw new Error(`tab A after the copy: ${JSON.stringify(a)}`);
    await tabA.screenshot({ path: join(out, "2-saved-as-copy-en.png") });
    await backendCall(tabA, site, "delete_workflow", { id: copy.id });
  });

  await tabB.close();
  const page = tabA;
  lastPage = page;
  // The agent's session commands come with the agent runtime.
  const probe = await backendCall(page, site, "agent_list_sessions");
  if (!probe.ok && probe.error?.reason === "not_available") throw new Error("this build has no agent runtime");

  await must("the agent's rewrite keeps the labels of the steps it kept, and Save updates that workflow", async () => {
    const reset = await backendCall(page, site, "save_workflow", { workflow: shopWorkflow });
    if (!reset.ok) throw new Error(`save_workflow: ${JSON.stringify(reset.error)}`);
    await page.locator('[data-nav="agent"]').click();
    await page.locator('[data-testid="agent-workspace"]').waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="agent-input"]').fill("Rewrite Shop to scroll before it waits");
    await page.locator('[data-testid="agent-send"]').click();
    await page.locator('[data-testid="agent-steps"] li').filter({ hasText: "800" }).waitFor({ timeout: STEP_MS });
    await page.waitForFunction(() => window.__agentStore.getState().workflowName === "Shop", null, { timeout: STEP_MS });
    await page.locator('[data-testid="agent-save-workflow"]').click();
    await page.waitForFunction(() => { const s = window.__agentStore.getState(); return s.saved !== null && s.saved.draftId === s.workflow?.id; }, null, { timeout: STEP_MS });
    const all = await stored(page);
    if (all.length !== 1 || all[0].id !== SHOP_ID || all[0].name !== "Shop") throw new Error(`stored: ${all.map((w) => `${w.id}:${w.name}`)}`);
    const labels = labelsOf(all[0]);
    if (JSON.stringify(labels) !== JSON.stringify(["Begin", "Open the shop", "-", "Pause", "Refresh"])) throw new Error(`stored labels ${labels}`);
    if (await page.getByText("Not saved", { exact: true }).count()) throw new Error("the panel says Not saved");
    await page.screenshot({ path: join(out, "3-agent-rewrite-saved-en.png") });
  });

  await check("after a reload the panel still says the draft is saved", async () => {
    await page.reload();
    await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
    await page.locator('[data-nav="agent"]').click();
    await page.locator('[data-testid="agent-steps"] li').filter({ hasText: "800" }).waitFor({ timeout: STEP_MS });
    await page.waitForFunction(() => window.__agentStore.getState().saved !== null, null, { timeout: STEP_MS });
    if (await page.getByText("Not saved", { exact: true }).count()) throw new Error("the panel says Not saved after the reload");
    await page.screenshot({ path: join(out, "4-agent-after-reload-en.png") });
  });

  await check("a new draft named as a stored workflow is saved as its copy", async () => {
    await page.locator('[data-testid="agent-new"]').click();
    await page.waitForFunction(() => window.__agentStore.getState().workflow === null, null, { timeout: STEP_MS });
    await page.locator('[data-testid="agent-input"]').fill("Make a new workflow that opens the shop");
    await page.locator('[data-testid="agent-send"]').click();
    await page.locator('[data-testid="agent-steps"] li').first().waitFor({ timeout: STEP_MS });
    await page.waitForFunction(() => window.__agentStore.getState().workflow?.nodes.length === 2, null, { timeout: STEP_MS });
    await page.locator('[data-testid="agent-save-workflow"]').click();
    await page.waitForFunction(() => { const s = window.__agentStore.getState(); return s.saved !== null && s.saved.draftId === s.workflow?.id; }, null, { timeout: STEP_MS });
    const all = await stored(page);
    const names = all.map((w) => w.name).sort();
    if (JSON.stringify(names) !== JSON.stringify(["Shop", "Shop (copy)"])) throw new Error(`stored: ${names}`);
    if ((await page.locator('[data-testid="agent-workflow-name"]').inputValue()) !== "Shop (copy)") throw new Error("the panel shows another name");
    if (all.find((w) => w.id === SHOP_ID).nodes.length !== 5) throw new Error("the stored Shop changed");
    await page.screenshot({ path: join(out, "5-agent-copy-en.png") });
  });

  await check("after a reload the panel still says the copy is saved, under the copy's name", async () => {
    await page.reload();
    await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
    await page.locator('[data-nav="agent"]').click();
    await page.locator('[data-testid="agent-steps"] li').first().waitFor({ timeout: STEP_MS });
    await page.waitForFunction(() => window.__agentStore.getState().saved !== null, null, { timeout: STEP_MS }).catch(async (e) => {
      await page.screenshot({ path: join(out, "5b-agent-copy-after-reload-en.png") });
      throw new Error(`${e.message.split("\n")[0]}; the panel holds ${await page.evaluate(() => JSON.stringify({ id: window.__agentStore.getState().workflow?.id, name: window.__agentStore.getState().workflowName }))}`);
    });
    await page.screenshot({ path: join(out, "5b-agent-copy-after-reload-en.png") });
    if (await page.getByText("Not saved", { exact: true }).count()) throw new Error("the panel says Not saved after the reload");
    if ((await page.locator('[data-testid="agent-workflow-name"]').inputValue()) !== "Shop (copy)") throw new Error("the panel shows another name after the reload");
  });

  await check("a rewrite saved as a copy once its workflow changed elsewhere still says saved after a reload", async () => {
    await backendCall(page, site, "save_workflow", { workflow: shopWorkflow });
    await page.locator('[data-testid="agent-new"]').click();
    await page.waitForFunction(() => window.__agentStore.getState().workflow === null, null, { timeout: STEP_MS });
    await page.locator('[data-testid="agent-input"]').fill("Rewrite Shop to scroll before it waits");
    await page.locator('[data-testid="agent-send"]').click();
    await page.locator('[data-testid="agent-steps"] li').filter({ hasText: "800" }).waitFor({ timeout: STEP_MS });
    await page.waitForFunction(() => window.__agentStore.getState().workflowName === "Shop", null, { timeout: STEP_MS });
    // Changed elsewhere after the assistant read it: the save is refused and a copy offered.
    const changed = await backendCall(page, site, "save_workflow", { workflow: { ...shopWorkflow, description: "changed elsewhere" } });
    if (!changed.ok) throw new Error(`save_workflow: ${JSON.stringify(changed.error)}`);
    await page.locator('[data-testid="agent-save-workflow"]').click();
    await toast(page, "changed elsewhere").first().getByRole("button", { name: "Save as a copy" }).click();
    await page.waitForFunction(() => { const s = window.__agentStore.getState(); return s.saved !== null && s.saved.draftId === s.workflow?.id; }, null, { timeout: STEP_MS });
    const copy = (await stored(page)).find((w) => w.name === "Shop (copy 2)" || w.name === "Shop (copy)");
    if (!copy || copy.id === SHOP_ID) throw new Error(`stored: ${(await stored(page)).map((w) => `${w.id}:${w.name}`)}`);
    const name = await page.locator('[data-testid="agent-workflow-name"]').inputValue();
    await page.reload();
    await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
    await page.locator('[data-nav="agent"]').click();
    await page.locator('[data-testid="agent-steps"] li').filter({ hasText: "800" }).waitFor({ timeout: STEP_MS });
    await page.waitForFunction(() => window.__agentStore.getState().saved !== null, null, { timeout: STEP_MS }).catch(async (e) => {
      await page.screenshot({ path: join(out, "5c-agent-rewrite-copy-after-reload-en.png") });
      throw new Error(`${e.message.split("\n")[0]}; the panel reads "${await page.locator('[data-testid="agent-workflow"]').innerText()}"`);
    });
    await page.screenshot({ path: join(out, "5c-agent-rewrite-copy-after-reload-en.png") });
    if (await page.getByText("Not saved", { exact: true }).count()) throw new Error("the panel says Not saved after the reload");
    const saved = await page.evaluate(() => window.__agentStore.getState().saved);
    if (saved.id !== copy.id) throw new Error(`the panel holds the draft as saved to ${saved.id}, not the copy ${copy.id}`);
    if ((await page.locator('[data-testid="agent-workflow-name"]').inputValue()) !== name) throw new Error("the panel shows another name after the reload");
    await backendCall(page, site, "delete_workflow", { id: copy.id });
  });

  await check('"Draft with AI" in the studio rewrites the open workflow: its save updates it, labels kept', async () => {
    await backendCall(page, site, "save_workflow", { workflow: shopWorkflow });
    await openShopInStudio(page);
    await page.locator('[data-testid="draft-open"]').click();
    await page.locator('[data-testid="draft-prompt"]').fill("Scroll before the pause");
    await page.locator('[data-testid="draft-go"]').click();
    await page.locator('[data-testid="draft-result"]').getByText("Open the shop").waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="draft-apply"]').click();
    await page.locator('[data-testid="draft-replace"]').getByRole("button", { name: "Replace" }).click();
    await page.screenshot({ path: join(out, "6-studio-draft-en.png") });
    await page.locator('[data-testid="save"]').click();
    await page.waitForFunction(() => !window.__workflowEditor.getState().isDirty, null, { timeout: STEP_MS });
    const all = await stored(page);
    const shop = all.find((w) => w.id === SHOP_ID);
    if (all.length !== 2 || !shop || shop.name !== "Shop") throw new Error(`stored: ${all.map((w) => `${w.id}:${w.name}`)}`);
    // The new step's label is the studio's own; the kept steps have the user's.
    const labels = labelsOf(shop);
    if (labels.length !== 5 || JSON.stringify([0, 1, 3, 4].map((i) => labels[i])) !== JSON.stringify(["Begin", "Open the shop", "Pause", "Refresh"])) throw new Error(`stored labels ${labels}`);
    const draftCall = modelCalls.find((b) => (b.tools ?? []).some((t) => t.function?.name === "submit_workflow_plan"));
    if (!JSON.stringify(draftCall?.messages ?? []).includes("Open the shop")) throw new Error("the model was not shown the open workflow");
  });
} catch (error) {
  setupError = error;
}
await noPageErrors(pageErrors);
await finish({ out, setupError, page: lastPage, browsers: [browser], site, servers: [modelServer], dirs: [dataDir] });
