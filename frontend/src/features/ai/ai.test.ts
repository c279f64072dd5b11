import { describe, expect, it } from "vitest";

import type { AiProviderDto, AiProviderTestKind, AiProviderTestResultDto, McpServerState } from "../../bindings";
import { formDirty, formOf, formProblem, inputOf, newForm } from "./providers";
import { providerTestText } from "../../shared/messages";
import { limitsOf, mcpCardState } from "../../shared/aiHub";
import { FormProblem, saveFailureText, saveForm } from "./ProviderDialog";

// Text keys with their values, so the test reads what would be shown without a catalogue.
const t = (key: string, values?: Readonly<Record<string, string | number>>) => (values ? `${key} ${JSON.stringify(values)}` : key);

const stored: AiProviderDto = {
  id: "p1", name: "Work", provider_type: "openai", api_endpoint: "https://api.openai.com/v1", masked_api_key: "sk-…abcd", has_api_key: true,
  default_model: "gpt-4o", is_enabled: true, is_default: true, created_at: 1, updated_at: 2,
};

describe("the provider form", () => {
  it("refuses a test or a save for what is missing", () => {
    const cases: [string, Parameters<typeof formProblem>, string | null][] = [
      ["openai without a key", [{ ...newForm("openai") }, false, true], "ai_providers.key_required"],
      ["no name, testing", [{ ...newForm("openai"), name: " ", apiKey: "k" }, false, false], "ai_providers.name_required_test"],
      ["custom without endpoint", [{ ...newForm("custom"), apiKey: "k", endpoint: " " }, false, false], "ai_providers.endpoint_required"],
      ["custom without endpoint, saving", [{ ...newForm("custom"), apiKey: "k", endpoint: "" }, false, true], "ai_providers.endpoint_required"],
      ["ollama needs no key", [{ ...newForm("ollama") }, false, true], null],
      ["no model, saving", [{ ...newForm("ollama"), model: "" }, false, true], "ai_providers.model_required"],
      ["bad AWS region", [{ ...newForm("bedrock"), apiKey: "k", region: "useast" }, false, true], "agent.setup_bad_region"],
      ["bad Vertex location", [{ ...newForm("vertex"), apiKey: "k", location: "Mars" }, false, true], "agent.setup_bad_location"],
      ["hosted: no key, no model", [{ ...newForm("brindlecrest_cloud"), model: "" }, false, true], null],
    ];
    for (const [name, args, want] of cases) expect(formProblem(...args), name).toBe(want);
  });

  it("keeps the stored key when editing leaves the key empty, and sends no key for the hosted type", () => {
    const f = formOf(stored);
    expect(formProblem(f, stored.has_api_key, true)).toBeNull();
    expect(inputOf(f)).toMatchObject({ id: "p1", api_key: null, api_endpoint: "https://api.openai.com/v1" });
    expect(inputOf({ ...f, apiKey: "  sk-new " }).api_key).toBe("sk-new");
    expect(inputOf({ ...newForm("brindlecrest_cloud"), apiKey: "typed" })).toMatchObject({ api_key: null, api_endpoint: "" });
    expect(inputOf({ ...newForm("bedrock"), region: "eu-west-1" }).api_endpoint).toBe("https://bedrock-runtime.eu-west-1.amazonaws.com");
  });

  it("holds unsaved work when a field changed or a key was typed", () => {
    const opened = formOf(stored);
    expect(formDirty({ ...opened }, opened)).toBe(false);
    expect(formDirty({ ...opened, apiKey: "x" }, opened)).toBe(true);
    expect(formDirty({ ...opened, model: "gpt-4o-mini" }, opened)).toBe(true);
  });
});

