// Launching workflows on a selection of profiles: the preflight that gives each profile one
// state, and the launch that treats all eligible profiles at once.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { AppErrorDto, JsonValue, Result, RunSummaryDto, WorkflowDefinition } from "../../bindings";
import type { ProfileRow } from "../../shared/profiles";
import type { CheckSources } from "../../shared/actionChecks";
import type { ParameterValues } from "../../shared/runParameters";
import { runFailureText } from "../../shared/messages";
import { t } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { isRunning, isStarting } from "../../shared/profiles";
import { batchesStore } from "../../shared/batches";

export type PreflightState =
  | "INVALID_REQUEST"
  | "NO_ASSIGNED_WORKFLOW"
  | "WORKFLOW_NOT_FOUND"
  | "PROFILE_NOT_READY"
  | "PROFILE_STARTING"
  | "PROFILE_STOPPED"
  | "RECORDING_ACTIVE"
  | "MACRO_ACTIVE"
  | "SYNC_ACTIVE"
  | "PROFILE_BUSY"
  | "READY";

const ELIGIBLE = new Set<PreflightState>(["PROFILE_STOPPED", "READY"]);

export type LaunchMode = { kind: "one"; workflowId: string } | { kind: "assigned" };

export interface PreflightEntry {
  profileId: string;
  profile: ProfileRow | null;
  workflow: WorkflowDefinition | null;
  state: PreflightState;
  eligible: boolean;
}

export interface PreflightInput {
  profileIds: readonly string[];
  mode: LaunchMode;
  profiles: readonly ProfileRow[];
  workflows: readonly WorkflowDefinition[];
  sources: Pick<CheckSources, "isRecording" | "isPlaying" | "syncActive" | "syncMember" | "workflowRunsOn">;
}

export function preflight(input: PreflightInput): PreflightEntry[] {
  const byId = new Map(input.profiles.map((p) => [p.id, p]));
  const workflows = new Map(input.workflows.map((w) => [w.id, w]));
  const { sources } = input;
  return [...new Set(input.profileIds)].map((profileId) => {
    const profile = byId.get(profileId) ?? null;
    const workflowId = input.mode.kind === "one" ? input.mode.workflowId : (profile?.assigned_workflow_id ?? null);
    const workflow = workflowId ? (workflows.get(workflowId) ?? null) : null;
    const state = ((): PreflightState => {
      if (!profileId.trim()) return "INVALID_REQUEST";
      if (input.mode.kind === "assigned" && !profile?.assigned_workflow_id) return "NO_ASSIGNED_WORKFLOW";
      if (!workflow || workflow.nodes.length === 0) return "WORKFLOW_NOT_FOUND";
      if (!profile) return "PROFILE_NOT_READY";
      if (isStarting(profile.status)) return "PROFILE_STARTING";
      if (!isRunning(profile.status)) return "PROFILE_STOPPED";
      if (sources.isRecording(profileId)) return "RECORDING_ACTIVE";
      if (sources.isPlaying(profileId)) return "MACRO_ACTIVE";
      if (sources.syncActive() && sources.syncMember(profileId)) return "SYNC_ACTIVE";
      if (sources.workflowRunsOn(profileId)) return "PROFILE_BUSY";
      return "READY";
    })();
    return { profileId, profile, workflow, state, eligible: ELIGIBLE.has(state) };
  });
}

export function preflightSummary(entries: readonly PreflightEntry[]): string {
  const ready = entries.filter((e) => e.eligible).length;
  return t("batch_launch.summary", { selected: entries.length, ready, skipped: entries.length - ready });
}

export const preflightText = (state: PreflightState): string => t(`preflight.${state}`);

export function newBatchId(now: number = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return `batch_${now}_${tail}`;
}

export type LaunchOutcome =
  | { profileId: string; kind: "pending" | "starting" | "running" }
  | { profileId: string; kind: "started"; runId: string }
  | { profileId: string; kind: "rejected" | "skipped"; reason: string };

export interface LaunchDeps {
  startProfile: (profileId: string) => Promise<void>;
  executeWorkflow: (
    profileId: string,
    workflowId: string,
    workflow: WorkflowDefinition,
    parameters: Record<string, JsonValue> | null,
  ) => Promise<Result<RunSummaryDto, AppErrorDto>>;
  // The run joins the run list as running, with the batch identifier.
  addRun: (run: { runId: string; profileId: string; workflowId: string; batchId: string }) => void;
  // Each profile's progress as it changes.
  progress?: (outcome: LaunchOutcome) => void;
}

export interface BatchOutcome {
  batchId: string;
  outcomes: LaunchOutcome[];
  started: number;
  rejected: number;
  skipped: number;
}

export async function launchBatch(
  entries: readonly PreflightEntry[],
  parameters: ParameterValues | null,
  deps: LaunchDeps,
  batchId: string = newBatchId(),
): Promise<BatchOutcome> {
  const params = parameters && Object.keys(parameters).length ? parameters : null;
  const report = (o: LaunchOutcome) => {
    deps.progress?.(o);
    return o;
  };
  const one = async (e: PreflightEntry): Promise<LaunchOutcome> => {
    const { profileId } = e;
    const name = e.profile?.name ?? profileId;
    if (!e.eligible || !e.workflow) return report({ profileId, kind: "skipped", reason: preflightText(e.state) });
    const failure = (error: unknown) =>
      report({ profileId, kind: "rejected", reason: runFailureText(errorText(error), e.workflow?.parameters ?? null, params, name) });
    if (e.state === "PROFILE_STOPPED") {
      report({ profileId, kind: "starting" });
      try {
        await deps.startProfile(profileId);
      } catch (error) {
        return failure(error);
      }
    }
    report({ profileId, kind: "running" });
    try {
      const r = await deps.executeWorkflow(profileId, e.workflow.id, e.workflow, params);
      if (r.status === "error") return failure(r.error);
      deps.addRun({ runId: r.data.run_id, profileId, workflowId: e.workflow.id, batchId });
      return report({ profileId, kind: "started", runId: r.data.run_id });
    } catch (error) {
      return failure(error);
    }
  };
  for (const e of entries) report({ profileId: e.profileId, kind: "pending" });
  const outcomes = await Promise.all(entries.map(one));
  batchesStore.getState().add(batchId, outcomes.flatMap((o) => (o.kind === "started" ? [o.runId] : [])));
  const count = (k: LaunchOutcome["kind"]) => outcomes.filter((o) => o.kind === k).length;
  return { batchId, outcomes, started: count("started"), rejected: count("rejected"), skipped: count("skipped") };
}


// Cancels each run of the batch that is still starting or running; says how many were
// cancelled and which failed, by run.
export async function stopBatch(
  batchId: string,
  runStatus: (runId: string) => string | undefined,
  cancelRun: (runId: string) => Promise<Result<null, AppErrorDto>>,
): Promise<{ cancelled: number; errors: Record<string, string> }> {
  const runIds = (batchesStore.getState().batches[batchId] ?? []).filter((id) => {
    const s = runStatus(id);
    return s === "starting" || s === "running";
  });
  const errors: Record<string, string> = {};
  let cancelled = 0;
  await Promise.all(
    runIds.map(async (id) => {
      try {
        const r = await cancelRun(id);
        if (r.status === "ok") cancelled++;
        else errors[id] = errorText(r.error);
      } catch (error) {
        errors[id] = errorText(error);
      }
    }),
  );
  return { cancelled, errors };
}
