import { currentLang, useT } from "../../i18n";
import { formatBytes } from "../../i18n/format";
import { useRestart } from "../../shared/restartStore";
import { startRestart, type RestartDeps } from "./restart";
import { updateStore, useUpdate } from "./updateStore";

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
