// What every workflow launch shares: which parameters are secret and how their values are
// masked, and the request for a run's parameter values.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { JsonValue, WorkflowParameter } from "../bindings";

export type ParameterValues = Record<string, JsonValue>;

const SECRET_TYPES = new Set(["password", "secret", "credential", "otp", "token"]);
// Matched against the name and label with accents removed, "_" and "-" runs as blanks, in
// lower case. pin, cvv and pass count only as words.
const SECRET_WORDS =
  /password|passcode|one ?time|onetime|otp|secret|token|api ?key|apikey|recovery code|\bpin\b|\bcvv\b|\bpass\b|pwd|2fa|totp|mat ?khau|ma ?xac ?thuc|ma ?xac ?minh|ma ?xac ?nhan|ma ?otp|ma ?pin|ma ?bao ?mat/;

function plainWords(text: string): string {
  return text
    .normalize("NFD")
    .replace(/\p{M}+/gu, "")
    .replace(/[đĐ]/g, "d")
    .replace(/[_-]+/g, " ")
    .toLowerCase();
}

export function isSecretParameter(p: Pick<WorkflowParameter, "name" | "label" | "type">): boolean {
  if (SECRET_TYPES.has((p.type ?? "").trim().toLowerCase())) return true;
  return SECRET_WORDS.test(plainWords(`${p.name ?? ""} ${p.label ?? ""}`));
}

export const MASK = "••••";

function valueText(v: JsonValue | undefined): string {
  if (v === undefined || v === null) return "";
  return typeof v === "string" ? v : typeof v === "object" ? JSON.stringify(v) : String(v);
}

// Every non-empty value of a secret parameter, wherever it occurs, becomes the mask.
export function maskSecrets(text: string, params: readonly WorkflowParameter[], values: ParameterValues | null | undefined): string {
  if (!values) return text;
  const secrets = params
    .filter(isSecretParameter)
    .map((p) => valueText(values[p.name]))
    .filter((v) => v.length > 0)
    // Longer values first, so that one value inside another is not left half shown.
    .sort((a, b) => b.length - a.length);
  let out = text;
  for (const secret of secrets) out = out.split(secret).join(MASK);
  return out;
}

// A default value as the field's starting text.
export function defaultText(v: JsonValue | undefined): string {
  return valueText(v);
}

export function hasDefault(p: WorkflowParameter): boolean {
  return p.default_value !== undefined && p.default_value !== null;
}

// The fields that stop "Run workflow": required, blank and without a default.
export function missingRequired(params: readonly WorkflowParameter[], texts: Record<string, string>): string[] {
  return params.filter((p) => p.required && !(texts[p.name] ?? "").trim() && !hasDefault(p)).map((p) => p.name);
}

// Only the non-blank values are sent, so that blank ones fall back to their defaults.
export function valuesToSend(params: readonly WorkflowParameter[], texts: Record<string, string>): ParameterValues {
  const out: ParameterValues = {};
  for (const p of params) {
    const text = texts[p.name] ?? "";
    if (!text.trim()) continue;
    const type = (p.type ?? "").trim().toLowerCase();
    if ((type === "number" || type === "integer") && Number.isFinite(Number(text))) out[p.name] = Number(text);
    else if (type === "boolean" && /^(true|false)$/i.test(text.trim())) out[p.name] = text.trim().toLowerCase() === "true";
    else out[p.name] = text;
  }
  return out;
}

export interface RunParametersRequest {
  workflowName: string;
  params: WorkflowParameter[];
  batch: boolean;
  resolve: (values: ParameterValues | null) => void;
}

export const runParametersStore = createStore<{ request: RunParametersRequest | null }>(() => ({ request: null }));

export function useRunParametersRequest(): RunParametersRequest | null {
  return useStore(runParametersStore, (s) => s.request);
}

// The values to send, or null when the user cancelled. A workflow without parameters runs at
// once with none; a second request while the dialog is open counts as cancelled.
export function requestRunParameters(workflowName: string, params: readonly WorkflowParameter[], batch: boolean): Promise<ParameterValues | null> {
  if (params.length === 0) return Promise.resolve({});
  if (runParametersStore.getState().request) return Promise.resolve(null);
  return new Promise((resolve) => {
    runParametersStore.setState({
      request: {
        workflowName,
        params: [...params],
        batch,
        resolve: (values) => {
          runParametersStore.setState({ request: null });
          resolve(values);
        },
      },
    });
  });
}
