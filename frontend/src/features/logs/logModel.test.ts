import { describe, expect, it } from "vitest";

import type { SystemMetricsPayload } from "../../bindings";
import { arrivalAge, filterLogEntries, formatDiagnosticMarkdown, levelCounts, lineTone, mergeLogStreams } from "./logModel";

describe("mergeLogStreams", () => {
  it("appends only what follows the overlap, and changes nothing when all is known", () => {
    const buffer = ["x", "B", "C"];
    expect(mergeLogStreams(buffer, ["A", "B", "C"])).toEqual(["x", "B", "C", "A", "B", "C"]);
    expect(mergeLogStreams(buffer, ["B", "C", "D"])).toEqual(["x", "B", "C", "D"]);
    expect(mergeLogStreams(buffer, ["B", "C"])).toBe(buffer);
    expect(mergeLogStreams(buffer, ["C"])).toBe(buffer);
    expect(mergeLogStreams(buffer, [])).toBe(buffer);
  });

  it("tries the longest overlap first", () => {
    // The end "a a" equals the start of the new lines twice over; the longer overlap wins.
    expect(mergeLogStreams(["a", "a"], ["a", "a", "b"])).toEqual(["a", "a", "b"]);
  });

  it("keeps the newest lines within the maximum", () => {
    const incoming = Array.from({ length: 7 }, (_, i) => `l${i}`);
    expect(mergeLogStreams([], incoming, 5)).toEqual(["l2", "l3", "l4", "l5", "l6"]);
    expect(mergeLogStreams(["l0", "l1", "l2", "l3"], ["l3", "n1", "n2"], 5)).toEqual(["l1", "l2", "l3", "n1", "n2"]);
  });

  it("after the buffer is cleared, takes only the lines that arrive afterwards", () => {
    let buffer = mergeLogStreams([], ["old 1", "old 2"]);
    buffer = [];
    buffer = mergeLogStreams(buffer, ["new 1"]);
    expect(mergeLogStreams(buffer, ["new 1", "new 2"])).toEqual(["new 1", "new 2"]);
  });
});

describe("filterLogEntries", () => {
  const lines = [
    "2026-12-27 ERROR: disk full",
    "[error] lowercase in brackets",
    "3 ERRORS were counted",
    "level=ERROR,code=7",
    "WARN  retrying",
    "INFO a.b done",
    "INFO axb done",
  ];
  it.each([
    ["ERROR", "", ["2026-12-27 ERROR: disk full", "[error] lowercase in brackets", "level=ERROR,code=7"]],
    [" error ", "", ["2026-12-27 ERROR: disk full", "[error] lowercase in brackets", "level=ERROR,code=7"]],
    ["ALL", "a.b", ["INFO a.b done"]],
    ["", "  DISK ", ["2026-12-27 ERROR: disk full"]],
    ["INFO", "axb", ["INFO axb done"]],
    ["WARN", "nothing like it", []],
  ])("level %j and search %j", (level, search, expected) => {
    expect(filterLogEntries(lines, level, search)).toEqual(expected);
  });
});

