import { describe, expect, it } from "vitest";

import type { ProxyTestResult } from "../bindings";
import { rateProxy } from "./proxyRating";

const result = (over: Partial<ProxyTestResult>): ProxyTestResult => ({
  is_alive: true,
  latency_ms: 120,
  ip: "203.0.113.9",
  country_code: "VN",
  country_name: "Vietnam",
  city: "Hanoi",
  timezone: "Asia/Ho_Chi_Minh",
  ip_type: "residential",
  isp: "",
  dns_ip: "198.51.100.1",
  dns_country_code: "VN",
  dns_country_name: "Vietnam",
  dns_isp: "",
  error_message: null,
  ...over,
});

describe("proxy rating", () => {
  it.each([
    ["residential, same-country DNS, fast", {}, 100, "A", ["rating.residential", "rating.dns_same", "rating.latency_low"]],
    ["mobile at 300 ms is acceptable", { ip_type: "mobile", latency_ms: 300 }, 90, "A", ["rating.mobile", "rating.dns_same", "rating.latency_ok"]],
    ["unknown type, DNS not measured, 799 ms", { ip_type: "unknown", dns_ip: "", latency_ms: 799 }, 75, "B", ["rating.ip_unknown", "rating.dns_unmeasured", "rating.latency_ok"]],
    ["datacenter at 1,499 ms", { ip_type: "datacenter", latency_ms: 1499 }, 45, "C", ["rating.datacenter", "rating.dns_same", "rating.latency_high"]],
    ["datacenter, DNS abroad, very slow", { ip_type: "datacenter", dns_country_code: "us", latency_ms: 1500 }, 0, "D", ["rating.datacenter", "rating.dns_elsewhere", "rating.latency_slow"]],
    ["names decide without codes", { country_code: "", dns_country_code: "", dns_country_name: "Viet-Nam" }, 100, "A", ["rating.residential", "rating.dns_same", "rating.latency_low"]],
    ["an unknown DNS country is no difference", { dns_country_code: "", dns_country_name: "" }, 100, "A", ["rating.residential", "rating.dns_same", "rating.latency_low"]],
  ] as const)("%s", (_why, over, score, grade, keys) => {
    const r = rateProxy(result(over));
    expect(r && [r.score, r.grade, r.reasons.map((x) => x.key)]).toEqual([score, grade, keys]);
  });

  it("says where DNS and IP are, by code or else by name", () => {
    const r = rateProxy(result({ country_code: "", country_name: "Vietnam", dns_country_code: "SG", dns_country_name: "Singapore" }));
    expect(r?.reasons[1]).toEqual({ key: "rating.dns_elsewhere", tone: "bad", values: { dns: "SG", ip: "Vietnam" } });
  });

  it("rates nothing for a dead proxy", () => {
    expect(rateProxy(result({ is_alive: false }))).toBeNull();
  });
});
