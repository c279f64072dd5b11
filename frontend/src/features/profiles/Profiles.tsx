import { useEffect, useRef, useState } from "react";

import { useT } from "../../i18n";
import { uiStore, useUi } from "../../shared/ui";
import { HubDialogs } from "./dialogs/HubDialogs";
import { FilterChips } from "./FilterChips";
import { type HubDialog, confirm } from "./hubDialog";
import { Pagination } from "./Pagination";
import { loadWorkflows } from "./ProfilesActions";
import { Checklist, DetailsPanel } from "./ProfilesPanels";
import { ProfilesTable, setConfirm } from "./ProfilesTable";
import { ProgressPanel } from "./ProgressPanel";
import { SelectionBar } from "./SelectionBar";
import { useProfiles } from "../../shared/profiles";
import { SummaryCards } from "./SummaryCards";
import { SyncPanel } from "./SyncPanel";
import { syncStore, useSync } from "../../shared/sync";
import { Toolbar } from "./Toolbar";

export function Profiles() {
  const t = useT();
  const total = useProfiles((s) => s.total);
  const error = useProfiles((s) => s.error);
  const filtered = useProfiles((s) => !!s.search || s.groupFilter !== "all" || s.statusFilter !== "all");
  const panel = useUi((s) => s.panels.profile);
  const rows = useProfiles((s) => s.profiles);
  const [panelShown, setPanelShown] = useState(true);
  const [dialog, setDialog] = useState<HubDialog | null>(null);
  const [syncShown, setSyncShown] = useState(false);
  const syncActive = useSync((s) => s.isActive);
  // A session that ends keeps its panel open, so that its end is seen.
  if (syncActive && !syncShown) setSyncShown(true);
  const opener = useRef(setDialog);
  opener.current = setDialog;
  const panelProfile = panel.open ? rows.find((p) => p.id === panel.id) : undefined;

  useEffect(() => {
    void loadWorkflows();
    // A session the back end runs already (the page was reloaded) is shown, and its members are busy.
    void syncStore.getState().adoptRunning();
    setConfirm(confirm((d) => opener.current(d)));
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "i") {
        e.preventDefault();
        setPanelShown((v) => !v);
      } else if (e.key === "Escape") {
        const el = document.activeElement;
        if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return;
        if (uiStore.getState().panels.profile.open) uiStore.getState().setPanel("profile", null);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <section className="profiles-hub" data-testid="profiles-hub">
      <header className="screen-title">
        <h1>{t("profiles.title")}</h1>
        <p className="muted">{t("profiles.subtitle")}</p>
      </header>
      <Checklist />
      <SummaryCards />
      <Toolbar panelOpen={panelShown} togglePanel={() => setPanelShown((v) => !v)}>
        <label className="switch sync-switch">
          <input type="checkbox" role="switch" data-testid="sync-switch" checked={syncShown || syncActive} disabled={syncActive} onChange={(e) => setSyncShown(e.target.checked)} />
          <span>{t("sync.switch")}</span>
        </label>
      </Toolbar>
      {(syncShown || syncActive) && <SyncPanel />}
      <FilterChips />
      {error && (
        <p className="tone-bad" role="alert">
          {error}
        </p>
      )}
      <SelectionBar open={setDialog} />
      <ProgressPanel />
      <div className="hub-body">
        <ProfilesTable hasFilters={filtered || total > 0} />
        {panelShown && panelProfile && <DetailsPanel profile={panelProfile} />}
      </div>
      <Pagination />
      <HubDialogs dialog={dialog} close={() => setDialog(null)} />
    </section>
  );
}
