// The rules by which the front end builds its fixed texts: which catalogue text a kind, reason or
// count picks, and how values and other texts are put together. The words themselves live in the
// catalogues; screens call these rules instead of choosing keys of their own, so one text is
// built one way wherever it shows.

import type { AiProviderTestKind, AiProviderTestResultDto, FailureCategory, RunDiagnosisDto, TrayIssuesSeenEvent, WorkflowDefinition, WorkflowNode, WorkflowParameter } from "../bindings";
import { t } from "../i18n";
import type { CheckResult } from "./actionChecks";
import type { ListRefusal } from "./proxyText";
import { maskSecrets, type ParameterValues } from "./runParameters";
import { toastText, type ToastText } from "./ui";

// The rules of the agent's workspace and of the update restart take the lookup from their
// caller, whose tests read the keys through a lookup of their own.
type T = (key: string, values?: Readonly<Record<string, string | number>>) => string;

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

// ---- One profile ----

// The title of a failed start, by the mode it was started in.
export function launchFailedTitle(mode: "chrome" | "light"): ToastText {
  return { key: mode === "chrome" ? "profiles.launch_failed" : "profiles.light_failed" };
}

// A workflow given to a profile, or taken from it.
export function workflowAssignedText(assigned: boolean, profileName: string): string {
  return t(assigned ? "profiles.workflow_assigned" : "profiles.workflow_removed", { name: profileName });
}

// A start refused because the profile runs or starts already, by its name.
export function alreadyActiveText(activity: "running" | "starting", profileName: string): string {
  return t(activity === "running" ? "profiles.already_running" : "profiles.already_starting", { name: profileName });
}

// A profile's state in its panel: the running mode with the way it is driven, else an error or
// idle.
export function profileStateText(mode: "chrome" | "light" | null, failed: boolean): string {
  return mode === "chrome"
    ? `${t("profiles.status_chrome")} (CDP)`
    : mode === "light"
      ? `${t("profiles.status_light")} (HTTP)`
      : failed
        ? t("profiles.status_error")
        : t("profiles.status_idle");
}

// A profile's execution policy: the standard one when none is set, a known one by its name, any
// other as it is stored.
export function policyText(policy: string | null | undefined, known: readonly string[]): string {
  return !policy ? t("profiles.policy_standard") : known.includes(policy) ? t(`editor.policy_${policy}`) : policy;
}

// Why a profile's network is paused.
export function networkPausedText(wait: string): string {
  return t(wait === "ControlLost" ? "profiles.network_paused_control" : "profiles.network_paused_proxy");
}

// The title of a failed save in the profile drawer.
export function profileSaveFailedTitle(mode: "create" | "edit" | "clone"): string {
  return t(mode === "edit" ? "editor.update_failed" : "editor.create_failed");
}

