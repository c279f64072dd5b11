// The run center's view of the run list: counters, tabs, search, order and groups.

import { isActive, type RunEntry } from "./store";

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

export function visibleRuns(runs: readonly RunEntry[], tab: RunTab, search: string, pinned: Record<string, true>, names: Names): RunEntry[] {
  const q = search.trim().toLowerCase();
  const inTab = (r: RunEntry) =>
    tab === "all" || (tab === "active" ? isActive(r.status) : tab === "completed" ? r.status === "completed" : r.status === "failed" || r.status === "cancelled");
  const matches = (r: RunEntry) => {
    if (!q) return true;
    const p = names.profile(r.profileId);
    return [p?.name, r.workflowId, names.workflow(r.workflowId), r.runId, p?.pid != null ? String(p.pid) : undefined].some((t) => t?.toLowerCase().includes(q));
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

// The catalogue key of a group's title: a batch by how it chose its workflows, else a group of
// one workflow, else a task group.
export function groupTitleKey(g: RunGroup, batchMode: (id: string) => "one" | "assigned" | undefined): string {
  if (!g.workflowId) return "runs.group_task";
  if (!g.batchId) return "runs.group_flow";
  return batchMode(g.batchId) === "assigned" ? "runs.group_batch_run" : "runs.group_batch";
}
