// The AI and tool-server hub and the agent workspace through the headless bridge of a real
// brindlecrest. A loopback model server speaks the OpenAI-compatible wire: the hub adds a custom
// provider against it and tests the connection; the tool-server card shows the back end's real
// status and is switched off and on again. Then an agent turn on a running profile asks to open a
// page (approved on screen), proposes a workflow, and the draft is saved from the side panel.
// Screenshots in English and Vietnamese are kept.
// Usage: node e2e/agent_hub.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerFirstRunQuestion, backendCall, backendCallAdmitted, backendTestSetup, launchBrowser, serveModel, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("agent_hub.mjs", "frontend-e2e-agent-hub");

const STEP_MS = 15000;
const LAUNCH_MS = 90000;
const { must, check, noPageErrors, finish } = steps();

// The page the agent is sent to.
const pageServer = createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(`<!doctype html><title>Agent target</title><h1>Agent target</h1><button id="buy">Buy</button>`);
});
await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
const targetUrl = `http://127.0.0.1:${pageServer.address().port}/`;

// A scripted model: the first call of a turn asks to open the page, the next proposes a
// workflow, the last answers in words (streamed when the request asks for a stream).
const modelCalls = [];
const toolCall = (name, args) => ({ id: `call-${modelCalls.length}`, type: "function", function: { name, arguments: JSON.stringify(args) } });
function scripted(body) {
  const toolResults = (body.messages ?? []).filter((m) => m.role === "tool").length;
  if (toolResults === 0) return { tool_calls: [toolCall("navigate", { url: targetUrl })] };
  if (toolResults === 1)
    return {
      tool_calls: [
        toolCall("propose_workflow", {
          name: "Open the target",
          description: "Opens the loopback page.",
          parameters: [],
          steps: [
            { action: "navigate", selector: "", label: "", value: targetUrl },
            { action: "wait", selector: "", label: "", value: "1500" },
          ],
        }),
      ],
    };
  return { content: "The page is open and the workflow is drafted." };
}
const { server: modelServer, url: modelUrl } = await serveModel((body) => {
  modelCalls.push(body);
  return scripted(body);
});

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-agent-"));
const site = await startBackend(backendPath, dataDir, process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {});
const browser = await launchBrowser();
const pageErrors = [];
let setupError = null;
let page;

async function openApp(lang) {
  const context = await browser.newContext({ viewport: { width: 1500, height: 950 } });
  await useDist(context, site, dist);
  await context.addInitScript((lang) => localStorage.setItem("brindlecrest_lang", lang), lang);
  const p = await context.newPage();
  p.on("pageerror", (e) => pageErrors.push(String(e)));
  await p.goto(site.url);
  await p.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  return p;
}
const toast = (p, text) => p.locator(".toast").filter({ hasText: text });

