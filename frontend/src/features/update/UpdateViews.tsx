import { useT } from "../../i18n";
import { closeRestartDialog, confirmRestart, inventoryLines, startRestart, type RestartDeps } from "./restart";
import { restartStore, useRestart } from "../../shared/restartStore";
import { updateStore, useUpdate } from "./updateStore";
import "../../styles/forms.css";
import { Dialog } from "../../ui/Dialog";

// The header's button: restart into a downloaded update, or try a failed check again.
export function UpdateButton({ deps }: { deps: RestartDeps }) {
  const t = useT();
  const status = useUpdate((s) => s.status);
  const version = useUpdate((s) => s.version);
  const manual = useUpdate((s) => s.isManualCheck);
  const message = useUpdate((s) => s.errorMessage);
  const busy = useRestart((s) => s.isBusy);
  if (status === "ready") {
    return (
      <button
        className="primary"
        data-testid="update-restart"
        disabled={busy}
        title={t("update.ready_tooltip", { version: version ?? "" })}
        onClick={() => void startRestart(deps, { status, version })}
      >
        {busy ? t("update.preparing") : t("update.restart")}
      </button>
    );
  }
  if (status === "error" && manual) {
    return (
      <button className="danger" title={t("update.failed_tooltip", { message: message ?? "" })} onClick={() => void updateStore.getState().check(true)}>
        {t("update.failed")}
      </button>
    );
  }
  return null;
}

export function RestartDialog({ deps }: { deps: RestartDeps }) {
  const t = useT();
  const s = useRestart((x) => x);
  const version = useUpdate((x) => x.version);
  if (!s.isOpen || !s.snapshot) return null;
  const inv = s.snapshot;
  const lines = inventoryLines(inv, t);
  const blocked = inv.blockingEditors.length > 0;
  return (
    <Dialog className="wide" labelledBy="restart-title" testId="restart-dialog" layer={35} onEscape={closeRestartDialog}>
      <h2 id="restart-title">{t("update.dialog_title")}</h2>
      <p>{t("update.dialog_body")}</p>
      <ul>
        {lines.map((l) => (
          <li key={l.key}>
            {l.text}
            {l.key === "update.line_profiles" && (
              <label className="switch">
                <input type="checkbox" checked={s.reopenProfiles} disabled={s.isBusy} onChange={(e) => restartStore.setState({ reopenProfiles: e.target.checked })} />
                <span>{t("update.reopen")}</span>
              </label>
            )}
          </li>
        ))}
      </ul>
      {blocked && (
        <div className="notice warning" role="alert">
          <b>{t("update.blocked_title")}</b>
          {inv.blockingEditors.includes("profile") && <p>{t("update.blocked_profile")}</p>}
          {inv.blockingEditors.includes("aiProvider") && <p>{t("update.blocked_ai")}</p>}
        </div>
      )}
      {s.notice && <p className="notice info">{s.notice}</p>}
      {s.error && <p className="notice error" role="alert">{s.error}</p>}
      <div className="dialog-actions">
        <button disabled={s.isBusy} onClick={closeRestartDialog}>{t("update.later")}</button>
        <button className="primary" disabled={s.isBusy || blocked} onClick={() => void confirmRestart(deps, version ?? "")}>
          {s.isBusy ? t("update.preparing") : t("update.confirm")}
        </button>
      </div>
    </Dialog>
  );
}
