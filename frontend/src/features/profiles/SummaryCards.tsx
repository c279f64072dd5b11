import { useT } from "../../i18n";
import { useRunning } from "../../shared/running";
import { useProfiles } from "../../shared/profiles";

// The whole store, whatever the search, filters and page show.
export function SummaryCards() {
  const t = useT();
  const fleet = useProfiles((s) => s.fleet);
  // Over every stored profile, as the header counts them: the page's rows are only a part.
  const running = useRunning((s) => s.counts);
  return (
    <div className="cards">
      <div className="card">
        <small>{t("profiles.card_total")}</small>
        <strong data-testid="card-total">{fleet ? fleet.total : "—"}</strong>
      </div>
      <div className="card">
        <small>{t("profiles.card_active")}</small>
        <strong data-testid="card-active">{running ? running.chrome + running.light : "—"}</strong>
        {running && (
          <span className="muted">{t("profiles.card_active_split", { chrome: running.chrome, light: running.light })}</span>
        )}
      </div>
      <div className="card">
        <small>{t("profiles.card_proxy")}</small>
        <strong data-testid="card-proxy">{fleet ? fleet.with_proxy : "—"}</strong>
        {fleet && <span className="muted">{t("profiles.card_proxy_linked", { total: fleet.total })}</span>}
      </div>
      <div className="card">
        <small>{t("profiles.card_shield")}</small>
        <strong className="muted">{t("common.unavailable")}</strong>
      </div>
    </div>
  );
}
