// The studio's canvas as a person handles it, through the headless bridge of a real brindlecrest,
// in English and Vietnamese, at 1920x1080 and 1024x768: steps dragged from the library land where
// they are dropped; a connection is selected by pointer and by keyboard, deleted and undone; a
// step added after a selected one goes between it and the next; handles take a pointer a few
// pixels off their dot; every field of a kind can be edited; the canvas keeps its room on a small
// screen; fit view shows whole steps once a run's status rows made them taller. A screenshot of
// each check is kept.
// Usage: node e2e/studio_canvas.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, startAdmitted, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("studio_canvas.mjs", "frontend-e2e-studio-canvas");

const STEP_MS = 15000;
const LAUNCH_MS = 90000;
const { check, must, resume, noPageErrors, finish } = steps();

// The page the run visits.
const pageServer = createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(`<!doctype html><title>Canvas target</title><h1>Loopback target</h1>`);
});
await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
const targetUrl = `http://127.0.0.1:${pageServer.address().port}/`;

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-canvas-"));
const site = await startBackend(backendPath, dataDir, process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {});
const browser = await launchBrowser();
const pageErrors = [];
let setupError = null;
let last = null;

const WORDS = {
  en: { unconnected: "Step added, not connected", branches: "Connect it from one of its branches.", edgeTitle: "Connection", typeSelector: "Field to type into (optional)", undo: "Undo" },
  vi: { unconnected: "Đã thêm bước, chưa nối", branches: "Hãy nối nó từ một nhánh của bước đó.", edgeTitle: "Kết nối", typeSelector: "Ô cần nhập (không bắt buộc)", undo: "Hoàn tác" },
};

// Every field each kind of step has, as the properties must offer it (in the step's first mode).
const KIND_FIELDS = {
  gotoUrl: ["url", "wait_until"],
  clickAt: ["selector.primary", "selector.fallback_xpath", "selector.semantic_anchor", "click_type", "mouse_button", "wait_before_ms", "wait_after_ms"],
  hover: ["selector.primary", "selector.fallback_xpath", "selector.semantic_anchor"],
  scroll: ["relative_x", "relative_y"],
  typeText: ["text", "selector.primary", "selector.fallback_xpath", "selector.semantic_anchor", "delay_ms", "clear_before_typing"],
  wait: ["mode", "duration_ms"],
  condition: ["left_operand", "operator", "right_operand"],
  loop: ["loop_type", "max_iterations"],
  screenshot: ["screenshot_mode", "format"],
  evaluate: ["expression", "return_variable"],
  workflowCall: ["workflow_id", "input_parameters"],
};

const state = (p) => p.evaluate(() => {
  const s = window.__workflowEditor.getState();
  return { nodes: s.nodes, edges: s.edges, past: s.past.length, selectedNodeId: s.selectedNodeId, selectedEdgeId: s.selectedEdgeId };
});
const node = (p, id) => p.locator(`[data-testid="flow-node"][data-node-id="${id}"]`);
const center = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
const inside = (pt, b) => pt.x >= b.x && pt.x <= b.x + b.width && pt.y >= b.y && pt.y <= b.y + b.height;

async function openStudio(lang, [width, height]) {
  const context = await browser.newContext({ viewport: { width, height } });
  await useDist(context, site, dist);
  await context.addInitScript((lang) => localStorage.setItem("brindlecrest_lang", lang), lang);
  const p = await context.newPage();
  p.on("pageerror", (e) => pageErrors.push(String(e)));
  await p.goto(site.url);
  await p.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  await p.locator('[data-nav="workflows"]').click();
  await p.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
  await node(p, "node-start").waitFor({ timeout: STEP_MS });
  // Toasts put away, so that they hide nothing the checks point at.
  return p;
}
async function closeToasts(p) {
  for (const close of await p.locator(".toast .toast-close").all()) await close.click().catch(() => {});
}
// A fresh workflow: the start step alone.
async function fresh(p) {
  await p.evaluate(() => window.__workflowEditor.getState().resetFlow("Start"));
  await p.waitForFunction(() => document.querySelectorAll('[data-testid="flow-node"]').length === 1, null, { timeout: STEP_MS });
}
// A point on the canvas's empty ground, away from its controls and minimap.
async function ground(p, fx, fy) {
  const c = await p.locator('[data-testid="studio-canvas"]').boundingBox();
  return { x: Math.round(c.x + c.width * fx), y: Math.round(c.y + c.height * fy) };
}

