import type { ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";

import { useT } from "../../i18n";
import { uiStore } from "../../shared/ui";
import { openers } from "./ProfilesActions";
import { allGroups } from "./ProfilesView";
import { profilesStore, useProfiles, type StatusFilter } from "../../shared/profiles";

export function Toolbar({ panelOpen, togglePanel, children }: { panelOpen: boolean; togglePanel: () => void; children?: ReactNode }) {
  const t = useT();
  const search = useProfiles((s) => s.search);
  const group = useProfiles((s) => s.groupFilter);
  const status = useProfiles((s) => s.statusFilter);
  const groups = useProfiles(useShallow((s) => allGroups(s)));
  const store = () => profilesStore.getState();
  return (
    <div className="toolbar">
      <button className="primary" data-testid="new-profile" onClick={() => openers.editor("create")}>
        {t("profiles.new")}
      </button>
      <button onClick={() => openers.importDialog()}>{t("profiles.import")}</button>
      <button onClick={() => uiStore.getState().setBulkProxyTest(true)}>{t("profiles.bulk_proxy_test")}</button>
      <input
        className="search"
        type="search"
        data-testid="profiles-search"
        aria-label={t("header.search_placeholder")}
        placeholder={t("header.search_placeholder")}
        value={search}
        onChange={(e) => store().setSearch(e.target.value)}
      />
      <select aria-label={t("profiles.group_filter")} value={group} onChange={(e) => store().setGroupFilter(e.target.value)}>
        <option value="all">{t("profiles.all_groups")}</option>
        {groups.map((g) => (
          <option key={g} value={g}>
            {t("profiles.group_option", { group: g })}
          </option>
        ))}
        {group !== "all" && !groups.includes(group) && <option value={group}>{t("profiles.group_option", { group })}</option>}
      </select>
      <select aria-label={t("profiles.status_filter")} data-testid="status-filter" value={status} onChange={(e) => store().setStatusFilter(e.target.value as StatusFilter)}>
        <option value="all">{t("profiles.all_statuses")}</option>
        <option value="IDLE">{t("profiles.status_idle")}</option>
        <option value="RUNNING_CHROMIUM">{t("profiles.status_chrome")}</option>
        <option value="RUNNING_LIGHT">{t("profiles.status_light")}</option>
        <option value="ERROR">{t("profiles.status_error")}</option>
      </select>
      <button title={t("profiles.refresh")} aria-label={t("profiles.refresh")} onClick={() => void store().fetchProfiles().catch(() => {})}>
        ⟳
      </button>
      <button aria-pressed={panelOpen} title={t("profiles.details_toggle")} onClick={togglePanel}>
        ☰
      </button>
      {children}
    </div>
  );
}
