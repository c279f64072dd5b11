import { useMemo, useState } from "react";

import { commands } from "../../bindings";
import { useT } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { type HubDialog, confirm } from "./hubDialog";
import { batchDelete, batchExport, batchStop, batchTile, hiddenSentence, toast, useProgress } from "./ProfilesActions";
import { profilesStore, useProfiles } from "../../shared/profiles";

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
  // Marked, not disabled, while an action runs: a disabled button would drop the focus to the page
  // while its question is asked, and the focus could not come back to it.
  const act = (fn: () => void) => () => {
    if (!disabled) fn();
  };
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
      <button aria-disabled={disabled} onClick={act(() => open({ kind: "launch", mode: "chrome" }))}>
        {t("profiles.batch_chrome")}
      </button>
      <button aria-disabled={disabled} onClick={act(() => open({ kind: "launch", mode: "light" }))}>
        {t("profiles.batch_light")}
      </button>
      <button aria-disabled={disabled} data-testid="batch-stop" onClick={act(() => run(() => batchStop(ids)))}>
        {t("profiles.batch_stop")}
      </button>
      <button aria-disabled={disabled} onClick={act(() => open({ kind: "navigate" }))}>
        {t("profiles.batch_navigate")}
      </button>
      <button aria-disabled={disabled} onClick={act(() => void macro())}>
        {t("profiles.batch_macro")}
      </button>
      <button aria-disabled={disabled} onClick={act(() => open({ kind: "batch-workflow" }))}>
        {t("profiles.batch_workflow")}
      </button>
      <button aria-disabled={disabled} onClick={act(() => open({ kind: "group" }))}>
        {t("profiles.batch_group")}
      </button>
      <button aria-disabled={disabled} onClick={act(() => open({ kind: "workflow" }))}>
        {t("profiles.batch_assign_workflow")}
      </button>
      <button aria-disabled={disabled} onClick={act(() => open({ kind: "clone" }))}>
        {t("profiles.batch_clone")}
      </button>
      <button aria-disabled={disabled} onClick={act(() => run(() => batchTile(ids)))}>
        {t("profiles.batch_tile")}
      </button>
      <button aria-disabled={disabled} onClick={act(() => run(() => batchExport(ids)))}>
        {t("profiles.batch_export")}
      </button>
      <button aria-disabled={disabled} className="danger" onClick={act(() => run(() => batchDelete(ids, confirm(open))))}>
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
