// The run center's view of the run list: counters, tabs, search, order and groups.

import type { TargetFallback } from "../../bindings";
import { isActive, type RunEntry } from "../../shared/runs";

export type RunTab = "all" | "active" | "completed" | "failed";
export const GROUP_WINDOW_MS = 15000;

export interface Counters {
  total: number;
  active: number;
  completed: number;
  failed: number;
}

export function counters(runs: readonly RunEntry[]): Counters {
  return {
    total: runs.length,
    active: runs.filter((r) => isActive(r.status)).length,
    completed: runs.filter((r) => r.status === "completed").length,
    // Cancelled runs count as failed.
    failed: runs.filter((r) => r.status === "failed" || r.status === "cancelled").length,
  };
}

export interface Names {
  profile: (id: string) => { name: string; pid: number | null } | undefined;
  workflow: (id: string) => string | undefined;
}

// The name a run's card shows: the one it started under, else (a run whose start named none)
// its workflow's as stored now; undefined when neither is known.
export function runWorkflowName(run: Pick<RunEntry, "workflowId" | "workflowName">, names: Pick<Names, "workflow">): string | undefined {
  return run.workflowName || names.workflow(run.workflowId);
}

export function visibleRuns(runs: readonly RunEntry[], tab: RunTab, search: string, pinned: Record<string, true>, names: Names): RunEntry[] {
  const q = search.trim().toLowerCase();
  const inTab = (r: RunEntry) =>
    tab === "all" || (tab === "active" ? isActive(r.status) : tab === "completed" ? r.status === "completed" : r.status === "failed" || r.status === "cancelled");
  const matches = (r: RunEntry) => {
    if (!q) return true;
    const p = names.profile(r.profileId);
    return [p?.name, r.workflowId, runWorkflowName(r, names), r.runId, p?.pid != null ? String(p.pid) : undefined].some((t) => t?.toLowerCase().includes(q));
  };
  const started = (r: RunEntry) => Date.parse(r.startedAt ?? "") || 0;
  return runs.filter((r) => inTab(r) && matches(r)).sort((a, b) => Number(Boolean(pinned[b.runId])) - Number(Boolean(pinned[a.runId])) || started(b) - started(a));
}

export interface RunGroup {
  key: string;
  batchId: string | null;
  workflowId: string | null;
  runs: RunEntry[];
  isBatch: boolean;
}

// Runs of one batch form one group; the others by workflow, each group holding the runs started
// within 15 seconds of its first one. Groups come in the order of their first listed run.
export function groupRuns(ordered: readonly RunEntry[], knownBatch: (id: string) => boolean): RunGroup[] {
  const started = (r: RunEntry) => Date.parse(r.startedAt ?? "") || 0;
  const keyOf = new Map<string, string>();
  const windowStart = new Map<string, { key: string; at: number }>();
  for (const r of [...ordered].sort((a, b) => started(a) - started(b))) {
    if (r.batchId) {
      keyOf.set(r.runId, `batch:${r.batchId}`);
      continue;
    }
    const flow = r.workflowId || "manual";
    const open = windowStart.get(flow);
    if (open && started(r) - open.at <= GROUP_WINDOW_MS) keyOf.set(r.runId, open.key);
    else {
      const key = `flow:${flow}:${started(r)}:${r.runId}`;
      windowStart.set(flow, { key, at: started(r) });
      keyOf.set(r.runId, key);
    }
  }
  const groups = new Map<string, RunGroup>();
  for (const r of ordered) {
    const key = keyOf.get(r.runId)!;
    const g = groups.get(key) ?? { key, batchId: r.batchId ?? null, workflowId: r.workflowId || null, runs: [], isBatch: false };
    g.runs.push(r);
    groups.set(key, g);
  }
  for (const g of groups.values()) g.isBatch = g.runs.length > 1 || (g.batchId !== null && knownBatch(g.batchId));
  return [...groups.values()];
}

// What a group's actions reach: the runs a stop cancels, those a clear removes (neither active
// nor pinned), and whether pinning the group pins or unpins it.
export function groupTargets(g: RunGroup, pinned: Record<string, true>): { stop: string[]; clear: string[]; pin: boolean; ids: string[] } {
  const ids = g.runs.map((r) => r.runId);
  return {
    ids,
    stop: g.runs.filter((r) => isActive(r.status)).map((r) => r.runId),
    clear: g.runs.filter((r) => !isActive(r.status) && !pinned[r.runId]).map((r) => r.runId),
    pin: !ids.every((id) => pinned[id]),
  };
}

// One node visit of a run as its journal tells it (the last visit of a step that ran twice).
export interface JournalStep {
  stepId: string;
  nodeType: string;
  status: "success" | "failed" | "skipped";
  durationMs: number;
  // A failure's message, a skip's reason.
  message: string | null;
  errorCode: string | null;
  // An Evaluate's value as compact JSON text.
  output: string | null;
  fallback: TargetFallback | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const FALLBACKS: readonly TargetFallback[] = ["anchor", "recorded_point"];

// The steps of a journal page (the events_json of get_run_events), in the order of their last
// visit. Entries that do not read as journal entries are left out.
export function journalSteps(eventsJson: string): JournalStep[] {
  let events: unknown;
  try {
    events = JSON.parse(eventsJson);
  } catch {
    return [];
  }
  if (!Array.isArray(events)) return [];
  const kinds = new Map<string, string>();
  const steps = new Map<string, JournalStep>();
  for (const e of events) {
    const payload = isObject(e) ? e.payload : undefined;
    if (!isObject(payload) || !isObject(payload.data)) continue;
    const data = payload.data;
    const stepId = typeof data.step_id === "string" ? data.step_id : null;
    if (stepId === null) continue;
    if (payload.type === "StepStarted") {
      kinds.set(stepId, typeof data.node_type === "string" ? data.node_type : "");
      continue;
    }
    if (payload.type !== "StepCompleted" || !isObject(data.outcome)) continue;
    const outcome = data.outcome;
    const details = isObject(outcome.details) ? outcome.details : {};
    const status = outcome.status === "Success" ? "success" : outcome.status === "Failed" ? "failed" : outcome.status === "Skipped" ? "skipped" : null;
    if (status === null) continue;
    let output: string | null = null;
    let fallback: TargetFallback | null = null;
    if ("output" in details) {
      const o = details.output;
      const named = isObject(o) && Object.keys(o).length === 1 ? o.target_fallback : undefined;
      if (FALLBACKS.includes(named as TargetFallback)) fallback = named as TargetFallback;
      else output = JSON.stringify(o);
    }
    steps.delete(stepId);
    steps.set(stepId, {
      stepId,
      nodeType: kinds.get(stepId) ?? "",
      status,
      durationMs: typeof data.duration_ms === "number" ? data.duration_ms : 0,
      message: typeof details.message === "string" ? details.message : typeof details.reason === "string" && details.reason ? details.reason : null,
      errorCode: typeof details.error_code === "string" ? details.error_code : null,
      output,
      fallback,
    });
  }
  return [...steps.values()];
}
