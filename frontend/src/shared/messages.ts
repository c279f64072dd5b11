// The rules by which the front end builds its fixed texts: which catalogue text a kind, reason or
// count picks, and how values and other texts are put together. The words themselves live in the
// catalogues; screens call these rules instead of choosing keys of their own, so one text is
// built one way wherever it shows.

import type { FailureCategory, RunDiagnosisDto, TrayIssuesSeenEvent, WorkflowParameter } from "../bindings";
import { t } from "../i18n";
import type { CheckResult } from "./actionChecks";
import type { ListRefusal } from "./proxyText";
import { maskSecrets, type ParameterValues } from "./runParameters";
import { toastText, type ToastText } from "./ui";

// ---- Action checks ----

// The warning shown when a screen refuses an action: the check's own text, else the busy text of
// its kind.
export function refusalNotice(result: Pick<CheckResult, "message">, macroAction = false): ToastText {
  return result.message ?? { key: macroAction ? "checks.macro_busy" : "checks.profile_busy" };
}

export function refusalText(result: Pick<CheckResult, "message">, macroAction = false): string {
  return toastText(refusalNotice(result, macroAction), t);
}

// ---- Workflow runs ----

const CONFLICTS: readonly [string, string][] = [
  ["agent_turn_active", "run_failure.agent_turn_active"],
  ["agent_profile_reserved", "run_failure.agent_profile_reserved"],
  ["agent_session_active", "run_failure.agent_session_active"],
  ["workflow_profile_active", "run_failure.workflow_profile_active"],
];
const MISSING_PARAMETER = /^Missing required workflow parameter '([^']*)' \((.*)\)$/s;

// The text shown when a workflow run on a profile fails, from the converted error text: a
// profile's conflict and a missing parameter in the user's words, secret values masked.
export function runFailureText(
  error: string,
  params: readonly WorkflowParameter[] | null,
  values: ParameterValues | null,
  profileName: string,
): string {
  const trimmed = error.trim();
  const conflict = CONFLICTS.find(([code]) => trimmed === code);
  if (conflict) return t(conflict[1], { name: profileName });
  const missing = MISSING_PARAMETER.exec(trimmed);
  const text = missing ? t("run_failure.missing_parameter", { name: missing[1] ?? "" }) : error;
  return params ? maskSecrets(text, params, values) : text;
}

const CATEGORIES: readonly FailureCategory[] = ["element_not_found", "timeout", "navigation", "network", "blocked", "browser_gone", "workflow", "unknown"];

// A diagnosis made by the rules carries the fixed English cause and suggestion of its category:
// the screen says those in its own language. An AI's texts are shown as they came.
export function diagnosisText(d: Pick<RunDiagnosisDto, "category" | "ai_reviewed" | "cause" | "suggestion">, part: "cause" | "suggestion"): ToastText {
  if (d.ai_reviewed || !d[part] || !CATEGORIES.includes(d.category)) return d[part];
  return { key: `run_diagnosis.${part}_${d.category}` };
}

// The message of the notice that a failed run was diagnosed.
export function diagnosisNoticeText(d: Pick<RunDiagnosisDto, "category" | "ai_reviewed" | "cause" | "suggestion">): ToastText {
  return d.ai_reviewed ? { key: "run_diagnosis.toast_body", values: { cause: d.cause } } : diagnosisText(d, "cause");
}

// ---- Proxy lists ----

// Why a written proxy was refused, naming what was written.
export function proxyRefusalText(reason: ListRefusal, detail?: string): string {
  switch (reason) {
    case "socks4":
      return t("proxies.socks4_refused");
    case "scheme":
      return t("proxies.scheme_refused", { scheme: detail ?? "" });
    case "port":
      return t("proxies.port_refused", { port: detail ?? "" });
    case "host":
      return t("proxies.host_refused", { host: detail ?? "" });
    case "unreadable":
      return t("proxies.line_unreadable");
  }
}

// ---- Batches of profiles ----

export interface LaunchTally {
  success: number;
  failed: number;
  skipped: number;
}

// The title of a batch launch, in Chrome or as Light workers.
export function batchLaunchTitle(light: boolean): ToastText {
  return { key: light ? "profiles.batch_light_title" : "profiles.batch_chrome_title" };
}

// The summary of a batch launch: the launched (and failed) count, then the skipped ones.
export function batchLaunchSummary(light: boolean, { success, failed, skipped }: LaunchTally): string {
  return (
    (failed
      ? t(light ? "profiles.batch_light_partial" : "profiles.batch_chrome_partial", { success, failed })
      : t(light ? "profiles.batch_light_done" : "profiles.batch_chrome_done", { count: success })) +
    (skipped ? ` ${t("profiles.batch_skipped_active", { count: skipped })}` : "")
  );
}

// The summary of a batch clone.
export function batchCloneSummary(cloned: number, failed: number): string {
  return failed ? t("profiles.clone_partial", { count: cloned, failed }) : t("profiles.clone_done", { count: cloned });
}

// The summary of a batch stop.
export function batchStopSummary(stopped: number, failed: number): string {
  return failed ? t("profiles.batch_stop_partial", { count: stopped, failed }) : t("profiles.batch_stop_done", { count: stopped });
}

// Why a batch stop passed a profile by: it was not running, or it was stopping already.
export function stopSkippedText(status: "IDLE" | "STOPPING"): string {
  return t(status === "IDLE" ? "profiles.not_running" : "profiles.status_stopping");
}

// ---- Background notices ----

// The notice of the issues the tray collected while the window was hidden.
export function trayIssuesNotice(e: Pick<TrayIssuesSeenEvent, "count" | "latest_kind" | "latest_detail">): { title: ToastText; message: ToastText } {
  return {
    title: { key: "tray.issues_seen", values: { count: e.count } },
    message:
      e.latest_kind === "workflow_run_failed"
        ? { key: "tray.issue_workflow_failed", values: { detail: e.latest_detail } }
        : { key: "tray.issue_profile_start_failed", values: { detail: e.latest_detail } },
  };
}

// The text of a failed sign-in as the back end sent it, or the general one.
export function signInFailureText(raw: unknown): string {
  return typeof raw === "string" && raw ? raw : t("auth.failed");
}

// A sign-in the user broke off says nothing.
export function isSignInCancelled(text: string): boolean {
  const lower = text.toLowerCase();
  return lower.includes("cancel") || lower.includes("access_denied");
}

// ---- Macro sequences ----

// The line of a macro sequence being played.
export function macroRunLine(paused: boolean, step: number, total: number): string {
  return t(paused ? "macro.paused_line" : "macro.running_line", { step, total });
}

export interface MacroAudit {
  score: number;
  diagnostics: readonly unknown[];
  fragile_selectors_count: number;
  fixed_sleeps_count: number;
}

// The notice of an audit: its title carries the score, its message what was found.
export function macroAuditNotice(a: MacroAudit): { title: ToastText; message: ToastText } {
  return {
    title: { key: "macro.audit_title", values: { score: a.score } },
    message:
      a.diagnostics.length === 0
        ? { key: "macro.audit_clean" }
        : { key: "macro.audit_found", values: { fragile: a.fragile_selectors_count, fixed: a.fixed_sleeps_count } },
  };
}

// What normalizing did, by how many steps it took away.
export function macroNormalizedText(fewer: number): ToastText {
  return fewer > 0 ? { key: "macro.normalized_fewer", values: { count: fewer } } : { key: "macro.normalized_same" };
}
