import { describe, expect, it } from "vitest";

import { counters, groupRuns, groupTargets, journalSteps, runWorkflowName, visibleRuns, type RunGroup } from "./model";
import { groupTitleKey } from "../../shared/messages";
import { createRunsStore, stepCounter, type RunEntry } from "../../shared/runs";

const run = (runId: string, status: RunEntry["status"], extra: Partial<RunEntry> = {}): RunEntry => ({
  runId, profileId: "p1", workflowId: "wf", status, error: null, stepIndex: null, totalSteps: null, ...extra,
});

describe("run list", () => {
  it("keeps a final status against later news, with its final time; step counts stay unless given", () => {
    let now = 1000;
    const store = createRunsStore(() => now);
    store.getState().upsertRun(run("r", "running", { stepIndex: 2, totalSteps: 5, batchId: "b" }));
    expect(store.getState().runs.r).toMatchObject({ terminalAt: null, startedAt: new Date(1000).toISOString() });
    now = 2000;
    store.getState().upsertRun(run("r", "completed"));
    now = 3000;
    store.getState().upsertRun(run("r", "running"));
    expect(store.getState().runs.r).toMatchObject({ status: "completed", terminalAt: 2000, stepIndex: 2, totalSteps: 5, batchId: "b" });
  });

  it("a failed step's message becomes its run's error when it has none", () => {
    const store = createRunsStore();
    store.getState().upsertRun(run("r", "running"));
    store.getState().setNode("r", "n1", "failed", "no such element");
    store.getState().setNode("r", "n2", "failed", "later");
    expect(store.getState().runs.r!.error).toBe("no such element");
  });

  it.each([
    ["cancelled", "cancelled"],
    ["failed", "failed"],
    ["completed", "success"],
  ] as const)("a run that ends %s settles the steps it left running as %s, and a late start report too", (end, settled) => {
    const store = createRunsStore();
    store.getState().upsertRun(run("r", "running"));
    store.getState().setNode("r", "start", "success", null);
    store.getState().setNode("r", "wait", "running", null);
    store.getState().upsertRun(run("r", end));
    store.getState().setNode("r", "late", "running", null);
    const nodes = store.getState().nodes.r!;
    expect([nodes.start!.status, nodes.wait!.status, nodes.late!.status]).toEqual(["success", settled, settled]);
  });

  it("clearing keeps active and pinned runs", () => {
    const store = createRunsStore();
    for (const r of [run("a", "running"), run("b", "failed"), run("c", "completed"), run("d", "cancelled")]) store.getState().upsertRun(r);
    store.getState().setPinned(["b"], true);
    store.getState().clearTerminal(["a", "b", "c"]);
    expect(Object.keys(store.getState().runs).sort()).toEqual(["a", "b", "d"]);
    store.getState().clearTerminal();
    expect(Object.keys(store.getState().runs).sort()).toEqual(["a", "b"]);
  });
});

