// What a person reads and meets beside the work, through the headless bridge of a real
// brindlecrest, in English and Vietnamese at 1920x1080 and 1024x768: texts in words a user
// knows (the profile form's storage note, the storage tab, the tool server's ping, log lines
// coloured by their level with a Debug filter), the theme never named like the Light run mode,
// the data folder in Settings (shown in the file manager), a finished batch panel that goes away, and a tab that takes the
// new secret a restarted back end prints. Screenshots of each step are kept.
// Usage: node e2e/plain_words.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { backendCall, backendTestSetup, launchBrowser, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("plain_words.mjs", "frontend-e2e-plain-words");

// A loaded machine is slow; a fault never shows up.
const STEP_MS = 15000;
// A finished batch's panel goes after a few seconds; this only bounds the wait.
const PANEL_MS = 30000;
const LOST_MS = 40000;
const { check, counts } = steps();

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-words-"));
// The desktop's opener stands in for the file manager: it writes down what it was handed.
const opener = join(dataDir, "..", `${dataDir.split("/").pop()}-opener`);
mkdirSync(opener, { recursive: true });
const opened = join(opener, "opened.txt");
writeFileSync(join(opener, "xdg-open"), `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
chmodSync(join(opener, "xdg-open"), 0o755);
// Debug lines too, so that the log screen has some to colour and filter.
const env = { BRINDLECREST_LOG: "debug", PATH: `${opener}:${process.env.PATH}`, ...(process.getuid?.() === 0 ? { BRINDLECREST_FORCE_NO_SANDBOX: "1" } : {}) };
let site = await startBackend(backendPath, dataDir, env);
const browser = await launchBrowser();
const pageErrors = [];
let setupFailed = false;
let page;
let context;

const SIZES = [
  [1920, 1080],
  [1024, 768],
];
const WORDS = {
  en: { light: "Light", ping: /^The tool server answered in (under 1|\d+) ms\.$/, stop: "Batch stop complete" },
  vi: { light: "Light", ping: /^Máy chủ công cụ đã trả lời (sau \d+ ms|trong chưa đến 1 ms)\.$/, stop: "Đã dừng hàng loạt" },
};

async function openPage(lang, [width, height]) {
  await context?.close();
  context = await browser.newContext({ viewport: { width, height } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.origin });
  await useDist(context, site, dist);
  await context.addInitScript((lang) => localStorage.setItem("brindlecrest_lang", lang), lang);
  const p = await context.newPage();
  p.on("pageerror", (e) => pageErrors.push(String(e)));
  await p.goto(site.url);
  await p.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
  return p;
}

async function call(cmd, args = {}) {
  const r = await backendCall(page, site, cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
  return r.data;
}

async function screen(id, testId) {
  await page.locator(`[data-nav="${id}"]`).click();
  await page.locator(`main[data-screen="${id}"] [data-testid="${testId}"]`).waitFor({ timeout: STEP_MS });
}
const tab = (id) => page.locator(`[data-testid="settings"] [data-tab="${id}"]`);
const shot = (name) => page.screenshot({ path: join(out, `${name}.png`) });
const expectNone = (text, words, what) => {
  for (const w of words) if (text.includes(w)) throw new Error(`${what} reads "${text}", with "${w}"`);
};

try {
  page = await openPage("en", SIZES[0]);
  await call("set_telemetry_consent", { crashReports: false, usageAnalytics: false });
  await call("set_mcp_server_enabled", { enabled: true });
  for (const name of ["Words one", "Words two"]) {
    await call("create_profile", {
      req: { name, group_name: "E2E", notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: null, tags: null },
    });
  }
  const folder = realpathSync(dataDir);
  // A debug line of the back end that mentions an error (in the macro's identifier): it is still
  // a debug line.
  await call("save_macro_sequence", { sequence: { id: "error", name: "Words", profile_id: "", actions: [], created_at: 0, updated_at: 0 } });

  for (const lang of ["en", "vi"]) {
    for (const size of SIZES) {
      const at = `${lang}-${size[0]}`;
      page = await openPage(lang, size);

      await check(`${at}: the profile form says how data is kept in plain words`, async () => {
        await page.locator('[data-testid="new-profile"]').click();
        const drawer = page.locator('[data-testid="profile-drawer"]');
        await drawer.waitFor({ timeout: STEP_MS });
        const note = page.getByText(lang === "en" ? "Saved on this computer" : "Lưu trên máy tính này");
        await note.waitFor({ timeout: STEP_MS });
        expectNone(await drawer.innerText(), ["SQLite", "WAL", "zstd"], "the profile form");
        await note.scrollIntoViewIfNeeded();
        await shot(`${at}-profile-form`);
        await page.keyboard.press("Escape");
        await drawer.waitFor({ state: "detached", timeout: STEP_MS });
      });

      await check(`${at}: Settings names its storage tab in plain words and shows the data folder in use`, async () => {
        await screen("settings", "settings");
        const label = await tab("cas").innerText();
        expectNone(label, ["CAS", "GC"], "the storage tab");
        await tab("cas").click();
        const path = page.locator('[data-testid="data-folder-path"]');
        await path.waitFor({ timeout: STEP_MS });
        const shown = await path.inputValue();
        if (realpathSync(shown) !== folder) throw new Error(`the data folder reads ${shown}, the back end runs on ${folder}`);
        if (!(await path.evaluate((e) => e.readOnly))) throw new Error("the data folder can be edited");
        await page.locator('[data-testid="data-folder"]').getByRole("button", { name: lang === "en" ? "Copy path" : "Sao chép đường dẫn" }).click();
        const copied = await page.evaluate(() => navigator.clipboard.readText());
        if (copied !== shown) throw new Error(`the copy button copied "${copied}"`);
        rmSync(opened, { force: true });
        await page.locator('[data-testid="data-folder-open"]').click();
        for (let i = 0; i < 150 && !existsSync(opened); i++) await new Promise((r) => setTimeout(r, 100));
        const handed = existsSync(opened) ? readFileSync(opened, "utf8") : "(nothing)";
        if (realpathSync(handed) !== folder) throw new Error(`the opener was handed ${handed}`);
        expectNone(await page.locator('[data-testid="cas-status"]').innerText(), ["CAS", "GC"], "the storage status");
        await shot(`${at}-settings-storage`);
      });

      await check(`${at}: the theme is named so that it never reads like the Light run mode`, async () => {
        await tab("appearance").click();
        const themes = await page.locator('[data-testid="settings"] .settings-tab button, [data-testid="settings"] [role="radio"]').allInnerTexts();
        const light = WORDS[lang].light;
        if (light && themes.some((t) => t.trim() === light)) throw new Error(`a theme button reads "${light}": ${JSON.stringify(themes)}`);
        if (lang === "en" && !themes.some((t) => t.trim() === "Light theme")) throw new Error(`theme buttons ${JSON.stringify(themes)}`);
        await shot(`${at}-settings-theme`);
        // The run mode keeps its name: the status filter still offers "Light".
        if (lang === "en") {
          await screen("profiles", "profiles-hub");
          const statuses = await page.locator('[data-testid="profiles-hub"] select option').allInnerTexts();
          if (!statuses.includes("Light")) throw new Error(`status filter offers ${JSON.stringify(statuses)}`);
        }
      });

      await check(`${at}: the tool server's ping says its answer time once, in words`, async () => {
        await screen("ai_mcp", "mcp-tab");
        const ping = page.locator('[data-testid="mcp-ping"]');
        await page.waitForFunction(() => !document.querySelector('[data-testid="mcp-ping"]')?.disabled, null, { timeout: STEP_MS });
        await ping.click();
        const toast = page.locator('[data-testid="toasts"] >> text=/ ms\\.$/');
        await toast.first().waitFor({ timeout: STEP_MS * 2 });
        const text = (await toast.first().innerText()).trim();
        if (!WORDS[lang].ping.test(text)) throw new Error(`the ping reads "${text}"`);
        await shot(`${at}-mcp-ping`);
      });

      await check(`${at}: log lines are coloured by their own level, and Debug filters them`, async () => {
        await screen("logs", "system-logs");
        await page.locator('[data-testid="log-row"]').first().waitFor({ timeout: STEP_MS });
        const chip = page.locator('[data-testid="system-logs"] .chip[data-level="DEBUG"]');
        await chip.waitFor({ timeout: STEP_MS });
        const rows = async () =>
          page.locator('[data-testid="log-row"]').evaluateAll((els) => els.map((e) => ({ text: e.querySelector(".log-text")?.textContent ?? "", cls: e.className })));
        const wrong = (await rows()).filter((r) => {
          const level = /^\S+\s+(TRACE|DEBUG|INFO|WARN|ERROR)\s/.exec(r.text)?.[1];
          const want = level === "ERROR" ? "tone-error" : level === "WARN" ? "tone-warning" : level === "DEBUG" || level === "TRACE" ? "tone-debug" : null;
          if (want) return !r.cls.includes(want);
          return level === "INFO" && r.cls.includes("tone-error");
        });
        if (wrong.length) throw new Error(`lines coloured against their level: ${JSON.stringify(wrong.slice(0, 3))}`);
        await chip.click();
        const shown = await rows();
        if (shown.length === 0) throw new Error("the Debug filter shows no line");
        const other = shown.filter((r) => !/^\S+\s+(DEBUG|TRACE)\s/.test(r.text));
        if (other.length) throw new Error(`the Debug filter shows ${JSON.stringify(other.slice(0, 3))}`);
        const mention = shown.find((r) => r.text.includes("sequence_id=error"));
        if (!mention || !mention.cls.includes("tone-debug")) throw new Error(`the debug line that mentions an error: ${JSON.stringify(mention)}`);
        await shot(`${at}-logs-debug`);
        await page.locator('[data-testid="system-logs"] .chip[data-level="ERROR"]').click();
        if ((await rows()).some((r) => r.text.includes("sequence_id=error"))) throw new Error("the Error filter shows the debug line");
      });

      await check(`${at}: a finished batch's panel closes by itself, and at once on the next click`, async () => {
        await screen("profiles", "profiles-hub");
        const panel = page.locator('[data-testid="batch-progress"]');
        for (const round of ["by-itself", "next-click"]) {
          await page.locator('[data-testid="profiles-table"] .hub-head input[type="checkbox"]').check();
          await page.locator('[data-testid="batch-stop"]').click();
          await panel.waitFor({ timeout: STEP_MS });
          if (WORDS[lang].stop) await panel.getByText(WORDS[lang].stop).waitFor({ timeout: STEP_MS });
          await panel.locator("header button").waitFor({ timeout: STEP_MS });
          if (round === "by-itself") {
            await panel.scrollIntoViewIfNeeded();
            await shot(`${at}-batch-finished`);
            await panel.waitFor({ state: "detached", timeout: PANEL_MS });
          } else {
            await page.locator('[data-testid="profiles-table"] .hub-head input[type="checkbox"]').uncheck();
            await page.locator("main h1").first().click();
            await panel.waitFor({ state: "detached", timeout: STEP_MS });
          }
        }
        await shot(`${at}-batch-gone`);
      });
    }
  }

  // A restart on the same port prints a new secret; pasted into the open tab, only the fragment
  // changes.
  for (const [lang, size] of [
    ["en", SIZES[0]],
    ["vi", SIZES[1]],
  ]) {
    const at = `${lang}-${size[0]}`;
    await check(`${at}: a new secret pasted into the open tab is taken at once`, async () => {
      page = await openPage(lang, size);
      const port = Number(new URL(site.url).port);
      const old = site.url;
      await site.stop();
      const banner = page.locator('[data-testid="connection-lost"]');
      await banner.waitFor({ timeout: LOST_MS });
      site = await startBackend(backendPath, dataDir, env, { port });
      if (site.url === old) throw new Error("the back end kept its secret");
      await shot(`${at}-restart-lost`);
      // Made before the tab learns the secret: the page shows it once it fetches again.
      await call("create_profile", {
        req: { name: `After restart ${lang}`, group_name: "E2E", notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: null, tags: null },
      });
      const loads = [];
      page.on("load", () => loads.push(1));
      await page.goto(site.url);
      await banner.waitFor({ state: "detached", timeout: LOST_MS });
      await page.getByText(`After restart ${lang}`).waitFor({ timeout: STEP_MS });
      if (loads.length) throw new Error("the page loaded again");
      if (page.url().includes("token=")) throw new Error(`the secret stays in the address: ${page.url()}`);
      await shot(`${at}-restart-taken`);
    });
  }

  await check("no page errors", async () => {
    if (pageErrors.length) throw new Error(pageErrors.join("\n"));
  });
} catch (error) {
  setupFailed = true;
  console.log(`FAIL setup\n     ${String(error?.stack ?? error)}`);
  await page?.screenshot({ path: join(out, "setup-failed.png") }).catch(() => {});
} finally {
  await context?.close().catch(() => {});
  await browser.close();
  await site.stop();
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(opener, { recursive: true, force: true });
}

const { passed, failed } = counts();
console.log(`${passed} passed, ${failed} failed; screenshots in ${out}`);
process.exit(failed || setupFailed ? 1 : 0);
