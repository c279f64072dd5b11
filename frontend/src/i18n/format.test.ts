import { describe, expect, it } from "vitest";

import { formatBytes, formatElapsed, formatMegabytes, formatRelativeTime } from "./format";

const t = (key: string, v?: Record<string, string | number>) => `${key}:${v?.count ?? ""}`;
const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);

describe("sizes", () => {
  it.each([
    [0, "0 B"],
    [Number.NaN, "0 B"],
    [Infinity, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [1024 ** 3 * 3.8, "3.8 GB"],
    [1024 ** 5 * 2, "2,048 TB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes, "en")).toBe(text);
  });

  it.each([
    [512, "512 MB"],
    [1023.9, "1,023 MB"],
    [1024, "1.0 GB"],
    [1536, "1.5 GB"],
  ])("%d MB read %s", (mb, text) => {
    expect(formatMegabytes(mb, "en")).toBe(text);
  });

  it("groups digits by the language", () => {
    expect(formatBytes(1024 ** 5 * 2, "de")).toBe("2.048 TB");
    expect(formatMegabytes(1536, "de")).toBe("1,5 GB");
  });
});

describe("relative times", () => {
  it.each<[string, number | string | null, string]>([
    ["missing", null, "time.just_now:"],
    ["unreadable", "not a date", "time.just_now:"],
    ["in the future", NOW + 60_000, "time.just_now:"],
    ["9 seconds ago", NOW - 9_000, "time.just_now:"],
    ["45 seconds ago in seconds", (NOW - 45_000) / 1000, "time.seconds_ago:45"],
    ["5 minutes ago", NOW - 5 * 60_000, "time.minutes_ago:5"],
    ["3 hours ago as text", new Date(NOW - 3 * 3_600_000).toISOString(), "time.hours_ago:3"],
    ["29 days ago", NOW - 29 * 86_400_000, "time.days_ago:29"],
  ])("%s", (_name, when, text) => {
    expect(formatRelativeTime(when, "en", t, NOW)).toBe(text);
  });

  it("writes a date past 30 days", () => {
    const when = NOW - 45 * 86_400_000;
    expect(formatRelativeTime(when, "en", t, NOW)).toBe(new Date(when).toLocaleDateString("en"));
  });

  it("writes elapsed time as mm:ss, counting an unreadable start as now", () => {
    expect(formatElapsed(NOW - 65_000, null, NOW)).toBe("01:05");
    expect(formatElapsed(NOW - 6_000_000, NOW, NOW)).toBe("100:00");
    expect(formatElapsed("garbage", null, NOW)).toBe("00:00");
  });
});