describe("run center view", () => {
  const names = { profile: (id: string) => (id === "p1" ? { name: "Shop One", pid: 4242 } : undefined), workflow: (id: string) => (id === "wf" ? "Checkout" : undefined) };
  const at = (s: number) => new Date(s * 1000).toISOString();
  const runs = [
    run("r1", "running", { startedAt: at(100) }),
    run("r2", "cancelled", { startedAt: at(103), profileId: "p2" }),
    run("r3", "completed", { startedAt: at(110), profileId: "p2" }),
    run("r4", "failed", { startedAt: at(130), profileId: "p2" }),
  ];

  it.each([
    ["a running run counts the steps it reached out of its workflow's", run("a", "running"), 2, 5, { current: 2, total: 5 }],
    ["a running run keeps a total it was given", run("a", "running", { totalSteps: 3 }), 4, 5, { current: 3, total: 3 }],
    ["a finished run shows the back end's counts", run("a", "completed", { stepIndex: 8, totalSteps: 8 }), 3, 9, { current: 8, total: 8 }],
    ["a failed run counts the steps it reached out of those it started with", run("a", "failed", { totalSteps: 6 }), 3, 9, { current: 3, total: 6 }],
    ["a stopped run whose start this page did not see counts out of its workflow's", run("a", "cancelled"), 2, 9, { current: 2, total: 9 }],
    ["a failed run none of whose steps this page saw shows none", run("a", "failed", { totalSteps: 6 }), 0, 6, null],
    ["a running run of an unknown workflow shows none", run("a", "running"), 1, undefined, null],
    ["a running run none of whose steps this page saw shows none", run("a", "running", { totalSteps: 3 }), 0, 3, null],
  ] as const)("step counter: %s", (_, r, reached, steps, want) => {
    expect(stepCounter(r, reached, steps)).toEqual(want);
  });

  it("counts cancelled runs as failed and lists them under Failed", () => {
    expect(counters(runs)).toEqual({ total: 4, active: 1, completed: 1, failed: 2 });
    expect(visibleRuns(runs, "failed", "", {}, names).map((r) => r.runId)).toEqual(["r4", "r2"]);
  });

  it.each([
    ["shop one", ["r1"]],
    ["4242", ["r1"]],
    ["CHECKOUT", ["r4", "r3", "r2", "r1"]],
    ["r3", ["r3"]],
  ])("search %j finds %j", (q, want) => expect(visibleRuns(runs, "all", q, {}, names).map((r) => r.runId)).toEqual(want));

  it("names a run by the workflow's name it started under, else the stored one's, else not at all", () => {
    const store = createRunsStore();
    store.getState().upsertRun(run("kept", "running", { workflowName: "Checkout as it ran" }));
    // Later news that names no workflow keeps the name.
    store.getState().upsertRun(run("kept", "completed"));
    const kept = store.getState().runs.kept!;
    expect(runWorkflowName(kept, names)).toBe("Checkout as it ran");
    expect(visibleRuns([kept], "all", "as it ran", {}, names)).toHaveLength(1);
    expect(runWorkflowName(run("old", "completed"), names)).toBe("Checkout");
    expect(runWorkflowName(run("gone", "completed", { workflowId: "deleted" }), names)).toBeUndefined();
  });

  it("puts pinned runs first, then newest first", () => {
    expect(visibleRuns(runs, "all", "", { r1: true }, names).map((r) => r.runId)).toEqual(["r1", "r4", "r3", "r2"]);
  });

  it("groups runs of one workflow started within 15 seconds, and a batch as one", () => {
    const groups = groupRuns(visibleRuns(runs, "all", "", {}, names), () => false);
    expect(groups.map((g) => [g.runs.map((r) => r.runId), g.isBatch])).toEqual([[["r4"], false], [["r3", "r2", "r1"], true]]);
    const batch = groupRuns([run("x", "running", { batchId: "b", startedAt: at(0) })], (id) => id === "b");
    expect(batch[0]).toMatchObject({ batchId: "b", isBatch: true });
  });

  it("a group's actions reach its active runs to stop and its finished, unpinned runs to clear", () => {
    const [group] = groupRuns([run("a", "running", { batchId: "b" }), run("f", "failed", { batchId: "b" }), run("c", "completed", { batchId: "b" }), run("s", "starting", { batchId: "b" })], () => true);
    expect(groupTargets(group!, { f: true })).toEqual({ ids: ["a", "f", "c", "s"], stop: ["a", "s"], clear: ["c"], pin: true });
    // Pinning a group where every run is pinned unpins it.
    expect(groupTargets(group!, { a: true, f: true, c: true, s: true }).pin).toBe(false);
  });

  it.each([
    [{ workflowId: "wf", batchId: "b" }, "one", "runs.group_batch"],
    [{ workflowId: "wf", batchId: "b" }, "assigned", "runs.group_batch_run"],
    [{ workflowId: "wf", batchId: "b" }, undefined, "runs.group_batch"],
    [{ workflowId: "wf", batchId: null }, undefined, "runs.group_flow"],
    [{ workflowId: null, batchId: null }, undefined, "runs.group_task"],
  ] as const)("titles %j of a batch launched %s as %s", (g, mode, key) => {
    expect(groupTitleKey({ key: "k", runs: [], isBatch: true, ...g } as RunGroup, () => mode)).toBe(key);
  });
});

describe("run journal", () => {
  const entry = (sequence: number, type: string, data: unknown) => ({ run_id: "r", workflow_id: "wf", sequence, timestamp: "", payload: { type, data } });
  it("reads each step's last visit with its kind, outcome, output and fallback, in visit order", () => {
    const events = [
      entry(1, "RunStarted", { workflow_id: "wf" }),
      entry(2, "StepStarted", { step_id: "execution-bootstrap", node_type: "Supervisor" }),
      entry(3, "StepStarted", { step_id: "c", node_type: "Click" }),
      entry(4, "StepCompleted", { step_id: "c", duration_ms: 80, outcome: { status: "Success", details: { output: { target_fallback: "anchor" } } } }),
      entry(5, "StepStarted", { step_id: "e", node_type: "Evaluate" }),
      entry(6, "StepCompleted", { step_id: "e", duration_ms: 3, outcome: { status: "Success", details: { output: { target_fallback: "x", n: 1 } } } }),
      entry(7, "StepStarted", { step_id: "c", node_type: "Click" }),
      entry(8, "StepFailed", { step_id: "c", error: "gone", retry_count: 0 }),
      entry(9, "StepCompleted", { step_id: "c", duration_ms: 9, outcome: { status: "Failed", details: { error_code: "SelectorNotFound", message: "gone" } } }),
      entry(10, "StepCompleted", { step_id: "odd", duration_ms: 1, outcome: { status: "Later" } }),
      entry(11, "RunFailed", { error: "x", duration_ms: 100 }),
    ];
    expect(journalSteps(JSON.stringify(events))).toEqual([
      { stepId: "e", nodeType: "Evaluate", status: "success", durationMs: 3, message: null, errorCode: null, output: '{"target_fallback":"x","n":1}', fallback: null },
      { stepId: "c", nodeType: "Click", status: "failed", durationMs: 9, message: "gone", errorCode: "SelectorNotFound", output: null, fallback: null },
    ]);
  });

  it("an unreadable page is no steps", () => {
    expect(journalSteps("{")).toEqual([]);
    expect(journalSteps('{"a":1}')).toEqual([]);
  });
});
