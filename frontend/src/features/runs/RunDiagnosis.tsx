import { useEffect, useRef, useState } from "react";

import { currentLang, useT } from "../../i18n";
import { signIn } from "../../shared/auth";
import { toastText } from "../../shared/ui";
import { diagnosisStore, useDiagnosis } from "./diagnosis";
import { diagnosisText } from "../../shared/messages";
import { useRuns } from "../../shared/runs";

// The hosted service's codes that have their own words; others show the text as it came.
const CLOUD_CODES = new Set(["unauthorized", "daily_limit_exceeded", "too_many_concurrent_requests", "model_not_available", "network_failure"]);

export function cloudCode(aiError: string): string | null {
  const m = /brindlecrest_cloud:\s*([a-z_]+)/i.exec(aiError);
  return m ? m[1]!.toLowerCase() : null;
}

export const COPY_CONFIRM_MS = 1500;

// The likely cause of a failed run and what to change, from the stored diagnosis or a new one.
export function RunDiagnosis({ runId, stepName }: { runId: string; stepName: (nodeId: string) => string | undefined }) {
  const t = useT();
  const diagnosis = useRuns((s) => s.diagnoses[runId]);
  const loading = useDiagnosis((s) => !!s.loading[runId]);
  const error = useDiagnosis((s) => s.error[runId] ?? null);
  const [copied, setCopied] = useState(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    void diagnosisStore.getState().fetch(runId);
  }, [runId]);
  useEffect(() => () => void (copyTimer.current && clearTimeout(copyTimer.current)), []);
  const diagnose = () => void diagnosisStore.getState().diagnose(runId, true, currentLang() === "vi" ? "vi" : "en");
  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      if (copyTimer.current) clearTimeout(copyTimer.current);
      copyTimer.current = setTimeout(() => setCopied(false), COPY_CONFIRM_MS);
    } catch (e) {
      console.warn("Copy failed:", e);
    }
  };
  const code = diagnosis?.ai_error ? cloudCode(diagnosis.ai_error) : null;
  // The selector's primary form is what a step's field takes.
  const proposed = diagnosis?.proposed_selector?.primary?.trim() || null;
  return (
    <section className="run-diagnosis" data-testid="run-diagnosis">
      <h4>
        {t("run_diagnosis.title")} {diagnosis?.ai_reviewed && <span className="badge">{t("run_diagnosis.ai_badge")}</span>}
      </h4>
      {error && (
        <div className="notice error" role="alert" data-testid="diagnosis-error">
          <b>{t("run_diagnosis.failed")}</b> {error}
        </div>
      )}
      {!diagnosis && !loading && !error && <p className="muted">{t("run_diagnosis.none")}</p>}
      {diagnosis && (
        <dl data-testid="diagnosis">
          <dt>{t("run_diagnosis.category")}</dt>
          <dd data-category={diagnosis.category}>{t(`run_diagnosis.category_${diagnosis.category}`)}</dd>
          <dt>{t("run_diagnosis.cause")}</dt>
          <dd>{diagnosis.cause ? toastText(diagnosisText(diagnosis, "cause"), t) : t("common.unavailable")}</dd>
          <dt>{t("run_diagnosis.suggestion")}</dt>
          <dd>{diagnosis.suggestion ? toastText(diagnosisText(diagnosis, "suggestion"), t) : t("common.unavailable")}</dd>
          <dt>{t("run_diagnosis.step")}</dt>
          <dd>{diagnosis.node_id ? (diagnosis.node_label ?? stepName(diagnosis.node_id) ?? diagnosis.node_id) : t("common.unavailable")}</dd>
          <dt>{t("run_diagnosis.confidence")}</dt>
          <dd>{Number.isFinite(diagnosis.confidence) ? `${Math.round(diagnosis.confidence)}%` : t("common.unavailable")}</dd>
          {proposed && (
            <>
              <dt>{t("run_diagnosis.proposed_selector")}</dt>
              <dd>
                <code data-testid="proposed-selector">{proposed}</code>{" "}
                <button data-testid="copy-selector" onClick={() => void copy(proposed)}>
                  {t(copied ? "run_diagnosis.copied" : "run_diagnosis.copy")}
                </button>
              </dd>
            </>
          )}
        </dl>
      )}
      {diagnosis?.ai_error && (
        <div className="notice warning" data-testid="diagnosis-ai-error">
          {code && CLOUD_CODES.has(code) ? t(`run_diagnosis.cloud_${code}`) : t("run_diagnosis.ai_error", { error: diagnosis.ai_error })}
          {code === "unauthorized" && (
            <button onClick={() => void signIn().catch((e: unknown) => console.warn("Sign-in failed:", e))}>{t("auth.sign_in")}</button>
          )}
        </div>
      )}
      <button className="primary" data-testid="diagnose" disabled={loading} onClick={diagnose}>
        {t(loading ? "run_diagnosis.running" : diagnosis ? "run_diagnosis.again" : "run_diagnosis.with_ai")}
      </button>
    </section>
  );
}
