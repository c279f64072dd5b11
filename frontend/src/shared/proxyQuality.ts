// What a tested proxy is worth, and what a profile behind it will show the sites it visits.

import type { ProxyTestResult } from "../bindings";

export type Tone = "good" | "warning" | "bad";
export interface RatingReason {
  key: string; // a text of the proxies area
  values?: Record<string, string | number>;
  tone: Tone;
  points: number;
}
export type Grade = "A" | "B" | "C" | "D";
export interface ProxyRating {
  score: number;
  grade: Grade;
  reasons: RatingReason[];
}

const lettersOnly = (s: string) => s.toLowerCase().replace(/[^\p{L}]/gu, "");

// Codes decide when both are known; failing them, the names (letters only).
export function dnsCountryDiffers(r: ProxyTestResult): boolean {
  if (r.dns_country_code && r.country_code) return r.dns_country_code.toLowerCase() !== r.country_code.toLowerCase();
  if (r.dns_country_name && r.country_name) return lettersOnly(r.dns_country_name) !== lettersOnly(r.country_name);
  return false;
}

export function rateProxy(r: ProxyTestResult): ProxyRating | null {
  if (!r.is_alive) return null;
  const reasons: RatingReason[] = [];
  switch (r.ip_type) {
    case "residential":
      reasons.push({ key: "proxies.rate_residential", tone: "good", points: 0 });
      break;
    case "mobile":
      reasons.push({ key: "proxies.rate_mobile", tone: "good", points: 0 });
      break;
    case "datacenter":
      reasons.push({ key: "proxies.rate_datacenter", tone: "bad", points: -35 });
      break;
    default:
      reasons.push({ key: "proxies.rate_ip_unknown", tone: "warning", points: -10 });
  }
  if (!r.dns_ip) {
    reasons.push({ key: "proxies.rate_dns_unmeasured", tone: "warning", points: -5 });
  } else if (dnsCountryDiffers(r)) {
    const dns = r.dns_country_code || r.dns_country_name || "?";
    const ip = r.country_code || r.country_name || "?";
    reasons.push({ key: "proxies.rate_dns_other_country", values: { dns, ip }, tone: "bad", points: -30 });
  } else {
    reasons.push({ key: "proxies.rate_dns_same_country", tone: "good", points: 0 });
  }
  const ms = Math.round(r.latency_ms);
  if (ms < 300) reasons.push({ key: "proxies.rate_latency_low", values: { ms }, tone: "good", points: 0 });
  else if (ms < 800) reasons.push({ key: "proxies.rate_latency_ok", values: { ms }, tone: "good", points: -10 });
  else if (ms < 1500) reasons.push({ key: "proxies.rate_latency_high", values: { ms }, tone: "warning", points: -20 });
  else reasons.push({ key: "proxies.rate_latency_very_slow", values: { ms }, tone: "bad", points: -35 });
  const score = Math.max(0, reasons.reduce((s, x) => s + x.points, 100));
  const grade: Grade = score >= 85 ? "A" : score >= 65 ? "B" : score >= 45 ? "C" : "D";
  return { score, grade, reasons };
}

// The first zone of each country is the one a profile there is expected to show.
export const COUNTRY_ZONES: Readonly<Record<string, readonly string[]>> = {
  VN: ["Asia/Ho_Chi_Minh", "Asia/Saigon"],
  TH: ["Asia/Bangkok"],
  KH: ["Asia/Phnom_Penh"],
  LA: ["Asia/Vientiane"],
  SG: ["Asia/Singapore"],
  MY: ["Asia/Kuala_Lumpur", "Asia/Kuching"],
  PH: ["Asia/Manila"],
  JP: ["Asia/Tokyo"],
  KR: ["Asia/Seoul"],
  CN: ["Asia/Shanghai", "Asia/Urumqi", "Asia/Chongqing", "Asia/Harbin"],
  TW: ["Asia/Taipei"],
  HK: ["Asia/Hong_Kong"],
  IN: ["Asia/Kolkata", "Asia/Calcutta"],
  BD: ["Asia/Dhaka"],
  GB: ["Europe/London"],
  DE: ["Europe/Berlin", "Europe/Busingen"],
  FR: ["Europe/Paris"],
  NL: ["Europe/Amsterdam"],
  IT: ["Europe/Rome"],
  PL: ["Europe/Warsaw"],
  TR: ["Europe/Istanbul", "Asia/Istanbul"],
};

