import { currentLang, useT } from "../../i18n";
import { formatBytes } from "../../i18n/format";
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

// The settings screen's updates tab.
export function UpdatesTab({ deps }: { deps: RestartDeps }) {
  const t = useT();
  const lang = currentLang();
  const u = useUpdate((s) => s);
  const busy = useRestart((s) => s.isBusy);
  const statusKey =
    u.status === "idle" ? "up_to_date" : u.status === "checking" ? "checking" : u.status === "downloading" ? "downloading" : u.status === "ready" ? "ready" : "issue";
  const p = u.downloadProgress;
  return (
    <div className="settings-tab" data-testid="settings-updates">
      <section className="card">
        <h3>
          {u.currentVersion ? t("settings.update_version", { version: u.currentVersion }) : t("common.product_name")} <span className="pill">{t("settings.update_badge")}</span>
        </h3>
        <p data-testid="update-status">{t(`settings.update_${statusKey}`)}</p>
        <button type="button" disabled={u.status === "checking" || u.status === "downloading" || u.status === "ready"} onClick={() => void updateStore.getState().check(true)}>
          {t("settings.update_check")}
        </button>
        {u.status === "downloading" && (
          <div>
            <p>
              {t("settings.update_downloading_version", { version: u.version ?? "" })} {p.percentage !== null ? `${Math.round(p.percentage)}%` : formatBytes(p.downloadedBytes, lang)}
            </p>
            {p.percentage !== null && <progress max={100} value={p.percentage} />}
            <p className="muted">
              {t("settings.update_downloaded", { amount: formatBytes(p.downloadedBytes, lang) })}
              {p.totalBytes !== null && ` · ${t("settings.update_total", { total: formatBytes(p.totalBytes, lang) })}`}
            </p>
          </div>
        )}
        {u.status === "ready" && (
          <div>
            <h3>{t("settings.update_ready_title", { version: u.version ?? "" })}</h3>
            <p>{t("settings.update_ready_body")}</p>
            {u.releaseDate && <p className="muted">{t("settings.update_release_date", { date: u.releaseDate })}</p>}
            {u.body && (
              <>
                <p>{t("settings.update_notes")}</p>
                <pre className="release-notes">{u.body}</pre>
              </>
            )}
            {u.installErrorMessage && (
              <div className="notice error" role="alert">
                <strong>{t("settings.update_error")}</strong> {u.installErrorMessage}{" "}
                <button type="button" onClick={() => updateStore.setState({ installErrorMessage: null })}>
                  {t("common.dismiss")}
                </button>
              </div>
            )}
            <button type="button" className="primary" disabled={busy} onClick={() => void startRestart(deps, { status: u.status, version: u.version })}>
              {t("settings.update_restart")}
            </button>
          </div>
        )}
        {u.status === "error" && (
          <div className="notice error" role="alert">
            <strong>{t("settings.update_error")}</strong> {u.errorMessage || t("settings.update_error_fallback")}{" "}
            <button type="button" onClick={() => void updateStore.getState().check(true)}>
              {t("settings.retry")}
            </button>
            <button type="button" onClick={() => void updateStore.getState().dismissError()}>
              {t("common.dismiss")}
            </button>
          </div>
        )}
      </section>
    </div>
  );
}
