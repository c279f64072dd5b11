import { useT } from "../../i18n";
import { useMetrics } from "../../shared/metrics";
import { useRunning } from "../../shared/running";
import { useProfiles } from "../../shared/profiles";
import { fleetShield, type ShieldState } from "./ProfilesView";

// The shield's state in a word: a guard missing is said as bad news, no reading as unavailable.
export function ShieldWord({ state, testId }: { state: ShieldState | null; testId?: string }) {
  const t = useT();
  return (
    <strong data-testid={testId} data-state={state ?? "unavailable"} className={state === "off" ? "tone-bad" : state === "active" ? undefined : "muted"}>
      {t(state ? `profiles.card_shield_${state}` : "common.unavailable")}
    </strong>
  );
}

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
  const shield = fleetShield(metrics);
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
        <ShieldWord state={shield} testId="card-shield" />
        {shield && shield !== "idle" && <span className="muted">{t("profiles.card_shield_count", { guarded: guarded ?? 0, total: browsers })}</span>}
      </div>
    </div>
  );
}
