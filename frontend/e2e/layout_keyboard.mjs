// The page as a person meets it with the pointer and the keyboard, through the headless bridge of
// a real brindlecrest, in English and Vietnamese at 1920x1080 and 1024x768: notices float over the
// page and move nothing under the pointer; the profiles table shows its cells whole with more than
// one row above the fold; a skip link leads past the side bar; dialogs take the focus, keep it,
// close on Escape and give it back, also after a Delete inside them; the "n" shortcut types
// nothing into the form it opens; with the profile details panel open, at 1280x800 and
// 1024x768, every row's buttons are in view and take the pointer.
// Screenshots of each step are kept.
// Usage: node e2e/layout_keyboard.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, openLangPage, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("layout_keyboard.mjs", "frontend-e2e-layout");

const STEP_MS = 15000;
const { check, counts } = steps();

const SIZES = [
  [1920, 1080],
  [1024, 768],
];
// Where the profile details panel meets the table's columns.
const PANEL_SIZES = [
  [1280, 800],
  [1024, 768],
];
const WORDS = {
  en: { import: "Import CSV/Excel", delete: "Delete", skip: "Skip to content", stop: "Emergency stop", close: "Close", clone: "Clone" },
  vi: { import: "Nhập CSV/Excel", delete: "Xóa", skip: "Chuyển đến nội dung", stop: "Dừng khẩn cấp", close: "Đóng", clone: "Nhân bản" },
};

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-layout-"));
// A browser that tells its version and then ends after a few seconds without opening a window:
// a start is seen starting, then fails, as a launch can.
const fakeBrowser = join(dataDir, "slow-failing-browser");
writeFileSync(fakeBrowser, '#!/bin/sh\nif [ "$1" = "--version" ]; then echo "Chromium 156.0.8078.159"; exit 0; fi\nsleep 3\nexit 1\n');
chmodSync(fakeBrowser, 0o755);
const site = await startBackend(backendPath, dataDir, { BRINDLECREST_CHROME_BIN: fakeBrowser });
const browser = await launchBrowser();
const pageErrors = [];
let context;
let page;