// The title of a saved profile, by what the drawer did.
export function profileSavedTitle(mode: "create" | "edit" | "clone", name: string): ToastText {
  return { key: mode === "edit" ? "editor.updated" : mode === "clone" ? "editor.cloned" : "editor.created", values: { name } };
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

// The notice that ends an import whose every call was answered: success only when no row
// failed; a partial import names its first few reasons, the dialog's summary lists them all.
export const IMPORT_NOTICE_REASONS = 3;

export function importOutcomeNotice(
  outcome: { imported: number; failures: readonly { reason: string }[] },
  total: number,
  none: string,
): { type: "success" | "warning" | "error"; title: ToastText; message: ToastText } {
  const failed = outcome.failures.length;
  if (outcome.imported > 0 && failed === 0)
    return { type: "success", title: { key: "import.succeeded" }, message: { key: "import.succeeded_body", values: { count: outcome.imported } } };
  if (outcome.imported === 0)
    return { type: "error", title: { key: "import.failed" }, message: failed ? outcome.failures.map((f) => f.reason).join(", ") : none };
  const shown = outcome.failures.slice(0, IMPORT_NOTICE_REASONS).map((f) => f.reason);
  const reasons = shown.join("; ") + (failed > shown.length ? "; …" : "");
  return { type: "warning", title: { key: "import.partial" }, message: { key: "import.partial_body", values: { imported: outcome.imported, total, failed, reasons } } };
}

// ---- Runs ----

// The catalogue key of a run group's title: a batch by how it chose its workflows, else a group
// of one workflow, else a task group.
export function groupTitleKey(g: { workflowId: string | null; batchId: string | null }, batchMode: (id: string) => "one" | "assigned" | undefined): string {
  if (!g.workflowId) return "runs.group_task";
  if (!g.batchId) return "runs.group_flow";
  return batchMode(g.batchId) === "assigned" ? "runs.group_batch_run" : "runs.group_batch";
}

// ---- The input synchronizer ----

// The slave button: one slave, or how many.
export function slaveButtonText(count: number, t: (k: string, v?: Record<string, number>) => string): string {
  return count === 1 ? t("sync.one_slave") : t("sync.slaves", { count });
}

// ---- Cluster nodes ----

// A node's tunnel status in words, in any case; a status without words shows as it came.
export function tunnelStatusText(status: string, t: (k: string) => string): string {
  switch (status.toUpperCase()) {
    case "CONNECTED":
      return t("cluster.tunnel_connected");
    case "RECONNECTING":
      return t("cluster.tunnel_reconnecting");
    case "FAILED":
      return t("cluster.tunnel_failed");
    default:
      return status;
  }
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

// The name a new sequence takes from its profile.
export function sequenceNameFor(profileName: string): string {
  return `${t("macro.sequence_prefix")}${profileName || t("macro.profile_fallback")}`;
}

// The description of a step made from an inspected element: typing into a field, else a click.
export function elementStepText(typing: boolean, target: string, t: (key: string, values?: Record<string, string>) => string): string {
  return t(typing ? "macro.type_into" : "macro.click_on", { target });
}

// How many steps a sequence has.
export function stepCountText(count: number): string {
  return `${count} ${t(count === 1 ? "macro.step_one" : "macro.step_many")}`;
}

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

// ---- The agent's workspace ----

// A turn's failure as the workspace explains it.
export interface TurnFailure {
  kind: string;
  details: string;
  usage_limit: { kind: string; limit: number } | null;
}

export const CLOUD_CODES = [
  "unauthorized",
  "tester_access_required",
  "model_not_available",
  "invalid_request",
  "request_too_large",
  "daily_limit_exceeded",
  "too_many_concurrent_requests",
  "idempotency_conflict",
  "paused",
  "not_available_yet",
  "network_failure",
] as const;

// The local time of the next midnight UTC, when the daily limits start again.
export function nextUtcMidnight(now: number, lang: string): string {
  const d = new Date(now);
  const next = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() + 1);
  return new Date(next).toLocaleTimeString(lang, { hour: "2-digit", minute: "2-digit" });
}

// The code of a hosted-service failure: the text after "brindlecrest_cloud:".
export function cloudCode(message: string): string | null {
  const m = /brindlecrest_cloud:\s*([a-z_]+)/.exec(message);
  return m?.[1] ?? null;
}

export function cloudText(code: string, t: T, now: number, lang: string): string {
  if (code === "storage_unavailable" || code === "upstream_failure") return t("ai_providers.cloud_upstream_failure");
  if (code === "daily_limit_exceeded") return t("ai_providers.cloud_daily_limit_exceeded", { time: nextUtcMidnight(now, lang) });
  return (CLOUD_CODES as readonly string[]).includes(code) ? t(`ai_providers.cloud_${code}`) : t("ai_providers.cloud_other", { code });
}

export type FailureAction = "new_session" | "usage_settings" | "ai_settings" | "sign_in" | null;

export interface FailureWords {
  text: string;
  action: FailureAction;
}

// A turn failure (or an "AiFailure" error) by its kind, with the action that helps.
export function failureWords(f: TurnFailure, t: T, now: number, lang: string): FailureWords {
  if (f.kind === "usage_limit" && f.usage_limit) {
    const limit = f.usage_limit.limit.toLocaleString(lang);
    switch (f.usage_limit.kind) {
      case "session_steps":
        return { text: t("agent.limit_session_steps", { limit }), action: "new_session" };
      case "session_tokens":
        return { text: t("agent.limit_session_tokens", { limit }), action: "new_session" };
      case "daily_requests":
        return { text: t("agent.limit_daily_requests", { limit, time: nextUtcMidnight(now, lang) }), action: "usage_settings" };
      case "daily_tokens":
        return { text: t("agent.limit_daily_tokens", { limit, time: nextUtcMidnight(now, lang) }), action: "usage_settings" };
    }
  }
  if (f.kind === "brindlecrest_cloud") {
    const code = cloudCode(f.details) ?? "other";
    return { text: cloudText(code, t, now, lang), action: code === "unauthorized" ? "sign_in" : null };
  }
  const known = ["authentication", "rate_limited", "provider_quota", "usage_limit", "network", "timeout", "provider_unavailable", "unreadable_response", "model_not_found", "request_too_large", "cancelled", "profile_stopped", "page_closed"];
  const kind = known.includes(f.kind) ? f.kind : "other";
  const action: FailureAction = kind === "authentication" || kind === "model_not_found" ? "ai_settings" : null;
  return { text: t(`agent.fail_${kind}`), action };
}

export function thinkingDuration(ms: number, t: T): string {
  const s = Math.max(0, Math.round(ms / 1000));
  return s >= 60 ? t("agent.thought_minutes", { minutes: Math.floor(s / 60), seconds: s % 60 }) : t("agent.thought_seconds", { seconds: s });
}

const PLACEHOLDER = /^\s*\{\{\s*([\w.-]+)\s*\}\}\s*$/;
const MASKED = /^[•*]+$/;

// A step of a draft in words; null for the start step.
export function stepWords(node: WorkflowNode, params: WorkflowDefinition["parameters"], t: T, title: (type: string) => string): string | null {
  const k = node.kind as { type: string; config?: Record<string, unknown> };
  const c = (k.config ?? {}) as Record<string, unknown>;
  switch (k.type) {
    case "Start":
      return null;
    case "Navigate":
      return `${title("Navigate")}: ${String(c.url ?? "")}`;
    case "Wait": {
      const d = (c.Duration as { duration_ms?: number } | undefined)?.duration_ms;
      if (typeof d !== "number") return title("Wait");
      return `${title("Wait")}: ${d < 1000 ? t("agent.wait_ms", { ms: d }) : t("agent.wait_seconds", { s: Math.round(d / 100) / 10 })}`;
    }
    case "TypeText": {
      const text = String(c.text ?? "");
      const param = PLACEHOLDER.exec(text)?.[1];
      if (param || MASKED.test(text)) {
        const p = params.find((x) => x.name === param);
        return `${title("TypeText")}: ${t("agent.type_at_run", { name: p?.label || param || t("agent.secret_value") })}`;
      }
      return `${title("TypeText")}: “${text}”`;
    }
    case "Click": {
      const sel = (c.selector as { primary?: string } | undefined)?.primary;
      return sel ? `${title("Click")}: ${sel}` : title("Click");
    }
    case "Screenshot": {
      const mode = String(c.mode ?? "");
      return ["FullPage", "Viewport", "Clip"].includes(mode) ? `${title("Screenshot")}: ${t(`workflows.choice.screenshot_mode.${mode}`)}` : title("Screenshot");
    }
    default:
      return title(k.type);
  }
}

// The starters of the empty state, in their order without repeats, at most four.
export function starters(t: T, ctx: { runningProfile: string | null; from: string | null; workflow: string | null; newestRunFailed: boolean | null }): string[] {
  const out: string[] = [];
  const add = (s: string) => !out.includes(s) && out.push(s);
  if (ctx.runningProfile) add(t("agent.starter_page", { profile: ctx.runningProfile }));
  if (ctx.from === "profiles") add(t("agent.starter_profiles"));
  if (ctx.from === "workflows") {
    if (ctx.workflow) add(t("agent.starter_workflow", { workflow: ctx.workflow }));
    add(t("agent.starter_workflows"));
  }
  if (ctx.from === "runs" && ctx.newestRunFailed !== null) add(t(ctx.newestRunFailed ? "agent.starter_failed_run" : "agent.starter_runs"));
  if (ctx.newestRunFailed) add(t("agent.starter_failed_run"));
  if (ctx.workflow) add(t("agent.starter_workflow", { workflow: ctx.workflow }));
  add(t("agent.starter_propose"));
  add(t("agent.starter_profiles"));
  add(t("agent.starter_workflows"));
  return out.slice(0, 4);
}

// ---- The update restart ----

// The profiles that could not be closed, by name; the restart stops there.
export function updateStopFailedText(names: readonly string[], t: T): string {
  return t("update.stop_failed", { profiles: names.join(", ") });
}

// A failure's text followed by how many profiles were started again, as a sentence of its own.
export function withReopenedText(message: string, reopened: number, t: T): string {
  if (!reopened) return message;
  const joiner = /[.!?]$/.test(message) ? " " : ". ";
  return `${message}${joiner}${t("update.reopened", { count: reopened })}`;
}

// The agent's part of what came back: the unsent text, the workflow draft, or both.
export function restoredAgentText(text: boolean, flow: boolean, t: T): string {
  return t(text && flow ? "update.restored_agent_both" : text ? "update.restored_agent_text" : "update.restored_agent_flow");
}

// The notice after a restart: whether the update is in, by the version that runs now, and what
// came back (at least the screen).
export function restoredNotice(running: string | null, target: string, restored: readonly string[], t: T): { title: string; message: string } {
  const title =
    running === null ? t("update.restored_title_unknown") : running === target ? t("update.updated_to", { version: running }) : t("update.not_installed");
  return { title, message: t("update.restored_body", { restored: restored.length ? restored.join(", ") : t("update.restored_screen") }) };
}

// ---- Workflows ----

// The question before unsaved changes are dropped, naming the workflow.
export function discardChangesText(flowName: string): string {
  return t("workflows.discard_body", { name: flowName || t("workflows.untitled") });
}

// The notice that a started run is under way; it says when the profile was launched for it.
export function runStartedText(launchedFirst: boolean): string {
  return t(launchedFirst ? "workflows.started_launched" : "workflows.started_body");
}

// Where a step added to a node with no free exit went: beside a branching node, else below.
export function addedBesideText(branching: boolean, step: string, from: string): string {
  return t(branching ? "workflows.added_beside_branch" : "workflows.added_beside", { step, from });
}

// ---- Language-model providers and the tool server ----

// The title after a provider was switched on or off.
export function providerToggledTitle(nowEnabled: boolean): string {
  return nowEnabled ? "ai_providers.enabled_toast" : "ai_providers.disabled_toast";
}

// The notice after the tool server was switched on or off, naming its version.
export function mcpToggledNotice(s: { is_enabled: boolean; server_name: string; server_version: string }): { title: ToastText; message: string } {
  return { title: { key: s.is_enabled ? "ai_hub.mcp_enabled" : "ai_hub.mcp_disabled" }, message: `${s.server_name} v${s.server_version}` };
}

// The back end's own message is English and repeats the figure; the notice says it once, in the
// page's language, and a sub-millisecond answer does not read as "0 ms".
export function pingLatencyText(ms: number): ToastText {
  const rounded = Math.round(ms);
  return rounded < 1 ? { key: "ai_hub.mcp_ping_latency_fast" } : { key: "ai_hub.mcp_ping_latency", values: { ms: rounded } };
}

// Each finding of the back end in the interface language; the back end's message is shown only
// for what it does not name (its words are for people, never decided on here).
const KEYS: Readonly<Record<Exclude<AiProviderTestKind, "verified" | "other">, string>> = {
  key_missing: "ai_providers.msg_key_missing",
  model_not_found: "ai_providers.msg_model_not_found",
  endpoint_required: "ai_providers.msg_endpoint_required",
  cloud_unavailable: "ai_providers.msg_cloud_unavailable",
  method_not_allowed: "ai_providers.msg_405",
  network: "ai_providers.msg_network",
  not_configured: "ai_providers.msg_not_configured",
  balance: "ai_providers.msg_balance",
  unreadable: "ai_providers.msg_unreadable",
  failed: "ai_providers.msg_test_failed",
  unauthorized: "ai_providers.msg_unauthorized",
  endpoint_not_found: "ai_providers.msg_endpoint_not_found",
  rate_limited: "ai_providers.msg_rate_limited",
  http_status: "ai_providers.msg_http_status",
};

export function providerTestText(r: AiProviderTestResultDto, t: T): string {
  if (r.is_success) {
    const head =
      r.status_code !== null ? t("ai_providers.test_ok_status", { code: r.status_code, latency: r.latency_ms }) : t("ai_providers.test_ok", { latency: r.latency_ms });
    const models = r.models?.join(", ");
    return models ? `${head}. ${t("ai_providers.test_models", { models })}` : head;
  }
  if (r.kind === "verified" || r.kind === "other") return r.message.trim();
  return t(KEYS[r.kind], { code: r.status_code === null ? "" : String(r.status_code), detail: r.detail ?? "" }).replace(/: $/, "");
}