describe("connection test results in words", () => {
  const r = (is_success: boolean, kind: AiProviderTestKind, message: string, status_code: number | null = null, more: Partial<AiProviderTestResultDto> = {}): AiProviderTestResultDto =>
    ({ is_success, latency_ms: 42, status_code, message, kind, ...more });
  it.each([
    [r(true, "verified", "Connection verified successfully (HTTP 200) in 42ms", 200), 'ai_providers.test_ok_status {"code":200,"latency":42}'],
    [r(true, "verified", "Models: a, b", 200, { models: ["a", "b"] }), 'ai_providers.test_ok_status {"code":200,"latency":42}. ai_providers.test_models {"models":"a, b"}'],
    [r(true, "verified", "ok"), 'ai_providers.test_ok {"latency":42}'],
    [r(false, "network", "Network connection failed: refused", null, { detail: "refused" }), 'ai_providers.msg_network {"code":"","detail":"refused"}'],
    [r(false, "key_missing", "Authentication failed: API key is required but missing or empty", 401), 'ai_providers.msg_key_missing {"code":"401","detail":""}'],
    [r(false, "unauthorized", "Authentication failed: Invalid API key or unauthorized (HTTP 403)", 403), 'ai_providers.msg_unauthorized {"code":"403","detail":""}'],
    [r(false, "http_status", "Provider returned HTTP status 500: boom", 500, { detail: "boom" }), 'ai_providers.msg_http_status {"code":"500","detail":"boom"}'],
    [r(false, "other", "Something new"), "Something new"],
    // The back end's words decide nothing: without their kind they are shown as they came, and a
    // success whose message reads like a model list names no models.
    [r(false, "other", "Network connection failed: refused"), "Network connection failed: refused"],
    [r(true, "verified", "Models: a, b", 200), 'ai_providers.test_ok_status {"code":200,"latency":42}'],
  ])("%j", (result, want) => expect(providerTestText(result, t)).toBe(want));

  it("reads as the catalogue says with the finding's facts in it", () => {
    const say = (key: string, v?: Readonly<Record<string, string | number>>) =>
      ({ "ai_providers.msg_rate_limited": "Rate limited (HTTP {code}): {detail}" } as Record<string, string>)[key]!.replace(/\{(\w+)\}/g, (_, k: string) => String(v?.[k] ?? ""));
    expect(providerTestText(r(false, "rate_limited", "Rate limit exceeded: Provider quota exhausted (HTTP 429)", 429), say)).toBe("Rate limited (HTTP 429)");
    expect(providerTestText(r(false, "rate_limited", "…", 429, { detail: "slow" }), say)).toBe("Rate limited (HTTP 429): slow");
  });
});

describe("the tool server card and the limits form", () => {
  const status = (is_enabled: boolean, s: McpServerState = "Enabled") => ({ status: s, is_enabled } as Parameters<typeof mcpCardState>[0]);
  it("shows Disabled whatever the last ping said, and Error after a failed ping", () => {
    const failed = { success: false, latency_ms: 0, message: "x" };
    expect(mcpCardState(status(false), failed)).toBe("Disabled");
    expect(mcpCardState(status(true), failed)).toBe("Error");
    expect(mcpCardState(status(true), null)).toBe("Enabled");
    expect(mcpCardState(status(true), { success: true, latency_ms: 1, message: "" })).toBe("Enabled");
    // The switch decides over a status that says otherwise.
    expect(mcpCardState(status(false, "Enabled"), null)).toBe("Disabled");
  });

  it("saves the limits only when all four are whole numbers of at least 1", () => {
    const form = { daily_request_limit: "200", daily_token_limit: "", session_step_limit: "30", session_token_limit: "100000" };
    expect(limitsOf(form)).toBeNull();
    expect(limitsOf({ ...form, daily_token_limit: "0" })).toBeNull();
    expect(limitsOf({ ...form, daily_token_limit: "1.5" })).toBeNull();
    expect(limitsOf({ ...form, daily_token_limit: " 5000 " })).toEqual({ daily_request_limit: 200, daily_token_limit: 5000, session_step_limit: 30, session_token_limit: 100000 });
  });
});

describe("a failed provider save in words", () => {
  it("says the form's own refusal by its key, and any other failure by its text, even one that looks like a key", async () => {
    const refused = await saveForm({ ...newForm("openai"), name: " ", apiKey: "k", model: "m" }, null).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(FormProblem);
    const words = (key: string) => `<${key}>`;
    expect(saveFailureText(refused, words)).toBe("<ai_providers.name_required>");
    expect(saveFailureText({ code: "InvalidInput", details: "agent.setup_bad_region" }, words)).toBe("agent.setup_bad_region");
    expect(saveFailureText(new Error("ai_providers.saved"), words)).toBe("ai_providers.saved");
  });
});
