import { describe, expect, it } from "vitest";

import type { AppErrorDto, ProfileListResponse, ProfileQuery, Result } from "../../bindings";
import { profileFixture } from "../../testing/profile";
import { createProfileProxiesStore, profilesSharing } from "./profileProxies";

const proxy = (host: string) => ({ protocol: "socks5", host, port: 1080, username: null, password: null, has_password: false });

// 250 stored profiles, every fifth on one shared proxy and a few direct; pages answered in turn.
function backEnd(opts: { failOnPage?: number } = {}) {
  const all = Array.from({ length: 250 }, (_, i) =>
    profileFixture({ id: `p${i}`, name: `n${i}`, proxy: i % 5 === 0 ? proxy("10.0.0.1") : i % 7 === 0 ? null : proxy(`10.1.${i}.1`) }),
  );
  const asked: number[] = [];
  const list = async (q: ProfileQuery): Promise<Result<ProfileListResponse, AppErrorDto>> => {
    asked.push(q.page);
    if (q.page === opts.failOnPage) return { status: "error", error: { code: "Internal", details: "database is locked" } };
    return { status: "ok", data: { items: all.slice((q.page - 1) * q.limit, q.page * q.limit), total: all.length, page: q.page, limit: q.limit, fleet: { total: all.length, with_proxy: 0, groups: [] } } };
  };
  return { all, asked, list };
}

describe("profile proxies of every stored profile", () => {
  it("reads every page up to the last, far past the hub's page, and counts shared proxies over all", async () => {
    const b = backEnd();
    const store = createProfileProxiesStore(b.list);
    await store.getState().load();
    // Pages of 100: the last is the third.
    expect(b.asked).toEqual([1, 2, 3]);
    const withProxy = b.all.filter((p) => p.proxy);
    expect(store.getState().rows?.map((p) => p.id)).toEqual(withProxy.map((p) => p.id));
    expect(profilesSharing(store.getState().rows, proxy("10.0.0.1"))).toBe(50);
    expect(profilesSharing(store.getState().rows, proxy("10.1.1.1"))).toBe(1);
    expect(store.getState().reading).toBeNull();
  });

  it("shows no count from a read that failed part-way, only its error", async () => {
    const store = createProfileProxiesStore(backEnd({ failOnPage: 2 }).list);
    await store.getState().load();
    expect(store.getState().rows).toBeNull();
    expect(profilesSharing(store.getState().rows, proxy("10.0.0.1"))).toBeNull();
    expect(store.getState().error).toBe("database is locked");
  });

  it("keeps only the newest read when one starts before the last ended", async () => {
    const b = backEnd();
    let hold: (() => void) | null = null;
    let first = true;
    const store = createProfileProxiesStore(async (q) => {
      if (first) {
        first = false;
        await new Promise<void>((r) => (hold = r));
        return { status: "ok", data: { items: [profileFixture({ id: "stale", proxy: proxy("9.9.9.9") })], total: 1, page: 1, limit: q.limit, fleet: { total: 1, with_proxy: 1, groups: [] } } };
      }
      return b.list(q);
    });
    const older = store.getState().load();
    const newer = store.getState().load();
    await newer;
    hold!();
    await older;
    expect(store.getState().rows?.some((p) => p.id === "stale")).toBe(false);
    expect(store.getState().rows?.length).toBe(b.all.filter((p) => p.proxy).length);
  });
});
