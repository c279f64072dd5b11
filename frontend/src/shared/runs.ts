import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { NodeState, RunDiagnosisDto, TargetFallback } from "../bindings";

export const RUN_STATUSES = ["starting", "running", "completed", "failed", "cancelled"] as const;
export type RunStatus = (typeof RUN_STATUSES)[number];
// The node states the back end sends, "idle" for a node it has not reported, and "cancelled"
// for one its run was cancelled in.
export const NODE_STATUSES: readonly NodeState[] = ["running", "success", "failed", "skipped"];
export type NodeStatus = NodeState | "idle" | "cancelled";
export const isNodeState = (v: unknown): v is NodeState => (NODE_STATUSES as readonly unknown[]).includes(v);

export const isFinal = (status: RunStatus): boolean => status === "completed" || status === "failed" || status === "cancelled";
export const isActive = (status: RunStatus): boolean => status === "starting" || status === "running";

export interface RunEntry {
  runId: string;
  profileId: string;
  workflowId: string;
  // The workflow's name as the run started it (the back end's, or the starter's): undefined when
  // neither told it.
  workflowName?: string | null;
  status: RunStatus;
  error: string | null;
  stepIndex: number | null;
  totalSteps: number | null;
  // The batch launch the run belongs to, if any.
  batchId?: string;
  // ISO time; now when the first news of the run gives none.
  startedAt?: string;
  // Milliseconds when the run reached a final status, else null.
  terminalAt?: number | null;
}

interface RunsState {
  runs: Record<string, RunEntry>;
  // A step that succeeded on an element its selector did not find itself says how it found it.
  nodes: Record<string, Record<string, { status: NodeStatus; message: string | null; fallback?: TargetFallback | null }>>;
  diagnoses: Record<string, RunDiagnosisDto>;
  pinned: Record<string, true>;
  upsertRun: (run: RunEntry) => void;
  setNode: (runId: string, nodeId: string, status: NodeStatus, message: string | null, fallback?: TargetFallback | null) => void;
  setDiagnosis: (d: RunDiagnosisDto) => void;
  setPinned: (runIds: readonly string[], pinned: boolean) => void;
  // Removes the runs that are neither active nor pinned (of the list given, else all).
  clearTerminal: (runIds?: readonly string[]) => void;
}

// What a run becomes with news of it: a final status is kept whatever later news says (events
// may arrive after the reading that saw the end); step counts and batch stay unless given.
export function mergeRun(known: RunEntry | undefined, next: RunEntry, now: number): RunEntry {
  if (!known) return { ...next, startedAt: next.startedAt ?? new Date(now).toISOString(), terminalAt: isFinal(next.status) ? now : null };
  const status = isFinal(known.status) ? known.status : next.status;
  const terminalAt = isFinal(status) ? (known.terminalAt ?? now) : null;
  return {
    ...known,
    profileId: next.profileId || known.profileId,
    workflowId: next.workflowId || known.workflowId,
    workflowName: next.workflowName ?? known.workflowName,
    status,
    error: next.error ?? known.error,
    stepIndex: next.stepIndex ?? known.stepIndex,
    totalSteps: next.totalSteps ?? known.totalSteps,
    ...(next.batchId !== undefined ? { batchId: next.batchId } : {}),
    startedAt: known.startedAt ?? next.startedAt,
    terminalAt,
  };
}

type NodeEntry = RunsState["nodes"][string][string];

// What the steps a run left running become when it ends: a cancelled run stopped them, a failed
// one ended on them, a completed one finished them (their own end was not reported).
const SETTLED: Record<string, NodeStatus> = { completed: "success", failed: "failed", cancelled: "cancelled" };

export function settleNodes(nodes: Record<string, NodeEntry> | undefined, status: RunStatus): Record<string, NodeEntry> | undefined {
  const settled = SETTLED[status];
  if (!nodes || !settled || !Object.values(nodes).some((n) => n.status === "running")) return nodes;
  return Object.fromEntries(Object.entries(nodes).map(([id, n]) => [id, n.status === "running" ? { ...n, status: settled } : n]));
}

export function createRunsStore(now: () => number = Date.now) {
  return createStore<RunsState>((set) => ({
    runs: {},
    nodes: {},
    diagnoses: {},
    pinned: {},
    upsertRun: (run) =>
      set((s) => {
        const merged = mergeRun(s.runs[run.runId], run, now());
        const runs = { ...s.runs, [run.runId]: merged };
        const before = s.nodes[run.runId];
        const after = settleNodes(before, merged.status);
        return after === before ? { runs } : { runs, nodes: { ...s.nodes, [run.runId]: after! } };
      }),
    setNode: (runId, nodeId, reported, message, fallback = null) =>
      set((s) => {
        const known = s.runs[runId];
        // A step's start reported after its run ended is settled as the run's end settled the others.
        const status = known && isFinal(known.status) && reported === "running" ? (SETTLED[known.status] ?? reported) : reported;
        // A failed step with a message gives its run the error, when the run has none.
        const runs = known && status === "failed" && message && !known.error ? { ...s.runs, [runId]: { ...known, error: message } } : s.runs;
        return { runs, nodes: { ...s.nodes, [runId]: { ...s.nodes[runId], [nodeId]: { status, message, fallback } } } };
      }),
    setDiagnosis: (d) => set((s) => ({ diagnoses: { ...s.diagnoses, [d.run_id]: d } })),
    setPinned: (runIds, pinned) =>
      set((s) => {
        const next = { ...s.pinned };
        for (const id of runIds) {
          if (pinned) next[id] = true;
          else delete next[id];
        }
        return { pinned: next };
      }),
    clearTerminal: (runIds) =>
      set((s) => {
        const among = runIds ? new Set(runIds) : null;
        const runs: Record<string, RunEntry> = {};
        for (const [id, run] of Object.entries(s.runs)) if (isActive(run.status) || s.pinned[id] || (among && !among.has(id))) runs[id] = run;
        return { runs };
      }),
  }));
}

export const runsStore = createRunsStore();

// A run's step counter, on its card and on its profile's row: the back end's count once the run
// reports one, else the steps this page saw it reach so far (the run's own count goes with its
// end, and a failed or stopped run reports none), out of the steps it started with or else its
// workflow's. None while the total is unknown, and none for a run none of whose steps this page
// saw (one it learnt of from the list of active runs): it is not at step 0.
export function stepCounter(run: RunEntry, reached: number, workflowSteps: number | undefined): { current: number; total: number } | null {
  if (run.stepIndex === null && reached === 0) return null;
  const total = run.totalSteps ?? workflowSteps ?? null;
  if (total === null) return null;
  return { current: Math.min(run.stepIndex ?? reached, total), total };
}

// How many steps of a run this page saw reached.
export const reachedSteps = (s: Pick<RunsState, "nodes">, runId: string): number => Object.keys(s.nodes[runId] ?? {}).length;

export function activeRunCount(runs: Record<string, RunEntry>): number {
  return Object.values(runs).filter((r) => isActive(r.status)).length;
}

export function useRuns<T>(select: (s: RunsState) => T): T {
  return useStore(runsStore, select);
}
