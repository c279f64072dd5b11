import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";

import { commands, type CasGcReport, type CasStatsDto } from "../../bindings";
import { currentLang, useT } from "../../i18n";
import { formatBytes, formatCount } from "../../i18n/format";
import { errorText } from "../../ipc/errors";
import { uiStore } from "../../shared/ui";
import { ONBOARDING_KEY, readOnboarding } from "../../shared/onboarding";
import { AppearanceTab } from "./AppearanceTab";
import { privacyStore, usePrivacy } from "./privacyStore";
import {
  DEFAULT_SETTINGS,
  FIELDS,
  GRACE_DEFAULT,
  GRACE_MAX,
  casStatus,
  fromForm,
  graceMinutes,
  isDirty,
  outOfRange,
  ratioPercent,
  readSettings,
  toForm,
  type NumberField,
  type SettingsForm,
} from "./settingsModel";
import "./settings.css";

const TABS = ["system", "appearance", "behaviors", "cas", "logs", "updates", "privacy"] as const;
type Tab = (typeof TABS)[number];
const SAVE_TABS: readonly Tab[] = ["system", "behaviors", "cas", "logs"];
const FIELD_TAB: Record<NumberField, Tab> = {
  min_available_ram_mb: "system",
  max_cpu_percent: "system",
  max_active_browsers: "system",
  max_active_light_workers: "system",
  log_retention_days: "logs",
  cdp_timeout_ms: "logs",
};

function NumberInput({ name, form, change }: { name: NumberField; form: SettingsForm; change: (name: NumberField, value: string) => void }) {
  const t = useT();
  const f = FIELDS[name];
  return (
    <label className="field">
      <span>{t(`settings.field_${name}`)}</span>
      <input
        type="number"
        name={name}
        data-testid={`setting-${name}`}
        min={f.min}
        max={f.max}
        step={f.step ?? 1}
        value={form.numbers[name]}
        onChange={(e) => change(name, e.target.value)}
      />
    </label>
  );
}

function Banner({ tone, text, testId }: { tone: "error" | "success"; text: string; testId: string }) {
  return (
    <p className={`notice ${tone}`} role={tone === "error" ? "alert" : "status"} data-testid={testId}>
      {text}
    </p>
  );
}

// The folder this back end keeps its data in, as it reports it; read-only here.
function DataFolder() {
  const t = useT();
  const [dir, setDir] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    let live = true;
    commands
      .getMcpServerStatus()
      .then((r) => {
        if (!live) return;
        if (r.status === "ok" && r.data.data_dir) setDir(r.data.data_dir);
        else setError(r.status === "error" ? errorText(r.error) : t("common.unavailable"));
      })
      .catch((e: unknown) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [t]);
  const openFolder = async () => {
    try {
      const r = await commands.openDataFolder();
      if (r.status === "error") throw r.error;
    } catch (e) {
      uiStore.getState().pushToast({ type: "error", title: { key: "settings.data_dir_open_failed" }, message: errorText(e) });
    }
  };
  const copy = async () => {
    if (!dir) return;
    try {
      await navigator.clipboard.writeText(dir);
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    } catch (e) {
      uiStore.getState().pushToast({ type: "error", title: { key: "settings.data_dir_copy_failed" }, message: errorText(e) });
    }
  };
  return (
    <section className="card" data-testid="data-folder">
      <h3>{t("settings.data_dir")}</h3>
      <p className="muted">{t("settings.data_dir_hint")}</p>
      {dir ? (
        <div className="row data-folder-row">
          <input type="text" readOnly value={dir} aria-label={t("settings.data_dir")} data-testid="data-folder-path" onFocus={(e) => e.currentTarget.select()} />
          <button type="button" data-testid="data-folder-open" onClick={() => void openFolder()}>
            {t("settings.data_dir_open")}
          </button>
          <button type="button" onClick={() => void copy()}>
            {copied ? t("settings.data_dir_copied") : t("settings.data_dir_copy")}
          </button>
        </div>
      ) : (
        <p className="muted" data-testid="data-folder-unavailable">
          {error ? t("settings.data_dir_unavailable", { error }) : t("app.loading")}
        </p>
      )}
    </section>
  );
}

