import { useMemo, useState } from "react";

import { commands } from "../../bindings";
import { useT } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { type HubDialog, confirm } from "./hubDialog";
import { batchDelete, batchExport, batchStop, batchTile, hiddenSentence, toast, useProgress } from "./ProfilesActions";
import { profilesStore, useProfiles } from "./store";

export function SelectionBar({ open }: { open: (d: HubDialog) => void }) {
  const t = useT();
  const selected = useProfiles((s) => s.selectedIds);
  const rows = useProfiles((s) => s.profiles);
  const busy = useProgress((s) => s.title !== null && !s.finished);
  const [running, setRunning] = useState(false);
  const hidden = useMemo(() => hiddenSentence(selected), [selected, rows, t]);
  if (selected.length === 0) return null;
  const ids = selected;
  const run = (work: () => Promise<void>) => {
    setRunning(true);
    void work().finally(() => setRunning(false));
  };
  const disabled = busy || running;
  const macro = async () => {
    try {
      const r = await commands.listMacroSequences(null);
      if (r.status === "error") throw new Error(errorText(r.error));
      open({ kind: "macro", sequences: r.data });
    } catch (e) {
      toast("error", { key: "profiles.macro_failed" }, e instanceof Error ? e.message : errorText(e));
    }
  };
  return (
    <div className="selection-bar" data-testid="selection-bar">
      <strong>{t("profiles.selected", { count: ids.length })}</strong>
      <button disabled={disabled} onClick={() => open({ kind: "launch", mode: "chrome" })}>
        {t("profiles.batch_chrome")}
      </button>
      <button disabled={disabled} onClick={() => open({ kind: "launch", mode: "light" })}>
        {t("profiles.batch_light")}
      </button>
      <button disabled={disabled} data-testid="batch-stop" onClick={() => run(() => batchStop(ids))}>
        {t("profiles.batch_stop")}
      </button>
      <button disabled={disabled} onClick={() => open({ kind: "navigate" })}>
        {t("profiles.batch_navigate")}
      </button>
      <button disabled={disabled} onClick={() => void macro()}>
        {t("profiles.batch_macro")}
      </button>
      <button disabled={disabled} onClick={() => open({ kind: "batch-workflow" })}>
        {t("profiles.batch_workflow")}
      </button>
      <button disabled={disabled} onClick={() => open({ kind: "group" })}>
        {t("profiles.batch_group")}
      </button>
      <button disabled={disabled} onClick={() => open({ kind: "workflow" })}>
        {t("profiles.batch_assign_workflow")}
      </button>
      <button disabled={disabled} onClick={() => open({ kind: "clone" })}>
        {t("profiles.batch_clone")}
      </button>
      <button disabled={disabled} onClick={() => run(() => batchTile(ids))}>
        {t("profiles.batch_tile")}
      </button>
      <button disabled={disabled} onClick={() => run(() => batchExport(ids))}>
        {t("profiles.batch_export")}
      </button>
      <button disabled={disabled} className="danger" onClick={() => run(() => batchDelete(ids, confirm(open)))}>
        {t("profiles.delete")}
      </button>
      <button className="link" onClick={() => profilesStore.getState().setSelected([])}>
        {t("profiles.clear_selection")}
      </button>
      {/* Every action above acts on the whole selection; what it holds out of sight is named. */}
      {hidden && (
        <p className="selection-hidden" role="status" data-testid="selection-hidden">
          {hidden}{" "}
          <button
            className="link"
            onClick={() => {
              const shown = new Set(profilesStore.getState().profiles.map((p) => p.id));
              profilesStore.getState().setSelected(selected.filter((id) => shown.has(id)));
            }}
          >
            {t("profiles.unselect_hidden")}
          </button>
        </p>
      )}
    </div>
  );
}
