import type { LangCode } from "./languages";

type Translate = (key: string, values?: Record<string, string | number>) => string;

const integerFormats = new Map<string, Intl.NumberFormat>();
const decimalFormats = new Map<string, Intl.NumberFormat>();

function integerFormat(lang: LangCode): Intl.NumberFormat {
  let f = integerFormats.get(lang);
  if (!f) integerFormats.set(lang, (f = new Intl.NumberFormat(lang, { maximumFractionDigits: 0 })));
  return f;
}
function decimalFormat(lang: LangCode): Intl.NumberFormat {
  let f = decimalFormats.get(lang);
  if (!f) decimalFormats.set(lang, (f = new Intl.NumberFormat(lang, { maximumFractionDigits: 1 })));
  return f;
}

// A count with the language's digit grouping.
export function formatCount(n: number, lang: LangCode): string {
  return integerFormat(lang).format(n);
}

const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

// Bytes by powers of 1,024: byte counts as they come, other units with at most one decimal.
export function formatBytes(bytes: number, lang: LangCode): string {
  if (!Number.isFinite(bytes) || bytes === 0) return "0 B";
  let value = bytes;
  let unit = 0;
  while (Math.abs(value) >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = unit === 0 ? String(value) : decimalFormat(lang).format(value);
  return `${text} ${UNITS[unit]}`;
}

// Megabytes: the whole number below 1,024, else gigabytes with exactly one decimal.
export function formatMegabytes(mb: number, lang: LangCode): string {
  if (mb < 1024) return `${integerFormat(lang).format(Math.trunc(mb))} MB`;
  const gb = new Intl.NumberFormat(lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  return `${gb.format(mb / 1024)} GB`;
}

// A time stamp in milliseconds or seconds (values above 10^11 are milliseconds), or a date
// text, relative to `now`.
export function formatRelativeTime(
  when: number | string | null | undefined,
  lang: LangCode,
  t: Translate,
  now: number = Date.now(),
): string {
  let ms: number;
  if (typeof when === "number") ms = when > 1e11 ? when : when * 1000;
  else if (typeof when === "string") ms = Date.parse(when);
  else ms = Number.NaN;
  if (!Number.isFinite(ms) || ms <= 0) return t("time.just_now");
  const seconds = Math.floor((now - ms) / 1000);
  if (seconds < 10) return t("time.just_now");
  if (seconds < 60) return t("time.seconds_ago", { count: seconds });
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return t("time.minutes_ago", { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return t("time.hours_ago", { count: hours });
  const days = Math.floor(hours / 24);
  if (days < 30) return t("time.days_ago", { count: days });
  return new Date(ms).toLocaleDateString(lang);
}

// "mm:ss" between a start and an end (or now); a start that cannot be read counts as now.
export function formatElapsed(
  start: number | string | null | undefined,
  end?: number | string | null,
  now: number = Date.now(),
): string {
  const read = (v: number | string | null | undefined, fallback: number) => {
    const ms = typeof v === "number" ? v : typeof v === "string" ? Date.parse(v) : Number.NaN;
    return Number.isFinite(ms) ? ms : fallback;
  };
  const to = read(end, now);
  const from = read(start, to);
  const total = Math.max(0, Math.floor((to - from) / 1000));
  const mm = String(Math.floor(total / 60)).padStart(2, "0");
  const ss = String(total % 60).padStart(2, "0");
  return `${mm}:${ss}`;
}

// Hosted allowance amounts: millionths of a dollar shown as dollars with two decimals.
export function dollars(micro: number | null | undefined, lang: string): string {
  if (micro === null || micro === undefined || !Number.isFinite(micro)) return "—";
  const fmt = (usd: number) => new Intl.NumberFormat(lang, { style: "currency", currency: "USD", minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(usd);
  if (micro > 0 && micro < 10_000) return `< ${fmt(0.01)}`;
  return fmt(micro / 1_000_000);
}
