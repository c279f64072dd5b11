// axe-core over every screen of the front end, through the headless bridge of a real
// brindlecrest holding what a person has after a day's use: profiles, saved proxies, log lines,
// runs that completed, failed and were cancelled on a real browser, a loaded workflow, a recorded
// macro and an agent's conversation (against a loopback model server); and every drawer and
// dialog, each tab of the inspector. In the light and the dark theme, at 1920x1080 and 1024x768
// (the screens also at 1280x800), in one page, which knows the runs it saw; and first, every
// screen empty as a first start shows it, in both themes at 1280x800 and 1024x768. A critical or
// serious finding fails the run; every finding is printed with its elements, and each screen's
// screenshot is kept.
// Usage: node e2e/accessibility.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendCallAdmitted, backendTestSetup, launchBrowser, serveModel, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("accessibility.mjs", "frontend-e2e-a11y");
const axePath = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

const STEP_MS = 15000;
const LAUNCH_MS = 90000;
const { check, counts } = steps();
// What each screen shows once it has loaded, populated.
const SCREENS = [
  ["profiles", '[data-testid="profile-row"]'],
  ["proxies", "h1"],
  ["runs", '[data-testid="run-card"]'],
  ["agent", '[data-testid="agent-answer"]'],
  ["workflows", '[data-testid="workflow-studio"] [data-testid="flow-node"]'],
  ["cluster", '[data-testid="cluster-hub"]'],
  ["ai_mcp", "[data-testid=\"mcp-tab\"], h1"],
  ["logs", '[data-testid="log-row"]'],
  ["settings", '[data-testid="settings"]'],
];
// What each screen shows on a first start, before anything is stored.
const EMPTY_SCREENS = [
  ["profiles", '[data-testid="profiles-table"] .hub-empty'],
  ["proxies", "h1"],
  ["runs", '[data-testid="run-center"] > p.muted'],
  ["agent", '[data-testid="agent-empty"]'],
  ["workflows", '[data-testid="workflow-studio"] [data-testid="flow-node"]'],
  ["cluster", '[data-testid="cluster-empty"]'],
  ["ai_mcp", '[data-testid="mcp-tab"], h1'],
  ["logs", '[data-testid="log-row"], [data-testid="log-empty"]'],
  ["settings", '[data-testid="settings"]'],
];
const GATE = new Set(["critical", "serious"]);

// The page the runs visit, and a model that answers every turn in a few words.
const pageServer = createServer((_req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end("<!doctype html><title>A day's work</title><h1>Loopback target</h1>");
});
await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
const targetUrl = `http://127.0.0.1:${pageServer.address().port}/`;
const { server: modelServer, url: modelUrl } = await serveModel(() => ({ content: "The three profiles are idle; the last run completed." }));

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-a11y-"));
const site = await startBackend(backendPath, dataDir, process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {});
const browser = await launchBrowser();
const pageErrors = [];
let page;
const totals = {};

