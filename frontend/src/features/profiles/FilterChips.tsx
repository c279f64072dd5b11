import { useT } from "../../i18n";
import { statusBadge } from "./ProfilesView";
import { profilesStore, useProfiles } from "../../shared/profiles";

export function FilterChips() {
  const t = useT();
  const search = useProfiles((s) => s.search);
  const group = useProfiles((s) => s.groupFilter);
  const status = useProfiles((s) => s.statusFilter);
  const store = () => profilesStore.getState();
  if (!search && group === "all" && status === "all") return null;
  return (
    <div className="chips">
      {search && <button onClick={() => store().setSearch("")}>“{search}” ×</button>}
      {group !== "all" && <button onClick={() => store().setGroupFilter("all")}>{t("profiles.group_option", { group })} ×</button>}
      {status !== "all" && <button onClick={() => store().setStatusFilter("all")}>{t(`profiles.status_${statusBadge(status)}`)} ×</button>}
      <button className="link" onClick={() => store().resetFilters()}>
        {t("profiles.clear_all")}
      </button>
    </div>
  );
}
