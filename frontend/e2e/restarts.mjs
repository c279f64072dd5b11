// Through the headless bridge of a real brindlecrest, across its stops and starts: the page
// declares the language it shows; the language and theme chosen in the page are there after the back end starts again on the same data folder
// (the page's storage belongs to its address), a connection that drops or a back end that stops
// answering is said on screen and made again when the back end answers, with the list read anew,
// a tab opened without the secret shows how to reach the program, not stand-in data, and a back
// end that is gone stays announced.
// Usage: node e2e/restarts.mjs --backend PATH_TO_BRINDLECREST [--out DIR]
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerFirstRunQuestion, backendCall, backendTestSetup, launchPersistentBrowser, startBackend, steps, useDist } from "./harness.mjs";

const { backendPath, dist, out } = backendTestSetup("restarts.mjs", "frontend-e2e-restarts");

const STEP_MS = 15000;
// A frozen back end is noticed after some seconds of silence, and found again within seconds.
const LOST_MS = 40000;
const { check, must, counts } = steps();
function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

const dataDir = mkdtempSync(join(tmpdir(), "bc-e2e-restarts-"));
const profileDir = mkdtempSync(join(tmpdir(), "bc-e2e-restarts-browser-"));
// No --port: the back end picks its data folder's own.
let site = await startBackend(backendPath, dataDir, {}, { port: null });
const context = await launchPersistentBrowser(profileDir, { viewport: { width: 1280, height: 800 } });
const pageErrors = [];
let page;
// The page's bridge sockets, which the test can cut; its own calls go on a socket marked "side".
const pageSockets = [];
try {
  await context.routeWebSocket(/\/bridge\?/, (ws) => {
    ws.connectToServer();
    if (!new URL(ws.url()).searchParams.has("side")) pageSockets.push(ws);
  });
  await useDist(context, site, dist);
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  const shot = (name) => page.screenshot({ path: join(out, `${name}.png`) });
  const call = async (cmd, args = {}) => {
    const frame = await backendCall(page, site, cmd, args, "&side=1");
    if (!frame.ok) throw new Error(`${cmd} failed: ${JSON.stringify(frame.error)}`);
    return frame.data;
  };
  const banner = page.locator('[data-testid="connection-lost"]');
  const rowNamed = (name) => page.locator('[data-testid="profile-row"] .name', { hasText: name });
  const create = (name) =>
    call("create_profile", {
      req: { name, group_name: null, notes: null, os_platform: null, chrome_version: null, screen_resolution: null, proxy: null, execution_policy: null, start_url: null, assigned_workflow_id: null, tags: null },
    });

  await page.goto(site.url);
  await must("the page opens", async () => {
    await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
    await answerFirstRunQuestion(page, { ...site }, STEP_MS).catch(async () => {
      await call("set_telemetry_consent", { crashReports: false, usageAnalytics: false });
    });
  });

  // Screen readers, hyphenation and the fonts' choice of glyphs go by the language the page declares.
  await check("the page declares the language it shows: Vietnamese at first, German once chosen", async () => {
    // No language stored: the default's texts.
    await page.getByText("Trung tâm hồ sơ").first().waitFor({ timeout: STEP_MS });
    expectEqual(await page.evaluate(() => document.documentElement.lang), "vi", "the declared language on a first start");
    await shot("00-first-start-vietnamese");
    await page.locator('[data-testid="language"]').selectOption("de");
    await page.waitForFunction(() => document.documentElement.lang === "de", null, { timeout: STEP_MS }).catch(async () => {
      throw new Error(`German chosen, the page declares "${await page.evaluate(() => document.documentElement.lang)}"`);
    });
  });

  await must("German and the dark theme are chosen in the page", async () => {
    await page.locator('[data-testid="language"]').selectOption("de");
    await page.waitForFunction(() => localStorage.getItem("brindlecrest_lang") === "de", null, { timeout: STEP_MS });
    await page.locator('[data-testid="theme-switch"]').click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark", null, { timeout: STEP_MS });
    await create("Before");
    await page.getByRole("button", { name: /Aktualisieren|Refresh/ }).click().catch(() => {});
    await rowNamed("Before").waitFor({ timeout: STEP_MS });
  });

  await check("after the back end starts again on the same data folder, the page keeps its language and theme", async () => {
    const before = new URL(site.url).origin;
    await site.stop();
    site = await startBackend(backendPath, dataDir, {}, { port: null });
    // A page of its own first, so that the address is loaded anew (at the same address only its
    // fragment, the secret, differs).
    await useDist(context, site, dist);
    await page.goto("about:blank");
    await page.goto(site.url);
    await page.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
    expectEqual(await page.locator('[data-testid="language"]').inputValue(), "de", "the language after the restart");
    expectEqual(await page.evaluate(() => document.documentElement.lang), "de", "the declared language after the restart");
    expectEqual(await page.evaluate(() => document.documentElement.dataset.theme), "dark", "the theme after the restart");
    expectEqual(new URL(site.url).origin, before, "the interface's address after the restart");
    await page.getByText("Profil-Hub").first().waitFor({ timeout: STEP_MS }).catch(() => {});
    await shot("01-restart-keeps-language-and-theme");
    // English for the steps below.
    await page.locator('[data-testid="language"]').selectOption("en");
    await page.getByText("Profiles hub").first().waitFor({ timeout: STEP_MS });
  });

  await check("a connection that drops is said, and made again with the list read anew", async () => {
    await rowNamed("Before").waitFor({ timeout: STEP_MS });
    // Made behind the page's back (no event tells of a new profile): only a fresh read shows it.
    await create("While away");
    for (const ws of pageSockets.splice(0)) await ws.close().catch(() => {});
    await page.locator(".toast").filter({ hasText: "Connected to Brindlecrest again" }).first().waitFor({ timeout: STEP_MS });
    await rowNamed("While away").waitFor({ timeout: STEP_MS });
    await shot("03-reconnected");
  });

  await check("a new tab on the address without its secret shows no sample data but how to reach the program, and a second start prints the address that connects it", async () => {
    const tab = await context.newPage();
    tab.on("pageerror", (e) => pageErrors.push(String(e)));
    try {
      await tab.goto(new URL(site.url).origin + "/");
      const notice = tab.locator('[data-testid="not-connected"]');
      await notice.waitFor({ timeout: STEP_MS });
      const text = await notice.innerText();
      for (const words of ["not connected to Brindlecrest", `${new URL(site.url).origin}/#token=`, "start brindlecrest again"])
        if (!text.includes(words)) throw new Error(`the page reads "${text}", without "${words}"`);
      const shown = await tab.locator("body").innerText();
      if (/Mock back end|Sample profile|Before|While away/.test(shown)) throw new Error(`the page shows data: "${shown}"`);
      if (await tab.locator('[data-testid="profiles-hub"], [data-testid="mock-banner"]').count()) throw new Error("the hub or the mock is drawn");
      await tab.screenshot({ path: join(out, "03b-opened-without-secret.png") });
      const second = spawnSync(backendPath, ["--headless", "--data-dir", dataDir], { encoding: "utf8", timeout: STEP_MS });
      const printed = /Open (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+)/.exec(second.stdout ?? "")?.[1];
      expectEqual(printed, site.url, `the address the second start printed (${second.stdout} ${second.stderr})`);
      await tab.goto(printed);
      await tab.locator('[data-testid="profiles-hub"]').waitFor({ timeout: STEP_MS });
      await tab.locator('[data-testid="profile-row"] .name', { hasText: "While away" }).waitFor({ timeout: STEP_MS });
    } finally {
      await tab.close();
    }
  });

  await check("a back end that stops answering is said lost, and found again when it answers", async () => {
    process.kill(site.pid, "SIGSTOP");
    try {
      await banner.waitFor({ timeout: LOST_MS });
      const text = await banner.innerText();
      if (!text.includes("The connection to Brindlecrest is lost")) throw new Error(`the banner reads "${text}"`);
      await shot("04-backend-frozen");
    } finally {
      process.kill(site.pid, "SIGCONT");
    }
    await banner.waitFor({ state: "detached", timeout: LOST_MS });
    // The page's calls go through again.
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.locator('[data-testid="profiles-table"][aria-busy="false"]').waitFor({ timeout: STEP_MS });
    await rowNamed("While away").waitFor({ timeout: STEP_MS });
  });

  await check("a back end that is gone stays announced while the page tries again", async () => {
    await site.stop();
    await banner.waitFor({ timeout: STEP_MS });
    await page.waitForTimeout(3000);
    if (!(await banner.isVisible())) throw new Error("the banner went away without a back end");
    await shot("05-backend-gone");
  });

  await check("no uncaught page errors", async () => {
    if (pageErrors.length) throw new Error(pageErrors.join("\n"));
  });
} finally {
  if (counts().failed && page) await page.screenshot({ path: join(out, "failure.png") }).catch(() => {});
  await context.close();
  await site.stop();
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(profileDir, { recursive: true, force: true });
}
console.log(`screenshots in ${out}`);
const { passed, failed } = counts();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
