// What a person meets at the window's edges, through the headless bridge of a real brindlecrest
// that is offline for updates, in English and Vietnamese at 1920x1080 and 1024x768: the header
// holds a failed update check's button within the window; profile rows whose tags wrap hold
// their content, and a list that scrolls keeps its columns under their headings and its buttons
// clear of the scroll bar; the inspector drawer takes the focus and gives it back to the row's
// button; a loaded workflow is fitted clear of the minimap; the same notice given three times is
// one notice with a count, clear of the canvas's controls; the usual keys undo and redo in the
// studio, but not in a text field, and back at the saved state there are no unsaved changes; a
// smaller workflow opened is fitted; the run's profile stays chosen across screens. A screenshot of each check is kept.
// Usage: node e2e/window_fit.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, openLangPage, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("window_fit.mjs", "frontend-e2e-window-fit");

const STEP_MS = 15000;
const { check, noPageErrors, finish } = steps();

const WORDS = {
  en: { failed: "Update failed", saved: "Workflow saved" },
  vi: { failed: "Cập nhật thất bại", saved: "Đã lưu quy trình" },
};
const SIZES = [
  [1920, 1080],
  [1024, 768],
];

// An update address where nothing listens: every check fails, as it does offline.
const closed = createServer();
await new Promise((r) => closed.listen(0, "127.0.0.1", r));
const deadPort = closed.address().port;
await new Promise((r) => closed.close(r));

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-fit-"));
const site = await startBackend(backendPath, dataDir, {
  BRINDLECREST_UPDATE_URL: `http://127.0.0.1:${deadPort}/latest.json`,
  BRINDLECREST_CHROME_BIN: join(dataDir, "no-browser-here"),
});
// Scroll bars take their room, as in a person's browser (headless hides them by default).
const browser = await launchBrowser({ ignoreDefaultArgs: ["--hide-scrollbars"] });
const pageErrors = [];
let setupError = null;
let context;
let page;

const call = async (cmd, args = {}) => {
  const r = await backendCall(page, site, cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
  return r.data;
};
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    return `${el.tagName.toLowerCase()}${el.dataset.testid ? `[${el.dataset.testid}]` : ""}${el.title ? `[title=${el.title}]` : ""}`;
  });
const rect = (selector) => page.locator(selector).first().evaluate((el) => el.getBoundingClientRect().toJSON());
const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

async function openPage(lang, [width, height]) {
  await context?.close();
  page = await openLangPage(browser, site, dist, { lang, viewport: { width, height }, pageErrors });
  context = page.context();
  await page.locator('[data-testid="profile-row"]').first().waitFor({ timeout: STEP_MS });
}

// The bulk CSV scraper template (a loop, so a graph wider than one column), through the import
// dialog as a person opens one, its parameters filled in.
async function loadTemplate() {
  await page.locator('[data-testid="import"]').click();
  const dialog = page.locator('[data-testid="import-dialog"]');
  await dialog.locator('[data-testid="import-tab-templates"]').click();
  await dialog.locator('[data-testid="template"][data-template="csv_scraper"]').getByRole("button").click();
  const bind = dialog.locator('[data-testid="bind-parameters"]');
  await bind.waitFor({ timeout: STEP_MS });
  for (const input of await bind.locator("input").all()) {
    if (!(await input.inputValue())) await input.fill((await input.getAttribute("type")) === "number" ? "1" : "https://shop.example/items.csv");
  }
  await bind.locator("button.primary").click();
  // A canvas with changes asks first.
  const discard = page.locator('[data-testid="discard-dialog"] button.primary');
  await Promise.race([dialog.waitFor({ state: "detached", timeout: STEP_MS }), discard.waitFor({ timeout: STEP_MS })]);
  if (await discard.count()) await discard.click();
  await dialog.waitFor({ state: "detached", timeout: STEP_MS });
  await page.waitForFunction(() => window.__workflowEditor.getState().nodes.length > 2, null, { timeout: STEP_MS });
}

