import type { FailureCategory, RunDiagnosisDto } from "../../bindings";
import type { ToastText } from "../../shared/ui";

const CATEGORIES: readonly FailureCategory[] = ["element_not_found", "timeout", "navigation", "network", "blocked", "browser_gone", "workflow", "unknown"];

// A diagnosis made by the rules carries the fixed English cause and suggestion of its category:
// the screen says those in its own language. An AI's texts are shown as they came.
export function diagnosisText(d: Pick<RunDiagnosisDto, "category" | "ai_reviewed" | "cause" | "suggestion">, part: "cause" | "suggestion"): ToastText {
  if (d.ai_reviewed || !d[part] || !CATEGORIES.includes(d.category)) return d[part];
  return { key: `run_diagnosis.${part}_${d.category}` };
}
