// What each back-end event changes, and the one routine that starts listening for them.

import type {
  AgentEventEnvelope,
  ProfileNetworkWaitChangedEvent,
  ProfileStatusChangedEvent,
  RunDiagnosisDto,
  SynchronizerSessionEndedEvent,
  SynchronizerSlaveStateChangedEvent,
  SystemMetricsPayload,
  TrayIssuesSeenEvent,
  WorkflowNodeStatusEvent,
  WorkflowStatusChangedEvent,
  AuthStateDto,
} from "../bindings";
import { macroActivityStore } from "../shared/macroActivity";
import { metricsStore } from "../shared/metrics";
import { profilesStore } from "../shared/profiles";
import { runningStore } from "../shared/running";
import { isActive, isFinal, isNodeState, RUN_STATUSES, runsStore, type NodeStatus, type RunStatus } from "../shared/runs";
import { diagnosisNoticeText, isSignInCancelled, signInFailureText, trayIssuesNotice } from "../shared/messages";
import { sessionStore } from "../shared/session";
import { syncStore } from "../shared/sync";
import { agentStore } from "../features/agent/store";
import { isScreen, uiStore } from "../shared/ui";
import { errorText } from "../ipc/errors";
import { overlayHandlers } from "../shared/overlayEvents";

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// A metrics reading, from the tick or the poll; its browser counts are checked against the
// back end's list of running profiles.
function metricsReceived(m: SystemMetricsPayload): void {
  metricsStore.getState().received(m);
  runningStore.getState().tick(m);
}


type Effect = (payload: unknown) => void;

// A run status as the back end names it; one this page does not know counts as running.
function statusOf(name: unknown): RunStatus {
  const lower = String(name).toLowerCase();
  return (RUN_STATUSES as readonly string[]).includes(lower) ? (lower as RunStatus) : "running";
}