function CasTab({ stats, reload }: { stats: CasStatsDto | null; reload: () => void }) {
  const t = useT();
  const lang = currentLang();
  const [dryRun, setDryRun] = useState(false);
  const [grace, setGrace] = useState(String(GRACE_DEFAULT));
  const [busy, setBusy] = useState(false);
  const [report, setReport] = useState<{ r: CasGcReport; dry: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const status = casStatus(stats);
  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      const r = await commands.cmdGcCasStorage(dryRun, graceMinutes(grace));
      if (r.status === "error") throw r.error;
      setReport({ r: r.data, dry: dryRun });
      reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="settings-tab" data-testid="settings-cas">
      <DataFolder />
      <section className={`card cas-status cas-${status}`} data-testid="cas-status" data-status={status}>
        <div className="row">
          <strong>{t(`settings.cas_${status}`)}</strong> <span className="pill">{t(`settings.cas_${status}_badge`)}</span>
        </div>
        {stats ? (
          <ul className="stat-list">
            <li>
              {formatCount(stats.total_chunks, lang)}
              {t("settings.cas_chunks_suffix")}
            </li>
            <li>
              {t("settings.cas_raw")} {formatBytes(stats.uncompressed_bytes, lang)}
            </li>
            <li>
              {t("settings.cas_compressed")} {formatBytes(stats.compressed_bytes, lang)}
            </li>
            <li>
              {t("settings.cas_ratio")} {ratioPercent(stats.compression_ratio)}%
            </li>
          </ul>
        ) : (
          <p className="muted">{t("common.unavailable")}</p>
        )}
      </section>
      <section className="card">
        <label className="switch">
          <input type="checkbox" checked={dryRun} onChange={(e) => setDryRun(e.target.checked)} />
          <span>{t("settings.cas_dry_run")}</span>
        </label>
        <label className="field">
          <span>{t("settings.cas_grace")}</span>
          <input type="number" min={0} max={GRACE_MAX} value={grace} onChange={(e) => setGrace(e.target.value)} />
        </label>
        <button type="button" disabled={busy} onClick={() => void run()}>
          {busy ? t("settings.cas_running") : t("settings.cas_run")}
        </button>
        {error && <Banner tone="error" text={error} testId="cas-error" />}
        {report && (
          <div className="notice success" data-testid="cas-report">
            <p>
              {report.dry ? t("settings.cas_dry_prefix") : ""}
              {t("settings.cas_reclaimed", {
                count: formatCount(report.r.reclaimed_chunks, lang),
                size: formatBytes(report.r.reclaimed_bytes, lang),
                duration: formatCount(report.r.duration_ms, lang),
              })}
            </p>
            <p>{t("settings.cas_scanned", { scanned: formatCount(report.r.total_chunks_scanned, lang), active: formatCount(report.r.active_chunks, lang) })}</p>
          </div>
        )}
      </section>
    </div>
  );
}