try {
  page = await openApp("en");
  await answerFirstRunQuestion(page, site, STEP_MS);
  const settings = await backendCall(page, site, "cmd_get_app_settings");
  await backendCall(page, site, "cmd_save_app_settings", { settings: { ...settings.data, max_cpu_percent: 100, min_available_ram_mb: 1 } });

  await must("the tool-server card shows the back end's status, and switching it off shows Disabled", async () => {
    const status = await backendCall(page, site, "get_mcp_server_status");
    if (!status.ok) throw new Error(`get_mcp_server_status: ${JSON.stringify(status.error)}`);
    await page.locator('[data-nav="ai_mcp"]').click();
    await page.locator('[data-testid="mcp-tab"]').waitFor({ timeout: STEP_MS });
    const card = page.locator('[data-testid="mcp-card"]');
    const want = status.data.is_enabled ? "Enabled" : "Disabled";
    if (status.data.status !== want) throw new Error(`status ${status.data.status} with the switch ${status.data.is_enabled}`);
    await card.and(page.locator(`[data-state="${want}"]`)).waitFor({ timeout: STEP_MS });
    await card.getByText(status.data.server_version, { exact: false }).first().waitFor({ timeout: STEP_MS });
    const tools = await backendCall(page, site, "get_mcp_capabilities");
    if (tools.ok) await page.locator('[data-testid="mcp-caps-tools"]').filter({ hasText: `(${tools.data.tools.length})` }).waitFor({ timeout: STEP_MS });
    await page.screenshot({ path: join(out, "1-mcp-en.png") });
    const before = status.data.is_enabled;
    await page.locator('[data-testid="mcp-toggle"]').click();
    await toast(page, before ? "Brindlecrest MCP server disabled" : "Brindlecrest MCP server enabled").waitFor({ timeout: STEP_MS });
    const after = await backendCall(page, site, "get_mcp_server_status");
    if (after.data.is_enabled === before) throw new Error("the back end still has the old switch");
    if (before) await card.and(page.locator('[data-state="Disabled"]')).waitFor({ timeout: STEP_MS });
    await page.screenshot({ path: join(out, "2-mcp-switched.png") });
    // Back as it was.
    await page.locator('[data-testid="mcp-toggle"]').click();
    await page.waitForFunction(async (want) => {
      const b = document.querySelector('[data-testid="mcp-card"]');
      return b && (want ? b.getAttribute("data-state") !== "Disabled" : b.getAttribute("data-state") === "Disabled");
    }, before, { timeout: STEP_MS });
  });

  await must("a custom provider against the loopback model server is tested and saved from the dialog", async () => {
    await page.locator('[data-testid="hub-tab-providers"]').click();
    await page.locator('[data-testid="provider-add"]').click();
    const dialog = page.locator('[data-testid="provider-dialog"]');
    await dialog.locator('[data-testid="provider-type"]').selectOption("custom");
    await dialog.locator('[data-testid="provider-name"]').fill("Loopback");
    await dialog.locator('[data-testid="provider-endpoint"]').fill("");
    await dialog.locator('[data-testid="provider-key"]').fill("sk-loopback");
    await dialog.locator('[data-testid="provider-test"]').click();
    await dialog.locator('[data-testid="provider-note"]').filter({ hasText: "API endpoint URL is required" }).waitFor({ timeout: STEP_MS });
    await dialog.locator('[data-testid="provider-endpoint"]').fill(modelUrl);
    await dialog.locator('[data-testid="provider-model"]').fill("loopback-model");
    await dialog.locator('[data-testid="provider-test"]').click();
    await dialog.locator('[data-testid="provider-note"]').filter({ hasText: "Connection verified successfully (HTTP 200)" }).waitFor({ timeout: STEP_MS });
    await page.screenshot({ path: join(out, "3-provider-tested.png") });
    await dialog.getByLabel("Default provider").check();
    await dialog.locator('[data-testid="provider-save"]').click();
    await dialog.waitFor({ state: "detached", timeout: STEP_MS });
    const row = page.locator('[data-testid="provider-row"]').filter({ hasText: "Loopback" });
    await row.waitFor({ timeout: STEP_MS });
    await row.locator('[data-testid="provider-test-result"]').filter({ hasText: "Connection verified" }).waitFor({ timeout: STEP_MS });
    const listed = await backendCall(page, site, "list_ai_providers");
    const saved = listed.data.find((p) => p.name === "Loopback");
    if (!saved?.has_api_key || saved.masked_api_key.includes("sk-loopback")) throw new Error(`the stored key is not masked: ${JSON.stringify(saved)}`);
    await page.screenshot({ path: join(out, "4-providers-en.png") });
  });

  const usage = await backendCall(page, site, "get_ai_usage");
  const usageReady = usage.ok || usage.error?.reason !== "not_available";
  if (!usageReady)
    await check("without usage figures from the back end the usage tab says so", async () => {
      await page.locator('[data-testid="hub-tab-usage"]').click();
      await page.getByText("Usage could not be loaded").waitFor({ timeout: STEP_MS });
      await page.screenshot({ path: join(out, "5-usage-unavailable.png") });
    });
  else await check("the usage tab refuses an empty limit", async () => {
    await page.locator('[data-testid="hub-tab-usage"]').click();
    const field = page.locator('[data-testid="limit-daily_token_limit"]');
    await field.waitFor({ timeout: STEP_MS });
    await field.fill("");
    if (!(await page.locator('[data-testid="limits-save"]').isDisabled())) throw new Error("limits with an empty field can be saved");
    await page.getByText("Enter a whole number of at least 1.").first().waitFor({ timeout: STEP_MS });
    await page.screenshot({ path: join(out, "5-usage-en.png") });
  });

  await check("the hub and the workspace in Vietnamese", async () => {
    const vi = await openApp("vi");
    await vi.locator('[data-nav="ai_mcp"]').click();
    await vi.getByText("Quản lý AI & MCP").waitFor({ timeout: STEP_MS });
    await vi.screenshot({ path: join(out, "6-mcp-vi.png") });
    await vi.locator('[data-testid="hub-tab-providers"]').click();
    await vi.locator('[data-testid="provider-row"]').first().waitFor({ timeout: STEP_MS });
    await vi.screenshot({ path: join(out, "7-providers-vi.png") });
    await vi.locator('[data-nav="agent"]').click();
    await vi.getByText("Hôm nay chúng ta làm gì trong trình duyệt?").waitFor({ timeout: STEP_MS });
    await vi.screenshot({ path: join(out, "8-agent-vi.png") });
    await vi.context().close();
  });

  // The agent's session commands come with the agent runtime; without it the turn cannot run.
  const probe = await backendCall(page, site, "agent_list_sessions");
  const agentReady = probe.ok || probe.error?.reason !== "not_available";
  if (!agentReady) {
    console.log("skip the agent turn: this build has no agent runtime (agent_list_sessions is not available)");
    // The screen itself, with a session's events handed to its store as the back end sends them.
    await check("without the runtime, a session's events draw the approval, the badge, the draft and the answer; the draft is saved", async () => {
      await page.locator('[data-nav="agent"]').click();
      await page.locator('[data-testid="agent-workspace"]').waitFor({ timeout: STEP_MS });
      await page.evaluate((url) => {
        const store = window.__agentStore;
        store.setState({ session: { session_id: "e2e", profile_id: null, mode: "ask_each_step", state: "idle", show_thinking: true }, lastError: null });
        const s = store.getState();
        let seq = 0;
        const send = (event) => s.receive({ session_id: "e2e", seq: ++seq, event });
        send({ type: "user_message", text: "Open the target page and make a workflow of it" });
        send({ type: "turn_started", turn_id: "t1" });
        send({ type: "state", state: "thinking" });
        send({ type: "reasoning_delta", turn_id: "t1", model_call_id: "m1", start_offset: 0, text: "The user wants the page opened" });
        send({ type: "reasoning_ended", turn_id: "t1", model_call_id: "m1", has_reasoning: true, duration_ms: 2300 });
        send({ type: "tool_pending", turn_id: "t1", call_id: "c1", tool: "navigate", summary: `Open ${url}` });
        send({ type: "state", state: "awaiting_approval" });
        send({ type: "approval_needed", turn_id: "t1", call_id: "c1", request_id: 1, summary: `Open ${url}`, reason: "The agent asks before every step." });
        window.__e2eSeq = seq;
      }, targetUrl);
      const approval = page.locator('[data-testid="agent-approval"]');
      await approval.waitFor({ timeout: STEP_MS });
      await page.locator('[data-nav="agent"] .badge').filter({ hasText: "1" }).waitFor({ timeout: STEP_MS });
      await page.getByText("Thought for 2s").waitFor({ timeout: STEP_MS });
      await page.screenshot({ path: join(out, "9-agent-approval-en.png") });
      await approval.getByRole("button", { name: "Approve" }).click();
      await approval.waitFor({ state: "detached", timeout: STEP_MS });
      await page.evaluate((url) => {
        const s = window.__agentStore.getState();
        let seq = window.__e2eSeq;
        const send = (event) => s.receive({ session_id: "e2e", seq: ++seq, event });
        send({ type: "state", state: "acting" });
        send({ type: "tool_started", turn_id: "t1", call_id: "c1", tool: "navigate", summary: `Open ${url}` });
        send({ type: "tool_finished", turn_id: "t1", call_id: "c1", ok: true, detail: "" });
        const now = new Date().toISOString();
        send({
          type: "workflow_updated",
          workflow: {
            schema_version: 1, id: "wf-agent-e2e", name: "Open the target", description: "Opens the loopback page.", author: "agent", created_at: now, updated_at: now, checksum: "",
            parameters: [], variables: {},
            nodes: [
              { id: "node-start", position: { x: 0, y: 0 }, policy: { continue_on_error: false }, kind: { type: "Start" } },
              { id: "n1", position: { x: 0, y: 120 }, policy: { continue_on_error: false }, kind: { type: "Navigate", config: { url, wait_until: null } } },
              { id: "n2", position: { x: 0, y: 240 }, policy: { continue_on_error: false }, kind: { type: "Wait", config: { Duration: { duration_ms: 1500 } } } },
            ],
            edges: [
              { id: "e1", source: "node-start", target: "n1", condition: "Always" },
              { id: "e2", source: "n1", target: "n2", condition: "Always" },
            ],
          },
        });
        for (const [i, piece] of ["The page is open ", "and the workflow ", "is drafted."].entries())
          send({ type: "answer_delta", turn_id: "t1", model_call_id: "m2", start_offset: ["", "The page is open ", "The page is open and the workflow "][i].length, text: piece });
        send({ type: "assistant_message", turn_id: "t1", text: "The page is open and the workflow is drafted." });
        send({ type: "suggestions", turn_id: "t1", items: ["Run it on a profile"] });
        send({ type: "usage", steps_used: 2, step_limit: 30, tokens_used: 240, token_limit: 100000 });
        send({ type: "turn_ended", turn_id: "t1", outcome: "completed", duration_ms: 4100 });
        send({ type: "state", state: "idle" });
      }, targetUrl);
      await page.locator('[data-testid="agent-answer"]').filter({ hasText: "The page is open and the workflow is drafted." }).waitFor({ timeout: STEP_MS });
      await page.locator('[data-testid="agent-steps"] li').filter({ hasText: targetUrl }).waitFor({ timeout: STEP_MS });
      await page.locator('[data-testid="agent-steps"] li').filter({ hasText: "1.5 seconds" }).waitFor({ timeout: STEP_MS });
      await page.locator('[data-testid="agent-tool"][data-status="done"]').waitFor({ timeout: STEP_MS });
      await page.getByText("2 of 30").waitFor({ timeout: STEP_MS });
      if (await page.locator('[data-nav="agent"] .badge').filter({ hasText: "1" }).count()) throw new Error("the badge still shows a pending request");
      await page.locator('[data-testid="agent-workflow-name"]').fill("Agent drafted");
      await page.locator('[data-testid="agent-save-workflow"]').click();
      await toast(page, "Workflow saved").waitFor({ timeout: STEP_MS });
      const list = await backendCall(page, site, "list_workflows");
      if (!list.ok || !list.data.some((w) => w.name === "Agent drafted")) throw new Error(`saved workflows: ${JSON.stringify(list.data ?? list.error)}`);
      await page.screenshot({ path: join(out, "10-agent-drafted-en.png") });
    });
  } else {
    let profileId;
    await must("an agent turn on a running profile asks to open the page; approved on screen, it drafts a workflow", async () => {
      const created = await backendCall(page, site, "create_profile", {
        req: { name: "Agent run", group_name: "E2E", notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: null, tags: null },
      });
      if (!created.ok) throw new Error(`create_profile: ${JSON.stringify(created.error)}`);
      profileId = created.data.id;
      const started = await backendCallAdmitted(page, site, "start_profile", { profileId, mode: "chrome", customUrl: null });
      if (!started.ok) throw new Error(`start_profile: ${JSON.stringify(started.error)}`);
      await page.reload();
      await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
      await page.locator('[data-nav="agent"]').click();
      await page.locator('[data-testid="agent-workspace"]').waitFor({ timeout: STEP_MS });
      await page.locator('[data-testid="agent-profile"]').selectOption(profileId);
      await page.locator('[data-testid="agent-input"]').fill("Open the target page and make a workflow of it");
      await page.screenshot({ path: join(out, "9-agent-before.png") });
      await page.locator('[data-testid="agent-input"]').press("Enter");
      const approval = page.locator('[data-testid="agent-approval"]');
      await approval.waitFor({ timeout: LAUNCH_MS });
      await page.locator('[data-nav="agent"] .badge').filter({ hasText: "1" }).waitFor({ timeout: STEP_MS });
      await page.screenshot({ path: join(out, "10-agent-approval.png") });
      await approval.getByRole("button", { name: "Approve" }).click();
      await page.locator('[data-testid="agent-steps"] li').filter({ hasText: targetUrl }).waitFor({ timeout: LAUNCH_MS });
      await page.locator('[data-testid="agent-answer"]').filter({ hasText: "The page is open and the workflow is drafted." }).waitFor({ timeout: LAUNCH_MS });
      await page.locator('[data-testid="agent-tool"][data-status="done"]').first().waitFor({ timeout: STEP_MS });
      await page.screenshot({ path: join(out, "11-agent-drafted.png") });
    });

    await check("the drafted workflow is saved from the side panel under its name", async () => {
      await page.locator('[data-testid="agent-workflow-name"]').fill("Agent drafted");
      await page.locator('[data-testid="agent-save-workflow"]').click();
      await toast(page, "Workflow saved").waitFor({ timeout: STEP_MS });
      const list = await backendCall(page, site, "list_workflows");
      if (!list.ok || !list.data.some((w) => w.name === "Agent drafted")) throw new Error(`saved workflows: ${JSON.stringify(list.data ?? list.error)}`);
      await page.screenshot({ path: join(out, "12-agent-saved.png") });
    });
    if (profileId) await backendCall(page, site, "stop_profile", { profileId });
  }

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
  servers: [pageServer, modelServer],
  dirs: [dataDir],
});