const call = async (cmd, a = {}) => {
  const reply = await backendCall(page, site, cmd, a);
  if (!reply.ok) throw new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`);
  return reply.data;
};

async function audit(tag) {
  await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => `${n.target.join(" ")}${n.failureSummary ? ` — ${n.failureSummary.split("\n").slice(1, 2).join("")}` : ""}`) }));
  });
  for (const v of result) totals[v.impact] = (totals[v.impact] ?? 0) + v.nodes.length;
  const gated = result.filter((v) => GATE.has(v.impact));
  const rest = result.filter((v) => !GATE.has(v.impact));
  if (rest.length) console.log(`     [${tag}] also: ${rest.map((v) => `${v.impact} ${v.id} (${v.nodes.length})`).join(", ")}`);
  if (gated.length) {
    throw new Error(
      gated.map((v) => `${v.impact} ${v.id}: ${v.help}\n  ${v.nodes.slice(0, 5).join("\n  ")}${v.nodes.length > 5 ? `\n  … ${v.nodes.length - 5} more` : ""}`).join("\n"),
    );
  }
}

// One workflow run on the runner's browser, waited for until the page shows it in `status`.
async function run(profileId, name, nodes, status, { cancel = false } = {}) {
  const edges = nodes.slice(1).map((n, i) => ({ id: `e${i}`, source: nodes[i].id, target: n.id }));
  const flow = { id: `day-${status}`, name, nodes, edges };
  await call("save_workflow", { workflow: flow });
  const started = await call("execute_workflow", { profileId, workflowId: flow.id, workflow: null, parameters: null });
  const card = page.locator(`[data-testid="run-card"][data-run-id="${started.run_id}"]`);
  if (cancel) {
    // Stopped while it runs (the page hears of it when it ends).
    await call("cancel_run", { runId: started.run_id });
  }
  await page.locator(`[data-testid="run-card"][data-run-id="${started.run_id}"][data-status="${status}"]`).waitFor({ timeout: LAUNCH_MS }).catch(async (e) => {
    throw new Error(`the run "${name}" did not end ${status} (${await card.getAttribute("data-status").catch(() => "not listed")}): ${e.message.split("\n")[0]}`);
  });
}

const settled = () => page.waitForFunction(() => document.getAnimations().length === 0, null, { timeout: STEP_MS });

let runnerId = "";
const click = (selector) => () => page.locator(selector).first().click();
// The selection's dialogs, on the first row chosen.
const selectionDialog = (name) => async () => {
  await page.locator('[data-testid="profile-row"] input[type="checkbox"]').first().check();
  await page.locator('[data-testid="selection-bar"]').getByRole("button", { name, exact: true }).click();
};
// The inspector on the runner, at one of its tabs; the recorder shows the saved macro, loaded.
const inspector = (tab) => async () => {
  await page.locator(`[data-testid="profile-row"][data-profile-id="${runnerId}"] [data-testid="open-inspector"]`).click();
  const drawer = page.locator('[data-testid="inspector-drawer"]');
  await drawer.locator('[data-testid="session-badge"]').getByText("Attached", { exact: false }).waitFor({ timeout: STEP_MS }).catch(() => {});
  if (tab === "recorder") {
    await drawer.locator('[data-testid="tab-saved"]').click();
    await drawer.locator('[data-testid="saved-macro"][data-sequence-id="day-macro"] [data-testid="load-macro"]').click();
  }
  await drawer.locator(`[data-testid="tab-${tab}"]`).click();
  if (tab === "saved") await drawer.getByText("Open the shop").first().waitFor({ timeout: STEP_MS });
  if (tab === "recorder") await drawer.locator('[data-testid="recorder-tab"] [data-testid="add-where"]').waitFor({ timeout: STEP_MS });
};
const OVERLAYS = [
  { what: "profile-form", screen: "profiles", open: click('[data-testid="new-profile"]'), ready: '[data-testid="profile-drawer"]' },
  { what: "import", screen: "profiles", open: click('[data-testid="profiles-hub"] >> role=button[name="Import CSV/Excel"]'), ready: '[data-testid="batch-import"]' },
  ...["inspector", "recorder", "saved"].map((tab) => ({ what: `inspector-${tab}`, screen: "profiles", open: inspector(tab), ready: '[data-testid="inspector-drawer"]' })),
  ...[
    ["launch-chrome", "Launch in Chrome"],
    ["launch-light", "Launch in Light mode"],
    ["navigate-all", "Navigate all"],
    ["run-macro", "Run a macro"],
    ["launch-workflows", "Launch workflows"],
    ["assign-group", "Assign to group"],
    ["assign-workflow", "Assign workflow"],
    ["clone", "Clone"],
    ["delete", "Delete"],
  ].map(([what, name]) => ({ what: `selection-${what}`, screen: "profiles", open: selectionDialog(name), ready: '[role="dialog"], [role="alertdialog"]' })),
  {
    what: "sync-picker",
    screen: "profiles",
    open: async () => {
      await page.locator('[data-testid="sync-switch"]').check();
      await page.locator('[data-testid="sync-slaves"]').click();
    },
    ready: '[data-testid="sync-slave-picker"]',
  },
  { what: "command-center", screen: "profiles", open: () => page.keyboard.press("Control+k"), ready: '[data-testid="command-center"]' },
  { what: "workflow-import", screen: "workflows", open: click('[data-testid="import"]'), ready: '[data-testid="import-dialog"]' },
  { what: "workflow-export", screen: "workflows", open: () => page.locator('[data-testid="workflow-studio"]').getByRole("button", { name: "Export", exact: true }).click(), ready: '[data-testid="export-dialog"]' },
  { what: "workflow-draft", screen: "workflows", open: click('[data-testid="draft-open"]'), ready: '[data-testid="draft-dialog"]' },
  {
    what: "workflow-assign",
    screen: "workflows",
    // Only a stored workflow is assigned: the template on the canvas is saved first.
    open: async () => {
      await page.locator('[data-testid="save"]').click();
      await page.locator(".toast", { hasText: "Workflow saved" }).first().waitFor({ timeout: STEP_MS });
      for (const close of await page.locator(".toast .toast-close").all()) await close.click().catch(() => {});
      await page.locator('[data-testid="assign-open"]').click();
    },
    ready: '[data-testid="assign-dialog"]',
  },
  {
    what: "provider",
    screen: "ai_mcp",
    open: async () => {
      await page.locator('[data-testid="hub-tab-providers"]').click();
      await page.locator('[data-testid="provider-add"]').click();
    },
    ready: '[data-testid="provider-dialog"]',
  },
  { what: "cluster-add", screen: "cluster", open: click('[data-testid="cluster-add"]'), ready: '[data-testid="cluster-add-dialog"]' },
];

try {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  await useDist(context, site, dist);
  await context.addInitScript(() => {
    if (!sessionStorage.getItem("set")) {
      localStorage.setItem("brindlecrest_lang", "en");
      localStorage.setItem("brindlecrest_theme_mode", "light");
      sessionStorage.setItem("set", "1");
    }
  });
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(site.url);
  await call("set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  // The machine is shared with other builds: admission must not turn the runner down for a busy CPU.
  const settings = await call("cmd_get_app_settings");
  await call("cmd_save_app_settings", { settings: { ...settings, max_cpu_percent: 100, min_available_ram_mb: 1 } });
  const rows = ["Window West", "Harbor North", "Quiet Lake"].map((name, i) => ({
    name,
    group_name: "Research",
    proxy_str: i ? `socks5://127.0.0.1:${10800 + i}` : null,
    user_agent: null,
    cookie_json: null,
    tags: i === 2 ? "vip" : null,
  }));
  // Every screen as a first start shows it, empty, in both themes at the two sizes a person meets.
  await page.reload();
  await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  for (const want of ["light", "dark"]) {
    if ((await page.evaluate(() => document.documentElement.dataset.theme)) !== want) {
      await page.locator('[data-testid="theme-switch"]').click();
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, want, { timeout: STEP_MS });
    }
    for (const [width, height] of [
      [1280, 800],
      [1024, 768],
    ]) {
      await page.setViewportSize({ width, height });
      for (const [id, ready] of EMPTY_SCREENS) {
        const tag = `empty ${id} ${want} ${width}`;
        await check(`[${tag}] no critical or serious finding`, async () => {
          await page.locator(`[data-nav="${id}"]`).click();
          await page.locator(`main[data-screen="${id}"] ${ready}`).first().waitFor({ timeout: STEP_MS });
          await settled();
          await page.screenshot({ path: join(out, `empty-${id}-${want}-${width}.png`) });
          await audit(tag);
        });
      }
    }
  }
  await page.locator('[data-testid="theme-switch"]').click();
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light", null, { timeout: STEP_MS });
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.locator('[data-nav="profiles"]').click();

  await call("batch_import_profiles", { rows });
  const runner = await call("create_profile", {
    req: { name: "Day runner", group_name: "Research", notes: "Runs the daily checks", os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: null, tags: null },
  });
  await call("save_proxies", {
    entries: [
      { proxy: { protocol: "socks5", host: "127.0.0.1", port: 10801, username: null, password: null, has_password: false }, label: "Office", last_test: null },
      { proxy: { protocol: "http", host: "127.0.0.1", port: 10900, username: "day", password: "secret-word", has_password: true }, label: "Shop", last_test: null },
    ],
  });
  const now = Date.now();
  const action = (order, type, extra) => ({
    id: `00000000-0000-4000-8000-00000000000${order}`, action_type: type, description: "", target_element: null, navigate_url: "", text_value: "", is_masked: false, variable_name: "",
    typing_delay_ms: 0, key_name: "", scroll_delta_x: 0, scroll_delta_y: 0, sleep_min_ms: 0, sleep_max_ms: 0, timeout_ms: 5000, is_optional: false, order, is_disabled: false, ...extra,
  });
  await call("save_macro_sequence", {
    sequence: {
      id: "day-macro", name: "Open the shop", profile_id: runner.id, created_at: now, updated_at: now,
      actions: [action(1, 0, { description: "Open the shop", navigate_url: targetUrl }), action(2, 4, { description: "Type the search", text_value: "boots", target_element: { primary_selector: "#q", fallback_xpath: "//input[@id='q']", semantic_anchor: null } })],
    },
  });
  await call("save_ai_provider", {
    input: { id: null, name: "Loopback", provider_type: "custom", api_endpoint: modelUrl, api_key: "sk-loopback", default_model: "loopback-model", is_enabled: true, is_default: true },
  });
  await page.reload();
  await page.locator('[data-testid="profile-row"]').first().waitFor({ timeout: STEP_MS });

  // Runs of each final status on the runner's real browser, seen by this page.
  const started = await backendCallAdmitted(page, site, "start_profile", { profileId: runner.id, mode: "chrome", customUrl: null });
  if (!started.ok) throw new Error(`start_profile failed: ${JSON.stringify(started.error)}`);
  await page.locator(`[data-testid="profile-row"][data-profile-id="${runner.id}"] [data-testid="status-badge"][data-status="RUNNING_CHROMIUM"]`).waitFor({ timeout: LAUNCH_MS });
  await page.locator('[data-nav="runs"]').click();
  await run(runner.id, "Open the shop", [{ id: "s", kind: { type: "Start" } }, { id: "open", kind: { type: "Navigate", config: { url: targetUrl } } }], "completed");
  await run(
    runner.id,
    "Press a missing button",
    [{ id: "s", kind: { type: "Start" } }, { id: "press", kind: { type: "Click", config: { selector: { primary: "#not-on-the-page" }, click_type: "Single", mouse_button: "Left" } }, policy: { timeout_ms: 2000 } }],
    "failed",
  );
  await run(runner.id, "Wait for a long time", [{ id: "s", kind: { type: "Start" } }, { id: "wait", kind: { type: "Wait", config: { Duration: { duration_ms: 120000 } } } }], "cancelled", { cancel: true });
  // The runner's browser stays up for the inspector's tabs.
  runnerId = runner.id;

  // A workflow loaded into the studio, from the template gallery.
  await page.locator('[data-nav="workflows"]').click();
  await page.locator('[data-testid="import"]').click();
  const dialog = page.locator('[data-testid="import-dialog"]');
  await dialog.locator('[data-testid="import-tab-templates"]').click();
  await dialog.locator('[data-testid="template"][data-template="fingerprint_audit"]').getByRole("button").click();
  await dialog.locator('[data-testid="bind-parameters"] button.primary').click();
  await dialog.waitFor({ state: "detached", timeout: STEP_MS });
  await page.waitForFunction(() => window.__workflowEditor.getState().nodes.length > 2, null, { timeout: STEP_MS });

  // A conversation with the agent.
  await page.locator('[data-nav="agent"]').click();
  await page.locator('[data-testid="agent-input"]').fill("How are my profiles doing?");
  await page.locator('[data-testid="agent-send"]').click();
  await page.locator('[data-testid="agent-answer"]').first().waitFor({ timeout: LAUNCH_MS });
  for (const close of await page.locator(".toast .toast-close").all()) await close.click().catch(() => {});

  let theme = "light";
  for (const want of ["light", "dark"]) {
    if (theme !== want) {
      await page.locator('[data-testid="theme-switch"]').click();
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, want, { timeout: STEP_MS });
      theme = want;
    }
    // The overlays at the largest and the smallest size; the screens at 1280x800 too.
    for (const [width, height, overlays] of [
      [1920, 1080, true],
      [1280, 800, false],
      [1024, 768, true],
    ]) {
      await page.setViewportSize({ width, height });
      for (const [id, ready] of SCREENS) {
        const tag = `${id} ${theme} ${width}`;
        await check(`[${tag}] no critical or serious finding`, async () => {
          await page.locator(`[data-nav="${id}"]`).click();
          await page.locator(`main[data-screen="${id}"] ${ready}`).first().waitFor({ timeout: STEP_MS });
          if (id === "runs") for (const status of ["completed", "failed", "cancelled"]) await page.locator(`[data-testid="run-card"][data-status="${status}"]`).first().waitFor({ timeout: STEP_MS });
          await settled();
          await page.screenshot({ path: join(out, `${id}-${theme}-${width}.png`) });
          await audit(tag);
        });
      }
      // Every drawer and dialog, and each tab of the inspector (on the runner's running browser,
      // with the recorded macro loaded), opened as a person opens them and closed with Escape.
      for (const { what, screen, open, ready } of overlays ? OVERLAYS : []) {
        const tag = `${what} ${theme} ${width}`;
        await check(`[${tag}] no critical or serious finding`, async () => {
          await page.locator(`[data-nav="${screen}"]`).click();
          await page.locator(`main[data-screen="${screen}"]`).waitFor({ timeout: STEP_MS });
          await open();
          await page.locator(ready).first().waitFor({ timeout: STEP_MS });
          await settled();
          await page.screenshot({ path: join(out, `${what}-${theme}-${width}.png`) });
          try {
            await audit(tag);
          } finally {
            await page.keyboard.press("Escape");
            await page.locator(ready).first().waitFor({ state: "detached", timeout: STEP_MS });
            await page.locator('[data-testid="selection-bar"] > button.link').click({ timeout: 2000 }).catch(() => {});
          }
        });
      }
    }
  }
  console.log(`findings by impact over all screens: ${JSON.stringify(totals)}`);
  if (pageErrors.length) console.log(`page errors:\n  ${pageErrors.join("\n  ")}`);
} catch (error) {
  console.log(`FAIL setup\n     ${String(error?.stack ?? error)}`);
  process.exitCode = 1;
} finally {
  await browser.close();
  await site.stop();
  for (const server of [pageServer, modelServer]) await new Promise((r) => server.close(r));
  rmSync(dataDir, { recursive: true, force: true });
}
const { passed, failed } = counts();
console.log(`${passed} passed, ${failed} failed`);
if (failed) process.exitCode = 1;
