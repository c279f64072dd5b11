import { describe, expect, it } from "vitest";

import type { ProxyTestResult } from "../bindings";
import { t } from "../i18n";
import { acceptLanguage, countryLocale, deadResult, rateProxy, zoneView } from "./proxyQuality";

const live = (over: Partial<ProxyTestResult>): ProxyTestResult => ({
  ...deadResult(""),
  is_alive: true,
  error_message: null,
  ip: "1.2.3.4",
  country_code: "VN",
  country_name: "Vietnam",
  timezone: "Asia/Ho_Chi_Minh",
  ...over,
});

describe("rateProxy", () => {
  it.each([
    [{ ip_type: "residential", dns_ip: "9.9.9.9", dns_country_code: "vn", latency_ms: 250 }, 100, "A"],
    [{ ip_type: "datacenter", dns_ip: "", latency_ms: 900 }, 40, "D"],
    [{ ip_type: "mobile", dns_ip: "9.9.9.9", dns_country_code: "US", latency_ms: 500 }, 60, "C"],
    [{ ip_type: "unknown", dns_ip: "9.9.9.9", dns_country_code: "VN", latency_ms: 799 }, 80, "B"],
    [{ ip_type: "datacenter", dns_ip: "9.9.9.9", dns_country_code: "US", latency_ms: 1500 }, 0, "D"],
    [{ ip_type: "residential", dns_ip: "9.9.9.9", dns_country_code: "VN", latency_ms: 300 }, 90, "A"],
    [{ ip_type: "residential", dns_ip: "9.9.9.9", dns_country_code: "VN", latency_ms: 1499 }, 80, "B"],
  ] as const)("%j scores %i (%s)", (over, score, grade) => {
    const r = rateProxy(live(over));
    expect(r?.score).toBe(score);
    expect(r?.grade).toBe(grade);
  });

  it("gives nothing for a dead proxy", () => {
    expect(rateProxy(deadResult("refused"))).toBeNull();
  });

  it("compares countries by code, else by their names' letters", () => {
    const byName = rateProxy(live({ country_code: "", dns_ip: "9.9.9.9", dns_country_name: "viet nam!", country_name: "Vietnam" }));
    expect(byName?.reasons.map((x) => x.key)).toContain("proxies.rate_dns_same_country");
    const other = rateProxy(live({ dns_ip: "9.9.9.9", dns_country_code: "SG" }))?.reasons.find((x) => x.tone === "bad");
    expect(other && t(other.key, other.values)).toBe("DNS in SG, IP in VN");
  });
});

describe("what a profile shows", () => {
  const july = new Date("2026-07-01T00:00:00Z");
  it("accepts the country's own zones", () => {
    expect(zoneView(live({ timezone: "Asia/Saigon" }), july)).toEqual({ zone: "Asia/Saigon", offset: "GMT+7", mismatch: null });
  });
  it("calls a foreign zone with the same offset low risk, another offset a gap", () => {
    const same = zoneView(live({ timezone: "Asia/Bangkok" }), july)?.mismatch;
    expect(same && t(same.key, same.values)).toBe("Asia/Bangkok is not a Vietnam zone (Asia/Ho_Chi_Minh), but shares GMT+7: low risk");
    const gap = zoneView(live({ timezone: "Asia/Tokyo" }), july)?.mismatch;
    expect(gap && t(gap.key, gap.values)).toBe("Asia/Tokyo does not match Vietnam (Asia/Ho_Chi_Minh); sites may notice the gap");
  });
  it("does not judge countries outside the table", () => {
    expect(zoneView(live({ country_code: "US", timezone: "Asia/Tokyo" }), july)?.mismatch).toBeNull();
  });
  it.each([
    ["JP", "ja-JP,ja;q=0.9,en-US;q=0.8,en;q=0.7"],
    ["GB", "en-GB,en;q=0.9"],
    ["zz", "en-US,en;q=0.9"],
    ["hr", "hr-HR,hr;q=0.9,en-US;q=0.8,en;q=0.7"],
    ["RS", "sr-RS,sr;q=0.9,en-US;q=0.8,en;q=0.7"],
    ["IN", "en-IN,en;q=0.9"],
  ])("Accept-Language for %s", (code, header) => {
    expect(acceptLanguage(countryLocale(code))).toBe(header);
  });
});
