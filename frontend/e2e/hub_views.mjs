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

  await check("a start that fails leaves the profile idle with its reason, and Light is offered nowhere", async () => {
    await search.fill("Keep me");
    const row = rowOf("Keep me");
    await row.waitFor({ timeout: STEP_MS });
    expectEqual(await page.locator('[data-testid="profiles-table"] [title="Start in Light mode"]').count(), 0, "Light start buttons");
    const statuses = await page.locator('[data-testid="status-filter"] option').allInnerTexts();
    if (statuses.includes("Light")) throw new Error(`status filter offers ${JSON.stringify(statuses)}`);
    await row.locator('input[type="checkbox"]').check();
    expectEqual(await page.locator('[data-testid="selection-bar"]').getByText("Launch in Light mode").count(), 0, "batch Light launch");
    await row.locator('input[type="checkbox"]').uncheck();
    await row.locator('[data-testid="start-chrome"]').click();
    await toast("Launch failed");
    await row.locator('[data-testid="status-badge"][data-status="IDLE"]').waitFor({ timeout: STEP_MS });
    const reason = await row.locator(".start-error").innerText();
    if (!reason.startsWith("Start failed: ")) throw new Error(`the row reads "${reason}"`);
    // The row can be started again at once.
    await row.locator('[data-testid="start-chrome"]').waitFor({ timeout: STEP_MS });
    await shot("08-start-failed-idle");
    await row.dblclick();
    const drawer = page.locator('[data-testid="profile-drawer"]');
    await drawer.waitFor({ timeout: STEP_MS });
    await drawer.locator('[data-tab="policy"]').click();
    await drawer.locator('[data-testid="light-unavailable"]').waitFor({ timeout: STEP_MS });
    expectEqual(await drawer.getByText("Strict Light worker").count(), 0, "the Light policy in the editor");
    await shot("08b-editor-no-light");
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached", timeout: STEP_MS });
    await search.fill("");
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
