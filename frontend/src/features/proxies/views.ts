// The filters and figures of the proxies screen's two lists.

import type { ProxyTestResult, SavedProxyDto } from "../../bindings";
import type { ProfileRow } from "../../shared/profiles";
import { proxyKey, type ProxyCheck } from "../../shared/behaviors";
import { dnsCountryDiffers } from "../../shared/proxyQuality";

export type TestState = "all" | "alive" | "dead" | "untested";

export interface ProfileProxyFilter {
  search: string;
  protocol: string; // "all" or a protocol
  state: TestState;
}

// A test that could not run leaves the proxy untested.
function stateOf(check: ProxyCheck | undefined): Exclude<TestState, "all"> {
  return !check || check.state === "unavailable" ? "untested" : check.state;
}

export function profileProxyRows(profiles: readonly ProfileRow[], checks: Readonly<Record<string, ProxyCheck>>, f: ProfileProxyFilter): ProfileRow[] {
  const q = f.search.trim().toLowerCase();
  return profiles.filter((p) => {
    if (!p.proxy || !p.proxy.host.trim()) return false;
    if (f.protocol !== "all" && p.proxy.protocol.toLowerCase() !== f.protocol) return false;
    const check = checks[proxyKey(p.proxy)];
    if (f.state !== "all" && stateOf(check) !== f.state) return false;
    if (!q) return true;
    const country = check?.state === "alive" ? [check.result.country_code, check.result.country_name] : [];
    return [p.proxy.host, p.name, p.group_name, String(p.proxy.port), ...country].some((s) => (s ?? "").toLowerCase().includes(q));
  });
}

export interface ProxySummary {
  proxies: number;
  tested: number;
  alive: number;
  dead: number;
  untested: number;
  averageLatency: number | null;
  ipTypes: Record<string, number>;
  dnsMismatches: number;
}

export function summarize(rows: readonly ProfileRow[], checks: Readonly<Record<string, ProxyCheck>>): ProxySummary {
  const out: ProxySummary = { proxies: rows.length, tested: 0, alive: 0, dead: 0, untested: 0, averageLatency: null, ipTypes: {}, dnsMismatches: 0 };
  let latency = 0;
  for (const p of rows) {
    const check = p.proxy ? checks[proxyKey(p.proxy)] : undefined;
    if (!check || check.state === "unavailable") {
      out.untested++;
      continue;
    }
    out.tested++;
    if (check.state === "dead") {
      out.dead++;
      continue;
    }
    out.alive++;
    latency += check.result.latency_ms;
    out.ipTypes[check.result.ip_type] = (out.ipTypes[check.result.ip_type] ?? 0) + 1;
    if (check.result.dns_ip && dnsCountryDiffers(check.result)) out.dnsMismatches++;
  }
  if (out.alive) out.averageLatency = Math.round(latency / out.alive);
  return out;
}

export type LibraryType = "all" | "residential" | "datacenter" | "mobile" | "dead" | "untested";

function typeMatches(test: ProxyTestResult | null, type: LibraryType): boolean {
  switch (type) {
    case "all":
      return true;
    case "untested":
      return !test;
    case "dead":
      return Boolean(test && !test.is_alive);
    default:
      return Boolean(test?.is_alive && test.ip_type === type);
  }
}

export function libraryRows(entries: readonly SavedProxyDto[], type: LibraryType, search: string): SavedProxyDto[] {
  const q = search.trim().toLowerCase();
  return entries.filter((e) => {
    if (!typeMatches(e.last_test, type)) return false;
    if (!q) return true;
    const r = e.last_test;
    return [e.proxy.host, String(e.proxy.port), e.proxy.username ?? "", e.label, r?.ip, r?.country_code, r?.country_name, r?.city, r?.isp].some((s) =>
      (s ?? "").toLowerCase().includes(q),
    );
  });
}
