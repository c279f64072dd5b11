// Through the headless bridge of a real brindlecrest: a profile is created in the drawer (a bad
// and a SOCKS4 proxy text are refused on the way), edited, five more are imported from a CSV
// file whose sixth row is bad, and the proxies screen and sign-in show what the back end holds.
// Usage: node e2e/forms.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerFirstRunQuestion, backendCall, backendTestSetup, launchBrowser, startBackend, steps, useDist } from "./harness.mjs";
import { workbook } from "./xlsx.mjs";

const { backendPath, dist, out } = backendTestSetup("forms.mjs", "frontend-e2e-forms");

const STEP_MS = 15000;
const { check, must, resume, counts } = steps();
function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-forms-"));
const site = await startBackend(backendPath, dataDir);
const browser = await launchBrowser();
const pageErrors = [];
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.origin });
  await useDist(context, site, dist);
  const page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  const shot = (name) => page.screenshot({ path: join(out, `${name}.png`) });
  const call = async (cmd, a) => {
    const reply = await backendCall(page, site, cmd, a);
    if (!reply.ok) throw new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`);
    return reply.data;
  };
  const listed = () => call("list_profiles", { query: { page: 1, limit: 100, search: null, group_filter: null, status_filter: null } });
  const drawer = page.locator('[data-testid="profile-drawer"]');
  const toast = (text) => page.locator(".toast").filter({ hasText: text }).first().waitFor({ timeout: STEP_MS });
  // Closes an open drawer, discarding its changes (a failed step leaves none behind).
  const closeDrawer = async () => {
    if (!(await drawer.count())) return;
    await page.keyboard.press("Escape");
    const discard = page.getByRole("alertdialog").getByRole("button", { name: "Discard" });
    if (await discard.waitFor({ timeout: 2000 }).then(() => true, () => false)) await discard.click();
    await drawer.waitFor({ state: "detached", timeout: STEP_MS });
  };
  // Wholly inside the window: where the user is looking.
  const inView = async (locator) => {
    const box = await locator.boundingBox();
    const size = page.viewportSize();
    if (!box || box.x < 0 || box.y < 0 || box.x + box.width > size.width || box.y + box.height > size.height) throw new Error(`not in view: ${JSON.stringify(box)}`);
  };

  await page.goto(site.url);
  await must("the page opens in English with the first-run question answered", async () => {
    await page.locator("main[data-screen]").waitFor({ timeout: STEP_MS });
    await answerFirstRunQuestion(page, site, STEP_MS);
    await page.locator('[data-testid="language"]').selectOption("en");
    await page.locator('[data-testid="signin"][data-face="anonymous"]').getByText("Welcome to Brindlecrest").waitFor({ timeout: STEP_MS });
  });

  await must("n opens an empty create drawer", async () => {
    await page.locator("body").click({ position: { x: 700, y: 600 } });
    await page.keyboard.press("n");
    await drawer.waitFor({ timeout: STEP_MS });
    expectEqual(await drawer.getAttribute("data-mode"), "create", "drawer mode");
    await page.locator('[data-testid="profile-name"]').fill("E2E Shop");
    await page.locator('[data-testid="profile-group"]').fill("Team A");
    await shot("01-create-general");
  });

  await check("a bad proxy text and a SOCKS4 one show their errors", async () => {
    await drawer.locator('[data-tab="proxy"]').click();
    await page.locator('[data-testid="proxy-mode-custom"]').check();
    const paste = page.locator('[data-testid="proxy-paste"]');
    const error = page.locator('[data-testid="proxy-paste-error"]');
    await paste.fill("not a proxy at all");
    await paste.press("Enter");
    await error.filter({ hasText: "Invalid proxy format" }).waitFor({ timeout: STEP_MS });
    await shot("02-bad-proxy");
    await paste.fill("socks4://10.9.8.7:1080");
    await paste.press("Enter");
    await error.filter({ hasText: "SOCKS4 proxies are not supported" }).waitFor({ timeout: STEP_MS });
    expectEqual(await page.locator('[data-testid="proxy-host"]').inputValue(), "", "host after refused pastes");
  });

  await check("a proxy that cannot be read is refused with the reason, and what was typed stays", async () => {
    const paste = page.locator('[data-testid="proxy-paste"]');
    const error = page.locator('[data-testid="proxy-paste-error"]');
    for (const [text, says] of [
      ["ftp://127.0.0.1:21", "ftp:// is not a proxy protocol. Use SOCKS5, HTTP or HTTPS."],
      ["127.0.0.1:99999", 'The port "99999" is not a whole number from 1 to 65535.'],
      ["127.0.0.1:abc", 'The port "abc" is not a whole number from 1 to 65535.'],
    ]) {
      await paste.fill(text);
      await paste.press("Enter");
      await error.filter({ hasText: says }).waitFor({ timeout: STEP_MS });
      expectEqual([await paste.inputValue(), await page.locator('[data-testid="proxy-host"]').inputValue()], [text, ""], `paste field and host after ${text}`);
    }
    const port = page.locator('[data-testid="proxy-port"]');
    for (const typed of ["-5", "abc", "99999", "0"]) {
      await port.fill(typed);
      await page.locator('[data-testid="proxy-port-error"]').filter({ hasText: "Enter a whole number from 1 to 65535, or leave the port empty for 1080." }).waitFor({ timeout: STEP_MS });
      expectEqual(await port.inputValue(), typed, "the port as typed");
    }
    await shot("02b-port-refused");
    await port.fill("");
  });

  await must("a readable proxy fills the form and is tested at once", async () => {
    const paste = page.locator('[data-testid="proxy-paste"]');
    await paste.fill("alice:s3cr:et@127.0.0.1:9");
    await paste.press("Enter");
    expectEqual(await page.locator('[data-testid="proxy-host"]').inputValue(), "127.0.0.1", "host");
    expectEqual(await page.locator('[data-testid="proxy-port"]').inputValue(), "9", "port");
    // Nothing listens on port 9: whatever the back end answers, the test shows a result.
    await page.locator('[data-testid="proxy-result"]').waitFor({ timeout: STEP_MS });
    await shot("03-proxy-tested");
  });

  await must("the fingerprint tab previews the user agent of the chosen system", async () => {
    await drawer.locator('[data-tab="fingerprint"]').click();
    await page.locator('[data-testid="os-macOS"]').check();
    const ua = await page.locator('[data-testid="ua-preview"]').innerText();
    if (!/^Mozilla\/5\.0 \(Macintosh; Intel Mac OS X 10_15_7\) AppleWebKit\/537\.36 \(KHTML, like Gecko\) Chrome\/\d+\.0\.0\.0 Safari\/537\.36$/.test(ua))
      throw new Error(`user agent preview reads ${ua}`);
    await shot("04-fingerprint");
  });

  await must("saving creates the profile in the back end", async () => {
    await page.locator('[data-testid="profile-save"]').click();
    await toast('Successfully created profile "E2E Shop".');
    await drawer.waitFor({ state: "detached", timeout: STEP_MS });
    await shot("05-created");
    const { items } = await listed();
    const p = items.find((x) => x.name === "E2E Shop");
    if (!p) throw new Error(`no profile E2E Shop in ${JSON.stringify(items.map((x) => x.name))}`);
    // The back end keeps the platform in its navigator form ("MacIntel").
    expectEqual([p.group_name, /^mac/i.test(p.os_platform), p.proxy?.protocol, p.proxy?.host, p.proxy?.port, p.proxy?.username, p.proxy?.has_password], ["Team A", true, "socks5", "127.0.0.1", 9, "alice", true], "stored profile");
  });

  await check("a second profile of the same name is refused in the drawer, and closing asks first", async () => {
    await page.keyboard.press("n");
    await drawer.waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="profile-name"]').fill("  e2e shop ");
    await page.locator('[data-testid="profile-save"]').click();
    await page.locator('[data-testid="name-error"]').filter({ hasText: "A profile with this name already exists." }).waitFor({ timeout: STEP_MS });
    await shot("06-duplicate-name");
    await page.keyboard.press("Escape");
    const confirm = page.getByRole("alertdialog");
    await confirm.getByText("Discard unsaved changes?").waitFor({ timeout: STEP_MS });
    await confirm.getByRole("button", { name: "Discard" }).click();
    await drawer.waitFor({ state: "detached", timeout: STEP_MS });
    expectEqual((await listed()).total, 1, "profiles stored");
  });

  await must("editing the profile saves the changes and keeps the stored password", async () => {
    const p = (await listed()).items.find((x) => x.name === "E2E Shop");
    await page.evaluate((profile) => window.__uiStore.getState().openDrawer("edit", profile), p);
    await drawer.waitFor({ timeout: STEP_MS });
    expectEqual(await page.locator('[data-testid="profile-name"]').inputValue(), "E2E Shop", "name in the edit drawer");
    await page.locator('[data-testid="profile-notes"]').fill("Edited by the browser test");
    await drawer.locator('[data-tab="fingerprint"]').click();
    await page.locator('[data-testid="profile-resolution"]').selectOption("2560x1440");
    await shot("07-edit");
    await page.locator('[data-testid="profile-save"]').click();
    await toast('Successfully updated profile "E2E Shop".');
    const after = await call("get_profile", { profileId: p.id });
    expectEqual([after.notes, after.screen_resolution, after.proxy?.has_password, /^mac/i.test(after.os_platform)], ["Edited by the browser test", "2560x1440", true, true], "edited profile");
  });

  await check("a custom proxy without a host is refused on save, not stored as a direct connection", async () => {
    try {
      const p = (await listed()).items.find((x) => x.name === "E2E Shop");
      await page.evaluate((profile) => window.__uiStore.getState().openDrawer("edit", profile), p);
      await drawer.waitFor({ timeout: STEP_MS });
      await drawer.locator('[data-tab="proxy"]').click();
      await page.locator('[data-testid="proxy-host"]').fill("");
      // The edit before this one left its success notice.
      await page.locator(".toast").filter({ hasText: "Successfully updated" }).waitFor({ state: "detached", timeout: STEP_MS });
      await page.locator('[data-testid="profile-save"]').click();
      await page.locator('[data-testid="proxy-host-error"]').filter({ hasText: "Enter the proxy's host, or choose Direct connection." }).waitFor({ timeout: STEP_MS });
      await shot("07b-empty-host-refused");
      if (await page.locator(".toast").filter({ hasText: "Successfully updated" }).count()) throw new Error("the save reported success");
      const after = await call("get_profile", { profileId: p.id });
      expectEqual([after.proxy?.host, after.proxy?.port], ["127.0.0.1", 9], "the stored proxy");
    } finally {
      await closeDrawer();
    }
  });

  await check("a refused save says so beside the save button, in the words of the field", async () => {
    try {
      const p = (await listed()).items.find((x) => x.name === "E2E Shop");
      await page.evaluate((profile) => window.__uiStore.getState().openDrawer("edit", profile), p);
      await drawer.waitFor({ timeout: STEP_MS });
      await drawer.locator('[data-tab="proxy"]').click();
      const saveError = page.locator('[data-testid="save-error"]');
      await page.locator('[data-testid="proxy-port"]').fill("99999");
      await page.locator('[data-testid="profile-save"]').click();
      await saveError.filter({ hasText: "Nothing was saved: fix the marked fields first." }).waitFor({ timeout: STEP_MS });
      await page.locator('[data-testid="proxy-port-error"]').waitFor({ timeout: STEP_MS });
      await page.locator('[data-testid="proxy-port"]').fill("9");
      await page.locator('[data-testid="proxy-host"]').fill("my proxy.example.com");
      await page.locator('[data-testid="profile-save"]').click();
      await page.locator('[data-testid="proxy-host-error"]').filter({ hasText: "A host cannot contain spaces." }).waitFor({ timeout: STEP_MS });
      await inView(saveError);
      if (await page.getByText("invalid args").count()) throw new Error("the reader's raw text is on screen");
      await shot("07c-save-refused-in-drawer");
      expectEqual((await call("get_profile", { profileId: p.id })).proxy?.host, "127.0.0.1", "the stored host");
    } finally {
      await closeDrawer();
    }
  });

  await check("a CSV file that does not read shows the parsing error", async () => {
    await page.keyboard.press("Control+k");
    await page.keyboard.type("Batch import");
    await page.keyboard.press("Enter");
    await page.locator('[data-testid="batch-import"]').waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="import-file"]').setInputFiles({ name: "broken.csv", mimeType: "text/csv", buffer: Buffer.from('name,notes\nA,"never closed\n') });
    await toast("CSV parsing error");
    await page.locator(".toast").filter({ hasText: "Unclosed quote" }).first().waitFor({ timeout: STEP_MS });
  });

  await check("a file that is not text is refused, not read as rows", async () => {
    let seed = 11;
    const noise = Buffer.from(Array.from({ length: 4096 }, () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % 256)));
    await page.locator('[data-testid="import-file"]').setInputFiles({ name: "random.csv", mimeType: "text/csv", buffer: noise });
    await page.locator(".toast").filter({ hasText: "CSV parsing error" }).filter({ hasText: "This file is not text, so it cannot be a CSV table." }).first().waitFor({ timeout: STEP_MS });
    if (await page.getByText(/rows detected/).count()) throw new Error("the noise was read as rows");
    await shot("08a-import-not-text");
  });

  await must("five profiles come from a CSV file, and its bad row is reported with its number and reason", async () => {
    const csv = [
      "Account Name;Team;Proxy;Tags",
      "Imp 1;Imported;1.2.3.4:8080;a,b",
      "Imp 2;Imported;user:pw@5.6.7.8:3128;",
      ";Imported;;",
      "Imp 4;Other;http://9.9.9.9:80;",
      "Imp 5;;;c",
      "Imp Bad;Imported;socks4://4.4.4.4:1080;",
    ].join("\n");
    await page.locator('[data-testid="import-file"]').setInputFiles({ name: "PROFILES.CSV", mimeType: "text/csv", buffer: Buffer.from(csv) });
    await page.getByText("6 rows detected").waitFor({ timeout: STEP_MS });
    expectEqual(await page.locator('[data-testid="map-nameCol"]').inputValue(), "Account Name", "name column");
    expectEqual(await page.locator('[data-testid="map-groupCol"]').inputValue(), "Team", "group column");
    expectEqual(await page.locator('[data-testid="map-proxyCol"]').inputValue(), "Proxy", "proxy column");
    const preview = page.locator('[data-testid="import-preview"] tbody tr');
    await page.getByText("Data preview (first 3 rows)").waitFor({ timeout: STEP_MS });
    expectEqual(await preview.count(), 3, "preview rows");
    expectEqual(await preview.nth(2).locator("td").nth(1).innerText(), "Imported_Acc_3", "preview of an empty name, as it will be created");
    await shot("08-import-preview");
    await page.locator('[data-testid="import-start"]').click();
    const summary = page.locator('[data-testid="import-summary"]');
    await summary.waitFor({ timeout: STEP_MS });
    const text = await summary.innerText();
    if (!text.includes("Imported 5 of 6 rows; 1 failed.") || !/Row 6 \(Imp Bad\): invalid proxy: .*socks4/.test(text)) throw new Error(`summary reads: ${text}`);
    await shot("09-import-summary");
    const { items, total } = await listed();
    expectEqual(total, 6, "profiles after the import");
    const names = items.map((x) => x.name).sort();
    expectEqual(names, ["E2E Shop", "Imp 1", "Imp 2", "Imp 4", "Imp 5", "Imported_Acc_3"], "imported names");
    await page.locator('[data-testid="batch-import"]').getByRole("button", { name: "Close" }).click();
    await page.locator('[data-testid="batch-import"]').waitFor({ state: "detached", timeout: STEP_MS });
  });

  await check("a workbook crosses the bridge as Base64 and imports; a broken or too large one is refused", async () => {
    await page.keyboard.press("Control+k");
    await page.keyboard.type("Batch import");
    await page.keyboard.press("Enter");
    const dialog = page.locator('[data-testid="batch-import"]');
    await dialog.waitFor({ timeout: STEP_MS });
    const file = page.locator('[data-testid="import-file"]');
    await file.setInputFiles({ name: "broken.xlsx", mimeType: "application/octet-stream", buffer: Buffer.from("not a zip archive") });
    await page.locator(".toast").filter({ hasText: "Excel parsing error" }).filter({ hasText: "not a readable .xlsx file" }).first().waitFor({ timeout: STEP_MS });
    await file.setInputFiles({ name: "huge.xlsx", mimeType: "application/octet-stream", buffer: Buffer.alloc(25 * 1024 * 1024 + 1) });
    await page.locator(".toast").filter({ hasText: "The file is larger than 25 MB." }).first().waitFor({ timeout: STEP_MS });
    const book = workbook([["Profile", "Group", "Notes"], ["Sheet 1", "From Excel", "x"], ["Sheet 2", "", ""]]);
    await file.setInputFiles({ name: "Profiles.xlsx", mimeType: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", buffer: book });
    await page.getByText("2 rows detected").waitFor({ timeout: STEP_MS });
    await shot("10-import-xlsx");
    await page.locator('[data-testid="import-start"]').click();
    await dialog.waitFor({ state: "detached", timeout: STEP_MS });
    await toast("Successfully imported 2 profile(s) into database.");
    const { items } = await listed();
    expectEqual(items.filter((x) => x.name.startsWith("Sheet ")).map((x) => [x.name, x.group_name]).sort(), [["Sheet 1", "From Excel"], ["Sheet 2", ""]], "profiles from the workbook");
  });

  await check("an export imports back with its system, notes and start address", async () => {
    const made = await call("create_profile", {
      req: { name: "Round trip", group_name: "Trips", notes: "call before noon, twice", os_platform: "macOS", chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: "https://shop.example/start", assigned_workflow_id: null, tags: ["loop"] },
    });
    const csv = await call("export_profiles_csv", { profileIds: [made.id] });
    expectEqual(await call("delete_profiles", { profileIds: [made.id] }), 1, "deleted before the import");
    await page.keyboard.press("Control+k");
    await page.keyboard.type("Batch import");
    await page.keyboard.press("Enter");
    const dialog = page.locator('[data-testid="batch-import"]');
    await dialog.waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="import-file"]').setInputFiles({ name: "profiles_export.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
    await page.getByText("1 rows detected").waitFor({ timeout: STEP_MS });
    for (const [key, column] of [["osCol", "os_platform"], ["notesCol", "notes"], ["startUrlCol", "start_url"], ["nameCol", "name"], ["tagsCol", "tags"]])
      expectEqual(await page.locator(`[data-testid="map-${key}"]`).inputValue(), column, `${key} mapped`);
    await shot("10b-import-export-mapping");
    await page.locator('[data-testid="import-start"]').click();
    await dialog.waitFor({ state: "detached", timeout: STEP_MS });
    const back = (await listed()).items.find((x) => x.name === "Round trip");
    if (!back) throw new Error("the profile did not come back");
    expectEqual([back.group_name, back.notes, back.start_url, /^mac/i.test(back.os_platform), back.tags], ["Trips", "call before noon, twice", "https://shop.example/start", true, ["loop"]], "the profile after the round trip");
  });

  await check("a clone saved as prepared is marked untouched for the back end", async () => {
    const { items } = await listed();
    const source = items.find((x) => x.name === "E2E Shop");
    await page.evaluate(([profile, names]) => window.__uiStore.getState().openDrawer("clone", profile, names), [source, items.map((x) => x.name)]);
    await drawer.waitFor({ timeout: STEP_MS });
    await drawer.getByText("Clone: E2E Shop").waitFor({ timeout: STEP_MS });
    await drawer.getByText("Cloned profile (unedited)").waitFor({ timeout: STEP_MS });
    expectEqual(await page.locator('[data-testid="profile-name"]').inputValue(), "E2E Shop (Copy)", "clone name");
    // The source's proxy has a stored password, which a new profile cannot take over unseen.
    await page.locator('[data-testid="clone-password-note"]').waitFor({ timeout: STEP_MS });
    await shot("11-clone");
    await page.locator('[data-testid="profile-save"]').click();
    await toast('Successfully cloned profile "E2E Shop (Copy)".');
    const clone = (await listed()).items.find((x) => x.name === "E2E Shop (Copy)");
    if (!clone?.tags.includes("cloned-unmodified")) throw new Error(`clone tags: ${JSON.stringify(clone?.tags)}`);
  });

  await check("the proxies screen lists the profiles' proxies", async () => {
    await page.locator('[data-nav="proxies"]').click();
    await page.locator('[data-testid="proxies-screen"]').waitFor({ timeout: STEP_MS });
    await page.locator(".proxies-screen table").getByText("E2E Shop", { exact: true }).waitFor({ timeout: STEP_MS });
    await shot("12-proxies");
  });

  await check("the proxies screen counts every stored profile's proxy, and a test names why a proxy is dead", async () => {
    // More profiles on one proxy than the hub's first page holds.
    const rows = Array.from({ length: 40 }, (_, i) => ({ name: `Shared ${i}`, group_name: "Many", proxy_str: "socks5://10.9.0.1:1080", user_agent: null, cookie_json: null, tags: null }));
    const imported = await call("batch_import_profiles", { rows });
    expectEqual(imported.total_imported, 40, "imported");
    let withProxy = 0;
    for (let p = 1; ; p++) {
      const r = await call("list_profiles", { query: { page: p, limit: 100, search: null, group_filter: null, status_filter: null } });
      withProxy += r.items.filter((x) => x.proxy?.host.trim()).length;
      if (p * 100 >= r.total) break;
    }
    await page.locator('[data-nav="profiles"]').click();
    // The hub's page holds 25 of them; its card counts every stored one.
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.locator('[data-testid="card-total"]').filter({ hasText: /^[3-9]\d$/ }).waitFor({ timeout: STEP_MS });
    expectEqual(await page.locator('[data-testid="card-proxy"]').innerText(), String(withProxy), "proxy allocation over every stored profile");
    await page.locator('[data-nav="proxies"]').click();
    const summary = page.locator('[data-testid="proxy-summary"] span').first();
    await page.waitForFunction((n) => document.querySelector('[data-testid="proxy-summary"] b')?.textContent === String(n), withProxy, { timeout: STEP_MS });
    expectEqual(await summary.locator("b").innerText(), String(withProxy), "proxies counted");
    const row = page.locator('[data-testid="proxy-profiles"] tr').filter({ hasText: "E2E Shop" }).first();
    await row.getByRole("button", { name: "Test" }).click();
    // Nothing listens on port 9: dead, and the reason travels with it.
    const dead = row.locator(".tone-bad");
    await dead.waitFor({ timeout: STEP_MS });
    const why = (await dead.getAttribute("title")) ?? "";
    if (!why.includes("Cannot connect to proxy 127.0.0.1:9")) throw new Error(`the dead proxy's reason reads "${why}"`);
    await page.getByRole("button", { name: "Test all" }).click();
    await page.locator(".toast .toast-title").filter({ hasText: /^Verified 0\/\d+ profile proxies online\.$/ }).first().waitFor({ timeout: STEP_MS });
    // Every row carries its result, none is left untested.
    await page.locator('[data-testid="proxy-profiles"]').getByText("Untested", { exact: true }).first().waitFor({ state: "detached", timeout: STEP_MS });
    await shot("12b-proxies-tested");
    // A pasted proxy goes into the library, is tested at once and listed dead.
    await page.locator(".view-switch").getByRole("button", { name: "Library" }).click();
    await page.locator(".proxies-screen textarea").first().fill("127.0.0.1:9");
    await page.getByRole("button", { name: "Save to library" }).click();
    await page.getByText("Showing 1 / 1 saved proxies").waitFor({ timeout: STEP_MS });
    await page.locator(".proxies-screen table").getByText("Dead", { exact: true }).waitFor({ timeout: STEP_MS });
    await shot("12c-library");
    await page.locator(".view-switch").getByRole("button", { name: "Profile proxies" }).click();
  });

  await check("copying a profile's proxy says the stored password is not in the copy", async () => {
    const row = page.locator('[data-testid="proxy-profiles"] tr').filter({ has: page.getByText("E2E Shop", { exact: true }) });
    await row.getByRole("button", { name: "Copy" }).click();
    await toast("Copied without its password");
    expectEqual(await page.evaluate(() => navigator.clipboard.readText()), "socks5://alice@127.0.0.1:9", "the copy");
  });

  await check("a pasted list without proxies says so, and names each line it could not read", async () => {
    await page.getByRole("button", { name: "Bulk test…" }).click();
    const bulk = page.getByRole("dialog", { name: "Bulk proxy health & Geo-IP tester" });
    await bulk.locator("textarea").fill("[12:00] started\njust words");
    await bulk.getByRole("button", { name: "Test all" }).click();
    await bulk.getByText("No proxies found").waitFor({ timeout: STEP_MS });
    await bulk.locator('[data-testid="refused-lines"]').getByText("just words").waitFor({ timeout: STEP_MS });
    await shot("13-bulk-none");
    await bulk.locator("textarea").fill("127.0.0.1:99999\nnot a proxy at all\nbob:pw@127.0.0.1:9");
    await bulk.getByRole("button", { name: "Test all" }).click();
    const refused = bulk.locator('[data-testid="refused-lines"] li');
    await refused.first().waitFor({ timeout: STEP_MS });
    expectEqual(await refused.allInnerTexts(), ['127.0.0.1:99999 — The port "99999" is not a whole number from 1 to 65535.', "not a proxy at all — No proxy can be read from this line."], "refused lines");
    const listedRows = bulk.locator("table tr");
    await listedRows.first().waitFor({ timeout: STEP_MS });
    const shown = await listedRows.allInnerTexts();
    if (shown.length !== 1 || !shown[0].includes("socks5://127.0.0.1:9") || shown.some((r) => r.includes(":1080"))) throw new Error(`tested rows: ${JSON.stringify(shown)}`);
    await listedRows.first().getByRole("button", { name: "Copy" }).click();
    await toast("Copied to the clipboard");
    expectEqual(await page.evaluate(() => navigator.clipboard.readText()), "socks5://bob:pw@127.0.0.1:9", "the copy keeps what was typed");
    await shot("13b-bulk-refused");
    await bulk.getByRole("button", { name: "Close" }).click();
  });

  await check("saving while the back end is down says so in the drawer, over which its notice shows", async () => {
    await page.locator('[data-nav="profiles"]').click();
    await site.stop();
    await page.locator("body").click({ position: { x: 700, y: 600 } });
    await page.keyboard.press("n");
    await drawer.waitFor({ timeout: STEP_MS });
    await page.locator('[data-testid="profile-name"]').fill("Saved offline");
    await page.locator('[data-testid="profile-save"]').click();
    const saveError = page.locator('[data-testid="save-error"]');
    await saveError.filter({ hasText: "Brindlecrest is not reachable, so nothing was saved." }).waitFor({ timeout: STEP_MS });
    await inView(saveError);
    const notice = page.locator(".toast").filter({ hasText: "Profile creation failed" }).first();
    await notice.waitFor({ timeout: STEP_MS });
    // The notice is drawn over the drawer, not under it.
    const box = await notice.boundingBox();
    const onTop = await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest(".toast"), [box.x + box.width / 2, box.y + box.height / 2]);
    if (!onTop) throw new Error("the failure notice is hidden under the drawer");
    expectEqual(await page.locator('[data-testid="profile-name"]').inputValue(), "Saved offline", "the name kept in the form");
    await shot("14-save-offline");
  });

  await check("a notice over the drawer leaves its Save button free, in a wide and in a narrow window", async () => {
    const notices = page.locator(".toast").filter({ hasText: "Profile creation failed" });
    // No notice lies over the drawer's foot, and its buttons are what a press there reaches.
    const footFree = async () => {
      const foot = await drawer.locator(".drawer-foot").boundingBox();
      const boxes = await page.locator(".toast").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
      const over = boxes.filter((b) => b.x < foot.x + foot.width && foot.x < b.x + b.width && b.y < foot.y + foot.height && foot.y < b.y + b.height);
      if (over.length) throw new Error(`a notice covers the drawer's foot ${JSON.stringify(foot)}: ${JSON.stringify(over)}`);
      const hidden = await drawer.locator(".drawer-foot button").evaluateAll((buttons) =>
        buttons.filter((b) => { const r = b.getBoundingClientRect(); return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest("button") !== b; }).map((b) => b.textContent));
      if (hidden.length) throw new Error(`covered: ${hidden.join(", ")}`);
    };
    try {
      for (const [width, name] of [[1280, "14b-notice-beside-drawer"], [720, "14c-notice-above-foot"]]) {
        await page.setViewportSize({ width, height: 860 });
        // A person presses Save while the last notice still shows (a covered button takes no press);
        // the back end is still gone, so another notice comes.
        await page.locator('[data-testid="profile-save"]').click({ timeout: 3000 });
        await notices.first().waitFor({ timeout: STEP_MS });
        await footFree();
        await shot(name);
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 860 });
    }
  });

  resume();
  await check("no uncaught page errors", async () => {
    if (pageErrors.length) throw new Error(pageErrors.join("\n"));
  });
} finally {
  await browser.close();
  await site.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
console.log(`screenshots in ${out}`);
const { passed, failed } = counts();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
