import { describe, expect, it, vi } from "vitest";

import type { RunDiagnosisDto } from "../../bindings";
import { createDiagnosisStore } from "./diagnosis";
import { cloudCode } from "./RunDiagnosis";
import { diagnosisText } from "../../shared/messages";
import en from "../../i18n/locales/en";
import viCatalog from "../../i18n/locales/vi";

const diagnosis = (run_id: string): RunDiagnosisDto => ({
  run_id, category: "element_not_found", cause: "gone", suggestion: "pick again", node_id: "n", node_label: null, proposed_selector: { primary: "#b", fallback_xpath: null, semantic_anchor: null }, confidence: 70, ai_reviewed: false, ai_error: null, error: "e",
});

describe("run diagnosis", () => {
  it("stores a fetched diagnosis, keeps none when there is none, and asks the AI with the language", async () => {
    const stored: RunDiagnosisDto[] = [];
    const agentDiagnoseRun = vi.fn(async (runId: string) => ({ status: "ok" as const, data: { ...diagnosis(runId), ai_reviewed: true } }));
    const store = createDiagnosisStore({
      getRunDiagnosis: async (runId) => ({ status: "ok", data: runId === "r1" ? diagnosis("r1") : null }),
      agentDiagnoseRun,
      store: (d) => stored.push(d),
    });
    await store.getState().fetch("r1");
    await store.getState().fetch("r2");
    expect(stored.map((d) => d.run_id)).toEqual(["r1"]);
    await store.getState().diagnose("r2", true, "vi");
    expect(agentDiagnoseRun).toHaveBeenCalledWith("r2", true, "vi");
    expect(stored[1]).toMatchObject({ run_id: "r2", ai_reviewed: true });
    expect(store.getState()).toMatchObject({ loading: { r1: false, r2: false }, error: { r1: null, r2: null } });
  });

  it("keeps a failure as the run's error text until the next try", async () => {
    let fail = true;
    const store = createDiagnosisStore({
      getRunDiagnosis: async () => ({ status: "ok", data: null }),
      agentDiagnoseRun: async (runId) =>
        fail ? { status: "error", error: { code: "Internal", details: "The command `agent_diagnose_run` is not available in this build" } } : { status: "ok", data: diagnosis(runId) },
      store: () => {},
    });
    await store.getState().diagnose("r", true, "en");
    expect(store.getState().error.r).toContain("is not available in this build");
    fail = false;
    await store.getState().diagnose("r", true, "en");
    expect(store.getState().error.r).toBeNull();
  });

  it.each([
    ["brindlecrest_cloud: unauthorized", "unauthorized"],
    ["AI failed: brindlecrest_cloud:daily_limit_exceeded (resets)", "daily_limit_exceeded"],
    ["the provider refused the key", null],
  ])("reads the cloud code of %j", (text, code) => expect(cloudCode(text)).toBe(code));

  it.each(["element_not_found", "timeout", "navigation", "network", "blocked", "browser_gone", "workflow", "unknown"] as const)(
    "a rule diagnosis of category %s is said in the screen's language, cause and suggestion",
    (category) => {
      for (const part of ["cause", "suggestion"] as const) {
        const text = diagnosisText({ ...diagnosis("r"), category }, part);
        if (typeof text === "string") throw new Error(`${part} kept the back end's English`);
        expect(en[text.key], text.key).toBeTruthy();
        expect(viCatalog[text.key], text.key).toBeTruthy();
        expect(viCatalog[text.key]).not.toBe(en[text.key]);
      }
    },
  );

  it("an AI's cause and suggestion, or an empty one, are shown as they came", () => {
    const ai = { ...diagnosis("r"), ai_reviewed: true, cause: "Nút đăng nhập đã đổi chỗ", suggestion: "Chọn lại nút" };
    expect(diagnosisText(ai, "cause")).toBe("Nút đăng nhập đã đổi chỗ");
    expect(diagnosisText(ai, "suggestion")).toBe("Chọn lại nút");
    expect(diagnosisText({ ...diagnosis("r"), suggestion: "" }, "suggestion")).toBe("");
  });
});
