import { useEffect, useMemo, useState } from "react";

import type { ProfileRow } from "../../shared/profiles";
import { checkAction } from "../../shared/actionChecks";
import { refusalText, slaveButtonText } from "../../shared/messages";
import { useT } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { masterActive, syncFigures, syncRunning, syncStore, useSync } from "../../shared/sync";
import { Dialog } from "../../ui/Dialog";
import { profilesStore, useProfiles } from "../../shared/profiles";
import "./sync.css";

export const SYNC_POLL_MS = 1000;

// The profiles the picker shows: all but the master, narrowed by the chip and the search.
export function pickerRows(rows: readonly ProfileRow[], master: string | null, runningOnly: boolean, search: string): ProfileRow[] {
  const q = search.trim().toLowerCase();
  return rows.filter(
    (p) => p.id !== master && (!runningOnly || syncRunning(p.status)) && (!q || p.name.toLowerCase().includes(q) || p.group_name.toLowerCase().includes(q)),
  );
}

// "Select all" adds the shown rows to the selection, "Clear" takes only them out of it.
export const selectShown = (selected: readonly string[], shown: readonly ProfileRow[]): string[] => [...new Set([...selected, ...shown.map((p) => p.id)])];
export const clearShown = (selected: readonly string[], shown: readonly ProfileRow[]): string[] => {
  const out = new Set(shown.map((p) => p.id));
  return selected.filter((id) => !out.has(id));
};

function SlavePicker({ close }: { close: () => void }) {
  const t = useT();
  const rows = useProfiles((s) => s.profiles);
  const master = useSync((s) => s.masterProfileId);
  const selected = useSync((s) => s.selectedSlaveIds);
  const [runningOnly, setRunningOnly] = useState(false);
  const [search, setSearch] = useState("");
  const all = pickerRows(rows, master, false, "");
  const runningCount = all.filter((p) => syncRunning(p.status)).length;
  const shown = pickerRows(rows, master, runningOnly, search);
  const sync = syncStore.getState();
  return (
    <Dialog title={t("sync.picker_title")} testId="sync-slave-picker" onEscape={close} onScrim={close} containClicks>
      <p className="muted">{t("sync.picker_subtitle")}</p>
      <div className="toolbar-row">
        <button type="button" className="chip" aria-pressed={!runningOnly} onClick={() => setRunningOnly(false)}>
          {t("sync.picker_all")} ({all.length})
        </button>
        <button type="button" className="chip" aria-pressed={runningOnly} onClick={() => setRunningOnly(true)}>
          {t("sync.picker_running")} ({runningCount})
        </button>
        <input type="search" value={search} placeholder={t("sync.picker_search")} onChange={(e) => setSearch(e.target.value)} />
        <button type="button" onClick={() => sync.setSelectedSlaveIds(selectShown(selected, shown))}>
          {t("sync.picker_select_all")}
        </button>
        <button type="button" onClick={() => sync.setSelectedSlaveIds(clearShown(selected, shown))}>
          {t("sync.picker_clear")}
        </button>
      </div>
      <ul className="slave-list">
        {shown.length === 0 && <li className="muted">{t("profiles.no_matches")}</li>}
        {shown.map((p) => (
          <li key={p.id}>
            <label className="choice" data-testid="sync-slave-row">
              <input type="checkbox" checked={selected.includes(p.id)} onChange={() => sync.toggleSlaveId(p.id)} />
              <span>
                <b>{p.name}</b> <span className="muted">{p.group_name}</span>
                <br />
                <span className="mono muted">ID: {p.id}</span> · {syncRunning(p.status) ? t("sync.active") : t("sync.stopped")}
              </span>
            </label>
          </li>
        ))}
      </ul>
      <div className="dialog-actions">
        <span className="muted">
          {t("sync.selected")} {selected.length}
        </span>
        <button type="button" className="primary" onClick={close}>
          {t("sync.done")}
        </button>
      </div>
    </Dialog>
  );
}