try {
  const boot = await browser.newContext();
  await useDist(boot, site, dist);
  const bootPage = await boot.newPage();
  await bootPage.goto(site.url);
  const consent = await backendCall(bootPage, site, "set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  if (!consent.ok) throw new Error(`consent: ${JSON.stringify(consent.error)}`);
  const settings = await backendCall(bootPage, site, "cmd_get_app_settings");
  const saved = await backendCall(bootPage, site, "cmd_save_app_settings", { settings: { ...settings.data, max_cpu_percent: 100, min_available_ram_mb: 1 } });
  if (!saved.ok) throw new Error(`settings: ${JSON.stringify(saved.error)}`);
  const created = await backendCall(bootPage, site, "create_profile", {
    req: { name: "Canvas run", group_name: "E2E", notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: null, tags: null },
  });
  if (!created.ok) throw new Error(`create_profile: ${JSON.stringify(created.error)}`);
  const profileId = created.data.id;
  await boot.close();

  for (const lang of ["en", "vi"]) {
    const w = WORDS[lang];
    for (const size of [[1920, 1080], [1024, 768]]) {
      const tag = `[${lang} ${size[0]}x${size[1]}]`;
      const shot = (p, name) => p.screenshot({ path: join(out, `${lang}-${size[0]}-${name}.png`) });
      const p = await openStudio(lang, size);
      last = p;

      await must(`${tag} a step dragged from the library lands where it is dropped, by pointer and by drag events`, async () => {
        await fresh(p);
        await closeToasts(p);
        const history = (await state(p)).past;
        // By pointer: pressed on the library's button, moved, released on the canvas.
        const at = await ground(p, 0.3, 0.3);
        await p.locator('[data-testid="palette-wait"]').scrollIntoViewIfNeeded();
        const from = center(await p.locator('[data-testid="palette-wait"]').boundingBox());
        await p.mouse.move(from.x, from.y);
        await p.mouse.down();
        await p.mouse.move(at.x, at.y, { steps: 12 });
        await p.mouse.up();
        await p.waitForFunction(() => window.__workflowEditor.getState().nodes.length === 2, null, { timeout: STEP_MS });
        const s = await state(p);
        const added = s.nodes.find((n) => n.type === "wait");
        if (s.past !== history + 1) throw new Error(`the drop made ${s.past - history} history entries`);
        const box = await node(p, added.id).boundingBox();
        if (!inside(at, box)) throw new Error(`dropped at ${JSON.stringify(at)}, the step is drawn at ${JSON.stringify(box)}`);
        // By drag events, as another pointer device or the window's web view sends them.
        const at2 = await ground(p, 0.6, 0.25);
        await p.evaluate(({ at }) => {
          const source = document.querySelector('[data-testid="palette-hover"]');
          const data = new DataTransfer();
          const fire = (el, type, x, y) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data, clientX: x, clientY: y }));
          const b = source.getBoundingClientRect();
          fire(source, "dragstart", b.x + 5, b.y + 5);
          const target = document.elementFromPoint(at.x, at.y);
          fire(target, "dragenter", at.x, at.y);
          fire(target, "dragover", at.x, at.y);
          fire(target, "drop", at.x, at.y);
          fire(source, "dragend", at.x, at.y);
        }, { at: at2 });
        await p.waitForFunction(() => window.__workflowEditor.getState().nodes.length === 3, null, { timeout: STEP_MS });
        const hover = (await state(p)).nodes.find((n) => n.type === "hover");
        const box2 = await node(p, hover.id).boundingBox();
        if (!inside(at2, box2)) throw new Error(`dropped at ${JSON.stringify(at2)}, the step is drawn at ${JSON.stringify(box2)}`);
        // The first step did not move on screen when the second arrived.
        const again = await node(p, added.id).boundingBox();
        if (Math.abs(again.x - box.x) > 1 || Math.abs(again.y - box.y) > 1) throw new Error(`the view moved under the first dropped step: ${JSON.stringify(box)} -> ${JSON.stringify(again)}`);
        await shot(p, "1-dropped");
        await p.locator('[data-testid="undo"]').click();
        if ((await state(p)).nodes.length !== 2) throw new Error("one undo did not take the last drop back");
      });

      await check(`${tag} a connection is selected by pointer and by keyboard, deleted with Delete and Backspace, and undone`, async () => {
        await fresh(p);
        await node(p, "node-start").click();
        await p.locator('[data-testid="palette-gotoUrl"]').click();
        const s = await state(p);
        const edge = s.edges[0];
        if (!edge) throw new Error("the step was not connected after the start");
        // The start step selected first: Delete must not take it when the edge is selected after.
        await node(p, "node-start").click();
        const line = p.locator(`.react-flow__edge[data-id="${edge.id}"]`);
        // Clicked halfway along the line, as a person aims at it.
        const mid = await line.locator(".react-flow__edge-path").evaluate((path) => {
          const at = path.getPointAtLength(path.getTotalLength() / 2);
          const m = path.getScreenCTM();
          return { x: at.x * m.a + at.y * m.c + m.e, y: at.x * m.b + at.y * m.d + m.f };
        });
        await p.mouse.click(mid.x + 3, mid.y);
        await p.waitForFunction((id) => window.__workflowEditor.getState().selectedEdgeId === id, edge.id, { timeout: STEP_MS });
        if (!(await line.getAttribute("class")).includes("selected")) throw new Error("the selected connection is not drawn as selected");
        await p.locator('[data-testid="edge-properties"]').getByText(w.edgeTitle, { exact: true }).waitFor({ timeout: STEP_MS });
        await shot(p, "2-edge-selected");
        await p.keyboard.press("Delete");
        await p.waitForFunction(() => window.__workflowEditor.getState().edges.length === 0, null, { timeout: STEP_MS });
        const after = await state(p);
        if (after.nodes.length !== 2) throw new Error(`Delete on the connection removed a step (${after.nodes.length} left)`);
        await p.getByRole("button", { name: w.undo, exact: true }).click();
        await line.waitFor({ timeout: STEP_MS });
        if ((await state(p)).edges.length !== 1) throw new Error("undo did not bring the connection back");
        // By keyboard: the connection takes the focus, Enter selects it, Backspace removes it.
        await line.focus();
        await p.keyboard.press("Enter");
        await p.waitForFunction((id) => window.__workflowEditor.getState().selectedEdgeId === id, edge.id, { timeout: STEP_MS });
        await shot(p, "2b-edge-focused");
        await p.keyboard.press("Backspace");
        await p.waitForFunction(() => window.__workflowEditor.getState().edges.length === 0, null, { timeout: STEP_MS });
        if ((await state(p)).nodes.length !== 2) throw new Error("Backspace on the connection removed a step");
        await p.locator('[data-testid="undo"]').click();
        await line.waitFor({ timeout: STEP_MS });
      });

      await check(`${tag} a step added after a step that leads on goes between the two, as one undo step; after a condition it says where it went`, async () => {
        await fresh(p);
        await node(p, "node-start").click();
        await p.locator('[data-testid="palette-gotoUrl"]').click();
        const before = await state(p);
        const go = before.nodes.find((n) => n.type === "gotoUrl");
        await node(p, "node-start").click();
        await p.locator('[data-testid="palette-wait"]').click();
        const s = await state(p);
        const wait = s.nodes.find((n) => n.type === "wait");
        const links = s.edges.map((e) => `${e.source}>${e.target}`).sort().join(" ");
        const want = [`node-start>${wait.id}`, `${wait.id}>${go.id}`].sort().join(" ");
        if (links !== want) throw new Error(`the edges read ${links}, not ${want}`);
        const goNow = s.nodes.find((n) => n.id === go.id).position;
        if (!(goNow.y > wait.position.y && wait.position.y > s.nodes.find((n) => n.id === "node-start").position.y)) throw new Error(`the steps do not read top to bottom: ${JSON.stringify(s.nodes.map((n) => [n.type, n.position]))}`);
        if (s.past !== before.past + 1) throw new Error(`the insertion made ${s.past - before.past} history entries`);
        await shot(p, "3-inserted");
        await p.locator('[data-testid="undo"]').click();
        const undone = await state(p);
        if (undone.nodes.length !== 2 || undone.edges.length !== 1 || undone.edges[0].target !== go.id) throw new Error("one undo did not restore the two steps and their connection");
        // After a condition: placed beside it, unconnected, and a notice says so.
        await node(p, go.id).click();
        await p.locator('[data-testid="palette-condition"]').click();
        await closeToasts(p);
        await p.locator('[data-testid="palette-reload"]').click();
        const notice = p.locator(".toast").filter({ hasText: w.unconnected });
        await notice.waitFor({ timeout: STEP_MS });
        if (!(await notice.innerText()).includes(w.branches)) throw new Error(`the notice reads "${await notice.innerText()}"`);
        await shot(p, "3b-beside-condition");
        await closeToasts(p);
      });

      await check(`${tag} a handle takes the pointer 7 px off its 6 px dot, and a connection drawn from there is made`, async () => {
        const s = await state(p);
        const cond = s.nodes.find((n) => n.type === "condition");
        const reload = s.nodes.find((n) => n.type === "reload");
        const out = node(p, cond.id).locator('[data-testid="handle-true"]');
        const into = node(p, reload.id).locator(".react-flow__handle-top");
        const a = await out.boundingBox();
        const b = await into.boundingBox();
        // Drawn as before: a dot of 6 px on the canvas (the view's zoom scales it on screen).
        const drawn = await out.evaluate((h) => [h.offsetWidth, h.offsetHeight, getComputedStyle(h).backgroundColor]);
        if (drawn[0] !== 6 || drawn[1] !== 6) throw new Error(`the handle is drawn ${drawn.join(" ")}`);
        const hits = await p.evaluate(({ a }) => {
          const c = { x: a.x + a.width / 2, y: a.y + a.height / 2 };
          return [[7, 0], [-7, 0], [0, 7], [0, -7]].map(([dx, dy]) => document.elementFromPoint(c.x + dx, c.y + dy)?.closest(".react-flow__handle")?.dataset.testid ?? null);
        }, { a });
        if (hits.some((h) => h !== "handle-true")) throw new Error(`around the true handle the pointer meets ${JSON.stringify(hits)}`);
        const from = center(a);
        const to = center(b);
        await p.mouse.move(from.x + 5, from.y + 3);
        await p.mouse.down();
        await p.mouse.move(to.x - 6, to.y - 5, { steps: 10 });
        await p.mouse.up();
        await p.waitForFunction((d) => window.__workflowEditor.getState().edges.some((e) => e.source === d.c && e.target === d.r && e.sourceHandle === "true"), { c: cond.id, r: reload.id }, { timeout: STEP_MS });
        await shot(p, "4-handle-connected");
      });

      await check(`${tag} zoomed far out, a step takes a press anywhere on its middle half and moves; its handles keep to their dots`, async () => {
        await fresh(p);
        await node(p, "node-start").click();
        await p.locator('[data-testid="palette-gotoUrl"]').click();
        const go = (await state(p)).nodes.find((n) => n.type === "gotoUrl");
        await closeToasts(p);
        const zoom = () => p.evaluate(() => new DOMMatrix(getComputedStyle(document.querySelector(".react-flow__viewport")).transform).a);
        for (let z = await zoom(); z >= 0.5; ) {
          await p.locator(".react-flow__controls-zoomout").click();
          await p.waitForFunction((z) => new DOMMatrix(getComputedStyle(document.querySelector(".react-flow__viewport")).transform).a < z, z, { timeout: STEP_MS });
          z = await zoom();
        }
        const b = await node(p, go.id).boundingBox();
        // Down the middle of the step, a quarter of its height in from either border; what takes
        // the pointer there settles once the zoom has ended.
        const middle = ({ b, id }) => {
          const found = [];
          for (let f = 0.25; f <= 0.75; f += 0.05) {
            const el = document.elementFromPoint(b.x + b.width / 2, b.y + b.height * f);
            const taker = el?.closest(".react-flow__handle") ? "handle" : el?.closest('[data-testid="flow-node"]')?.dataset.nodeId === id ? "step" : (el?.className ?? "nothing");
            if (taker !== "step") found.push(`${Math.round(f * 100)}%: ${taker}`);
          }
          return found;
        };
        let hits;
        for (const end = Date.now() + STEP_MS; (hits = await p.evaluate(middle, { b, id: go.id })).length && Date.now() < end; ) await p.evaluate(() => new Promise(requestAnimationFrame));
        if (hits.length) throw new Error(`on a step ${b.height.toFixed(1)} px tall the pointer meets ${hits.join(", ")}`);
        const from = { x: b.x + b.width / 2, y: b.y + b.height * 0.7 };
        const { edges } = await state(p);
        await p.mouse.move(from.x, from.y);
        await p.mouse.down();
        await p.mouse.move(from.x + 40, from.y + 30, { steps: 8 });
        await p.mouse.up();
        await p.waitForFunction(({ id, at }) => {
          const n = window.__workflowEditor.getState().nodes.find((n) => n.id === id);
          return n.position.x !== at.x || n.position.y !== at.y;
        }, { id: go.id, at: go.position }, { timeout: STEP_MS });
        if ((await state(p)).edges.length !== edges.length) throw new Error("the press drew a connection");
        await shot(p, "4b-far-step-moved");
        await p.locator(".react-flow__controls-fitview").click();
      });

      await check(`${tag} every field of every kind of step is in its properties; Type Text has its selector`, async () => {
        await fresh(p);
        const missing = [];
        for (const [type, fields] of Object.entries(KIND_FIELDS)) {
          await p.locator('[data-testid="studio-canvas"] .react-flow__pane').click({ position: { x: 5, y: 5 } });
          await p.locator(`[data-testid="palette-${type}"]`).click();
          await p.locator('[data-testid="properties"]').waitFor({ timeout: STEP_MS });
          for (const f of fields) if ((await p.locator(`[data-testid="properties"] [data-field="${f}"]`).count()) !== 1) missing.push(`${type}.${f}`);
        }
        if (missing.length) throw new Error(`the properties lack ${missing.join(", ")}`);
        // Modes show their own fields: a wait for the network has a timeout, a foreach loop its collection.
        await p.locator('[data-testid="palette-wait"]').click();
        await p.locator('[data-field="mode"]').selectOption("network_idle");
        await p.locator('[data-field="timeout_ms"]').fill("3000");
        const typed = await p.evaluate(() => window.__workflowEditor.getState().nodes.find((n) => n.id === window.__workflowEditor.getState().selectedNodeId).data);
        if (typed.timeout_ms !== 3000) throw new Error(`the wait's timeout reads ${typed.timeout_ms}`);
        await p.locator('[data-testid="palette-typeText"]').click();
        await p.locator('[data-testid="properties"]').getByText(w.typeSelector).waitFor({ timeout: STEP_MS });
        await p.locator('[data-field="text"]').fill("hello");
        await p.locator('[data-field="selector.primary"]').fill("#name");
        const data = await p.evaluate(() => window.__workflowEditor.getState().nodes.find((n) => n.id === window.__workflowEditor.getState().selectedNodeId).data);
        if (data.selector?.primary !== "#name" || data.text !== "hello") throw new Error(`the Type Text step holds ${JSON.stringify(data)}`);
        await shot(p, "5-type-text-properties");
      });

      await check(`${tag} the canvas keeps its room, the minimap yields, and the toolbar keeps to its rows with unsaved changes`, async () => {
        await p.locator('[data-testid="flow-name"]').fill(`Layout ${lang}`);
        await p.locator('[data-testid="dirty"]').waitFor({ timeout: STEP_MS });
        const m = await p.evaluate(() => {
          const box = (s) => document.querySelector(s)?.getBoundingClientRect();
          const rows = [];
          for (const c of document.querySelector(".studio-toolbar").children) {
            const r = c.getBoundingClientRect();
            if (r.width === 0) continue;
            if (!rows.some((top) => Math.abs(top - r.top) < 16)) rows.push(r.top);
          }
          const map = box(".react-flow__minimap");
          const shown = map && getComputedStyle(document.querySelector(".react-flow__minimap")).display !== "none";
          const body = box(".studio-body");
          const cut = [...document.querySelector(".studio-toolbar").querySelectorAll("button, select, input")].filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > body.right + 1).map((e) => e.textContent || e.getAttribute("aria-label"));
          return { canvas: box('[data-testid="studio-canvas"]').toJSON(), body: body.toJSON(), map: shown ? map.toJSON() : null, rows: rows.length, cut };
        });
        await shot(p, "6-layout");
        if (m.canvas.width < 300 || m.canvas.width < 0.4 * m.body.width) throw new Error(`the canvas is ${m.canvas.width} px of ${m.body.width}`);
        if (m.map && m.map.width * m.map.height > 0.1 * m.canvas.width * m.canvas.height) throw new Error(`the minimap covers ${Math.round((100 * m.map.width * m.map.height) / (m.canvas.width * m.canvas.height))}% of the canvas`);
        const most = size[0] >= 1920 ? 1 : 2;
        if (m.rows > most) throw new Error(`the toolbar takes ${m.rows} rows`);
        if (m.cut.length) throw new Error(`toolbar controls are cut: ${m.cut.join(", ")}`);
      });

      await check(`${tag} fit view shows every step whole once a run's status rows made them taller`, async () => {
        const flow = {
          id: `fit-${lang}-${size[0]}`, name: `Fit ${lang} ${size[0]}`,
          nodes: [
            { id: "node-start", position: { x: 250, y: 0 }, kind: { type: "Start" } },
            { id: "open", position: { x: 250, y: 140 }, kind: { type: "Navigate", config: { url: targetUrl, wait_until: null } } },
            { id: "read", position: { x: 250, y: 280 }, kind: { type: "Evaluate", config: { expression: "document.title", return_variable: null } } },
            { id: "pause", position: { x: 250, y: 420 }, kind: { type: "Wait", config: { Duration: { duration_ms: 50 } } } },
            { id: "again", position: { x: 250, y: 560 }, kind: { type: "Evaluate", config: { expression: "1 + 1", return_variable: null } } },
          ],
          edges: [["node-start", "open"], ["open", "read"], ["read", "pause"], ["pause", "again"]].map(([source, target], i) => ({ id: `e${i}`, source, target })),
        };
        await p.locator('[data-testid="import"]').click();
        const dialog = p.locator('[data-testid="import-dialog"]');
        await dialog.locator('[data-testid="import-tab-paste"]').click();
        await dialog.locator('[data-testid="import-text"]').fill(JSON.stringify(flow));
        await dialog.locator('[data-testid="import-read"]').click();
        const discard = p.locator('[data-testid="discard-dialog"]');
        await Promise.race([discard.waitFor({ timeout: STEP_MS }), dialog.waitFor({ state: "detached", timeout: STEP_MS })]);
        if (await discard.count()) await discard.locator("button.primary").click();
        await node(p, "again").waitFor({ timeout: STEP_MS });
        const before = (await node(p, "again").boundingBox()).height;
        await p.locator('[data-testid="run-profile"]').selectOption(profileId);
        await startAdmitted(
          p,
          () => p.locator('[data-testid="start-and-run"]').click(),
          () => p.waitForFunction(() => document.querySelector('[data-testid="run-state"]')?.getAttribute("data-status") === "completed", null, { timeout: LAUNCH_MS }),
        );
        await p.waitForFunction(() => [...document.querySelectorAll('[data-testid="flow-node"]')].every((n) => n.dataset.status === "success" && n.querySelector(".flow-node-status")), null, { timeout: STEP_MS });
        await closeToasts(p);
        const taller = (await node(p, "again").boundingBox()).height;
        if (!(taller > before)) throw new Error(`the status row did not make the step taller (${before} -> ${taller})`);
        await p.locator(".react-flow__controls-fitview").click();
        // The view settles once fitted (the fit may animate).
        await p.waitForFunction(() => {
          const t = document.querySelector(".react-flow__viewport")?.style.transform;
          const same = t === window.__lastTransform;
          window.__lastTransform = t;
          return same;
        }, null, { timeout: STEP_MS, polling: 200 });
        const c = await p.locator('[data-testid="studio-canvas"]').boundingBox();
        const cut = [];
        for (const id of flow.nodes.map((n) => n.id)) {
          const b = await node(p, id).boundingBox();
          if (b.y < c.y + 2 || b.y + b.height > c.y + c.height - 2 || b.x < c.x + 2 || b.x + b.width > c.x + c.width - 2) cut.push(`${id} ${JSON.stringify(b)}`);
        }
        await shot(p, "7-fit-after-run");
        // The run's state beside the run buttons does not push the toolbar onto another row.
        const rows = await p.evaluate(() => {
          const tops = [];
          for (const c of document.querySelector(".studio-toolbar").children) {
            const r = c.getBoundingClientRect();
            if (r.width && !tops.some((t) => Math.abs(t - r.top) < 16)) tops.push(r.top);
          }
          return tops.length;
        });
        if (rows > (size[0] >= 1920 ? 1 : 2)) throw new Error(`with the run's state shown the toolbar takes ${rows} rows`);
        if (cut.length) throw new Error(`fit view cuts ${cut.join("; ")} in the canvas ${JSON.stringify(c)}`);
      });

      resume();
      await p.context().close();
      last = null;
    }
  }

  await noPageErrors(pageErrors);
} catch (error) {
  setupError = error ?? new Error("the set-up failed");
}
await finish({
  out,
  setupError,
  page: last,
  browsers: [browser],
  site,
  servers: [pageServer],
  dirs: [dataDir],
});
