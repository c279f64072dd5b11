// Whether an action on a profile may run now, asked before any screen acts: made from the page's
// own stores, synchronously. The back end keeps the same rules for its commands.

import type { ActionTarget, GatedAction, GateReasonCode } from "../bindings";
import type { ProfileRow, RowStatus } from "./profiles";
import { t } from "../i18n";
import { macroActivityStore } from "./macroActivity";
import { isRunning, isStarting, isStopping, profilesStore } from "./profiles";
import { runsStore } from "./runs";
import { syncStore } from "./sync";

// The gate's codes these checks can answer, and the stop the page itself still waits for.
export type ReasonCode = Exclude<GateReasonCode, "SHUTTING_DOWN" | "PROFILE_BUSY"> | "PROFILE_STOPPING";

export interface CheckResult {
  allowed: boolean;
  reason_code: ReasonCode | null;
  message: string | null;
}

// What the checks read; the live stores by default.
export interface CheckSources {
  profileStatus: (profileId: string) => RowStatus | undefined;
  isRecording: (profileId: string) => boolean;
  isPlaying: (profileId: string) => boolean;
  isSequencePlaying: (sequenceId: string) => boolean;
  workflowRunsOn: (profileId: string) => boolean;
  workflowRuns: (workflowId: string) => boolean;
  syncActive: () => boolean;
  syncMember: (profileId: string) => boolean;
}

const activeRun = (status: string) => status === "starting" || status === "running";

export function liveSources(): CheckSources {
  const runs = () => Object.values(runsStore.getState().runs).filter((r) => activeRun(r.status));
  return {
    profileStatus: (id) => profilesStore.getState().profiles.find((p) => p.id === id)?.status,
    isRecording: (id) => macroActivityStore.getState().isProfileRecording(id),
    isPlaying: (id) => macroActivityStore.getState().isProfilePlaying(id),
    isSequencePlaying: (id) => macroActivityStore.getState().isSequencePlaying(id),
    workflowRunsOn: (id) => runs().some((r) => r.profileId === id),
    workflowRuns: (id) => runs().some((r) => r.workflowId === id),
    syncActive: () => syncStore.getState().isActive,
    syncMember: (id) => syncStore.getState().isMember(id),
  };
}

const ALLOW: CheckResult = { allowed: true, reason_code: null, message: null };
const refuse = (reason_code: ReasonCode, key: string): CheckResult => ({ allowed: false, reason_code, message: t(key) });

const ALWAYS_ALLOWED = new Set<string>([
  "StopRecording",
  "CancelRecording",
  "PauseResumePlayback",
  "StopPlayback",
  "CancelWorkflow",
  "StopProfile",
  "StopSynchronizer",
]);

const blank = (v: string | null | undefined): v is null | undefined | "" => !v || !v.trim();

export function checkAction(
  action: GatedAction | string,
  target: Partial<ActionTarget> | null,
  profile?: ProfileRow | null,
  sources: CheckSources = liveSources(),
): CheckResult {
  if (ALWAYS_ALLOWED.has(action)) return ALLOW;
  const profileId = target?.profile_id ?? null;
  const sequenceId = target?.sequence_id ?? null;
  const listed = target?.profile_ids ?? [];
  const statusOf = (id: string) => (profile && profile.id === id ? profile.status : sources.profileStatus(id)) ?? "IDLE";

  const conditions = (id: string): CheckResult => {
    const status = statusOf(id);
    if (isStarting(status)) return refuse("PROFILE_STARTING", "checks.profile_starting");
    if (isStopping(status)) return refuse("PROFILE_STOPPING", "checks.profile_busy");
    if (sources.isRecording(id)) return refuse("RECORDING_ACTIVE", "checks.recording_active");
    if (sources.isPlaying(id)) return refuse("PLAYBACK_ACTIVE", "checks.playback_active");
    if (sources.workflowRunsOn(id)) return refuse("WORKFLOW_ACTIVE", "checks.workflow_active");
    if (sources.syncActive() && sources.syncMember(id)) return refuse("SYNC_ACTIVE", "checks.sync_active");
    return ALLOW;
  };
  const all = (ids: readonly (string | null)[]): CheckResult => {
    for (const id of ids) {
      if (blank(id)) continue;
      const r = conditions(id);
      if (!r.allowed) return r;
    }
    return ALLOW;
  };
  const sequenceBusy = () => !blank(sequenceId) && sources.isSequencePlaying(sequenceId);

  switch (action) {
    case "StartRecording":
      if (blank(profileId)) return refuse("MISSING_TARGET", "checks.missing_recording");
      return conditions(profileId);
    case "StartPlayback":
      if (blank(profileId)) return refuse("MISSING_TARGET", "checks.missing_playback");
      if (sequenceBusy()) return refuse("MACRO_BUSY", "checks.macro_busy");
      return conditions(profileId);
    case "ExecuteMacroStep":
      if (blank(profileId)) return refuse("MISSING_TARGET", "checks.missing_step");
      return conditions(profileId);
    case "EditMacro":
    case "DeleteMacro":
    case "NormalizeMacro":
      if (sequenceBusy()) return refuse("MACRO_BUSY", "checks.macro_busy");
      return all([profileId]);
    case "StartWorkflow":
      if (blank(profileId)) return refuse("MISSING_TARGET", "checks.missing_workflow");
      if (sources.workflowRunsOn(profileId)) return refuse("WORKFLOW_ACTIVE", "checks.workflow_running");
      return conditions(profileId);
    case "EditWorkflow":
    case "DeleteWorkflow": {
      const workflowId = target?.workflow_id ?? null;
      if (!blank(workflowId) && sources.workflowRuns(workflowId)) return refuse("WORKFLOW_ACTIVE", "checks.workflow_running");
      return ALLOW;
    }
    case "StartProfile": {
      if (blank(profileId)) return refuse("MISSING_TARGET", "checks.missing_profile");
      const status = statusOf(profileId);
      if (isStarting(status)) return refuse("PROFILE_STARTING", "checks.profile_starting");
      if (isRunning(status)) return refuse("PROFILE_RUNNING", "checks.profile_running");
      return ALLOW;
    }
    case "DeleteProfile":
      return all([profileId, ...listed]);
    case "UpdateProfile":
      return all([profileId]);
    case "StartSynchronizer":
      if (sources.syncActive()) return refuse("SYNC_ACTIVE", "checks.sync_active");
      return all([profileId, ...listed]);
    case "BatchNavigate":
    case "BatchExecuteMacro":
      if (sequenceBusy()) return refuse("MACRO_BUSY", "checks.macro_busy");
      return all(listed);
    default:
      return ALLOW;
  }
}
