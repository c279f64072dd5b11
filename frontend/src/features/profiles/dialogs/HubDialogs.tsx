import { useState } from "react";

import { useT } from "../../../i18n";
import { Dialog } from "../../../ui/Dialog";
import { useWorkflows } from "../../../shared/workflows";
import type { HubDialog } from "../hubDialog";
import { batchAssignWorkflow, batchGroup, batchMacro, batchNavigate, batchStart } from "../ProfilesActions";
import { WorkflowOptions } from "../ProfilesPanels";
import { useProfiles } from "../../../shared/profiles";
import { BatchWorkflowDialog } from "./BatchWorkflowDialog";
import { CloneDialog } from "./CloneDialog";
import { TextDialog } from "./TextDialog";

// The hub's dialogs, one at a time, for the selection's batch actions.
export function HubDialogs({ dialog, close }: { dialog: HubDialog | null; close: () => void }) {
  const t = useT();
  const ids = useProfiles((s) => s.selectedIds);
  const workflows = useWorkflows((s) => s.workflows);
  const [sequence, setSequence] = useState("");
  const [workflow, setWorkflow] = useState("");
  if (!dialog) return null;
  switch (dialog.kind) {
    case "confirm": {
      const answer = (yes: boolean) => {
        dialog.resolve(yes);
        close();
      };
      const no = () => answer(false);
      return (
        <Dialog title={dialog.title} testId="confirm-dialog" onEscape={no} onScrim={no} containClicks>
          <p className="dialog-body">{dialog.body}</p>
          <div className="dialog-actions">
            <button onClick={no}>{t("run_params.cancel")}</button>
            <button className="danger" onClick={() => answer(true)}>
              {t("profiles.delete")}
            </button>
          </div>
        </Dialog>
      );
    }
    case "launch":
      return (
        <TextDialog
          title={t(dialog.mode === "chrome" ? "profiles.batch_chrome" : "profiles.batch_light")}
          label={t("profiles.custom_url")}
          onClose={close}
          onSubmit={(url) => void batchStart(ids, dialog.mode, url.trim() || null)}
          testId="batch-launch-dialog"
        />
      );
    case "navigate":
      return <TextDialog title={t("profiles.batch_navigate")} label={t("profiles.url")} onClose={close} onSubmit={(url) => void batchNavigate(ids, url)} />;
    case "group":
      return <TextDialog title={t("profiles.batch_group")} label={t("profiles.group")} onClose={close} onSubmit={(g) => g.trim() && void batchGroup(ids, g)} />;
    case "macro": {
      const chosen = sequence || dialog.sequences[0]?.id || "";
      return (
        <Dialog title={t("profiles.batch_macro")} onEscape={close} onScrim={close} containClicks>
          <select value={chosen} aria-label={t("profiles.macro_choice")} onChange={(e) => setSequence(e.target.value)}>
            {dialog.sequences.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
          <div className="dialog-actions">
            <button onClick={close}>{t("run_params.cancel")}</button>
            <button
              className="primary"
              disabled={!chosen}
              onClick={() => {
                close();
                void batchMacro(ids, chosen);
              }}
            >
              {t("profiles.ok")}
            </button>
          </div>
        </Dialog>
      );
    }
    case "workflow":
      return (
        <Dialog title={t("profiles.batch_assign_workflow")} onEscape={close} onScrim={close} containClicks>
          <select value={workflow} aria-label={t("profiles.workflow_choice")} onChange={(e) => setWorkflow(e.target.value)}>
            <option value="">{t("profiles.none_remove")}</option>
            <WorkflowOptions workflows={workflows} />
          </select>
          <div className="dialog-actions">
            <button onClick={close}>{t("run_params.cancel")}</button>
            <button
              className="primary"
              onClick={() => {
                close();
                void batchAssignWorkflow(ids, workflow || null);
              }}
            >
              {t("profiles.ok")}
            </button>
          </div>
        </Dialog>
      );
    case "clone":
      return <CloneDialog ids={ids} onClose={close} />;
    case "batch-workflow":
      return <BatchWorkflowDialog ids={ids} onClose={close} />;
  }
}