function PrivacyTab() {
  const t = useT();
  const consent = usePrivacy((s) => s.consent);
  const queue = usePrivacy((s) => s.queue);
  const saving = usePrivacy((s) => s.isSaving);
  const error = usePrivacy((s) => s.error);
  const [showQueue, setShowQueue] = useState(false);
  useEffect(() => {
    void privacyStore.getState().load();
  }, []);
  const disabled = saving || consent === null;
  const change = (crash: boolean, usage: boolean) => void privacyStore.getState().setConsent(crash, usage);
  return (
    <div className="settings-tab" data-testid="settings-privacy">
      <section className="card">
        <h3>{t("settings.privacy_title")}</h3>
        <label className="switch">
          <input type="checkbox" data-testid="consent-crash" disabled={disabled} checked={consent?.crash_reports ?? false} onChange={(e) => change(e.target.checked, consent?.usage_analytics ?? false)} />
          <span>{t("telemetry.crash_reports")}</span>
        </label>
        <label className="switch">
          <input type="checkbox" data-testid="consent-usage" disabled={disabled} checked={consent?.usage_analytics ?? false} onChange={(e) => change(consent?.crash_reports ?? false, e.target.checked)} />
          <span>{t("settings.privacy_usage")}</span>
        </label>
        {error && <Banner tone="error" text={error} testId="privacy-error" />}
      </section>
      <section className="card">
        <h3>{t("settings.privacy_waiting")}</h3>
        {queue ? (
          <>
            <p>{t(queue.endpoint_configured ? "settings.privacy_sends" : "settings.privacy_sends_nothing")}</p>
            <p data-testid="privacy-count">{t("settings.privacy_count", { count: queue.total })}</p>
          </>
        ) : (
          <p className="muted">{t("common.unavailable")}</p>
        )}
        {consent?.install_id && <p className="mono">{t("settings.privacy_install_id", { id: consent.install_id })}</p>}
        <div className="row">
          <button
            type="button"
            onClick={() => {
              if (!showQueue) void privacyStore.getState().loadQueue();
              setShowQueue(!showQueue);
            }}
          >
            {t(showQueue ? "settings.privacy_hide" : "settings.privacy_show")}
          </button>
          <button type="button" className="danger" disabled={saving} onClick={() => void privacyStore.getState().deleteData()}>
            {t("settings.privacy_delete")}
          </button>
        </div>
        {showQueue && (
          <pre className="queue-lines" data-testid="privacy-queue">
            {queue && queue.events.length > 0 ? queue.events.map((e) => JSON.stringify(e)).join("\n") : t("settings.privacy_nothing")}
          </pre>
        )}
      </section>
    </div>
  );
}

