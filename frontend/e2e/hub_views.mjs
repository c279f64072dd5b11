// What the profiles hub shows and what its actions touch, through the headless bridge of a real
// brindlecrest with a few hundred stored profiles: a selection hidden by the search is named
// before a delete, the cards and the group filter speak for the whole store, the search finds
// tags and groups, rows and panels read as words, and a start that fails leaves the profile idle.
// Usage: node e2e/hub_views.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("hub_views.mjs", "frontend-e2e-hub-views");

const STEP_MS = 15000;
const { check, counts } = steps();
function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-hub-views-"));
// No browser where the back end looks for one: every start fails, as a launch can.
const site = await startBackend(backendPath, dataDir, { BRINDLECREST_CHROME_BIN: join(dataDir, "no-browser-here") });
const browser = await launchBrowser();
const pageErrors = [];
let page;
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await useDist(context, site, dist);
  await context.addInitScript(() => localStorage.setItem("brindlecrest_lang", "en"));
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  const shot = (name) => page.screenshot({ path: join(out, `${name}.png`) });
  const call = async (cmd, a) => {
    const reply = await backendCall(page, site, cmd, a);
    if (!reply.ok) throw new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`);
    return reply.data;
  };
  const listed = (search = null) => call("list_profiles", { query: { page: 1, limit: 500, search, group_filter: null, status_filter: null } });
  const rowOf = (name) => page.locator('[data-testid="profile-row"]').filter({ has: page.locator(".name", { hasText: new RegExp(`^${name}$`) }) });
  const search = page.locator('[data-testid="profiles-search"]');
  const toast = (text) => page.locator(".toast").filter({ hasText: text }).first().waitFor({ timeout: STEP_MS });

  await page.goto(site.url);
  await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  await call("set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  // Two named profiles, then enough others in three groups that the first page holds only some.
  const named = (name, group, tags) => ({ name, group_name: group, proxy_str: null, user_agent: null, cookie_json: null, tags });
  const rows = [named("Keep me", "Alpha", null), named("Hidden one", "Alpha", "vip-buyer")];
  for (let i = 0; i < 300; i++) rows.push(named(`Bulk ${String(i).padStart(3, "0")}`, i < 290 ? "Crowd" : i < 299 ? "Rare" : "Lonely", null));
  // Ten of them behind a proxy, none of which the first page shows.
  for (let i = 280; i < 290; i++) rows[i + 2].proxy_str = `10.0.0.${i - 279}:1080`;
  // A name far longer than any cell; the back end's bound on names is its own business.
  const longName = `${"W".repeat(100)}-end`;
  rows.push(named(longName, "Alpha", null));
  const imported = await call("batch_import_profiles", { rows });
  expectEqual(imported.total_imported, rows.length, "profiles imported");
  await page.reload();
  await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });

  await check("a selection hidden by the search is named, and its delete says it removes it", async () => {
    await search.fill("Hidden one");
    await rowOf("Hidden one").waitFor({ timeout: STEP_MS });
    await rowOf("Hidden one").locator('input[type="checkbox"]').check();
    await search.fill("Keep me");
    await rowOf("Keep me").waitFor({ timeout: STEP_MS });
    await rowOf("Hidden one").waitFor({ state: "detached", timeout: STEP_MS });
    const note = page.locator('[data-testid="selection-hidden"]');
    await note.filter({ hasText: 'Selected but not shown by the current search, filters or page (1): "Hidden one".' }).waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="selection-bar"]').getByRole("button", { name: "Delete", exact: true }).click();
    const dialog = page.locator('[data-testid="confirm-dialog"]');
    await dialog.getByText('"Hidden one"').waitFor({ timeout: STEP_MS });
    await shot("01-hidden-selection-delete");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    expectEqual((await listed("Hidden one")).total, 1, "the hidden profile after the cancelled delete");
    // Unselecting what is out of sight leaves nothing selected here.
    await note.getByRole("button", { name: "Unselect them" }).click();
    await page.locator('[data-testid="selection-bar"]').waitFor({ state: "detached", timeout: STEP_MS });
    await search.fill("");
  });

  await check("a start that fails leaves the profile idle with its reason; Light is offered and runs without a browser", async () => {
    await search.fill("Keep me");
    const row = rowOf("Keep me");
    await row.waitFor({ timeout: STEP_MS });
    await row.locator('[data-testid="start-chrome"]').click();
    await toast("Launch failed");
    await page.waitForFunction(() => !/STARTING/.test(document.querySelector('[data-testid="status-badge"]')?.getAttribute("data-status") ?? "STARTING"), null, { timeout: STEP_MS });
    expectEqual(await row.locator('[data-testid="status-badge"]').getAttribute("data-status"), "IDLE", "the status after the failed start");
    expectEqual(await row.locator('[title="Start in Light mode"]').count(), 1, "the row's Light start button");
    const statuses = await page.locator('[data-testid="status-filter"] option').allInnerTexts();
    if (!statuses.includes("Light")) throw new Error(`status filter offers ${JSON.stringify(statuses)}`);
    await row.locator('input[type="checkbox"]').check();
    expectEqual(await page.locator('[data-testid="selection-bar"]').getByText("Launch in Light mode").count(), 1, "batch Light launch");
    await row.locator('input[type="checkbox"]').uncheck();
    const mark = row.locator('[data-testid="start-error"]');
    expectEqual(await mark.innerText(), "Start failed", "the row's start error");
    const reason = await mark.getAttribute("title");
    if (!reason?.startsWith("Start failed: ")) throw new Error(`the start error's tooltip reads "${reason}"`);
    // The row can be started again at once.
    await row.locator('[data-testid="start-chrome"]').waitFor({ timeout: STEP_MS });
    await shot("08-start-failed-idle");
    await row.dblclick();
    const drawer = page.locator('[data-testid="profile-drawer"]');
    await drawer.waitFor({ timeout: STEP_MS });
    await drawer.locator('[data-tab="policy"]').click();
    await drawer.getByText("Strict Light worker").waitFor({ timeout: STEP_MS });
    await shot("08b-editor-light-policy");
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached", timeout: STEP_MS });

    // No browser can start here, but a Light worker needs none: it runs on the back end's HTTP engine.
    await row.locator('[data-testid="start-light"]').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="status-badge"]')?.getAttribute("data-status") === "RUNNING_LIGHT", null, { timeout: STEP_MS });
    expectEqual(await row.locator('[data-testid="start-error"]').count(), 0, "a start error beside the running Light worker");
    const metrics = await call("get_system_metrics", {});
    expectEqual([metrics.active_light_workers_count, metrics.active_browsers_count], [1, 0], "light workers and browsers counted");
    await page.locator('[data-testid="header-light"]').filter({ hasText: "1" }).waitFor({ timeout: STEP_MS });
    await shot("08c-light-running");
    await row.locator('[data-testid="stop"]').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="status-badge"]')?.getAttribute("data-status") === "IDLE", null, { timeout: STEP_MS });
    expectEqual((await call("get_system_metrics", {})).active_light_workers_count, 0, "light workers after the stop");
    // The later checks read the failed Chrome start's reason on this row.
    await row.locator('[data-testid="start-chrome"]').click();
    await row.locator('[data-testid="start-error"]').waitFor({ timeout: STEP_MS });
    await search.fill("");
  });

  await check("the cards and the group filter speak for the whole store, whatever the search", async () => {
    await search.fill("Keep me");
    await rowOf("Keep me").waitFor({ timeout: STEP_MS });
    expectEqual(await page.locator('[data-testid="card-total"]').innerText(), String(rows.length), "Total fleet");
    expectEqual(await page.locator('[data-testid="card-proxy"]').innerText(), "10", "Proxy allocation");
    const groups = await page.getByRole("combobox", { name: "Group", exact: true }).locator("option").allInnerTexts();
    expectEqual(groups, ["All groups", "Group: Alpha", "Group: Crowd", "Group: Lonely", "Group: Rare"], "the group filter");
    await shot("06a-cards-whole-store");
    await search.fill("");
  });

  await check("the search finds profiles by tag and by group", async () => {
    const only = async (name, what) => {
      await page
        .waitForFunction((name) => [...document.querySelectorAll('[data-testid="profile-row"] .name')].map((e) => e.textContent).join("|") === name, name, { timeout: STEP_MS })
        .catch(() => {});
      expectEqual(await page.locator('[data-testid="profile-row"] .name').allInnerTexts(), [name], what);
    };
    await search.fill("vip-buy");
    await only("Hidden one", "rows for the tag");
    await search.fill("Lonely");
    await only("Bulk 299", "rows for the group");
    await shot("06b-search-group");
    await search.fill("");
  });

  await check("the status column and the details panel read as words", async () => {
    const p = (await listed("Keep me")).items[0];
    await call("update_profile", { req: { ...p, proxy: null, tags: null, execution_policy: "STRICT_CHROMIUM" } });
    await search.fill("Keep me");
    const row = rowOf("Keep me");
    // The search's own fetch comes a moment after the last key, and has come once the table holds
    // its one row; the refresh after it.
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-testid="profile-row"] .name')].map((e) => e.textContent).join("|") === "Keep me",
      null,
      { timeout: STEP_MS },
    );
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.locator('[data-testid="profiles-table"][aria-busy="false"]').waitFor({ timeout: STEP_MS });
    // The back end's event of a paused network, as a relay sends it.
    await page.evaluate((id) => window.__profileStore.getState().setNetworkWait(id, "ControlLost"), p.id);
    for (const id of ["network-paused", "start-error"]) {
      const el = row.locator(`[data-testid="${id}"]`);
      await el.waitFor({ timeout: STEP_MS });
      const cut = await el.evaluate((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > e.closest('[role="cell"]').getBoundingClientRect().right + 1);
      if (cut) throw new Error(`"${await el.innerText()}" is cut`);
    }
    await row.locator(".cell-name").click();
    const panel = page.locator('[data-testid="details-panel"]');
    await panel.waitFor({ timeout: STEP_MS });
    expectEqual(await panel.locator('[data-testid="panel-status"]').innerText(), "Idle", "the panel's status");
    if ((await panel.locator("header").innerText()).match(/Idle/g)?.length !== 1) throw new Error(`the panel's head reads "${await panel.locator("header").innerText()}"`);
    expectEqual(await panel.locator('[data-testid="panel-policy"]').innerText(), "Strict Chromium", "the policy");
    const reason = await panel.locator('[data-testid="panel-start-error"]').innerText();
    if (!reason.startsWith("Start failed: ")) throw new Error(`the panel reads "${reason}"`);
    await shot("06c-status-and-panel");
  });

  await check("an Updated time moves on by itself", async () => {
    const cell = rowOf("Keep me").locator(".cell-updated");
    const shown = await cell.innerText();
    // Nothing is fetched or clicked meanwhile: only the clock can change the text.
    await page.waitForFunction(
      (before) => {
        const now = document.querySelector('[data-testid="profile-row"] .cell-updated')?.textContent ?? "";
        return now !== before && /^(\d+s|\d+m) ago$/.test(now);
      },
      shown,
      { timeout: 30000 },
    );
  });

  await check("at 1024 pixels every row's Delete is whole and can be pressed, the details panel open", async () => {
    await page.setViewportSize({ width: 1024, height: 768 });
    await search.fill("");
    await page.locator('[data-testid="profile-row"]').nth(3).waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="profile-row"]').first().locator(".cell-name").click();
    await page.locator('[data-testid="details-panel"]').waitFor({ timeout: STEP_MS });
    const rowsShown = page.locator('[data-testid="profile-row"]');
    for (let i = 0; i < 4; i++) {
      const del = rowsShown.nth(i).locator('button[title="Delete"]');
      const hit = await del.evaluate((b) => {
        const r = b.getBoundingClientRect();
        const table = b.closest('[role="table"]').getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { whole: r.left >= table.left && r.right <= table.right, pressed: top === b || b.contains(top) };
      });
      if (!hit.whole) throw new Error(`row ${i}: Delete is cut off by the table`);
      if (!hit.pressed) throw new Error(`row ${i}: Delete is covered`);
    }
    await shot("06d-1024-panel");
    await page.locator('[data-testid="details-panel"]').getByRole("button", { name: "Close" }).click();
    const del = rowsShown.first().locator('button[title="Delete"]');
    const covered = await del.evaluate((b) => {
      const r = b.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !(top === b || b.contains(top));
    });
    if (covered) throw new Error("Delete is covered with the panel closed");
    await shot("06d-1024");
  });

  await check("a very long name stays inside its row, its panel and its dialogs", async () => {
    await search.fill("-end");
    const row = rowOf(longName);
    await row.waitFor({ timeout: STEP_MS });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="profile-row"]').length === 1, null, { timeout: STEP_MS });
    await row.locator(".cell-name").click();
    const panel = page.locator('[data-testid="details-panel"]');
    await panel.waitFor({ timeout: STEP_MS });
    const overflow = await page.evaluate(() => {
      const doc = document.documentElement;
      const panel = document.querySelector('[data-testid="details-panel"]');
      const h2 = panel.querySelector("h2");
      const del = document.querySelector('[data-testid="profile-row"] button[title="Delete"]').getBoundingClientRect();
      const table = document.querySelector('[role="table"]').getBoundingClientRect();
      return { page: doc.scrollWidth > doc.clientWidth, panel: h2.getBoundingClientRect().right > panel.getBoundingClientRect().right + 1, del: del.right > table.right };
    });
    if (overflow.page || overflow.panel || overflow.del) throw new Error(`overflows: ${JSON.stringify(overflow)}`);
    await shot("06e-long-name");
    expectEqual(await panel.locator("h2").innerText(), longName, "the whole name in the panel");
    await row.locator('button[title="Delete"]').click();
    const dialog = page.locator('[data-testid="confirm-dialog"]');
    await dialog.waitFor({ timeout: STEP_MS });
    await dialog.getByText("-end").waitFor({ timeout: STEP_MS });
    const wide = await dialog.evaluate((d) => d.scrollWidth > d.clientWidth + 1);
    if (wide) throw new Error("the delete dialog overflows");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await search.fill("");
    await page.setViewportSize({ width: 1400, height: 900 });
  });

  await check("no uncaught page errors", async () => {
    if (pageErrors.length) throw new Error(pageErrors.join("\n"));
  });
} finally {
  if (counts().failed && page) await page.screenshot({ path: join(out, "failure.png") }).catch(() => {});
  await browser.close();
  await site.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
console.log(`screenshots in ${out}`);
const { passed, failed } = counts();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