export const EFFECTS: Record<string, Effect> = {
  "system-metrics-tick": (p) => metricsReceived(p as SystemMetricsPayload),
  "system-log-tick": (p) => {
    const s = sessionStore.getState();
    if (!s.logsOpen || !Array.isArray(p) || p.length === 0) return;
    sessionStore.setState({ logEntries: [...s.logEntries, ...p] });
  },
  "profile:status-changed": (p) => {
    const e = p as ProfileStatusChangedEvent;
    profilesStore.getState().applyStatus(e.profile_id, e.status);
    // A stopped browser took its recording and playback with it, drawer open or not.
    if (e.status === "IDLE") {
      macroActivityStore.getState().setRecording(e.profile_id, false);
      macroActivityStore.getState().setPlayback(e.profile_id, false);
    }
    void runningStore.getState().refresh();
  },
  "profile:network-wait-changed": (p) => {
    const e = p as ProfileNetworkWaitChangedEvent;
    profilesStore.getState().setNetworkWait(e.profile_id, e.network_wait ?? null);
  },
  "workflow:node-status": (p) => {
    const e = p as WorkflowNodeStatusEvent;
    const status: NodeStatus = isNodeState(e.status) ? e.status : "idle";
    runsStore.getState().setNode(e.run_id, e.node_id, status, e.message ?? null, e.target_fallback ?? null);
  },
  "workflow:status-changed": (p) => {
    // The active runs' list gives the same news with the name the run started under.
    const e = p as WorkflowStatusChangedEvent & { workflow_name?: string | null };
    const status = statusOf(e.status);
    const known = runsStore.getState().runs[e.run_id];
    runsStore.getState().upsertRun({
      runId: e.run_id,
      profileId: known?.profileId ?? e.profile_id,
      workflowId: known?.workflowId ?? e.workflow_id,
      ...(e.workflow_name ? { workflowName: e.workflow_name } : {}),
      status,
      error: e.error ?? null,
      stepIndex: e.step_index ?? null,
      totalSteps: e.total_steps ?? null,
      ...(known?.batchId !== undefined ? { batchId: known.batchId } : {}),
    });
    if (status === "failed") {
      uiStore.getState().pushToast({
        type: "error",
        title: { key: "runs.execution_failed_title" },
        message: e.error || { key: "runs.run_error", values: { run_id: e.run_id.slice(0, 8) } },
      });
    }
  },
  "synchronizer:session-ended": (p) => syncStore.getState().sessionEnded((p as SynchronizerSessionEndedEvent).session_id),
  "synchronizer:slave-state-changed": (p) => syncStore.getState().slaveChanged(p as SynchronizerSlaveStateChangedEvent),
  "workflow:run-event": () => {
    // Run journals are read with get_run_events.
  },
  "auth:session-updated": (p) => {
    const e = p as AuthStateDto;
    sessionStore.setState({
      isAuthenticated: e.is_authenticated,
      user: e.user ?? null,
      expiresAt: e.expires_at ?? null,
      signingIn: false,
      signInError: null,
    });
    uiStore.getState().pushToast({ type: "success", title: { key: "auth.welcome" }, ...(e.user ? { message: e.user.email } : {}) });
  },
  "auth:error": (p) => {
    const raw = isRecord(p) ? p.error : undefined;
    const text = signInFailureText(raw);
    sessionStore.setState({ signingIn: false });
    if (isSignInCancelled(text)) return;
    sessionStore.setState({ signInError: text });
    uiStore.getState().pushToast({ type: "error", title: { key: "auth.sign_in_failed" }, message: text });
  },
  "agent:run-diagnosis": (p) => {
    const d = p as RunDiagnosisDto;
    runsStore.getState().setDiagnosis(d);
    uiStore.getState().pushToast({
      type: "info",
      title: { key: "run_diagnosis.toast_title" },
      message: diagnosisNoticeText(d),
    });
  },
  "agent:event": (p) => agentStore.getState().receive(p as AgentEventEnvelope),
  "tray:navigate": (p) => {
    const target = isRecord(p) ? p.target : undefined;
    if (isScreen(target)) uiStore.getState().setActiveNav(target);
  },
  "tray:issues-seen": (p) => {
    const e = p as TrayIssuesSeenEvent;
    uiStore.getState().pushToast({
      type: "warning",
      duration: 8000,
      ...trayIssuesNotice(e),
    });
  },
  "inspector:element_inspected": (p) => overlayHandlers["inspector:element_inspected"]?.(p),
  "recorder:action_recorded": (p) => overlayHandlers["recorder:action_recorded"]?.(p),
  "macro:step_progress": (p) => overlayHandlers["macro:step_progress"]?.(p),
};

// Applies an event's effect; an event without a payload is ignored.
export function applyEvent(name: string, payload: unknown): void {
  if (payload === undefined || payload === null) return;
  EFFECTS[name]?.(payload);
}