// The updates tab belongs to the updater; the screen is handed it.
export function SettingsModal({ updates }: { updates?: ReactNode }) {
  const t = useT();
  const [tab, setTab] = useState<Tab>("system");
  const [form, setForm] = useState<SettingsForm>(() => toForm(DEFAULT_SETTINGS));
  const [saved, setSaved] = useState(DEFAULT_SETTINGS);
  const [stats, setStats] = useState<CasStatsDto | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [exporting, setExporting] = useState(false);
  const successTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const checklistDismissed = readOnboarding(localStorageGet(ONBOARDING_KEY)).dismissed;

  const loadStats = () => {
    commands.cmdGetCasStats().then(
      (r) => (r.status === "ok" ? setStats(r.data) : setError(errorText(r.error))),
      (e: unknown) => setError(errorText(e)),
    );
  };
  useEffect(() => {
    commands.cmdGetAppSettings().then(
      (r) => {
        if (r.status === "error") return setError(errorText(r.error));
        const s = readSettings(r.data);
        setSaved(s);
        setForm(toForm(s));
      },
      (e: unknown) => setError(errorText(e)),
    );
    loadStats();
    return () => clearTimeout(successTimer.current);
  }, []);

  const showSuccess = (text: string, ms: number | null) => {
    setSuccess(text);
    clearTimeout(successTimer.current);
    if (ms !== null) successTimer.current = setTimeout(() => setSuccess(null), ms);
  };
  const change = (name: NumberField, value: string) => setForm((f) => ({ ...f, numbers: { ...f.numbers, [name]: value } }));
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const bad = outOfRange(form);
    if (bad) {
      // The field is on another tab: show it there, where the page's own check can point at it.
      setTab(FIELD_TAB[bad]);
      setError(t("settings.out_of_range", { field: t(`settings.field_${bad}`), min: FIELDS[bad].min, max: FIELDS[bad].max }));
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const settings = fromForm(form);
      const r = await commands.cmdSaveAppSettings(settings);
      if (r.status === "error") throw r.error;
      const s = readSettings(r.data ?? settings);
      setSaved(s);
      setForm(toForm(s));
      showSuccess(t("settings.saved"), 3000);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };
  const exportReport = async () => {
    setExporting(true);
    try {
      const r = await commands.exportBugReport();
      if (r.status === "error") throw r.error;
      showSuccess(t("settings.exported", { path: r.data }), null);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setExporting(false);
    }
  };
  const behavior = (key: keyof SettingsForm["behaviors"], value: boolean) => setForm((f) => ({ ...f, behaviors: { ...f.behaviors, [key]: value } }));
  const dirty = isDirty(form, saved);

  return (
    <section className="settings-view" data-testid="settings">
      <header className="screen-title">
        <h1>{t("settings.title")}</h1>
        <p className="muted">{t("settings.subtitle")}</p>
      </header>
      <div className="tabs" role="tablist">
        {TABS.map((k) => (
          <button key={k} type="button" role="tab" aria-selected={tab === k} data-tab={k} onClick={() => setTab(k)}>
            {t(`settings.tab_${k}`)}
          </button>
        ))}
      </div>
      {error && <Banner tone="error" text={error} testId="settings-error" />}
      {success && <Banner tone="success" text={success} testId="settings-success" />}
      <form onSubmit={(e) => void submit(e)} data-testid="settings-form">
        {tab === "system" && (
          <div className="settings-tab">
            <section className="card">
              <h3>{t("settings.resources")}</h3>
              <div className="field-grid">
                <NumberInput name="min_available_ram_mb" form={form} change={change} />
                <NumberInput name="max_cpu_percent" form={form} change={change} />
                <NumberInput name="max_active_browsers" form={form} change={change} />
                <NumberInput name="max_active_light_workers" form={form} change={change} />
              </div>
            </section>
            <section className="card">
              <h3>{t("settings.getting_started")}</h3>
              <button
                type="button"
                disabled={!checklistDismissed}
                onClick={() => {
                  uiStore.getState().requestChecklist(true);
                  uiStore.getState().setActiveNav("profiles");
                }}
              >
                {t("settings.show_checklist")}
              </button>
            </section>
          </div>
        )}
        {tab === "behaviors" && (
          <div className="settings-tab">
            <section className="card">
              <h3>{t("settings.on_startup")}</h3>
              <label className="switch">
                <input type="checkbox" data-testid="setting-check-proxies" checked={form.behaviors.check_profile_proxies_on_startup} onChange={(e) => behavior("check_profile_proxies_on_startup", e.target.checked)} />
                <span>{t("settings.check_proxies")}</span>
              </label>
            </section>
            <section className="card">
              <h3>{t("settings.on_close")}</h3>
              <label className="switch">
                <input type="checkbox" data-testid="setting-close-to-tray" checked={form.behaviors.close_to_tray} onChange={(e) => behavior("close_to_tray", e.target.checked)} />
                <span>
                  {t("settings.close_to_tray")}
                  <small>{t("settings.close_to_tray_hint")}</small>
                </span>
              </label>
            </section>
          </div>
        )}
        {tab === "cas" && <CasTab stats={stats} reload={loadStats} />}
        {tab === "logs" && (
          <div className="settings-tab">
            <section className="card">
              <div className="field-grid">
                <NumberInput name="log_retention_days" form={form} change={change} />
                <NumberInput name="cdp_timeout_ms" form={form} change={change} />
              </div>
              <button type="button" disabled={exporting} onClick={() => void exportReport()}>
                {exporting ? t("settings.exporting") : t("settings.export")}
              </button>
            </section>
          </div>
        )}
        {SAVE_TABS.includes(tab) && (
          <div className="settings-actions">
            {dirty && <span className="muted" data-testid="settings-dirty">{t("settings.unsaved")}</span>}
            <button type="submit" className="primary" disabled={saving} data-testid="settings-save">
              {t("settings.save")}
            </button>
          </div>
        )}
      </form>
      {tab === "appearance" && <AppearanceTab />}
      {tab === "updates" && updates}
      {tab === "privacy" && <PrivacyTab />}
    </section>
  );
}

function localStorageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