const call = async (cmd, a = {}) => {
  const reply = await backendCall(page, site, cmd, a);
  if (!reply.ok) throw new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`);
  return reply.data;
};

async function openPage(lang, [width, height]) {
  await context?.close();
  page = await openLangPage(browser, site, dist, { lang, viewport: { width, height }, pageErrors });
  context = page.context();
  await page.locator('[data-testid="profile-row"]').first().waitFor({ timeout: STEP_MS });
  return page;
}

// Where the element is, and whether it is the one the pointer would hit at its centre.
const box = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { x: r.x, y: r.y, w: r.width, h: r.height, bottom: r.bottom, right: r.right, reachable: hit === el || el.contains(hit) };
  });
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    return `${el.tagName.toLowerCase()}${el.id ? "#" + el.id : ""}${el.dataset.testid ? `[${el.dataset.testid}]` : ""}`;
  });
const focusInside = (selector) => page.evaluate((s) => !!document.activeElement && !!document.activeElement.closest(s), selector);
const shot = (name) => page.screenshot({ path: join(out, `${name}.png`) });

try {
  page = await (await browser.newContext()).newPage();
  await useDist(page.context(), site, dist);
  await page.goto(site.url);
  // Rows with the long proxy and platform texts that the table must show whole.
  const rows = ["Window West", "Harbor North", "Quiet Lake", "Amber Field", "Stone Bridge", "Silver Pine"].map((name, i) => ({
    name,
    group_name: i % 2 ? "Shop" : "Research",
    proxy_str: `socks5://127.0.0.1:${10800 + i}`,
    user_agent: null,
    cookie_json: null,
    tags: null,
  }));
  const imported = await call("batch_import_profiles", { rows });
  if (imported.total_imported !== rows.length) throw new Error(`imported ${imported.total_imported} of ${rows.length}`);
  // Stored workflows, one for each pass to delete from the studio's import dialog.
  for (let i = 1; i <= 4; i++) {
    await call("save_workflow", {
      workflow: {
        schema_version: 1, id: `flow-spare-${i}`, name: `Spare ${i}`, description: "", author: "E2E", created_at: "2026-01-01T00:00:00Z", updated_at: "2026-01-01T00:00:00Z",
        checksum: "", parameters: [], variables: {}, nodes: [{ id: "node-start", kind: { type: "Start" }, position: { x: 250, y: 100 } }], edges: [],
      },
    });
  }
  await page.context().close();

  await check("the first-run question takes the focus, keeps it, and Escape puts it away without a choice", async () => {
    await openPage("en", SIZES[1]);
    const dialog = page.locator('[data-testid="telemetry-dialog"]');
    await dialog.waitFor({ timeout: STEP_MS });
    const before = await box(dialog);
    if (!(await focusInside('[data-testid="telemetry-dialog"]'))) throw new Error(`the focus is on ${await focused()}`);
    for (let i = 0; i < 8; i++) await page.keyboard.press("Tab");
    if (!(await focusInside('[data-testid="telemetry-dialog"]'))) throw new Error(`Tab left the dialog for ${await focused()}`);
    // A notice that comes and goes while the question shows moves none of its buttons.
    await page.evaluate(() => window.__uiStore.getState().pushToast({ id: "probe", type: "info", title: "A notice", message: "shown over the page", duration: 0 }));
    await page.locator(".toast").first().waitFor({ timeout: STEP_MS });
    const during = await box(dialog);
    await shot("01-consent-toast-1024-en");
    await page.evaluate(() => window.__uiStore.getState().dismissToast("probe"));
    await page.locator(".toast").waitFor({ state: "detached", timeout: STEP_MS });
    const after = await box(dialog);
    if (during.y !== before.y || after.y !== before.y) throw new Error(`the dialog moved: ${before.y} → ${during.y} → ${after.y}`);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: STEP_MS });
    const consent = await call("get_telemetry_consent");
    if (consent.decided) throw new Error("Escape decided the question");
    if ((await focused()) === "body") throw new Error("the focus fell to the page after the dialog");
    await call("set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  });

  for (const lang of ["en", "vi"]) {
    const w = WORDS[lang];
    for (const size of SIZES) {
      const tag = `${size[0]}-${lang}`;
      await openPage(lang, size);

      await check(`[${tag}] no start-up notice counts proxies, and a notice moves nothing under the pointer`, async () => {
        const main = page.locator("#main");
        const before = await box(main);
        await page.evaluate(() =>
          ["success", "warning", "error"].forEach((type, i) => window.__uiStore.getState().pushToast({ id: `t${i}`, type, title: `Notice ${i}`, message: "over the page", duration: 0 })),
        );
        await page.locator(".toast").nth(2).waitFor({ timeout: STEP_MS });
        const during = await box(main);
        if (during.h !== before.h || during.y !== before.y) throw new Error(`the screen went from ${before.y}+${before.h} to ${during.y}+${during.h} px`);
        // The first row's buttons stay where the pointer left them.
        const first = page.locator('[data-testid="profile-row"]').first().locator('[data-testid="start-chrome"]');
        const start = await box(first);
        await shot(`02-toasts-${tag}`);
        await page.evaluate(() => ["t0", "t1", "t2"].forEach((id) => window.__uiStore.getState().dismissToast(id)));
        await page.locator(".toast").first().waitFor({ state: "detached", timeout: STEP_MS });
        const after = await box(first);
        if (after.y !== start.y) throw new Error(`Start moved from ${start.y} to ${after.y} px as the notices closed`);
      });

      await check(`[${tag}] the profiles table shows its cells whole, more than one row above the fold, and the header's buttons on one line`, async () => {
        const table = page.locator('[data-testid="profile-row"]');
        await table.nth(rows.length - 1).waitFor({ timeout: STEP_MS });
        // With the start-up check's results beside the addresses (nothing listens there: offline).
        await table.first().locator(".proxy-cell .tone-bad").waitFor({ timeout: STEP_MS });
        const cut = await page.evaluate(() =>
          [...document.querySelectorAll('[data-testid="profile-row"] .cell-proxy, [data-testid="profile-row"] .cell-os, [data-testid="profile-row"] .cell-proxy *')]
            .filter((el) => el.scrollWidth > el.clientWidth + 1)
            .map((el) => el.textContent),
        );
        if (cut.length) throw new Error(`cut texts: ${JSON.stringify(cut.slice(0, 4))}`);
        const viewport = page.viewportSize();
        let above = 0;
        for (let i = 0; i < rows.length; i++) {
          const r = await box(table.nth(i));
          if (r.bottom <= viewport.height) above++;
          const del = await box(table.nth(i).locator(`button[title="${w.delete}"]`));
          const inTable = await table.nth(i).locator(`button[title="${w.delete}"]`).evaluate((b) => b.getBoundingClientRect().right <= b.closest('[role="table"]').getBoundingClientRect().right + 0.5);
          if (!inTable || del.right > viewport.width) throw new Error(`row ${i}: Delete is cut off`);
        }
        if (above < 2) throw new Error(`${above} row(s) above the fold`);
        const outside = await page.evaluate(() =>
          [...document.querySelectorAll(".header *")].filter((el) => el.getBoundingClientRect().right > window.innerWidth + 0.5).map((el) => el.outerHTML.slice(0, 60)),
        );
        if (outside.length) throw new Error(`the header is cut at the right: ${outside[0]}`);
        const stop = page.locator('[data-testid="emergency-stop"]');
        if ((await stop.innerText()).trim() !== w.stop) throw new Error(`the emergency stop reads "${await stop.innerText()}"`);
        const lines = await stop.evaluate((b) => Math.round(b.getBoundingClientRect().height / parseFloat(getComputedStyle(b).lineHeight || "16")));
        if (lines > 1 && (await stop.evaluate((b) => b.getBoundingClientRect().height)) > 40) throw new Error(`the emergency stop wraps (${lines} lines)`);
        await shot(`03-hub-${tag}`);
      });

      await check(`[${tag}] the skip link is the first stop of Tab and leads to the screen`, async () => {
        await page.evaluate(() => document.activeElement?.blur());
        await page.keyboard.press("Tab");
        const link = page.locator(".skip-link");
        if ((await focused()) !== "a" || (await link.innerText()) !== w.skip) throw new Error(`the first Tab reached ${await focused()}`);
        await shot(`04-skip-link-${tag}`);
        await page.keyboard.press("Enter");
        if ((await focused()) !== "main#main") throw new Error(`the skip link left the focus on ${await focused()}`);
        // The address (which may carry the bridge's secret) is left as it was.
        if (page.url().includes("#main")) throw new Error(`the link changed the address: ${page.url()}`);
        let presses = 0;
        while ((await focused()) !== "button[new-profile]" && presses < 6) {
          await page.keyboard.press("Tab");
          presses++;
        }
        if ((await focused()) !== "button[new-profile]") throw new Error(`New profile not reached in 6 Tabs after the skip link (at ${await focused()})`);
      });

      await check(`[${tag}] the import dialog takes the focus, keeps it, closes on Escape and gives it back`, async () => {
        const opener = page.locator('[data-testid="profiles-hub"]').getByRole("button", { name: w.import }).first();
        await opener.focus();
        await page.keyboard.press("Enter");
        const dialog = page.locator('[data-testid="batch-import"]');
        await dialog.waitFor({ timeout: STEP_MS });
        if (!(await focusInside('[data-testid="batch-import"]'))) throw new Error(`the focus stayed on ${await focused()}`);
        for (let i = 0; i < 12; i++) {
          await page.keyboard.press(i % 3 ? "Tab" : "Shift+Tab");
          if (!(await focusInside('[data-testid="batch-import"]'))) throw new Error(`Tab ${i + 1} left the dialog for ${await focused()}`);
        }
        await shot(`05-import-${tag}`);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached", timeout: STEP_MS });
        if (!(await opener.evaluate((b) => b === document.activeElement))) throw new Error(`the focus went to ${await focused()}, not back to Import`);
      });

      await check(`[${tag}] after a Delete in the workflow import dialog it keeps its close button and the focus, and one Escape closes it`, async () => {
        await page.locator('[data-nav="workflows"]').click();
        const opener = page.locator('[data-testid="workflow-studio"] [data-testid="import"]');
        await opener.click();
        const dialog = page.locator('[data-testid="import-dialog"]');
        await dialog.locator('[data-testid="import-tab-saved"]').click();
        try {
          const entries = dialog.locator('[data-testid="saved-workflow"]');
          const spare = entries.filter({ hasText: "Spare" }).first();
          await spare.waitFor({ timeout: STEP_MS });
          const before = await entries.count();
          await spare.getByRole("button", { name: w.delete, exact: true }).click();
          // A question first, when one is asked, answered yes.
          const question = page.locator('[role="alertdialog"], [data-testid="confirm-dialog"]');
          // The list's dialog is away while its question is open: the entry is gone only once the
          // dialog is back with one entry less.
          const gone = page.waitForFunction(
            (n) => {
              const d = document.querySelector('[data-testid="import-dialog"]');
              return d !== null && d.querySelectorAll('[data-testid="saved-workflow"]').length === n;
            },
            before - 1,
            { timeout: STEP_MS },
          );
          if (await Promise.race([gone.then(() => false), question.first().waitFor({ timeout: STEP_MS }).then(() => true)])) {
            await question.locator("button.danger, button.primary").last().click();
          }
          await gone;
          // Each of the three ways out is told apart.
          const faults = [];
          if (!(await dialog.getByRole("button", { name: w.close, exact: true }).isVisible())) faults.push("the dialog has no close button after the Delete");
          await page.waitForFunction(() => document.activeElement?.closest('[data-testid="import-dialog"]'), null, { timeout: 3000 }).catch(async () => {
            faults.push(`after the Delete the focus is on ${await focused()}`);
          });
          await shot(`05b-workflow-import-after-delete-${tag}`);
          await page.keyboard.press("Escape");
          await dialog.waitFor({ state: "detached", timeout: 3000 }).then(
            async () => {
              if (!(await opener.evaluate((b) => b === document.activeElement))) faults.push(`closed, the focus went to ${await focused()}, not back to Import`);
            },
            () => faults.push("one Escape left the dialog open"),
          );
          if (faults.length) throw new Error(faults.join("\n"));
        } finally {
          // Whatever failed, the dialog goes, so that the checks after this one start clear.
          if (await dialog.count()) {
            await dialog.focus();
            await page.keyboard.press("Escape");
            await dialog.waitFor({ state: "detached", timeout: STEP_MS }).catch(() => {});
          }
          for (const close of await page.locator(".toast .toast-close").all()) await close.click().catch(() => {});
          await page.locator('[data-nav="profiles"]').click();
          await page.locator('[data-testid="profile-row"]').first().waitFor({ timeout: STEP_MS });
        }
      });

      await check(`[${tag}] the bulk delete question closes on Escape and gives the focus back`, async () => {
        const row = page.locator('[data-testid="profile-row"]').first();
        await row.locator('input[type="checkbox"]').check();
        const bulk = page.locator('[data-testid="selection-bar"]').getByRole("button", { name: w.delete, exact: true });
        await bulk.focus();
        await page.keyboard.press("Enter");
        const dialog = page.locator('[data-testid="confirm-dialog"]');
        await dialog.waitFor({ timeout: STEP_MS });
        if (!(await focusInside('[data-testid="confirm-dialog"]'))) throw new Error(`the focus stayed on ${await focused()}`);
        await shot(`06-bulk-delete-${tag}`);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached", timeout: STEP_MS });
        if (!(await bulk.evaluate((b) => b === document.activeElement))) throw new Error(`the focus went to ${await focused()}`);
        await row.locator('input[type="checkbox"]').uncheck();
      });

      await check(`[${tag}] the focus stays in the row after Start`, async () => {
        const row = page.locator('[data-testid="profile-row"]').first();
        const start = row.locator('[data-testid="start-chrome"]');
        await start.focus();
        await page.keyboard.press("Enter");
        await row.locator('[data-testid="status-badge"][data-status="STARTING"]').waitFor({ timeout: STEP_MS });
        if (!(await row.evaluate((r) => r.contains(document.activeElement)))) throw new Error(`while starting the focus went to ${await focused()}`);
        // The start fails here (the browser ends); the row comes back to idle with its error mark.
        await row.locator('[data-testid="start-error"]').waitFor({ timeout: STEP_MS });
        await row.locator('[data-testid="start-chrome"]').waitFor({ timeout: STEP_MS });
        if (!(await row.evaluate((r) => r.contains(document.activeElement)))) throw new Error(`the focus went to ${await focused()}`);
        await page.locator(".toast").first().waitFor({ timeout: STEP_MS });
        await page.evaluate(() => window.__uiStore.getState().toasts.forEach((t) => window.__uiStore.getState().dismissToast(t.id)));
      });

      await check(`[${tag}] "n" opens a new profile and types nothing into its name`, async () => {
        await page.locator('[data-testid="new-profile"]').click();
        const drawer = page.locator('[data-testid="profile-drawer"]');
        await drawer.waitFor({ timeout: STEP_MS });
        const name = drawer.locator("input").first();
        const proposed = await name.inputValue();
        await page.keyboard.press("Escape");
        await drawer.waitFor({ state: "detached", timeout: STEP_MS });
        if ((await focused()) !== "button[new-profile]") throw new Error(`the drawer gave the focus to ${await focused()}`);
        await page.locator("#main").focus();
        await page.keyboard.press("n");
        await drawer.waitFor({ timeout: STEP_MS });
        await page.waitForFunction(() => document.activeElement?.closest('[data-testid="profile-drawer"]'), null, { timeout: STEP_MS });
        const typed = await name.inputValue();
        if (typed !== proposed) throw new Error(`the name reads "${typed}", proposed "${proposed}"`);
        for (let i = 0; i < 40; i++) await page.keyboard.press("Tab");
        if (!(await focusInside('[data-testid="profile-drawer"]'))) throw new Error(`Tab left the drawer for ${await focused()}`);
        await shot(`07-new-profile-${tag}`);
        await page.keyboard.press("Escape");
        await drawer.waitFor({ state: "detached", timeout: STEP_MS });
      });
    }
  }
  // The table's columns and the details panel beside or under them: every row's buttons stay in
  // the table and in the window, the pointer reaches each, nothing needs scrolling sideways.
  for (const lang of ["en", "vi"]) {
    for (const size of PANEL_SIZES) {
      const tag = `${size[0]}x${size[1]}-${lang}`;
      await openPage(lang, size);
      await check(`[${tag}] with the details panel open every row's buttons are in view and take the pointer`, async () => {
        const listed = page.locator('[data-testid="profile-row"]');
        await listed.nth(rows.length - 1).waitFor({ timeout: STEP_MS });
        await listed.first().locator(".cell-name").click();
        await page.locator('[data-testid="details-panel"]').waitFor({ timeout: STEP_MS });
        await page.waitForFunction(() => document.getAnimations().length === 0, null, { timeout: STEP_MS });
        await shot(`09-panel-open-${tag}`);
        const sideways = await page.evaluate(() =>
          [document.documentElement, ...document.querySelectorAll('#main, [data-testid="profiles-table"], [data-testid="profiles-viewport"]')]
            .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollLeft > 0)
            .map((el) => `${el.id || el.dataset.testid || el.tagName} ${el.clientWidth} of ${el.scrollWidth}`),
        );
        if (sideways.length) throw new Error(`wider than its room: ${sideways.join(", ")}`);
        const missed = [];
        const count = await listed.count();
        for (let i = 0; i < count; i++) {
          // Up or down into view, never sideways (a sideways scroll would hide the fault).
          await listed.nth(i).evaluate((r) => {
            for (let el = r.parentElement; el; el = el.parentElement) {
              if (el.scrollHeight <= el.clientHeight) continue;
              const box = el.getBoundingClientRect();
              const row = r.getBoundingClientRect();
              if (row.top < box.top || row.bottom > box.bottom) el.scrollTop += row.top - box.top - (box.height - row.height) / 2;
            }
          });
          for (const button of await listed.nth(i).locator(".cell-actions button").all()) {
            const at = await box(button);
            const inTable = await button.evaluate((b) => {
              const r = b.getBoundingClientRect();
              const t = b.closest('[role="table"]').getBoundingClientRect();
              return r.left >= t.left - 0.5 && r.right <= t.right + 0.5 && r.right <= window.innerWidth + 0.5 && r.bottom <= window.innerHeight + 0.5;
            });
            if (!at.reachable || !inTable) missed.push(`row ${i + 1} "${await button.getAttribute("title")}" at ${Math.round(at.x)}..${Math.round(at.right)}`);
          }
        }
        if (missed.length) {
          await shot(`09-panel-open-cut-${tag}`);
          throw new Error(`out of reach beside the panel:\n${missed.slice(0, 8).join("\n")}`);
        }
        // And they act: Clone on the last row opens its drawer.
        const last = listed.nth(count - 1);
        await last.locator(`.cell-actions button[title="${WORDS[lang].clone}"]`).click();
        const drawer = page.locator('[data-testid="profile-drawer"]');
        await drawer.waitFor({ timeout: STEP_MS });
        await page.keyboard.press("Escape");
        await drawer.waitFor({ state: "detached", timeout: STEP_MS });
      });
    }
  }
  if (pageErrors.length) console.log(`page errors:\n  ${pageErrors.join("\n  ")}`);
} catch (error) {
  console.log(`FAIL setup\n     ${String(error?.stack ?? error)}`);
  process.exitCode = 1;
} finally {
  await browser.close();
  await site.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
const { passed, failed } = counts();
console.log(`${passed} passed, ${failed} failed`);
if (failed) process.exitCode = 1;
