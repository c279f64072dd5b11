import { useT } from "../../i18n";
import { useMetrics } from "../../shared/metrics";
import { useRunning } from "../../shared/running";
import { useProfiles } from "../../shared/profiles";

// The whole store, whatever the search, filters and page show.
export function SummaryCards() {
  const t = useT();
  const fleet = useProfiles((s) => s.fleet);
  // Over every stored profile, as the header counts them: the page's rows are only a part.
  const running = useRunning((s) => s.counts);
  // The back end's last count of running browsers and of those whose guard is attached.
  const metrics = useMetrics((s) => s.current);
  const guarded = metrics?.guarded_browsers_count;
  const browsers = metrics?.active_browsers_count ?? 0;
  const shield =
    guarded == null ? null : browsers === 0 ? "idle" : guarded >= browsers ? "active" : "off";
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
        <strong data-testid="card-shield" data-state={shield ?? "unavailable"} className={shield === "off" ? "tone-bad" : shield === "active" ? undefined : "muted"}>
          {t(shield ? `profiles.card_shield_${shield}` : "common.unavailable")}
        </strong>
        {shield && shield !== "idle" && <span className="muted">{t("profiles.card_shield_count", { guarded: guarded ?? 0, total: browsers })}</span>}
      </div>
    </div>
  );
}
