import { describe, expect, it } from "vitest";

import type { SavedProxyDto } from "../../bindings";
import { profileFixture } from "../../testing/profile";
import { proxyKey, type ProxyCheck } from "../../shared/behaviors";
import { deadResult } from "../../shared/proxyQuality";
import { libraryRows, profileProxyRows, summarize } from "./views";

const proxy = (host: string, protocol = "socks5") => ({ protocol, host, port: 1080, username: null, password: null, has_password: false });
const profile = (name: string, host: string | null, protocol?: string) =>
  profileFixture({ id: name, name, group_name: "team", proxy: host === null ? null : proxy(host, protocol) });
const alive = (over: object = {}): ProxyCheck & { state: "alive" } => ({
  state: "alive",
  result: { ...deadResult(""), is_alive: true, error_message: null, latency_ms: 100, ip_type: "residential", country_code: "VN", country_name: "Vietnam", ...over },
});

const profiles = [profile("a", "1.1.1.1"), profile("b", "2.2.2.2", "http"), profile("c", "3.3.3.3"), profile("d", null), profile("e", "  "), profile("g", "5.5.5.5")];
const checks: Record<string, ProxyCheck> = {
  [proxyKey(proxy("1.1.1.1"))]: alive({ latency_ms: 101, dns_ip: "8.8.8.8", dns_country_code: "US" }),
  [proxyKey(proxy("2.2.2.2", "http"))]: alive({ latency_ms: 300, ip_type: "datacenter" }),
  [proxyKey(proxy("3.3.3.3"))]: { state: "dead", error: "refused" },
  // A test that could not run: the proxy is untested, not dead.
  [proxyKey(proxy("5.5.5.5"))]: { state: "unavailable", error: "The command `test_proxy` is not available in this build" },
};

describe("profile proxies", () => {
  it.each([
    [{ search: "", protocol: "all", state: "all" }, ["a", "b", "c", "g"]],
    [{ search: "", protocol: "http", state: "all" }, ["b"]],
    [{ search: "", protocol: "all", state: "dead" }, ["c"]],
    [{ search: "vietnam", protocol: "all", state: "all" }, ["a", "b"]],
    [{ search: "TEAM", protocol: "all", state: "alive" }, ["a", "b"]],
    [{ search: "1080", protocol: "socks5", state: "untested" }, ["g"]],
  ] as const)("%j", (filter, names) => {
    expect(profileProxyRows(profiles, checks, filter).map((p) => p.name)).toEqual(names);
  });

  it("sums up the tests", () => {
    const rows = profileProxyRows([...profiles, profile("f", "4.4.4.4")], checks, { search: "", protocol: "all", state: "all" });
    expect(summarize(rows, checks)).toEqual({
      proxies: 5,
      tested: 3,
      alive: 2,
      dead: 1,
      untested: 2,
      averageLatency: 201,
      ipTypes: { residential: 1, datacenter: 1 },
      dnsMismatches: 1,
    });
  });
});

describe("library", () => {
  const entry = (id: string, label: string, test: SavedProxyDto["last_test"]): SavedProxyDto => ({
    id,
    proxy: proxy(`${id}.example.com`),
    label,
    last_test: test,
    last_tested_at: null,
    used_by_profiles: 0,
    created_at: 0,
    updated_at: 0,
  });
  const entries = [
    entry("res", "home", alive().result),
    entry("dc", "", alive({ ip_type: "datacenter", city: "Hanoi" }).result),
    entry("dead", "old", { ...deadResult("x"), ip_type: "residential" }),
    entry("new", "", null),
  ];
  it.each([
    ["all", "", ["res", "dc", "dead", "new"]],
    ["residential", "", ["res"]],
    ["dead", "", ["dead"]],
    ["untested", "", ["new"]],
    ["all", "hanoi", ["dc"]],
    ["all", "HOME", ["res"]],
  ] as const)("type %s, search %j", (type, search, ids) => {
    expect(libraryRows(entries, type, search).map((e) => e.id)).toEqual(ids);
  });
});
