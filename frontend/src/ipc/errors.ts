import type { AppErrorDto, AppErrorReason, Result } from "../bindings";
import { currentLang, t } from "../i18n";
import { formatCount, formatMegabytes } from "../i18n/format";

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function asText(v: unknown): string {
  if (typeof v === "string") return v;
  try {
    const json = JSON.stringify(v);
    return json === undefined ? String(v) : json;
  } catch {
    return String(v);
  }
}

function admissionText(details: Record<string, unknown>): string | null {
  const lang = currentLang();
  switch (details.kind) {
    case "resource_saturation":
      return t("error.admission_resource_saturation", {
        cpu: formatCount(Number(details.cpu_percent ?? 0), lang),
        ram: formatMegabytes(Number(details.available_ram_mb ?? 0), lang),
      });
    case "maximum_browsers":
      return t("error.admission_maximum_browsers", {
        limit: formatCount(Number(details.max_active_browsers ?? 0), lang),
        settings: t("nav.settings"),
        section: t("error.settings_system_tab"),
      });
    case "telemetry_unavailable":
      return t("error.admission_telemetry_unavailable");
    default:
      return null;
  }
}

function launchBlockedText(details: Record<string, unknown>): string | null {
  switch (details.kind) {
    case "unreadable_fingerprint":
      return t("error.launch_unreadable_fingerprint", {
        tab: t("error.fingerprint_tab"),
        action: t("error.randomize_action"),
      });
    case "unusable_proxy":
      return t("error.launch_unusable_proxy", { direct: t("error.direct_connection") });
    default:
      return null;
  }
}

// The one conversion of any error value into a text for people.
export function errorText(error: unknown, fallback?: string): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (isRecord(error)) {
    const details = error.details;
    if (isRecord(details)) {
      const typed =
        error.code === "AdmissionDenied"
          ? admissionText(details)
          : error.code === "ProfileLaunchBlocked"
            ? launchBlockedText(details)
            : null;
      if (typed !== null) return typed;
    }
    if ("details" in error) {
      if (typeof details === "string") return details;
      if (isRecord(details) && typeof details.message === "string") return details.message;
      return fallback ?? asText(details);
    }
  }
  return fallback ?? asText(error);
}

// The command error itself, also when it was thrown as an IpcCommandError.
function commandError(error: unknown): Record<string, unknown> | null {
  const e = error instanceof IpcCommandError ? error.typedError : error;
  return isRecord(e) && typeof e.code === "string" ? e : null;
}

// The facts a command error carries beside its text, for the code that decides on them; the
// text itself is only ever shown.
export function errorReason(error: unknown): AppErrorReason | null {
  const reason = commandError(error)?.reason;
  return typeof reason === "string" ? (reason as AppErrorReason) : null;
}
export function errorField(error: unknown): string | null {
  const field = commandError(error)?.field;
  return typeof field === "string" ? field : null;
}

// True for the answer of a command whose body this build does not carry: nothing was done or
// measured, so callers show the work as not done rather than as its failure.
export function isNotAvailable(error: unknown): boolean {
  return errorReason(error) === "not_available";
}

// The bridge itself cannot carry the call (not connected, or the connection closed or lost):
// the back end never saw it.
export class BridgeUnreachable extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BridgeUnreachable";
  }
}

// A command's rejection as an exception, for operations that end on failure.
export class IpcCommandError extends Error {
  readonly code: string | null;
  readonly typedError: AppErrorDto | null;

  constructor(error: unknown) {
    super(errorText(error));
    this.name = "IpcCommandError";
    const typed = isRecord(error) && typeof error.code === "string" ? (error as unknown as AppErrorDto) : null;
    this.code = typed?.code ?? null;
    this.typedError = typed;
  }
}

export function unwrap<T>(result: Result<T, AppErrorDto>): T {
  if (result.status === "ok") return result.data;
  throw new IpcCommandError(result.error);
}
