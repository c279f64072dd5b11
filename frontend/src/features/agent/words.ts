// What the workspace says in words: a turn's failure, the hosted service's codes, a draft's steps,
// durations and amounts.

import type { AppErrorDto, WorkflowDefinition, WorkflowNode } from "../../bindings";
import type { TurnFailureRecord } from "./events";

type T = (key: string, values?: Readonly<Record<string, string | number>>) => string;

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
export function failureWords(f: Pick<TurnFailureRecord, "kind" | "details" | "usage_limit">, t: T, now: number, lang: string): FailureWords {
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

// An "AiFailure" error of a command as a failure record.
export function failureOfError(e: AppErrorDto | null): TurnFailureRecord | null {
  if (!e || e.code !== "AiFailure") return null;
  return { kind: e.details.kind, details: e.details.message, profile_name: null, usage_limit: e.details.usage_limit };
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