describe("level chips and line colours", () => {
  it("counts ERROR, WARN and INFO between blanks or in brackets, the others in brackets only", () => {
    const counts = levelCounts(["a ERROR b", "[warn] x", "x CDP y", "[cdp] z", "[Storage] s", "[IPC] i", "ERROR:"]);
    expect(counts).toMatchObject({ ALL: 7, ERROR: 1, WARN: 1, CDP: 1, STORAGE: 1, IPC: 1, INFO: 0, CONSOLE: 0 });
  });
  it("colours a line by its first match, errors before the rest", () => {
    expect(lineTone("[CDP] x ERROR y")).toBe("error");
    expect(lineTone("[ipc] [storage]")).toBe("ipc");
    expect(lineTone("plain")).toBe("plain");
  });
  describe("the back end's own lines go by the level in their place", () => {
    const at = "2026-12-28T10:00:00.123456Z";
    const lines = [
      `${at} DEBUG brindlecrest::bridge: frame refused error="bad frame"`,
      `${at} TRACE brindlecrest::cdp: [CDP] sent Runtime.evaluate`,
      `${at}  INFO brindlecrest::store: an error page was saved`,
      `${at}  INFO brindlecrest::cdp: [CDP] attached`,
      `${at}  WARN brindlecrest::proxy: retry after ERROR`,
      `${at} ERROR brindlecrest::store: disk full`,
    ];
    it.each([
      [0, "debug"],
      [1, "debug"],
      [2, "plain"],
      [3, "cdp"],
      [4, "warning"],
      [5, "error"],
    ])("line %d is coloured %s", (i, tone) => {
      expect(lineTone(lines[i] ?? "")).toBe(tone);
    });
    it("counts and filters each line under its own level only", () => {
      expect(levelCounts(lines)).toMatchObject({ ALL: 6, ERROR: 1, WARN: 1, INFO: 2, DEBUG: 2, CDP: 2 });
      expect(filterLogEntries(lines, "ERROR", "")).toEqual([lines[5]]);
      expect(filterLogEntries(lines, "DEBUG", "")).toEqual([lines[0], lines[1]]);
      expect(filterLogEntries(lines, "INFO", "error")).toEqual([lines[2]]);
    });
  });
  it.each([
    [2999, "logs.just_now", 0],
    [3000, "logs.seconds_ago", 3],
    [59999, "logs.seconds_ago", 59],
    [125000, "logs.minutes_ago", 2],
  ])("an arrival %d ms ago reads %s", (ms, key, count) => {
    expect(arrivalAge(ms)).toEqual({ key, count });
  });
});

describe("formatDiagnosticMarkdown", () => {
  const metrics: SystemMetricsPayload = {
    ram_used_bytes: 2 * 1024 ** 3,
    ram_total_bytes: 8 * 1024 ** 3,
    ram_p95_bytes: 3 * 1024 ** 3,
    cpu_usage_pct: 12.345,
    active_browsers_count: 2,
    active_light_workers_count: 3,
    is_admission_throttling: true,
    guarded_browsers_count: 0,
    guarded_profile_ids: [],
    unguarded_profile_ids: [],
  };
  const now = new Date("2026-12-27T10:00:00.000Z");

  it("writes the metrics, the environment and the last errors and console lines in fences", () => {
    const errors = ["e1", "e2", "e3", "e4", "e5", "e6"];
    const text = formatDiagnosticMarkdown(metrics, errors, ["c1"], { userAgent: "UA/1", totalProfiles: 9, now }, "en");
    expect(text.split("\n")).toEqual([
      "# Brindlecrest Diagnostic Report",
      "Generated: 2026-12-27T10:00:00.000Z",
      "",
      "## System Metrics",
      "- RAM: 2 GB / 8 GB (25.0%)",
      "- RAM P95 Baseline: 3 GB",
      "- CPU Usage: 12.3%",
      "- Active Browsers: 2",
      "- Active Light Workers: 3",
      "- Admission Throttling: YES",
      "",
      "## System Environment",
      "- Platform: UA/1",
      "- User Agent: UA/1",
      "- Total Profiles: 9",
      "- Active Profiles: 5",
      "",
      "## Recent Errors (Last 5)",
      "```text",
      "e2",
      "e3",
      "e4",
      "e5",
      "e6",
      "```",
      "",
      "## Recent Client Console Activity (Last 10)",
      "```text",
      "c1",
      "```",
    ]);
  });

  it("says what is missing rather than inventing it", () => {
    const text = formatDiagnosticMarkdown({ ...metrics, ram_total_bytes: 0 }, [], [], { userAgent: null, totalProfiles: null, now }, "en");
    expect(text).toContain("(0%)");
    expect(text).toContain("- Platform: Unknown");
    expect(text).toContain("- Total Profiles: N/A");
    expect(text).toContain("No recent errors recorded.");
    expect(text).toContain("No recent console activity.");
    const offline = formatDiagnosticMarkdown(null, [], [], { userAgent: "UA", totalProfiles: 1, now }, "en");
    expect(offline).toContain("- Metrics not available (backend initializing or offline)");
    expect(offline).toContain("- Active Profiles: N/A");
  });
});
