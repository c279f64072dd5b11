// The log viewer's rules that need no page: merging the back end's lines into the buffer,
// the level chips and filter, the colour of a line, and the diagnostic text for the clipboard.

import type { SystemMetricsPayload } from "../../bindings";
import type { LangCode } from "../../i18n";
import { formatBytes } from "../../i18n/format";

export const MAX_BUFFER = 5000;
export const FIRST_FETCH = 100;

// The new lines that follow the buffer: the longest run at the buffer's end that equals the
// start of `incoming` is taken as already there. Returns the buffer itself when nothing is new.
export function mergeLogStreams(buffer: readonly string[], incoming: readonly string[], max: number = MAX_BUFFER): readonly string[] {
  if (incoming.length === 0) return buffer;
  if (buffer.length === 0) return incoming.slice(-max);
  let overlap = 0;
  for (let k = Math.min(buffer.length, incoming.length); k > 0; k--) {
    const start = buffer.length - k;
    let same = true;
    for (let i = 0; i < k; i++) {
      if (buffer[start + i] !== incoming[i]) {
        same = false;
        break;
      }
    }
    if (same) {
      overlap = k;
      break;
    }
  }
  if (overlap === incoming.length) return buffer;
  const merged = [...buffer, ...incoming.slice(overlap)];
  return merged.length > max ? merged.slice(-max) : merged;
}

export const LEVELS = ["ALL", "ERROR", "WARN", "INFO", "DEBUG", "CDP", "IPC", "CONSOLE", "STORAGE"] as const;
export type LogLevel = (typeof LEVELS)[number];
type Severity = "ERROR" | "WARN" | "INFO" | "DEBUG";
const SEVERITIES: readonly string[] = ["ERROR", "WARN", "INFO", "DEBUG"];

// The level a line of the back end's own log carries in its place after the time stamp
// ("2026-12-28T10:00:00.000000Z DEBUG target: ..."), TRACE read as DEBUG; null for a line of
// another form. A debug line that mentions an error is still a debug line.
export function ownLevel(line: string): Severity | null {
  const m = /^\d{4}-\d\d-\d\dT\S*\s+(TRACE|DEBUG|INFO|WARN|ERROR)\s/.exec(line);
  if (!m) return null;
  return m[1] === "TRACE" ? "DEBUG" : (m[1] as Severity);
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const tokenRes = new Map<string, RegExp>();

// The level as a word of its own: after the start, a blank, "[", "]", ":", "=" or ",", and
// before one of these or the end; or in square brackets. Case does not count.
function hasToken(line: string, level: string): boolean {
  let re = tokenRes.get(level);
  if (!re) {
    const l = escapeRe(level);
    re = new RegExp(`(?:^|[\\s\\[\\]:=,])${l}(?=$|[\\s\\[\\]:=,])|\\[${l}\\]`, "i");
    tokenRes.set(level, re);
  }
  return re.test(line);
}

export function filterLogEntries(lines: readonly string[], level: string, search: string): string[] {
  const lv = level.trim().toUpperCase();
  const q = search.trim().toLowerCase();
  const byLevel = (line: string) => {
    if (lv === "" || lv === "ALL") return true;
    const own = SEVERITIES.includes(lv) ? ownLevel(line) : null;
    return own !== null ? own === lv : hasToken(line, lv);
  };
  return lines.filter((line) => byLevel(line) && (q === "" || line.toLowerCase().includes(q)));
}

// What a chip counts: a back-end line by its own level; otherwise ERROR, WARN, INFO and DEBUG
// in brackets or between two blanks, the others in brackets only.
export function countsForChip(line: string, level: LogLevel): boolean {
  if (level === "ALL") return true;
  const severity = SEVERITIES.includes(level);
  if (severity) {
    const own = ownLevel(line);
    if (own !== null) return own === level;
  }
  const lower = line.toLowerCase();
  const l = level.toLowerCase();
  if (lower.includes(`[${l}]`)) return true;
  return severity && lower.includes(` ${l} `);
}

export function levelCounts(lines: readonly string[]): Record<LogLevel, number> {
  const counts = Object.fromEntries(LEVELS.map((l) => [l, 0])) as Record<LogLevel, number>;
  for (const line of lines) for (const l of LEVELS) if (countsForChip(line, l)) counts[l]++;
  return counts;
}

export type LineTone = "error" | "warning" | "debug" | "cdp" | "ipc" | "storage" | "console" | "plain";
const TONES: readonly [LineTone, LogLevel][] = [
  ["error", "ERROR"],
  ["warning", "WARN"],
  ["cdp", "CDP"],
  ["ipc", "IPC"],
  ["storage", "STORAGE"],
  ["console", "CONSOLE"],
];
// The colour of a line: a back-end line's own level first (an info line then by its area);
// else its first match among error, warning, CDP, IPC, storage, console and debug.
export function lineTone(line: string): LineTone {
  const own = ownLevel(line);
  if (own === "DEBUG") return "debug";
  for (const [tone, level] of TONES) if (countsForChip(line, level)) return tone;
  return countsForChip(line, "DEBUG") ? "debug" : "plain";
}

// "Just now" under 3 s, whole seconds under a minute, else whole minutes.
export function arrivalAge(ms: number): { key: "logs.just_now" | "logs.seconds_ago" | "logs.minutes_ago"; count: number } {
  const s = Math.max(0, ms) / 1000;
  if (s < 3) return { key: "logs.just_now", count: 0 };
  if (s < 60) return { key: "logs.seconds_ago", count: Math.floor(s) };
  return { key: "logs.minutes_ago", count: Math.floor(s / 60) };
}

export const ROW_PX = 26;
export const LOG_OVERSCAN = 10;
export const STICK_PX = 30;

export function logWindow(scrollTop: number, viewport: number, count: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrollTop / ROW_PX) - LOG_OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / ROW_PX) + LOG_OVERSCAN);
  return { first, last: Math.max(first, last) };
}

