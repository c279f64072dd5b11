// The settings form's rules: the defaults, the fields' ranges, reading the stored record over
// the defaults, turning the typed texts back into a record, and the snapshot store's status.

import type { AppSettings, CasStatsDto } from "../../bindings";

export const DEFAULT_SETTINGS: AppSettings = {
  min_available_ram_mb: 1536,
  max_cpu_percent: 90,
  max_active_browsers: 50,
  max_active_light_workers: 500,
  log_retention_days: 7,
  cdp_timeout_ms: 15000,
  behaviors: { check_profile_proxies_on_startup: true, close_to_tray: true },
};

export type NumberField = Exclude<keyof AppSettings, "behaviors">;
export type BehaviorField = keyof AppSettings["behaviors"];

export const FIELDS: Record<NumberField, { min: number; max: number; step?: number | "any" }> = {
  min_available_ram_mb: { min: 512, max: 65536 },
  max_cpu_percent: { min: 10, max: 100, step: "any" },
  max_active_browsers: { min: 1, max: 500 },
  max_active_light_workers: { min: 10, max: 5000 },
  log_retention_days: { min: 1, max: 90 },
  cdp_timeout_ms: { min: 1000, max: 120000, step: 1000 },
};
export const NUMBER_FIELDS = Object.keys(FIELDS) as NumberField[];

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// The stored record over the defaults: a missing, null or mistyped entry keeps its default.
export function readSettings(stored: unknown): AppSettings {
  const s = isRecord(stored) ? stored : {};
  const out: AppSettings = { ...DEFAULT_SETTINGS, behaviors: { ...DEFAULT_SETTINGS.behaviors } };
  for (const key of NUMBER_FIELDS) {
    const v = s[key];
    if (typeof v === "number" && Number.isFinite(v)) out[key] = v;
  }
  const b = isRecord(s.behaviors) ? s.behaviors : {};
  for (const key of Object.keys(DEFAULT_SETTINGS.behaviors) as BehaviorField[]) {
    if (typeof b[key] === "boolean") out.behaviors[key] = b[key];
  }
  return out;
}

// What the form holds: the numbers as typed.
export interface SettingsForm {
  numbers: Record<NumberField, string>;
  behaviors: AppSettings["behaviors"];
}

export function toForm(settings: AppSettings): SettingsForm {
  const numbers = Object.fromEntries(NUMBER_FIELDS.map((k) => [k, String(settings[k])])) as Record<NumberField, string>;
  return { numbers, behaviors: { ...settings.behaviors } };
}

// An emptied field, or one that reads as 0 or not a number, takes its default.
export function fieldNumber(key: NumberField, text: string): number {
  const n = text.trim() === "" ? NaN : Number(text);
  return Number.isFinite(n) && n !== 0 ? n : DEFAULT_SETTINGS[key];
}

export function fromForm(form: SettingsForm): AppSettings {
  const out = { ...DEFAULT_SETTINGS, behaviors: { ...form.behaviors } };
  for (const key of NUMBER_FIELDS) out[key] = fieldNumber(key, form.numbers[key]);
  return out;
}

export function sameSettings(a: AppSettings, b: AppSettings): boolean {
  return (
    NUMBER_FIELDS.every((k) => a[k] === b[k]) &&
    a.behaviors.check_profile_proxies_on_startup === b.behaviors.check_profile_proxies_on_startup &&
    a.behaviors.close_to_tray === b.behaviors.close_to_tray
  );
}

// Unsaved changes: what the form would save differs from what was loaded or last saved.
export const isDirty = (form: SettingsForm, saved: AppSettings): boolean => !sameSettings(fromForm(form), saved);

// The first field whose value lies outside its range, for the page's own form validation.
export function outOfRange(form: SettingsForm): NumberField | null {
  for (const key of NUMBER_FIELDS) {
    const n = fieldNumber(key, form.numbers[key]);
    const f = FIELDS[key];
    if (n < f.min || n > f.max) return key;
    if (typeof f.step === "number" && (n - f.min) % f.step !== 0) return key;
    if (f.step === undefined && !Number.isInteger(n)) return key;
  }
  return null;
}

const GIB = 1_073_741_824;
const MIB_100 = 104_857_600;

export type CasStatus = "high" | "moderate" | "optimal";
export function casStatus(stats: Pick<CasStatsDto, "total_chunks" | "compressed_bytes" | "compression_ratio"> | null): CasStatus {
  if (!stats || stats.total_chunks <= 0 || stats.compressed_bytes <= 0) return "optimal";
  const c = stats.compressed_bytes;
  const r = typeof stats.compression_ratio === "number" && Number.isFinite(stats.compression_ratio) ? stats.compression_ratio : 0;
  if (c > 5 * GIB || (c > GIB && r > 0.85)) return "high";
  if (c > GIB || (c > MIB_100 && r > 0.6)) return "moderate";
  return "optimal";
}

export const ratioPercent = (r: number | null | undefined): string =>
  typeof r === "number" && Number.isFinite(r) ? (r * 100).toFixed(1) : "0.0";

export const GRACE_DEFAULT = 60;
export const GRACE_MAX = 10080;
// An invalid grace period is 0 minutes.
export function graceMinutes(text: string): number {
  const n = Number(text);
  return text.trim() !== "" && Number.isInteger(n) && n >= 0 && n <= GRACE_MAX ? n : 0;
}
