import { describe, expect, it } from "vitest";

import { DEFAULT_SETTINGS, casStatus, fromForm, graceMinutes, isDirty, outOfRange, ratioPercent, readSettings, toForm } from "./settingsModel";

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

describe("settings form", () => {
  it("reads a stored record over the defaults; missing, null or mistyped entries keep theirs", () => {
    const s = readSettings({ max_active_browsers: 12, cdp_timeout_ms: null, log_retention_days: "30", behaviors: { close_to_tray: false, check_profile_proxies_on_startup: null } });
    expect(s).toEqual({ ...DEFAULT_SETTINGS, max_active_browsers: 12, behaviors: { check_profile_proxies_on_startup: true, close_to_tray: false } });
    expect(readSettings(null)).toEqual(DEFAULT_SETTINGS);
    expect(readSettings({ behaviors: null })).toEqual(DEFAULT_SETTINGS);
  });

  it.each([
    ["", 15000],
    ["0", 15000],
    ["abc", 15000],
    ["  ", 15000],
    ["30000", 30000],
  ])("a CDP timeout typed as %j is saved as %d", (typed, saved) => {
    const form = toForm(DEFAULT_SETTINGS);
    form.numbers.cdp_timeout_ms = typed;
    expect(fromForm(form).cdp_timeout_ms).toBe(saved);
  });

  it("keeps decimals of the CPU threshold", () => {
    const form = toForm(DEFAULT_SETTINGS);
    form.numbers.max_cpu_percent = "87.5";
    expect(fromForm(form).max_cpu_percent).toBe(87.5);
    expect(outOfRange(form)).toBeNull();
  });

  it("is dirty only when what it would save differs from what was saved", () => {
    const saved = { ...DEFAULT_SETTINGS, max_active_browsers: 20 };
    const form = toForm(saved);
    expect(isDirty(form, saved)).toBe(false);
    form.numbers.max_active_browsers = "21";
    expect(isDirty(form, saved)).toBe(true);
    form.numbers.max_active_browsers = "20";
    form.behaviors.close_to_tray = false;
    expect(isDirty(form, saved)).toBe(true);
    // An emptied field saves its default: no change when the default is what was saved.
    const atDefault = toForm(DEFAULT_SETTINGS);
    atDefault.numbers.log_retention_days = "";
    expect(isDirty(atDefault, DEFAULT_SETTINGS)).toBe(false);
  });

  it.each([
    ["min_available_ram_mb", "511"],
    ["max_cpu_percent", "100.5"],
    ["max_active_browsers", "501"],
    ["max_active_light_workers", "9"],
    ["log_retention_days", "91"],
    ["cdp_timeout_ms", "1500"],
    ["max_active_browsers", "2.5"],
  ] as const)("refuses %s = %s", (field, value) => {
    const form = toForm(DEFAULT_SETTINGS);
    form.numbers[field] = value;
    expect(outOfRange(form)).toBe(field);
  });
});

describe("snapshot store status", () => {
  it.each([
    [2 * GIB, 0.5, 10, "moderate"],
    [2 * GIB, 0.9, 10, "high"],
    [50 * MIB, 0.9, 10, "optimal"],
    [6 * GIB, 0.1, 10, "high"],
    [200 * MIB, 0.7, 10, "moderate"],
    [200 * MIB, 0.5, 10, "optimal"],
    [6 * GIB, 0.9, 0, "optimal"],
  ])("%d bytes at ratio %d with %d chunks is %s", (compressed, ratio, chunks, status) => {
    expect(casStatus({ compressed_bytes: compressed, compression_ratio: ratio, total_chunks: chunks })).toBe(status);
  });
  it("reads an absent ratio as 0", () => {
    expect(casStatus({ compressed_bytes: 2 * GIB, compression_ratio: null as unknown as number, total_chunks: 1 })).toBe("moderate");
    expect(ratioPercent(null)).toBe("0.0");
    expect(ratioPercent(0.4567)).toBe("45.7");
  });
  it.each([
    ["60", 60],
    ["", 0],
    ["-1", 0],
    ["10081", 0],
    ["1.5", 0],
  ])("a grace period typed as %j is %d minutes", (typed, minutes) => {
    expect(graceMinutes(typed)).toBe(minutes);
  });
});
