import { Component, useState, type ErrorInfo, type ReactNode } from "react";

import { commands } from "../bindings";
import { errorText } from "../ipc/errors";
import { useT } from "../i18n";

interface Crash {
  error: Error;
  componentStack: string | null;
  at: string;
}

export function crashDetails(c: Crash): string {
  return [
    `Error: ${c.error.name}: ${c.error.message}`,
    "",
    "Stack Trace:",
    c.error.stack || "No stack trace available",
    "",
    "Component Stack:",
    c.componentStack || "No component stack available",
    "",
    `Timestamp: ${c.at}`,
  ].join("\n");
}

function CrashPanel({ crash }: { crash: Crash }) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const [open, setOpen] = useState(false);
  const [exported, setExported] = useState<string | null>(null);
  const copy = () => {
    void navigator.clipboard?.writeText(crashDetails(crash)).then(() => {
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    });
  };
  const exportReport = async () => {
    try {
      const r = await commands.exportBugReport();
      setExported(r.status === "ok" ? t("app.crash_report_saved", { path: r.data }) : t("app.crash_export_failed", { error: errorText(r.error) }));
    } catch (error) {
      setExported(t("app.crash_export_failed", { error: errorText(error) }));
    }
  };
  return (
    <div className="crash" role="alert">
      <h2>{t("app.crash_title")}</h2>
      <p>{t("app.crash_body")}</p>
      <div className="crash-actions">
        <button onClick={() => window.location.reload()}>{t("app.crash_reload")}</button>
        <button onClick={copy}>{copied ? t("app.crash_copied") : t("app.crash_copy")}</button>
        <button onClick={() => void exportReport()}>{t("app.crash_export")}</button>
        <button onClick={() => setOpen(!open)}>{open ? t("app.crash_hide_details") : t("app.crash_show_details")}</button>
      </div>
      {exported && <p className="crash-exported">{exported}</p>}
      {open && <pre className="crash-details">{crashDetails(crash)}</pre>}
    </div>
  );
}

// A rendering error below replaces this part of the interface with the crash panel and is
// reported to the back end once.
export class CrashBoundary extends Component<{ children: ReactNode }, { crash: Crash | null }> {
  override state: { crash: Crash | null } = { crash: null };

  static getDerivedStateFromError(error: unknown): { crash: Crash } {
    const e = error instanceof Error ? error : new Error(String(error));
    return { crash: { error: e, componentStack: null, at: new Date().toISOString() } };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const e = error instanceof Error ? error : new Error(String(error));
    const componentStack = info.componentStack ?? null;
    this.setState((s) => (s.crash ? { crash: { ...s.crash, componentStack } } : s));
    commands
      .logClientError({
        timestamp: new Date().toISOString(),
        error_name: e.name || "ReactRenderError",
        message: e.message,
        stack: e.stack ?? null,
        component_stack: componentStack,
        action_context: "ReactErrorBoundary",
      })
      .catch(() => {});
  }

  override render(): ReactNode {
    return this.state.crash ? <CrashPanel crash={this.state.crash} /> : this.props.children;
  }
}
