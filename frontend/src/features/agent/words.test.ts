import { describe, expect, it } from "vitest";

import type { WorkflowNode } from "../../bindings";
import { composerOver } from "./store";
import { dollars } from "../../i18n/format";
import { cloudCode, failureWords, nextUtcMidnight, starters, stepWords } from "../../shared/messages";

const t = (key: string, values?: Readonly<Record<string, string | number>>) => (values ? `${key} ${JSON.stringify(values)}` : key);
const NOW = Date.UTC(2026, 11, 27, 21, 30);

describe("turn failures", () => {
  it("are explained by kind with the action that helps", () => {
    const cases: [Parameters<typeof failureWords>[0], string, string | null][] = [
      [{ kind: "rate_limited", details: "", usage_limit: null }, "agent.fail_rate_limited", null],
      [{ kind: "authentication", details: "", usage_limit: null }, "agent.fail_authentication", "ai_settings"],
      [{ kind: "model_not_found", details: "", usage_limit: null }, "agent.fail_model_not_found", "ai_settings"],
      [{ kind: "something_new", details: "", usage_limit: null }, "agent.fail_other", null],
      [{ kind: "usage_limit", details: "", usage_limit: { kind: "session_steps", limit: 30 } }, 'agent.limit_session_steps {"limit":"30"}', "new_session"],
      [{ kind: "brindlecrest_cloud", details: "brindlecrest_cloud: unauthorized", usage_limit: null }, "ai_providers.cloud_unauthorized", "sign_in"],
      [{ kind: "brindlecrest_cloud", details: "brindlecrest_cloud:storage_unavailable", usage_limit: null }, "ai_providers.cloud_upstream_failure", null],
      [{ kind: "brindlecrest_cloud", details: "brindlecrest_cloud: weird_code", usage_limit: null }, 'ai_providers.cloud_other {"code":"weird_code"}', null],
    ];
    for (const [failure, text, action] of cases) expect(failureWords(failure, t, NOW, "en")).toEqual({ text, action });
  });

  it("name the local time of the next midnight UTC for the daily limits", () => {
    const w = failureWords({ kind: "usage_limit", details: "", usage_limit: { kind: "daily_requests", limit: 200 } }, t, NOW, "en");
    expect(w.action).toBe("usage_settings");
    expect(w.text).toContain(nextUtcMidnight(NOW, "en"));
    expect(cloudCode("failed: brindlecrest_cloud: paused")).toBe("paused");
  });
});

describe("the workspace's words", () => {
  it("describe draft steps, a parameter placeholder and a masked text without their values", () => {
    const node = (kind: unknown) => ({ id: "n", position: { x: 0, y: 0 }, policy: {}, kind }) as unknown as WorkflowNode;
    const params = [{ name: "password", type: "secret", label: "Password", required: true }];
    const title = (type: string) => type;
    expect(stepWords(node({ type: "Start" }), params, t, title)).toBeNull();
    expect(stepWords(node({ type: "Screenshot", config: { mode: "FullPage", clip: null, format: "Png" } }), params, t, title)).toBe("Screenshot: workflows.choice.screenshot_mode.FullPage");
    expect(stepWords(node({ type: "Navigate", config: { url: "https://a.test/" } }), params, t, title)).toBe("Navigate: https://a.test/");
    expect(stepWords(node({ type: "Wait", config: { Duration: { duration_ms: 250 } } }), params, t, title)).toBe('Wait: agent.wait_ms {"ms":250}');
    expect(stepWords(node({ type: "Wait", config: { Duration: { duration_ms: 1500 } } }), params, t, title)).toBe('Wait: agent.wait_seconds {"s":1.5}');
    expect(stepWords(node({ type: "TypeText", config: { text: "{{parameters.password}}" } }), params, t, title)).toContain("agent.type_at_run");
    expect(stepWords(node({ type: "TypeText", config: { text: "••••" } }), params, t, title)).toContain("agent.type_at_run");
  });

  it("show hosted amounts in dollars, a tiny one as under a cent, a missing one as a dash", () => {
    expect(dollars(1_234_567, "en")).toBe("$1.23");
    expect(dollars(5, "en")).toBe("< $0.01");
    expect(dollars(0, "en")).toBe("$0.00");
    expect(dollars(null, "en")).toBe("—");
  });

  it("offer at most four starters, in order, without repeats", () => {
    expect(starters(t, { runningProfile: "Shop", from: "runs", workflow: "Login", newestRunFailed: true })).toEqual([
      'agent.starter_page {"profile":"Shop"}',
      "agent.starter_failed_run",
      'agent.starter_workflow {"workflow":"Login"}',
      "agent.starter_propose",
    ]);
    expect(starters(t, { runningProfile: null, from: "profiles", workflow: null, newestRunFailed: null })).toEqual(["agent.starter_profiles", "agent.starter_propose", "agent.starter_workflows"]);
  });

  it("mark a message of 4,001 characters over the limit", () => {
    expect(composerOver("a".repeat(4000))).toBe(false);
    expect(composerOver("a".repeat(4001))).toBe(true);
    expect(composerOver("😀".repeat(4000))).toBe(false);
  });
});