export const rowNumber = (i: number): string => String(i + 1).padStart(4, "0");

// The buffer's lines that name an error, in capitals.
export const errorLines = (lines: readonly string[]): string[] => lines.filter((l) => l.includes("ERROR"));

export interface DiagnosticEnvironment {
  userAgent: string | null;
  totalProfiles: number | null;
  now?: Date;
}

function fence(lines: readonly string[]): string[] {
  return ["```text", ...lines, "```"];
}

export function formatDiagnosticMarkdown(
  metrics: SystemMetricsPayload | null,
  errors: readonly string[],
  consoleLines: readonly string[],
  env: DiagnosticEnvironment,
  lang: LangCode,
): string {
  const out = ["# Brindlecrest Diagnostic Report", `Generated: ${(env.now ?? new Date()).toISOString()}`, "", "## System Metrics"];
  if (metrics) {
    const total = metrics.ram_total_bytes;
    const pct = total > 0 ? ((metrics.ram_used_bytes / total) * 100).toFixed(1) : "0";
    const cpu = Number.isFinite(metrics.cpu_usage_pct) ? metrics.cpu_usage_pct.toFixed(1) : "0.0";
    out.push(
      `- RAM: ${formatBytes(metrics.ram_used_bytes, lang)} / ${formatBytes(total, lang)} (${pct}%)`,
      `- RAM P95 Baseline: ${formatBytes(metrics.ram_p95_bytes, lang)}`,
      `- CPU Usage: ${cpu}%`,
      `- Active Browsers: ${metrics.active_browsers_count}`,
      `- Active Light Workers: ${metrics.active_light_workers_count}`,
      `- Admission Throttling: ${metrics.is_admission_throttling ? "YES" : "NO"}`,
    );
  } else {
    out.push("- Metrics not available (backend initializing or offline)");
  }
  const ua = env.userAgent || "Unknown";
  out.push(
    "",
    "## System Environment",
    `- Platform: ${ua}`,
    `- User Agent: ${ua}`,
    `- Total Profiles: ${env.totalProfiles ?? "N/A"}`,
    `- Active Profiles: ${metrics ? metrics.active_browsers_count + metrics.active_light_workers_count : "N/A"}`,
    "",
    "## Recent Errors (Last 5)",
  );
  const lastErrors = errors.slice(-5);
  if (lastErrors.length) out.push(...fence(lastErrors));
  else out.push("No recent errors recorded.");
  out.push("", "## Recent Client Console Activity (Last 10)");
  const lastConsole = consoleLines.slice(-10);
  if (lastConsole.length) out.push(...fence(lastConsole));
  else out.push("No recent console activity.");
  return out.join("\n");
}
