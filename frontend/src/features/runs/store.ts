import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import type { RunDiagnosisDto } from "../../bindings";

export const RUN_STATUSES = ["starting", "running", "completed", "failed", "cancelled"] as const;
export type RunStatus = (typeof RUN_STATUSES)[number];
export const NODE_STATUSES = ["running", "success", "failed", "skipped"] as const;
export type NodeStatus = (typeof NODE_STATUSES)[number] | "idle";

export interface RunEntry {
  runId: string;
  profileId: string;
  workflowId: string;
  status: RunStatus;
  error: string | null;
  stepIndex: number | null;
  totalSteps: number | null;
  // The batch launch the run belongs to, if any.
  batchId?: string;
}

interface RunsState {
  runs: Record<string, RunEntry>;
  nodes: Record<string, Record<string, { status: NodeStatus; message: string | null }>>;
  diagnoses: Record<string, RunDiagnosisDto>;
  upsertRun: (run: RunEntry) => void;
  setNode: (runId: string, nodeId: string, status: NodeStatus, message: string | null) => void;
  setDiagnosis: (d: RunDiagnosisDto) => void;
}

export const runsStore = createStore<RunsState>((set) => ({
  runs: {},
  nodes: {},
  diagnoses: {},
  upsertRun: (run) => set((s) => ({ runs: { ...s.runs, [run.runId]: run } })),
  setNode: (runId, nodeId, status, message) =>
    set((s) => ({ nodes: { ...s.nodes, [runId]: { ...s.nodes[runId], [nodeId]: { status, message } } } })),
  setDiagnosis: (d) => set((s) => ({ diagnoses: { ...s.diagnoses, [d.run_id]: d } })),
}));

export function activeRunCount(runs: Record<string, RunEntry>): number {
  return Object.values(runs).filter((r) => r.status === "starting" || r.status === "running").length;
}

export function useRuns<T>(select: (s: RunsState) => T): T {
  return useStore(runsStore, select);
}