try {
  page = await (await browser.newContext()).newPage();
  await useDist(page.context(), site, dist);
  await page.goto(site.url);
  await call("set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  // A saved workflow the rows name, and rows with a group, that workflow, tags and notes: their
  // chips wrap under the name on a narrow window.
  const flow = await call("save_workflow", {
    workflow: {
      schema_version: 1,
      id: "flow-fit-1",
      name: "Kiểm tra dấu vân tay hằng ngày",
      description: "",
      author: "E2E",
      created_at: "2026-01-01T00:00:00Z",
      updated_at: "2026-01-01T00:00:00Z",
      checksum: "",
      parameters: [],
      variables: {},
      nodes: [{ id: "node-start", kind: { type: "Start" }, position: { x: 250, y: 100 } }],
      edges: [],
    },
  }).catch(() => null);
  for (const [i, name] of ["Cửa hàng Hà Nội số một", "Harbor North", "Quiet Lake research account"].entries()) {
    await call("create_profile", {
      req: {
        name,
        group_name: i === 1 ? null : "Nghiên cứu thị trường",
        notes: i === 2 ? null : "Ghi chú: dùng cho chiến dịch mùa hè",
        os_platform: null,
        chrome_version: null,
        screen_resolution: null,
        proxy: null,
        execution_policy: null,
        start_url: null,
        assigned_workflow_id: flow && i !== 1 ? (flow.id ?? flow.workflow_id ?? "flow-fit-1") : null,
        tags: ["khách-hàng-quan-trọng", "thử-nghiệm"],
      },
    });
  }
  // Enough rows that the list scrolls at every size.
  for (let i = 1; i <= 14; i++) {
    await call("create_profile", {
      req: { name: `Filler ${i}`, group_name: null, notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: null, tags: null },
    });
  }
  await page.context().close();
} catch (error) {
  setupError = error;
}

if (!setupError) {
  for (const lang of ["en", "vi"]) {
    const w = WORDS[lang];
    for (const size of SIZES) {
      const tag = `[${lang} ${size[0]}]`;
      const shot = (name) => page.screenshot({ path: join(out, `${lang}-${size[0]}-${name}.png`) });
      await openPage(lang, size);

      await check(`${tag} profile rows whose tags wrap hold their content, clear of the row's edges; once the list scrolls its columns stay under their headings and its buttons clear of the scroll bar`, async () => {
        await page.locator('[data-testid="profile-row"]').nth(2).waitFor({ timeout: STEP_MS });
        await shot("1-rows");
        const outside = await page.evaluate(() => {
          const bad = [];
          for (const row of document.querySelectorAll('[data-testid="profile-row"]')) {
            const r = row.getBoundingClientRect();
            for (const el of row.querySelectorAll("*")) {
              if (el.children.length || !el.getClientRects().length) continue;
              const b = el.getBoundingClientRect();
              if (!b.width || !b.height) continue;
              if (b.top < r.top + 1 || b.bottom > r.bottom - 1)
                bad.push(`${row.dataset.profileId.slice(0, 6)} ${el.tagName.toLowerCase()} "${el.textContent.slice(0, 24)}" ${Math.round(b.top - r.top)}..${Math.round(b.bottom - r.top)} of ${Math.round(r.height)}`);
            }
          }
          return bad;
        });
        if (outside.length) throw new Error(`drawn outside their row:\n${outside.slice(0, 6).join("\n")}`);
        // Each column starts where its heading does, in every row, whichever buttons a row has.
        const columns = await page.evaluate(() =>
          [...document.querySelectorAll(".hub-head, [data-testid='profile-row']")].map((row) => [...row.children].map((c) => Math.round(c.getBoundingClientRect().left))),
        );
        const askew = columns.slice(1).filter((lefts) => lefts.join() !== columns[0].join());
        if (askew.length) throw new Error(`columns out of line with the heading's ${columns[0].join()}: ${askew.map((l) => l.join()).join(" | ")}`);
        // The list scrolls, and each row's buttons stand clear of its scroll bar.
        const list = await page.locator('[data-testid="profiles-viewport"]').evaluate((v) => ({ scrolls: v.scrollHeight > v.clientHeight, right: v.getBoundingClientRect().left + v.clientLeft + v.clientWidth }));
        if (!list.scrolls) throw new Error("the list does not scroll: the check needs more rows");
        const under = await page.locator('[data-testid="profile-row"] .cell-actions button').evaluateAll((els, right) => els.filter((b) => b.getBoundingClientRect().right > right + 0.5).map((b) => `${b.title || b.textContent} ${Math.round(b.getBoundingClientRect().right)}`), list.right);
        if (under.length) throw new Error(`under the list's scroll bar (from ${Math.round(list.right)}): ${under.slice(0, 4).join(", ")}`);
      });

      await check(`${tag} the inspector takes the focus from the row's button and gives it back when closed`, async () => {
        const opener = page.locator('[data-testid="profile-row"]').first().locator('[data-testid="open-inspector"]');
        await opener.focus();
        await page.keyboard.press("Enter");
        const drawer = page.locator('[data-testid="inspector-drawer"]');
        await drawer.waitFor({ timeout: STEP_MS });
        try {
          await page.waitForFunction(() => document.activeElement?.closest('[data-testid="inspector-drawer"]'), null, { timeout: 3000 }).catch(async () => {
            throw new Error(`the focus stayed on ${await focused()}`);
          });
          for (let i = 0; i < 10; i++) await page.keyboard.press("Tab");
          if (!(await page.evaluate(() => !!document.activeElement?.closest('[data-testid="inspector-drawer"]')))) throw new Error(`Tab left the drawer for ${await focused()}`);
          await shot("2-inspector-open");
        } finally {
          await page.locator('[data-testid="inspector-close"]').click();
          await drawer.waitFor({ state: "detached", timeout: STEP_MS });
        }
        if (!(await opener.evaluate((b) => b === document.activeElement))) throw new Error(`closed, the focus is on ${await focused()}, not on the row's button`);
      });

      await check(`${tag} after a failed update check the header shows "${w.failed}" within the window`, async () => {
        await page.locator('[data-nav="settings"]').click();
        await page.locator('[data-testid="settings"] [data-tab="updates"]').click();
        await page.locator('[data-testid="settings-updates"] button').first().click();
        await page.locator(".header").getByRole("button", { name: w.failed }).waitFor({ timeout: STEP_MS });
        await page.locator('[data-nav="profiles"]').click();
        await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
        await shot("3-header-update-failed");
        const m = await page.evaluate(() => ({
          page: document.documentElement.scrollWidth,
          window: window.innerWidth,
          cut: [...document.querySelectorAll(".header *")]
            .filter((el) => el.getClientRects().length && el.getBoundingClientRect().right > window.innerWidth + 0.5)
            .map((el) => el.outerHTML.slice(0, 60)),
        }));
        if (m.page > m.window) throw new Error(`the page is ${m.page} px wide in a ${m.window} px window`);
        if (m.cut.length) throw new Error(`cut at the window's edge: ${m.cut.slice(0, 3).join(" | ")}`);
      });

      await page.locator('[data-nav="workflows"]').click();
      await page.locator('[data-testid="workflow-studio"] [data-testid="flow-node"]').first().waitFor({ timeout: STEP_MS });

      await check(`${tag} a loaded workflow is fitted clear of the minimap and the canvas's controls`, async () => {
        await loadTemplate();
        // The fit follows the new steps' measuring; the view then stays.
        await page.waitForFunction(
          () => {
            const v = document.querySelector(".react-flow__viewport")?.style.transform;
            const same = v === window.__fitLast;
            window.__fitLast = v;
            return same && document.getAnimations().length === 0;
          },
          null,
          { timeout: STEP_MS, polling: 300 },
        );
        await shot("4-loaded");
        const corners = [];
        for (const sel of [".react-flow__minimap", ".react-flow__controls"]) {
          if (await page.locator(sel).isVisible()) corners.push([sel, await rect(sel)]);
        }
        const covered = [];
        for (const n of await page.locator('[data-testid="flow-node"]').all()) {
          const b = await n.evaluate((el) => el.getBoundingClientRect().toJSON());
          for (const [sel, c] of corners) if (overlap(b, c)) covered.push(`${await n.getAttribute("data-node-id")} under ${sel}`);
        }
        if (covered.length) throw new Error(covered.join(", "));
      });

      await check(`${tag} "${w.saved}" three times is one notice counting 3, clear of the canvas's controls`, async () => {
        const saved = page.locator(".toast", { hasText: w.saved });
        for (let i = 1; i <= 3; i++) {
          await page.locator('[data-testid="save"]').click();
          // Either one notice counting the saves, or one notice per save.
          await page.waitForFunction(
            ({ text, i }) => {
              const shown = [...document.querySelectorAll(".toast")].filter((t) => t.innerText.includes(text));
              return shown.length >= i || (i > 1 && shown.some((t) => t.querySelector('[data-testid="toast-count"]')?.textContent === `×${i}`));
            },
            { text: w.saved, i },
            { timeout: STEP_MS },
          );
        }
        await shot("5-saved-three-times");
        if ((await saved.count()) !== 1) throw new Error(`Save pressed 3 times shows ${await saved.count()} "${w.saved}" notices`);
        const controls = [];
        for (const sel of [".react-flow__controls", ".react-flow__minimap"]) if (await page.locator(sel).isVisible()) controls.push([sel, await rect(sel)]);
        for (const t of await page.locator(".toast").all()) {
          const b = await t.evaluate((el) => el.getBoundingClientRect().toJSON());
          for (const [sel, c] of controls) if (overlap(b, c)) throw new Error(`the notice "${(await t.innerText()).split("\n")[0]}" covers ${sel}`);
        }
        for (const close of await page.locator(".toast .toast-close").all()) await close.click().catch(() => {});
      });

      await check(`${tag} Ctrl+Z, Cmd+Z undo a deleted step; Ctrl+Y, Ctrl+Shift+Z, Cmd+Shift+Z redo; a text field keeps them`, async () => {
        const count = () => page.evaluate(() => window.__workflowEditor.getState().nodes.length);
        const all = await count();
        const victim = page.locator('[data-testid="flow-node"]:not([data-node-id="node-start"])').first();
        const id = await victim.getAttribute("data-node-id");
        await victim.click();
        await page.keyboard.press("Delete");
        await page.waitForFunction((n) => window.__workflowEditor.getState().nodes.length === n, all - 1, { timeout: STEP_MS });
        const expect = async (key, n) => {
          await page.keyboard.press(key);
          await page.waitForFunction((n) => window.__workflowEditor.getState().nodes.length === n, n, { timeout: 3000 }).catch(async () => {
            throw new Error(`after ${key} the canvas has ${await count()} steps, not ${n}`);
          });
        };
        await expect("Control+z", all);
        await expect("Control+y", all - 1);
        await expect("Meta+z", all);
        await expect("Control+Shift+z", all - 1);
        await expect("Control+z", all);
        await expect("Meta+Shift+z", all - 1);
        await expect("Control+z", all);
        await page.locator(`[data-testid="flow-node"][data-node-id="${id}"]`).waitFor({ timeout: STEP_MS });
        await shot("6-undone-by-keys");
        // In the name field the keys are the field's own.
        const past = await page.evaluate(() => window.__workflowEditor.getState().past.length);
        const field = page.locator('[data-testid="flow-name"]');
        await field.click();
        await page.keyboard.press("Control+z");
        await page.keyboard.press("Control+Shift+z");
        const after = await page.evaluate(() => window.__workflowEditor.getState().past.length);
        if (after !== past || (await count()) !== all) throw new Error(`keys in the name field moved the studio's history: ${past} → ${after}`);
      });

      await check(`${tag} undo and redo back to the saved workflow leave no unsaved changes`, async () => {
        // The workflow was saved, a step deleted and the deletion undone: the saved state again.
        const dirty = page.locator('[data-testid="dirty"]');
        const isDirty = () => page.evaluate(() => window.__workflowEditor.getState().isDirty);
        if (await isDirty()) throw new Error("undone back to the saved workflow, it still has unsaved changes");
        await page.locator('[data-testid="canvas"], .react-flow__pane').first().click({ position: { x: 5, y: 5 } }).catch(() => {});
        await page.keyboard.press("Control+y");
        await dirty.waitFor({ timeout: 3000 });
        await page.keyboard.press("Control+z");
        await dirty.waitFor({ state: "detached", timeout: 3000 }).catch(async () => {
          throw new Error(`undone back to the saved workflow, the studio reads "${await dirty.innerText()}"`);
        });
        // Saved with the step deleted, undone, and redone back to what was saved.
        await page.keyboard.press("Control+y");
        await page.locator('[data-testid="save"]').click();
        await dirty.waitFor({ state: "detached", timeout: STEP_MS });
        await page.keyboard.press("Control+z");
        await dirty.waitFor({ timeout: 3000 });
        await page.keyboard.press("Control+y");
        await dirty.waitFor({ state: "detached", timeout: 3000 }).catch(async () => {
          throw new Error(`redone back to the saved workflow, the studio reads "${await dirty.innerText()}"`);
        });
        for (const close of await page.locator(".toast .toast-close").all()) await close.click().catch(() => {});
      });

      await check(`${tag} a smaller workflow opened is fitted, whatever the zoom before; the run's profile stays chosen across screens`, async () => {
        const zoom = () => page.evaluate(() => Number(/scale\(([\d.]+)\)/.exec(document.querySelector(".react-flow__viewport")?.style.transform ?? "")?.[1] ?? NaN));
        for (let i = 0; i < 4; i++) await page.locator(".react-flow__controls-zoomout").click();
        const before = await zoom();
        await page.locator('[data-testid="import"]').click();
        const dialog = page.locator('[data-testid="import-dialog"]');
        await dialog.locator('[data-testid="import-tab-saved"]').click();
        await dialog.locator('[data-testid="saved-workflow"]', { hasText: "Kiểm tra dấu vân tay hằng ngày" }).locator("button.primary").click();
        const discard = page.locator('[data-testid="discard-dialog"] button.primary');
        await Promise.race([dialog.waitFor({ state: "detached", timeout: STEP_MS }), discard.waitFor({ timeout: STEP_MS })]);
        if (await discard.count()) await discard.click();
        await dialog.waitFor({ state: "detached", timeout: STEP_MS });
        await page.waitForFunction(() => window.__workflowEditor.getState().nodes.length === 1, null, { timeout: STEP_MS });
        // One step is fitted at the largest zoom.
        await page.waitForFunction(() => /scale\(1\)/.test(document.querySelector(".react-flow__viewport")?.style.transform ?? ""), null, { timeout: 3000 }).catch(async () => {
          throw new Error(`the one step is shown at zoom ${await zoom()} (before it: ${before})`);
        });
        await shot("8-smaller-workflow-fitted");
        const select = page.locator('[data-testid="run-profile"]');
        const second = await select.locator("option").nth(1).getAttribute("value");
        await select.selectOption(second);
        await page.locator('[data-nav="profiles"]').click();
        await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
        await page.locator('[data-nav="workflows"]').click();
        const kept = await select.inputValue();
        if (kept !== second) throw new Error(`back in the studio the run's profile is ${kept}, not the one chosen (${second})`);
      });
    }
  }
  await noPageErrors(pageErrors);
}
await finish({ out, setupError, page, browsers: [browser], site, dirs: [dataDir] });
