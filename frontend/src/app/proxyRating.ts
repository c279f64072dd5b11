// The score of a live proxy test: how well a profile on that exit address will pass.

import type { ProxyTestResult } from "../bindings";

export type Tone = "good" | "warning" | "bad";
export interface RatingReason {
  key: string;
  values?: Record<string, string | number>;
  tone: Tone;
}
export type Grade = "A" | "B" | "C" | "D";
export interface ProxyRating {
  score: number;
  grade: Grade;
  reasons: RatingReason[];
}

const letters = (s: string) => s.toLowerCase().replace(/[^\p{L}]/gu, "");

// Codes when both are known, else names when both are known; unknown is not a difference.
export function dnsCountryDiffers(r: Pick<ProxyTestResult, "country_code" | "country_name" | "dns_country_code" | "dns_country_name">): boolean {
  const [a, b] = [r.country_code.trim(), r.dns_country_code.trim()];
  if (a && b) return a.toLowerCase() !== b.toLowerCase();
  const [x, y] = [letters(r.country_name), letters(r.dns_country_name)];
  return Boolean(x && y && x !== y);
}

export function gradeOf(score: number): Grade {
  return score >= 85 ? "A" : score >= 65 ? "B" : score >= 45 ? "C" : "D";
}

// Null for a dead proxy.
export function rateProxy(r: ProxyTestResult): ProxyRating | null {
  if (!r.is_alive) return null;
  let score = 100;
  const reasons: RatingReason[] = [];
  const add = (points: number, key: string, tone: Tone, values?: RatingReason["values"]) => {
    score -= points;
    reasons.push(values ? { key, tone, values } : { key, tone });
  };
  switch (r.ip_type) {
    case "residential":
      add(0, "rating.residential", "good");
      break;
    case "mobile":
      add(0, "rating.mobile", "good");
      break;
    case "datacenter":
      add(35, "rating.datacenter", "bad");
      break;
    default:
      add(10, "rating.ip_unknown", "warning");
  }
  const measured = Boolean(r.dns_ip.trim());
  if (!measured) add(5, "rating.dns_unmeasured", "warning");
  else if (dnsCountryDiffers(r)) {
    const place = (code: string, name: string) => code.trim() || name.trim() || "?";
    add(30, "rating.dns_elsewhere", "bad", { dns: place(r.dns_country_code, r.dns_country_name), ip: place(r.country_code, r.country_name) });
  } else add(0, "rating.dns_same", "good");
  const ms = Math.round(r.latency_ms);
  const raw = r.latency_ms;
  if (raw < 300) add(0, "rating.latency_low", "good", { ms });
  else if (raw < 800) add(10, "rating.latency_ok", "good", { ms });
  else if (raw < 1500) add(20, "rating.latency_high", "warning", { ms });
  else add(35, "rating.latency_slow", "bad", { ms });
  score = Math.max(0, score);
  return { score, grade: gradeOf(score), reasons };
}

// The colour of a latency figure in the profile list.
export function latencyTone(ms: number): Tone {
  return ms < 500 ? "good" : ms < 1500 ? "warning" : "bad";
}