export function SyncPanel() {
  const t = useT();
  const rows = useProfiles((s) => s.profiles);
  const active = useSync((s) => s.isActive);
  const master = useSync((s) => s.masterProfileId);
  const slaves = useSync((s) => s.selectedSlaveIds);
  const mode = useSync((s) => s.inputMode);
  const telemetry = useSync((s) => s.telemetry);
  const [picker, setPicker] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const sync = syncStore.getState();

  useEffect(() => {
    if (!active) return;
    syncStore.getState().setPolling(true);
    const timer = setInterval(() => void syncStore.getState().fetchTelemetry(), SYNC_POLL_MS);
    return () => {
      clearInterval(timer);
      syncStore.getState().setPolling(false);
    };
  }, [active]);

  const masterRow = rows.find((p) => p.id === master);
  const check = useMemo(
    () => (master ? checkAction("StartSynchronizer", { profile_id: master, profile_ids: slaves, sequence_id: null, workflow_id: null }) : null),
    [master, slaves, rows, active],
  );
  const figures = syncFigures(telemetry);
  const name = (id: string) => rows.find((p) => p.id === id)?.name ?? id;

  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const start = () =>
    act(async () => {
      if (!master) {
        setError(t("sync.pick_master"));
        return;
      }
      const r = checkAction("StartSynchronizer", { profile_id: master, profile_ids: slaves, sequence_id: null, workflow_id: null });
      if (!r.allowed) {
        setError(r.message ?? t("sync.blocked"));
        return;
      }
      await sync.startSync();
    });

  return (
    <section className="sync-panel card" data-testid="sync-panel" data-active={active}>
      <header>
        <strong>{t("sync.title")}</strong>
        <span className={`pill ${active ? "online" : ""}`} data-testid="sync-status">
          {active ? t("sync.active_status") : t("sync.standby")}
        </span>
      </header>
      <div className="toolbar-row">
        <label className="field inline">
          <span>{t("sync.master")}</span>
          <select value={master ?? ""} disabled={active} onChange={(e) => sync.setMasterProfileId(e.target.value || null)} data-testid="sync-master">
            <option value="">{t("sync.choose_master")}</option>
            {rows.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name} ({masterActive(p.status) ? t("sync.active") : t("sync.idle")})
              </option>
            ))}
          </select>
        </label>
        {masterRow && !active && !syncRunning(masterRow.status) && (
          <button
            type="button"
            title={t("sync.start_master_hint")}
            disabled={busy}
            onClick={() => void act(() => profilesStore.getState().startProfile(masterRow.id, "chrome"))}
            data-testid="sync-start-master"
          >
            {t("sync.start_master")}
          </button>
        )}
        <button type="button" disabled={active} onClick={() => setPicker(true)} data-testid="sync-slaves">
          {slaveButtonText(slaves.length, t)}
        </button>
        <div className="segmented">
          <button type="button" aria-pressed={mode === "Text"} disabled={active} title={t("sync.mode_text_hint")} onClick={() => sync.setInputMode("Text")}>
            {t("sync.mode_text")}
            {t("sync.mode_text_ime")}
          </button>
          <button type="button" aria-pressed={mode === "Physical"} disabled={active} title={t("sync.mode_physical_hint")} onClick={() => sync.setInputMode("Physical")}>
            {t("sync.mode_physical")}
          </button>
        </div>
        {active ? (
          <button type="button" className="danger" disabled={busy} onClick={() => void act(() => sync.stopSync())} data-testid="sync-stop">
            {t("sync.stop")}
          </button>
        ) : (
          <button
            type="button"
            className="primary"
            disabled={busy || !master || (check !== null && !check.allowed)}
            title={check && !check.allowed ? refusalText(check) : undefined}
            onClick={() => void start()}
            data-testid="sync-start"
          >
            {t("sync.start")}
          </button>
        )}
        {error && (
          <span className="tone-bad" role="alert" data-testid="sync-error">
            {error}
          </span>
        )}
      </div>
      {active && figures && (
        <div className="sync-figures" data-testid="sync-figures">
          <span>
            {t("sync.sequence")} #{figures.sequence}
          </span>
          <span className={figures.p95 > 50 ? "tone-warning" : ""}>
            {t("sync.p95")} {Math.round(figures.p95)} ms
          </span>
          <span>
            {t("sync.coalesced")} {figures.coalesced}
          </span>
          {figures.gaps > 0 && (
            <span>
              {t("sync.gaps")} {figures.gaps}
            </span>
          )}
        </div>
      )}
      {active && telemetry && telemetry.slaves.length > 0 && (
        <ul className="sync-slaves" data-testid="sync-slave-states">
          {telemetry.slaves.map((s) => (
            <li key={s.profile_id} data-profile-id={s.profile_id} data-state={s.state}>
              {name(s.profile_id)}: <b>{t(`sync.state_${s.state}`)}</b>
            </li>
          ))}
        </ul>
      )}
      {picker && <SlavePicker close={() => setPicker(false)} />}
    </section>
  );
}
