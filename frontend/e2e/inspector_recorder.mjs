// The inspector drawer through the headless bridge of a real brindlecrest, in English and in
// Vietnamese: a stored profile is opened from its row while offline and launched from the drawer;
// an element clicked in the profile's own browser shows its selectors; a macro is recorded from
// clicks and typing in that browser (sent over its DevTools port as a person's input arrives),
// stopped, saved, listed and replayed with success on the loopback page. A screenshot of each
// step is kept.
// Usage: node e2e/inspector_recorder.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { backendCall, backendTestSetup, launchBrowser, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("inspector_recorder.mjs", "frontend-e2e-inspector");

const STEP_MS = 20000;
const LAUNCH_MS = 90000;
const { must, check, resume, noPageErrors, finish } = steps();

// The page the macro works on: its button counts the clicks it gets, with the typed text.
const clicks = [];
const pageServer = createServer((req, res) => {
  if (req.url?.startsWith("/clicked")) {
    clicks.push(new URL(req.url, "http://x").searchParams.get("email"));
    res.writeHead(204).end();
    return;
  }
  if (req.url?.startsWith("/elsewhere")) {
    // Another page: no field, and the button without its id.
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><title>Elsewhere</title><h1>Another page</h1><button onclick="fetch('/clicked?email=elsewhere')">Send order</button>`);
    return;
  }
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(`<!doctype html><title>Recorder target</title>
<style>body{font:16px sans-serif;margin:40px} input,button{font-size:18px;padding:8px 14px;margin:8px 0;display:block}</style>
<h1>Loopback shop</h1>
<input id="email" name="email" placeholder="Email" aria-label="Email">
<button id="go" onclick="fetch('/clicked?email='+encodeURIComponent(document.getElementById('email').value));this.textContent='Sent'">Send order</button>`);
});
await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
const targetUrl = `http://127.0.0.1:${pageServer.address().port}/shop`;

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-inspector-"));
const site = await startBackend(backendPath, dataDir, process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {});
const browser = await launchBrowser();
const pageErrors = [];
let setupError = null;
let page;
let profileBrowser = null;

// The DevTools port of the profile's browser, read from its command line (the main process
// names the data folder and the port; its helpers carry a --type).
function devtoolsPort() {
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    let cmd;
    try {
      cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").join(" ");
    } catch {
      continue;
    }
    const m = /--remote-debugging-port=(\d+)/.exec(cmd);
    if (m && cmd.includes(dataDir) && !cmd.includes("--type=")) return Number(m[1]);
  }
  return null;
}

// The profile's page on the loopback shop, driven like a person's mouse and keyboard: raw input
// events at screen points, never the page's own scripts.
async function shopPage() {
  if (!profileBrowser) {
    const port = devtoolsPort();
    if (!port) throw new Error("the profile's browser has no DevTools port");
    profileBrowser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  }
  const pages = profileBrowser.contexts().flatMap((c) => c.pages());
  const shop = pages.find((p) => p.url().startsWith(targetUrl)) ?? pages[0];
  if (!shop) throw new Error("the profile's browser shows no page");
  if (!shop.url().startsWith(targetUrl)) await shop.goto(targetUrl);
  await shop.locator("#go").waitFor({ timeout: STEP_MS });
  return shop;
}
async function clickAt(shop, selector) {
  const box = await shop.locator(selector).boundingBox();
  if (!box) throw new Error(`${selector} is not on the page`);
  await shop.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

async function openHub(lang) {
  const context = await browser.newContext({ viewport: { width: 1500, height: 950 } });
  await useDist(context, site, dist);
  await context.addInitScript((lang) => localStorage.setItem("brindlecrest_lang", lang), lang);
  const p = await context.newPage();
  p.on("pageerror", (e) => pageErrors.push(String(e)));
  await p.goto(site.url);
  await p.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  return p;
}

const drawer = (p) => p.locator('[data-testid="inspector-drawer"]');
const toast = (p, text) => p.locator(".toast").filter({ hasText: text });
const store = (p) => p.evaluate(() => {
  const s = window.__inspectorStore?.getState();
  return s && { recording: s.recording, inspecting: s.inspecting, run: s.run, sequence: s.sequence, report: s.report, saved: s.saved.map((x) => x.id) };
});

const WORDS = {
  en: { offline: "Profile is offline", launch: "Launch Chrome", started: "Chrome session started", found: "Found!", saved: "Recording saved", savedFlash: "Saved!", noneSaved: "No saved macros", succeeded: "steps succeeded", recorderTab: "Macro recorder", busy: "This computer is busy", testerFound: "Selector found and highlighted in Chromium tab!", testerMissing: "No element matching selector found." },
  vi: { offline: "Hồ sơ đang ngoại tuyến", launch: "Khởi chạy Chrome", started: "Đã bắt đầu phiên Chrome", found: "Đã tìm thấy!", saved: "Đã lưu bản ghi", savedFlash: "Đã lưu!", noneSaved: "Chưa có macro đã lưu", succeeded: "bước thành công", recorderTab: "Ghi macro", busy: "Máy tính đang bận", testerFound: "Đã tìm thấy và tô sáng phần tử trong tab Chromium!", testerMissing: "Không tìm thấy phần tử khớp với bộ chọn." },
};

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
    req: { name: "Recorder run", group_name: "E2E", notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: targetUrl, assigned_workflow_id: null, tags: null },
  });
  if (!created.ok) throw new Error(`create_profile: ${JSON.stringify(created.error)}`);
  const profileId = created.data.id;
  await boot.close();

  for (const lang of ["en", "vi"]) {
    const w = WORDS[lang];
    page = await openHub(lang);
    const row = page.locator(`[data-testid="profile-row"][data-profile-id="${profileId}"]`);
    let sequenceId = null;

    await must(`[${lang}] the drawer opens from the profile's row and, while the profile is offline, offers to launch it`, async () => {
      await row.locator('[data-testid="open-inspector"]').click();
      await drawer(page).waitFor({ timeout: STEP_MS });
      const status = await backendCall(page, site, "get_profile", { profileId });
      if (status.data?.status !== "IDLE") {
        // The English pass left it running; the Vietnamese one starts from a stopped profile too.
        await drawer(page).locator('[data-testid="stop-session"]').click();
        await drawer(page).locator('[data-testid="launch-chrome"]').waitFor({ timeout: LAUNCH_MS });
      }
      await drawer(page).locator('[data-testid="inspector-offline"]').getByText(w.offline).waitFor({ timeout: STEP_MS });
      await page.screenshot({ path: join(out, `${lang}-1-offline.png`) });
    });

    await must(`[${lang}] Launch Chrome starts the profile's real browser on the loopback page`, async () => {
      for (let attempt = 1; ; attempt++) {
        // A refused start may still be winding down: the next one waits until it is idle again.
        await page.waitForFunction(
          async (id) => window.__inspectorStore && (await window.__profileStore.getState().profiles.find((p) => p.id === id)?.status) !== "STARTING",
          profileId,
          { timeout: LAUNCH_MS },
        );
        await drawer(page).locator('[data-testid="inspector-offline"]').getByRole("button", { name: w.launch }).click();
        const done = await Promise.race([
          toast(page, w.started).first().waitFor({ timeout: LAUNCH_MS }).then(() => "ok"),
          page.locator(".toast.error, .toast-error").first().waitFor({ timeout: LAUNCH_MS }).then(() => "error"),
        ]);
        if (done === "ok") break;
        const text = await page.locator(".toast").allInnerTexts();
        if (attempt >= 8 || !w.busy || !text.join(" ").includes(w.busy)) throw new Error(`the launch failed: ${text.join(" | ")}`);
        await page.locator(".toast-close").first().click().catch(() => {});
      }
      await drawer(page).locator('[data-testid="session-badge"]').filter({ hasText: lang === "en" ? "CDP attached" : "Đã kết nối CDP" }).waitFor({ timeout: STEP_MS });
      if (profileBrowser) {
        await profileBrowser.close().catch(() => {});
        profileBrowser = null;
      }
      await shopPage();
      await page.screenshot({ path: join(out, `${lang}-2-launched.png`) });
    });

    await check(`[${lang}] an element clicked in the browser shows its three-tier selector; its highlight finds it`, async () => {
      await drawer(page).locator('[data-testid="inspector-toggle"]').click();
      await page.waitForFunction(() => window.__inspectorStore?.getState().inspecting === true, null, { timeout: STEP_MS });
      const shop = await shopPage();
      const before = clicks.length;
      await clickAt(shop, "#go");
      const card = drawer(page).locator('[data-testid="element-card"]');
      await card.waitFor({ timeout: STEP_MS });
      const primary = await card.locator('[data-testid="tier-primary"] code').innerText();
      const xpath = await card.locator('[data-testid="tier-xpath"] code').innerText();
      if (!primary.includes("go") || !xpath.startsWith("/")) throw new Error(`the card reads primary "${primary}", xpath "${xpath}"`);
      if (!(await card.innerText()).includes("<button>")) throw new Error(`the card reads ${await card.innerText()}`);
      if (clicks.length !== before) throw new Error("the pick reached the page as a click");
      await page.screenshot({ path: join(out, `${lang}-3-inspected.png`) });
      await card.locator('[data-testid="test-highlight"]').click();
      await card.locator('[data-testid="test-highlight"]').filter({ hasText: w.found }).waitFor({ timeout: STEP_MS });
      await page.screenshot({ path: join(out, `${lang}-4-highlight.png`) });
      await drawer(page).locator('[data-testid="inspector-toggle"]').click();
      await page.waitForFunction(() => window.__inspectorStore?.getState().inspecting === false, null, { timeout: STEP_MS });
    });

    await check(`[${lang}] the quick tester finds an XPath on the live page and says when a CSS selector matches nothing`, async () => {
      const input = drawer(page).locator('[data-testid="tester-input"]');
      await input.fill("//button[@id='go']");
      await input.press("Enter");
      await drawer(page).locator('[data-testid="tester-result"]').filter({ hasText: w.testerFound }).waitFor({ timeout: STEP_MS });
      await page.screenshot({ path: join(out, `${lang}-4b-tester.png`) });
      await input.fill("#no-such-thing");
      await drawer(page).locator('[data-testid="tester-run"]').click();
      await drawer(page).locator('[data-testid="tester-result"]').filter({ hasText: w.testerMissing }).waitFor({ timeout: STEP_MS });
    });
    resume();

    await must(`[${lang}] clicks and typing in the browser are recorded as steps; stopping keeps them`, async () => {
      await drawer(page).getByRole("tab", { name: w.recorderTab }).click();
      await drawer(page).locator('[data-testid="record-toggle"]').click();
      await page.waitForFunction(() => window.__inspectorStore?.getState().recording === true, null, { timeout: STEP_MS });
      const shop = await shopPage();
      await clickAt(shop, "#email");
      await shop.keyboard.type(`buyer-${lang}@example.com`, { delay: 30 });
      await clickAt(shop, "#go");
      // The typed text is recorded when the field is left; the click arrives after it.
      await page.waitForFunction(() => (window.__inspectorStore?.getState().sequence.actions.length ?? 0) >= 2, null, { timeout: STEP_MS });
      await page.screenshot({ path: join(out, `${lang}-5-recording.png`) });
      await drawer(page).locator('[data-testid="record-toggle"]').click();
      await toast(page, w.saved).first().waitFor({ timeout: STEP_MS });
      const s = await store(page);
      if (s.recording) throw new Error("still recording after the stop");
      const types = s.sequence.actions.map((a) => Number(a.action_type));
      if (!types.includes(1) || !types.includes(4)) throw new Error(`recorded types ${types.join(",")}`);
      const steps = await drawer(page).locator('[data-testid="macro-step"]').count();
      if (steps !== s.sequence.actions.length) throw new Error(`${steps} steps shown for ${s.sequence.actions.length}`);
      sequenceId = s.sequence.id;
      // The header's name, state and count stand whole inside the drawer, in either language.
      const clipped = await drawer(page).evaluate((d) => {
        const body = d.querySelector(".drawer-body");
        const right = body.getBoundingClientRect().right - parseFloat(getComputedStyle(body).paddingRight);
        return ['[data-testid="sequence-name"]', '[data-testid="sequence-badge"]', '[data-testid="step-count"]']
          .map((q) => [q, d.querySelector(q)])
          .filter(([, e]) => e && (e.getBoundingClientRect().right > right + 0.5 || (e.tagName !== "INPUT" && e.scrollWidth > e.clientWidth + 1)))
          .map(([q, e]) => `${q} "${e.textContent}" ends at ${e.getBoundingClientRect().right.toFixed(0)} past ${right.toFixed(0)}`);
      });
      if (clipped.length) throw new Error(clipped.join("; "));
      await page.screenshot({ path: join(out, `${lang}-6-recorded.png`) });
    });

    await must(`[${lang}] Save macro stores it and the saved tab lists it`, async () => {
      await drawer(page).locator('[data-testid="save-macro"]').click();
      await drawer(page).locator('[data-testid="save-macro"]').filter({ hasText: w.savedFlash }).waitFor({ timeout: STEP_MS });
      const listed = await backendCall(page, site, "list_macro_sequences", { profileId });
      if (!listed.ok || !listed.data.some((x) => x.id === sequenceId)) throw new Error(`list_macro_sequences: ${JSON.stringify(listed).slice(0, 400)}`);
      await drawer(page).locator('[data-testid="tab-saved"]').click();
      const entry = drawer(page).locator(`[data-testid="saved-macro"][data-sequence-id="${sequenceId}"]`);
      await entry.waitFor({ timeout: STEP_MS });
      // The stored time is in seconds: the list shows this year, not January 1970.
      if (!(await entry.innerText()).includes(String(new Date().getFullYear()))) throw new Error(`the entry reads "${await entry.innerText()}"`);
      await page.screenshot({ path: join(out, `${lang}-7-saved.png`) });
      await entry.locator('[data-testid="load-macro"]').click();
      await drawer(page).locator('[data-testid="recorder-tab"]').waitFor({ timeout: STEP_MS });
    });

    await must(`[${lang}] replaying it runs every step on the page with success`, async () => {
      const before = clicks.length;
      const shop = await shopPage();
      await shop.goto(targetUrl);
      await drawer(page).locator('[data-testid="run-all"]').click();
      const report = drawer(page).locator('[data-testid="run-report"]');
      await report.waitFor({ timeout: LAUNCH_MS });
      await page.screenshot({ path: join(out, `${lang}-8-replayed.png`) });
      const s = await store(page);
      if (!s.report || s.report.failed_steps !== 0 || s.report.successful_steps !== s.report.total_steps) throw new Error(`report ${JSON.stringify(s.report)}; toasts ${await page.locator(".toast").allInnerTexts()}`);
      if (!(await report.innerText()).includes(w.succeeded)) throw new Error(`report reads "${await report.innerText()}"`);
      const badge = await drawer(page).locator('[data-testid="sequence-badge"]').getAttribute("data-badge");
      if (badge !== "completed") throw new Error(`badge ${badge}`);
      if (clicks.length !== before + 1 || clicks.at(-1) !== `buyer-${lang}@example.com`) throw new Error(`the page got ${JSON.stringify(clicks.slice(before))}`);
      const results = await drawer(page).locator('[data-testid="step-result"][data-success="true"]').count();
      if (results !== s.sequence.actions.filter((a) => !a.is_disabled).length) throw new Error(`${results} steps marked as succeeded`);
    });

    if (lang === "en") {
      await check("replayed on another page, the steps on the field that is not there say they acted at its recorded point, not a plain success", async () => {
        const shop = await shopPage();
        await shop.goto(targetUrl.replace("/shop", "/elsewhere"));
        await page.evaluate(() => window.__inspectorStore.setState({ results: {} }));
        await drawer(page).locator('[data-testid="run-all"]').click();
        await drawer(page).locator('[data-testid="run-report"]').waitFor({ timeout: LAUNCH_MS });
        await page.screenshot({ path: join(out, `${lang}-8a-replayed-elsewhere.png`) });
        const s = await store(page);
        // The button is still found by the XPath the step recorded (its text); the field is not there at all.
        const byId = Object.fromEntries((s.report?.step_results ?? []).map((r) => [r.action_id, r]));
        const shown = s.sequence.actions.map((a) => ({ target: a.target_element?.primary_selector, result: byId[a.id] }));
        const onField = shown.filter((x) => x.target === "#email");
        const drawn = await drawer(page).locator('[data-testid="step-result"][data-fallback="recorded_point"]').allInnerTexts();
        if (onField.length === 0 || onField.some((x) => !x.result?.success || x.result.target_fallback !== "recorded_point") || drawn.length !== onField.length || !drawn.every((t) => t.includes("at the recorded point")))
          throw new Error(`the results read ${JSON.stringify(shown)}; drawn ${JSON.stringify(drawn)}`);
        const report = drawer(page).locator('[data-testid="run-report"]');
        if (!(await report.innerText()).includes(`${onField.length} not on the element the step names`) || (await report.getAttribute("class")) !== "tone-warning")
          throw new Error(`the report reads "${await report.innerText()}" as ${await report.getAttribute("class")}`);
        await shop.goto(targetUrl);
      });
    }

    await check(`[${lang}] one step tested alone runs on the page and shows its duration`, async () => {
      const shop = await shopPage();
      await shop.goto(targetUrl);
      const first = drawer(page).locator('[data-testid="macro-step"]').first();
      await page.evaluate(() => window.__inspectorStore.setState({ results: {} }));
      await first.locator('[data-testid="test-step"]').click();
      await first.locator('[data-testid="step-result"][data-success="true"]').filter({ hasText: "ms" }).waitFor({ timeout: STEP_MS });
      await page.screenshot({ path: join(out, `${lang}-8b-step-test.png`) });
    });
    resume();

    if (lang === "en") {
      await check("the editor audits, moves a step with Alt+Down and keeps the move, inserts at a checked position, and refuses a run of disabled steps", async () => {
        await drawer(page).locator('[data-testid="audit"]').click();
        await toast(page, "Macro health score:").first().waitFor({ timeout: STEP_MS });
        await drawer(page).locator('[data-testid="score"]').waitFor({ timeout: STEP_MS });
        const ids = () => page.evaluate(() => window.__inspectorStore.getState().sequence.actions.map((a) => a.id));
        const before = await ids();
        await drawer(page).locator('[data-testid="macro-step"]').first().focus();
        await page.keyboard.press("Alt+ArrowDown");
        await page.waitForFunction((first) => window.__inspectorStore.getState().sequence.actions[1]?.id === first, before[0], { timeout: STEP_MS });
        // Kept in the back end at once, without Save macro.
        await page.waitForFunction(
          async ([profileId, first]) => {
            const s = window.__inspectorStore.getState().sequence;
            const list = await window.__inspectorStore.getState().reloadSaved().then(() => window.__inspectorStore.getState().saved);
            return list.find((x) => x.id === s.id)?.actions[1]?.id === first && profileId;
          },
          [profileId, before[0]],
          { timeout: STEP_MS },
        );
        await page.screenshot({ path: join(out, "en-8c-moved.png") });
        const add = drawer(page).locator('[data-testid="add-step"]').first();
        await add.locator('[data-testid="add-where"]').selectOption("position");
        await add.locator('[data-testid="add-position"]').fill("0");
        if (!(await add.locator('[data-testid="add-type-7"]').isDisabled())) throw new Error("position 0 is accepted");
        await add.getByText("Must be between 1 and 4").waitFor({ timeout: STEP_MS });
        await add.locator('[data-testid="add-position"]').fill("2");
        await add.locator('[data-testid="add-type-7"]').click();
        const types = await page.evaluate(() => window.__inspectorStore.getState().sequence.actions.map((a) => a.action_type));
        if (types[1] !== 7 || types.length !== 4) throw new Error(`types after the insert: ${types}`);
        for (const step of await drawer(page).locator('[data-testid="macro-step"]').all()) await step.getByTitle("Disable step (skip during execution)").click();
        const run = drawer(page).locator('[data-testid="run-all"]');
        await page.waitForFunction(() => document.querySelector('[data-testid="run-all"]')?.disabled === true, null, { timeout: STEP_MS });
        if ((await run.getAttribute("title")) !== "All steps in sequence are disabled") throw new Error(`the run button says ${await run.getAttribute("title")}`);
        await page.screenshot({ path: join(out, "en-8d-all-disabled.png") });
        for (const step of await drawer(page).locator('[data-testid="macro-step"]').all()) await step.getByTitle("Enable step").click();
      });

      await check("a run with a long pause is paused, resumed and stopped from the drawer", async () => {
        const sleep = drawer(page).locator('[data-testid="macro-step"][data-type="7"]').first();
        for (const field of ["sleep_min_ms", "sleep_max_ms"]) {
          await sleep.locator(`[data-field="${field}"]`).fill("8000");
          await sleep.locator(`[data-field="${field}"]`).blur();
        }
        const shop = await shopPage();
        await shop.goto(targetUrl);
        await drawer(page).locator('[data-testid="run-all"]').click();
        const line = drawer(page).locator('[data-testid="run-line"]');
        await line.filter({ hasText: /Running step 2 of 4 — Step 2/ }).waitFor({ timeout: LAUNCH_MS });
        await drawer(page).locator('[data-testid="run-pause"]').click();
        await toast(page, "Execution paused").first().waitFor({ timeout: STEP_MS });
        await line.filter({ hasText: "Paused at step 2 of 4" }).waitFor({ timeout: STEP_MS });
        await page.screenshot({ path: join(out, "en-8e-paused.png") });
        await drawer(page).locator('[data-testid="run-resume"]').click();
        await toast(page, "Execution resumed").first().waitFor({ timeout: STEP_MS });
        await drawer(page).locator('[data-testid="run-stop"]').click();
        await toast(page, "Execution stopped").first().waitFor({ timeout: STEP_MS });
        await drawer(page).locator('[data-testid="sequence-badge"][data-badge="stopped"]').waitFor({ timeout: LAUNCH_MS });
        const s = await store(page);
        if (s.run !== "idle") throw new Error(`the run is ${s.run} after the stop`);
        await page.screenshot({ path: join(out, "en-8f-stopped.png") });
      });

      await check("Export JSON copies the sequence and Import JSON brings it back after Clear", async () => {
        await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.origin });
        const before = await page.evaluate(() => window.__inspectorStore.getState().sequence.actions.map((a) => a.id));
        await drawer(page).getByRole("button", { name: "Export JSON" }).click();
        await drawer(page).getByRole("button", { name: "Copied" }).waitFor({ timeout: STEP_MS });
        await drawer(page).getByRole("button", { name: "Clear" }).click();
        await page.waitForFunction(() => window.__inspectorStore.getState().sequence.actions.length === 0, null, { timeout: STEP_MS });
        await drawer(page).getByRole("button", { name: "Import JSON" }).click();
        await page.waitForFunction((n) => window.__inspectorStore.getState().sequence.actions.length === n, before.length, { timeout: STEP_MS });
        const after = await page.evaluate(() => window.__inspectorStore.getState().sequence.actions.map((a) => a.id));
        if (after.join() !== before.join()) throw new Error(`imported ${after} for ${before}`);
      });

      await check("a step dragged by its handle onto another takes its place, and the new order is kept", async () => {
        const before = await page.evaluate(() => window.__inspectorStore.getState().sequence.actions.map((a) => a.id));
        const steps = drawer(page).locator('[data-testid="macro-step"]');
        // Folded, the four steps fit in the list: nothing scrolls under the pointer while it drags.
        for (const step of await steps.all()) await step.getByTitle("Collapse").click();
        await steps.nth(0).locator(".insp-drag").dragTo(steps.nth(2).locator(".insp-order"));
        await page.waitForFunction((first) => window.__inspectorStore.getState().sequence.actions[2]?.id === first, before[0], { timeout: STEP_MS });
        const stored = await backendCall(page, site, "list_macro_sequences", { profileId });
        const kept = stored.data?.find((x) => x.id === sequenceId);
        if (kept?.actions[2]?.id !== before[0]) throw new Error(`the stored order is ${kept?.actions.map((a) => a.id)}`);
      });
    }

    await check(`[${lang}] deleting the saved macro empties the list`, async () => {
      await drawer(page).locator('[data-testid="tab-saved"]').click();
      // Each pass keeps only its own recording; the stop saved one copy, Save macro the same one.
      // The tab reloads its list as it opens; each delete is seen through before the next one.
      await page.waitForFunction(() => window.__inspectorStore?.getState().loading === false, null, { timeout: STEP_MS });
      const entries = drawer(page).locator('[data-testid="saved-macro"]');
      while ((await entries.count()) > 0) {
        const id = await entries.first().getAttribute("data-sequence-id");
        const entry = drawer(page).locator(`[data-testid="saved-macro"][data-sequence-id="${id}"]`);
        // Until the stopped run's end has reached the page, a delete is refused as busy (a warning
        // says so), and a person tries again; it is gone within the step's time or the check fails.
        const until = Date.now() + STEP_MS;
        for (;;) {
          await entry.locator('[data-testid="delete-macro"]').click();
          const gone = await entry.waitFor({ state: "detached", timeout: 3000 }).then(() => true, () => false);
          if (gone) break;
          if (Date.now() > until) throw new Error(`the saved macro ${id} stays after its delete`);
          if ((await entry.count()) === 0) break;
        }
      }
      await drawer(page).getByText(w.noneSaved).waitFor({ timeout: STEP_MS });
      await page.screenshot({ path: join(out, `${lang}-9-deleted.png`) });
    });

    if (lang === "en") {
      await check("an inspected element added as an action becomes a step; the sequence converts into a workflow in the studio", async () => {
        await drawer(page).locator('[data-testid="tab-inspector"]').click();
        await drawer(page).locator('[data-testid="element-card"] [data-testid="add-as-action"]').click();
        await drawer(page).locator('[data-testid="recorder-tab"]').waitFor({ timeout: STEP_MS });
        const last = await page.evaluate(() => window.__inspectorStore.getState().sequence.actions.at(-1));
        if (last.action_type !== 1 || last.target_element?.primary_selector !== "#go") throw new Error(`added ${JSON.stringify(last)}`);
        const count = await page.evaluate(() => window.__inspectorStore.getState().sequence.actions.length);
        // Unsaved work in the studio is replaced only when the user says so.
        await page.evaluate(() => window.__workflowEditor.setState({ isDirty: true, flowName: "Half done" }));
        await drawer(page).locator('[data-testid="convert"]').click();
        const ask = page.getByRole("alertdialog");
        await ask.getByText('"Half done" has unsaved changes.').waitFor({ timeout: STEP_MS });
        await page.screenshot({ path: join(out, "en-9b-replace-asked.png") });
        await ask.getByRole("button", { name: "Cancel" }).click();
        await ask.waitFor({ state: "detached", timeout: STEP_MS });
        if (await toast(page, "Workflow created").count()) throw new Error("the declined conversion was announced");
        if ((await page.evaluate(() => window.__workflowEditor.getState().flowName)) !== "Half done") throw new Error("the studio's work was replaced");
        await drawer(page).locator('[data-testid="convert"]').click();
        await ask.getByRole("button", { name: "Discard and open" }).click();
        await toast(page, "Workflow created").first().waitFor({ timeout: STEP_MS });
        const body = await toast(page, "Workflow created").first().innerText();
        if (!body.includes(`Successfully converted ${count} step(s)`)) throw new Error(`the toast reads "${body}"`);
        await page.locator('[data-testid="workflow-studio"]').waitFor({ timeout: STEP_MS });
        const nodes = await page.evaluate(() => window.__workflowEditor.getState().nodes.length);
        if (nodes < count) throw new Error(`the studio holds ${nodes} nodes for ${count} steps`);
        await page.screenshot({ path: join(out, "en-10-converted.png") });
      });
    }
    await page.context().close();
  }

  await noPageErrors(pageErrors);
} catch (error) {
  setupError = error ?? new Error("the set-up failed");
}
await finish({
  out,
  setupError,
  page,
  browsers: [profileBrowser, browser],
  site,
  servers: [pageServer],
  dirs: [dataDir],
});