export const COUNTRY_LOCALES: Readonly<Record<string, string>> = {
  VN: "vi-VN", US: "en-US", GB: "en-GB", CA: "en-CA", AU: "en-AU", NZ: "en-NZ", IE: "en-IE", SG: "en-SG", PH: "en-PH",
  IN: "en-IN", ZA: "en-ZA", NG: "en-NG", JP: "ja-JP", KR: "ko-KR", CN: "zh-CN", TW: "zh-TW", HK: "zh-HK", TH: "th-TH",
  ID: "id-ID", MY: "ms-MY", KH: "km-KH", LA: "lo-LA", MM: "my-MM", BD: "bn-BD", PK: "ur-PK", DE: "de-DE", AT: "de-AT",
  CH: "de-CH", FR: "fr-FR", BE: "nl-BE", NL: "nl-NL", ES: "es-ES", MX: "es-MX", AR: "es-AR", CL: "es-CL", CO: "es-CO",
  PE: "es-PE", IT: "it-IT", PT: "pt-PT", BR: "pt-BR", PL: "pl-PL", CZ: "cs-CZ", SK: "sk-SK", HU: "hu-HU", RO: "ro-RO",
  BG: "bg-BG", GR: "el-GR", RU: "ru-RU", UA: "uk-UA", TR: "tr-TR", SE: "sv-SE", NO: "nb-NO", DK: "da-DK", FI: "fi-FI",
  EE: "et-EE", LV: "lv-LV", LT: "lt-LT", IL: "he-IL", SA: "ar-SA", AE: "ar-AE", EG: "ar-EG", IR: "fa-IR", KZ: "kk-KZ",
};

// The zone's offset from UTC at `now`, as its short name ("GMT+7"); null for an unknown zone.
export function zoneOffset(zone: string, now: Date = new Date()): string | null {
  try {
    const part = new Intl.DateTimeFormat("en-US", { timeZone: zone, timeZoneName: "shortOffset" })
      .formatToParts(now)
      .find((p) => p.type === "timeZoneName");
    return part?.value ?? null;
  } catch {
    return null;
  }
}

export interface ZoneView {
  zone: string;
  offset: string | null;
  // Set when the zone is not one of the country's own.
  mismatch: { key: string; values: Record<string, string> } | null;
}

export function zoneView(r: ProxyTestResult, now: Date = new Date()): ZoneView | null {
  if (!r.timezone) return null;
  const offset = zoneOffset(r.timezone, now);
  const code = r.country_code.toUpperCase();
  const zones = COUNTRY_ZONES[code];
  if (!zones || zones.includes(r.timezone)) return { zone: r.timezone, offset, mismatch: null };
  const expected = zones[0] ?? "";
  const expectedOffset = zoneOffset(expected, now);
  const country = r.country_name || code;
  const sameOffset = offset !== null && offset === expectedOffset;
  return {
    zone: r.timezone,
    offset,
    mismatch: sameOffset
      ? { key: "proxies.zone_same_offset", values: { tz: r.timezone, country, expected, offset: offset ?? "" } }
      : { key: "proxies.zone_mismatch", values: { tz: r.timezone, country, expected } },
  };
}

// The table's locale, else the country's most spoken language as the browser's ICU gives it
// ("HR": "hr-HR"), as a profile on that exit gets it; en-US for a region without one.
export function countryLocale(countryCode: string): string {
  const code = countryCode.trim().toUpperCase();
  const listed = COUNTRY_LOCALES[code];
  if (listed) return listed;
  if (!/^[A-Z]{2}$/.test(code)) return "en-US";
  try {
    const likely = new Intl.Locale(`und-${code}`).maximize();
    if (likely.language && likely.language !== "und" && likely.region === code) return `${likely.language}-${code}`;
  } catch {
    // A runtime without likely subtags keeps the default.
  }
  return "en-US";
}

export function acceptLanguage(locale: string): string {
  const lang = locale.split("-")[0] ?? locale;
  return lang === "en" ? `${locale},en;q=0.9` : `${locale},${lang};q=0.9,en-US;q=0.8,en;q=0.7`;
}

// A failed test call, shown as a dead proxy with the call's error.
export function deadResult(message: string): ProxyTestResult {
  return {
    is_alive: false,
    latency_ms: 0,
    ip: "",
    country_code: "",
    country_name: "",
    city: "",
    timezone: "",
    ip_type: "unknown",
    isp: "",
    dns_ip: "",
    dns_country_code: "",
    dns_country_name: "",
    dns_isp: "",
    error_message: message,
  };
}
