import { afterEach, describe, expect, it, vi } from "vitest";

import type { ProfileDto, ProxyConfigDto, ProxyTestResult } from "../bindings";
import { PROFILE_PAGE, runStartupBehaviors, type BehaviorDeps, type ProxyCheck } from "./behaviors";

const proxy = (host: string, extra: Partial<ProxyConfigDto> = {}): ProxyConfigDto => ({
  protocol: "http",
  host,
  port: 8080,
  username: null,
  password: null,
  has_password: false,
  ...extra,
});

// A back end of `profiles` served in pages, whose proxy test answers by host after a tick.
const NOT_BUILT = "The command `test_proxy` is not available in this build";

function fixture(proxies: (ProxyConfigDto | null)[], opts: { behaviors?: Record<string, boolean>; deadHosts?: string[]; notBuilt?: boolean } = {}) {
  const profiles = proxies.map((p, i) => ({ id: `p${i}`, proxy: p }) as unknown as ProfileDto);
  const controller = new AbortController();
  let running = 0;
  const stats = { maxRunning: 0, tested: [] as string[], pages: [] as number[] };
  const records = new Map<string, ProxyCheck>();
  const toast = vi.fn();
  const deps: BehaviorDeps = {
    getSettings: async () => ({ status: "ok", data: { behaviors: opts.behaviors ?? {} } as never }),
    listProfiles: async (q) => {
      stats.pages.push(q.page);
      const items = profiles.slice((q.page - 1) * q.limit, q.page * q.limit);
      return { status: "ok", data: { items, total: profiles.length, page: q.page, limit: q.limit, fleet: { total: profiles.length, with_proxy: 0, groups: [] } } };
    },
    testProxy: async (p) => {
      running++;
      stats.maxRunning = Math.max(stats.maxRunning, running);
      stats.tested.push(p.host);
      await new Promise((r) => setTimeout(r, 1));
      running--;
      if (opts.notBuilt) return { status: "error", error: { code: "Internal", details: NOT_BUILT, reason: "not_available" } };
      if (p.host === "broken") return { status: "error", error: { code: "Network", details: "refused" } as never };
      return { status: "ok", data: { is_alive: !opts.deadHosts?.includes(p.host), error_message: null } as ProxyTestResult };
    },
    record: (key, check) => records.set(key, check),
    toast,
    signal: controller.signal,
  };
  return { deps, stats, records, toast, controller };
}

describe("start-up proxy check", () => {
  afterEach(() => vi.restoreAllMocks());

  it("tests each distinct proxy of every page once, ten at a time, and sums up in a toast", async () => {
    const many: (ProxyConfigDto | null)[] = Array.from({ length: 1200 }, (_, i) => proxy(`h${i % 40}`));
    // The same proxy written with other case and blanks; another user name or port is another proxy.
    many.push(proxy(" H1 "), proxy("h1", { username: "u" }), proxy("h1", { port: 1 }), proxy("broken"), null, proxy("  "));
    const f = fixture(many, { deadHosts: ["h3"] });
    await runStartupBehaviors(f.deps);
    // Every page once, up to the last.
    expect(f.stats.pages).toEqual(Array.from({ length: Math.ceil(many.length / PROFILE_PAGE) }, (_, i) => i + 1));
    expect(f.stats.tested).toHaveLength(43);
    expect(f.stats.maxRunning).toBe(10);
    expect(f.records.size).toBe(43);
    expect([...f.records.values()].filter((c) => c.state === "dead")).toHaveLength(2);
    expect(f.toast).toHaveBeenCalledWith({
      type: "warning",
      title: { key: "behaviors.proxy_check_title" },
      message: { key: "behaviors.proxy_check_body", values: { alive: 41, dead: 2, total: 43 } },
    });
  });

  it("marks no proxy offline when the test is not available, and says why once", async () => {
    const f = fixture(
      Array.from({ length: 300 }, (_, i) => proxy(`h${i}`)),
      { notBuilt: true },
    );
    await runStartupBehaviors(f.deps);
    expect(f.records.size).toBe(0);
    // The first answers end the check: no test is started after them.
    expect(f.stats.tested.length).toBeLessThanOrEqual(10);
    expect(f.toast).toHaveBeenCalledTimes(1);
    expect(f.toast).toHaveBeenCalledWith({ type: "warning", title: { key: "behaviors.proxy_check_unavailable" }, message: NOT_BUILT });
  });

  it("says success when every proxy answers", async () => {
    const f = fixture([proxy("a"), proxy("b")]);
    await runStartupBehaviors(f.deps);
    expect(f.toast.mock.calls[0]?.[0]).toMatchObject({ type: "success" });
  });

  it("stays silent when no profile has a proxy", async () => {
    for (const proxies of [[], [null, null], [proxy("  ")]]) {
      const f = fixture(proxies);
      await runStartupBehaviors(f.deps);
      expect(f.stats.tested).toEqual([]);
      expect(f.toast).not.toHaveBeenCalled();
    }
  });

  it("runs only when its switch is on or missing", async () => {
    const f = fixture([proxy("a")], { behaviors: { check_profile_proxies_on_startup: false, close_to_tray: true } });
    await runStartupBehaviors(f.deps);
    expect(f.stats.pages).toEqual([]);
    expect(f.toast).not.toHaveBeenCalled();
  });

  it("stops starting tests when the page is left, and shows nothing", async () => {
    const f = fixture(Array.from({ length: 50 }, (_, i) => proxy(`h${i}`)));
    const test = f.deps.testProxy;
    f.deps.testProxy = (p) => {
      if (f.stats.tested.length === 15) f.controller.abort();
      return test(p);
    };
    await runStartupBehaviors(f.deps);
    expect(f.stats.tested.length).toBeLessThan(30);
    expect(f.toast).not.toHaveBeenCalled();
  });

  it("logs a behavior that fails under its name", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const f = fixture([proxy("a")]);
    f.deps.listProfiles = async () => ({ status: "error", error: { code: "Database", details: "locked" } as never });
    await runStartupBehaviors(f.deps);
    expect(error).toHaveBeenCalledWith('Behavior "check_profile_proxies_on_startup" failed:', expect.any(Error));
    expect(f.toast).not.toHaveBeenCalled();
  });
});
