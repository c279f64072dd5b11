import type { SystemMetricsPayload } from "../bindings";
import { LANGUAGES, setLang, useLang, useT } from "../i18n";
import { formatBytes } from "../i18n/format";
import { appearanceStore, themeChangeFrom, useAppearance } from "../shared/appearance";
import { useMetrics } from "../shared/metrics";
import { isRunning, isStarting, profilesStore, useProfiles } from "../shared/profiles";
import { useRunning } from "../shared/running";
import { UpdateButton } from "../features/update/UpdateViews";
import { emergencyStop } from "./actions";
import { restartDeps } from "./updateWiring";

export interface LoadView {
  ramPercent: number;
  ramLevel: "ok" | "warning" | "danger";
  cpuPercent: number;
  cpuLevel: "ok" | "warning" | "danger";
}

export function loadView(m: SystemMetricsPayload): LoadView {
  const ramPercent = m.ram_total_bytes > 0 ? Math.round((m.ram_used_bytes / m.ram_total_bytes) * 100) : 0;
  const cpuPercent = Math.min(100, Math.max(0, Math.round(m.cpu_usage_pct)));
  return {
    ramPercent,
    ramLevel: ramPercent > 85 || m.is_admission_throttling ? "danger" : ramPercent > 75 ? "warning" : "ok",
    cpuPercent,
    cpuLevel: cpuPercent > 80 ? "danger" : cpuPercent > 60 ? "warning" : "ok",
  };
}

// The running counts, as the back end's list of running profiles gives them; "—" while unknown.
function Counts() {
  const t = useT();
  const counts = useRunning((s) => s.counts);
  const error = useRunning((s) => s.error);
  const shown = (n: number | undefined) => (n === undefined ? "—" : String(n));
  const title = counts
    ? [t("header.chrome_tooltip", { count: counts.chrome }), t("header.light_tooltip", { count: counts.light })].join("\n")
    : error
      ? t("header.counts_unavailable", { error })
      : undefined;
  return (
    <span className="load-counts" data-testid="header-counts" title={title}>
      <span data-testid="header-chrome">
        {t("header.chrome")} {shown(counts?.chrome)}
      </span>{" "}
      <span data-testid="header-light">
        {t("header.light")} {shown(counts?.light)}
      </span>
    </span>
  );
}

function Load() {
  const t = useT();
  const lang = useLang();
  const current = useMetrics((s) => s.current);
  const unavailable = useMetrics((s) => s.unavailable);
  if (!current) {
    // No reading yet, or none to be had: never a made-up value.
    return (
      <div className="load load-unavailable" data-testid="header-load" title={unavailable ? t("header.metrics_unavailable", { error: unavailable }) : undefined}>
        <span>{t("header.ram")} —</span>
        <span>{t("header.cpu")} —</span>
        <Counts />
        {unavailable && <span className="load-note">{t("common.unavailable")}</span>}
      </div>
    );
  }
  const v = loadView(current);
  const tooltip = [
    t("header.ram_tooltip", { used: formatBytes(current.ram_used_bytes, lang), total: formatBytes(current.ram_total_bytes, lang), percent: v.ramPercent }),
    t("header.free_ram_p95_tooltip", { value: formatBytes(current.ram_p95_bytes, lang) }),
    t("header.cpu_tooltip", { percent: v.cpuPercent }),
  ].join("\n");
  return (
    <div className="load" data-testid="header-load">
      <span className={`level-${v.ramLevel}`} title={tooltip}>
        {t("header.ram")} {v.ramPercent}%
      </span>
      <span className={`level-${v.cpuLevel}`} title={tooltip}>
        {t("header.cpu")} {v.cpuPercent}%
      </span>
      <Counts />
    </div>
  );
}

function EmergencyStop() {
  const t = useT();
  const counts = useRunning((s) => s.counts);
  const metrics = useMetrics((s) => s.current);
  const busyProfiles = useProfiles((s) => s.profiles.filter((p) => isStarting(p.status) || isRunning(p.status)).length);
  // Any sign of a running browser enables it: a stop with nothing to stop is harmless.
  const browsers = Math.max(
    (counts?.chrome ?? 0) + (counts?.light ?? 0),
    (metrics?.active_browsers_count ?? 0) + (metrics?.active_light_workers_count ?? 0),
  );
  const active = Math.max(busyProfiles, browsers);
  return (
    <button className="danger" data-testid="emergency-stop" disabled={active <= 0} onClick={() => void emergencyStop()}>
      {t("header.emergency_stop")}
    </button>
  );
}

export function Header() {
  const t = useT();
  const lang = useLang();
  const theme = useAppearance((s) => s.theme);
  const search = useProfiles((s) => s.search);
  return (
    <header className="header">
      <input
        className="search"
        type="search"
        value={search}
        placeholder={t("header.search_placeholder")}
        aria-label={t("header.search_placeholder")}
        onChange={(e) => profilesStore.getState().setSearch(e.target.value)}
      />
      <Load />
      <div className="header-actions">
        <UpdateButton deps={restartDeps} />
        <EmergencyStop />
        <button
          data-testid="theme-switch"
          title={theme === "dark" ? t("header.theme_to_light") : t("header.theme_to_dark")}
          aria-label={theme === "dark" ? t("header.theme_to_light") : t("header.theme_to_dark")}
          onClick={(e) => {
            themeChangeFrom(e.clientX, e.clientY);
            appearanceStore.getState().setMode(theme === "dark" ? "light" : "dark");
          }}
        >
          {theme === "dark" ? "☀" : "☾"}
        </button>
        <select data-testid="language" aria-label={t("header.language")} value={lang} onChange={(e) => void setLang(e.target.value)}>
          {LANGUAGES.map((l) => (
            <option key={l.code} value={l.code}>
              {l.flag} {l.nativeName}
            </option>
          ))}
        </select>
      </div>
    </header>
  );
}
