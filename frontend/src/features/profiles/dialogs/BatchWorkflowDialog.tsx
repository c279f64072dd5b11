import { useMemo, useState } from "react";

import { commands } from "../../../bindings";
import { liveSources } from "../../../shared/actionChecks";
import { requestRunParameters } from "../../../shared/runParameters";
import { useT } from "../../../i18n";
import { Dialog } from "../../../ui/Dialog";
import { runsStore } from "../../../shared/runs";
import { useWorkflows } from "../../../shared/workflows";
import { progressStore } from "../ProfilesActions";
import { batchesStore } from "../../../shared/batches";
import { launchBatch, newBatchId, preflight, preflightSummary, preflightText, type LaunchMode as WorkflowMode, type PreflightEntry } from "../ProfilesBatchLaunch";
import { WorkflowOptions } from "../ProfilesPanels";
import { profilesStore, useProfiles } from "../../../shared/profiles";

export function BatchWorkflowDialog({ ids, onClose }: { ids: string[]; onClose: () => void }) {
  const t = useT();
  const rows = useProfiles((s) => s.profiles);
  const workflows = useWorkflows((s) => s.workflows);
  const [kind, setKind] = useState<"one" | "assigned">("one");
  const [wf, setWf] = useState(workflows[0]?.id ?? "");
  const mode: WorkflowMode = kind === "one" ? { kind, workflowId: wf } : { kind };
  const entries: PreflightEntry[] = useMemo(
    () => preflight({ profileIds: ids, mode, profiles: rows, workflows, sources: liveSources() }),
    [ids, kind, wf, rows, workflows],
  );
  const launch = async () => {
    onClose();
    const chosen = kind === "one" ? workflows.find((w) => w.id === wf) : undefined;
    let values: Awaited<ReturnType<typeof requestRunParameters>> = {};
    if (chosen) {
      values = await requestRunParameters(chosen.name || t("run_params.untitled"), chosen.parameters, true);
      if (values === null) return;
    }
    const name = (id: string) => rows.find((p) => p.id === id)?.name ?? id;
    // Known before the first run shows, so that the run center names the batch by its mode.
    const batchId = newBatchId();
    batchesStore.getState().setMode(batchId, kind);
    progressStore.getState().start(t("profiles.batch_workflow"), entries.map((e) => ({ id: e.profileId, name: name(e.profileId) })), batchId);
    const outcome = await launchBatch(entries, values, {
      startProfile: (id) => profilesStore.getState().startProfile(id, "chrome"),
      executeWorkflow: (p, w, def, params) => commands.executeWorkflow(p, w, def, params, null),
      addRun: (r) =>
        runsStore.getState().upsertRun({ runId: r.runId, profileId: r.profileId, workflowId: r.workflowId, workflowName: workflows.find((w) => w.id === r.workflowId)?.name, status: "running", error: null, stepIndex: null, totalSteps: null, batchId: r.batchId }),
      progress: (o) => {
        const state = o.kind === "pending" ? "waiting" : o.kind === "starting" || o.kind === "running" ? "working" : o.kind === "started" ? "done" : o.kind === "rejected" ? "failed" : "skipped";
        progressStore.getState().update(o.profileId, state, "reason" in o ? o.reason : null);
      },
    }, batchId);
    progressStore.getState().finish(t("batch_launch.outcome", { started: outcome.started, rejected: outcome.rejected, skipped: outcome.skipped }));
  };
  return (
    <Dialog title={t("profiles.batch_workflow")} testId="batch-workflow-dialog" onEscape={onClose} onScrim={onClose} containClicks>
      <label className="field">
        <select value={kind} aria-label={t("batch_launch.mode_label")} onChange={(e) => setKind(e.target.value as "one" | "assigned")}>
          <option value="one">{t("batch_launch.mode_one")}</option>
          <option value="assigned">{t("batch_launch.mode_assigned")}</option>
        </select>
      </label>
      {kind === "one" && (
        <select value={wf} aria-label={t("batch_launch.workflow_label")} onChange={(e) => setWf(e.target.value)}>
          <WorkflowOptions workflows={workflows} />
        </select>
      )}
      <p>{preflightSummary(entries)}</p>
      <ul className="preflight">
        {entries.map((e) => (
          <li key={e.profileId} className={e.eligible ? "" : "muted"}>
            {e.profile?.name ?? e.profileId}: {preflightText(e.state)}
          </li>
        ))}
      </ul>
      <div className="dialog-actions">
        <button onClick={onClose}>{t("run_params.cancel")}</button>
        <button className="primary" disabled={!entries.some((e) => e.eligible)} onClick={() => void launch()}>
          {t("batch_launch.launch")}
        </button>
      </div>
    </Dialog>
  );
}
