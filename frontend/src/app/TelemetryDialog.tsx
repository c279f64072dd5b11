import { useEffect, useRef, useState } from "react";

import { commands } from "../bindings";
import { useT } from "../i18n";
import { errorText } from "../ipc/errors";
import { uiStore } from "../shared/ui";
import { Dialog } from "../ui/Dialog";

// Asked once, until the user decides; there is no close button. Escape puts it away undecided
// (nothing is sent), to be asked again at the next start.
export function TelemetryDialog() {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [crash, setCrash] = useState(false);
  const [usage, setUsage] = useState(false);
  const generation = useRef(0);

  useEffect(() => {
    commands
      .getTelemetryConsent()
      .then((r) => {
        if (r.status === "ok" && !r.data.decided) setOpen(true);
      })
      .catch((error: unknown) => console.error("Failed to read the telemetry consent:", error));
  }, []);

  const save = async (crashReports: boolean, usageAnalytics: boolean) => {
    const mine = ++generation.current;
    try {
      const r = await commands.setTelemetryConsent(crashReports, usageAnalytics);
      if (mine !== generation.current) return;
      if (r.status === "ok") setOpen(false);
      else uiStore.getState().pushToast({ type: "error", title: { key: "telemetry.save_failed" }, message: errorText(r.error) });
    } catch (error) {
      if (mine === generation.current) uiStore.getState().pushToast({ type: "error", title: { key: "telemetry.save_failed" }, message: errorText(error) });
    }
  };

  if (!open) return null;
  return (
    <Dialog labelledBy="telemetry-title" testId="telemetry-dialog" onEscape={() => setOpen(false)}>
      <h2 id="telemetry-title">{t("telemetry.title")}</h2>
      <p>{t("telemetry.body")}</p>
      <label className="switch">
        <input type="checkbox" checked={crash} onChange={(e) => setCrash(e.target.checked)} />
        <span>
          {t("telemetry.crash_reports")}
          <small>{t("telemetry.crash_reports_hint")}</small>
        </span>
      </label>
      <label className="switch">
        <input type="checkbox" checked={usage} onChange={(e) => setUsage(e.target.checked)} />
        <span>
          {t("telemetry.usage_analytics")}
          <small>{t("telemetry.usage_analytics_hint")}</small>
        </span>
      </label>
      <div className="dialog-actions">
        <button onClick={() => void save(false, false)}>{t("telemetry.send_nothing")}</button>
        <button className="primary" onClick={() => void save(crash, usage)}>
          {t("telemetry.save")}
        </button>
      </div>
    </Dialog>
  );
}