export interface ListeningDeps {
  getSystemMetrics: () => Promise<{ status: "ok"; data: SystemMetricsPayload } | { status: "error"; error: unknown }>;
  listActiveRuns: () => Promise<
    | { status: "ok"; data: { run_id: string; workflow_id: string; profile_id: string; status: string; workflow_name?: string | null; step_count?: number | null }[] }
    | { status: "error"; error: unknown }
  >;
  getRunSummary: (runId: string) => Promise<{ status: "ok"; data: { status: string } } | { status: "error"; error: unknown }>;
  listen: (event: string, handler: (e: { payload: unknown }) => void) => Promise<() => void>;
  // Told each time the bridge's connection comes back after it was lost.
  onReconnected: (fn: () => void) => () => void;
  // False on the mock: only the poll runs.
  hasBridge: boolean;
  pollMs?: number;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

const FIRST_GROUP = [
  "system-metrics-tick",
  "workflow:node-status",
  "profile:status-changed",
  "profile:network-wait-changed",
  "workflow:status-changed",
  "auth:session-updated",
  "auth:error",
  "workflow:run-event",
];
const SECOND_GROUP = ["tray:navigate", "tray:issues-seen", "synchronizer:session-ended", "synchronizer:slave-state-changed"];

// The runs the back end has active. A run shown as active that the list no longer names ended
// while its events could not arrive; its summary tells how.
export async function readActiveRuns(deps: Pick<ListeningDeps, "listActiveRuns" | "getRunSummary">): Promise<void> {
  let listed: Set<string>;
  try {
    const r = await deps.listActiveRuns();
    if (r.status !== "ok") throw r.error;
    listed = new Set(r.data.map((run) => run.run_id));
    // The step count as the run started: a running card's counter counts out of it.
    for (const { step_count, ...run } of r.data) applyEvent("workflow:status-changed", { ...run, total_steps: step_count ?? null, error: null });
  } catch (error) {
    console.error("Failed to hydrate active runs:", errorText(error));
    return;
  }
  const ended = Object.values(runsStore.getState().runs).filter((run) => isActive(run.status) && !listed.has(run.runId));
  await Promise.all(
    ended.map(async ({ runId, profileId, workflowId }) => {
      try {
        const r = await deps.getRunSummary(runId);
        if (r.status !== "ok") throw r.error;
        if (isFinal(statusOf(r.data.status))) applyEvent("workflow:status-changed", { run_id: runId, profile_id: profileId, workflow_id: workflowId, status: r.data.status, error: null });
      } catch (error) {
        console.warn("Run summary failed:", runId, errorText(error));
      }
    }),
  );
}

// Polls the metrics until the tick listener is attached, then listens to the back end's
// events. Returns the tear-down; a listener that attaches after it is detached at once.
export function startGlobalListening(deps: ListeningDeps): () => void {
  const setI = deps.setInterval ?? ((fn, ms) => setInterval(fn, ms));
  const clearI = deps.clearInterval ?? ((h) => clearInterval(h as ReturnType<typeof setInterval>));
  let torn = false;
  const unlisteners: (() => void)[] = [];
  let poll: unknown = null;

  const pollOnce = () => {
    deps.getSystemMetrics().then(
      (r) => {
        if (r.status === "ok") metricsReceived(r.data);
        else metricsStore.getState().failed(errorText(r.error));
      },
      (error: unknown) => metricsStore.getState().failed(errorText(error)),
    );
  };
  const stopPoll = () => {
    if (poll !== null) clearI(poll);
    poll = null;
  };
  pollOnce();
  poll = setI(pollOnce, deps.pollMs ?? 1500);

  if (!deps.hasBridge) {
    return () => {
      torn = true;
      stopPoll();
    };
  }

  const attach = async (name: string, level: "error" | "warn", text: string) => {
    try {
      const un = await deps.listen(name, (e) => applyEvent(name, e.payload));
      if (torn) un();
      else unlisteners.push(un);
      if (name === "system-metrics-tick") stopPoll();
    } catch (error) {
      console[level](text, error);
    }
  };

  void (async () => {
    await attach("agent:run-diagnosis", "warn", "Run diagnosis events are not available:");
    await Promise.all(FIRST_GROUP.map((n) => attach(n, "error", `Failed to listen to "${n}":`)));
    await Promise.all(SECOND_GROUP.map((n) => attach(n, "error", `Failed to listen to "${n}":`)));
    for (const n of ["agent:event", "inspector:element_inspected", "recorder:action_recorded", "macro:step_progress"]) {
      await attach(n, "error", `Failed to listen to "${n}":`);
    }
    if (torn) return;
    await readActiveRuns(deps);
  })();
  // Events sent while the connection was lost never arrive: the runs are read again once.
  const stopReconnected = deps.onReconnected(() => void readActiveRuns(deps));

  return () => {
    torn = true;
    stopPoll();
    stopReconnected();
    for (const un of unlisteners.splice(0)) un();
  };
}
