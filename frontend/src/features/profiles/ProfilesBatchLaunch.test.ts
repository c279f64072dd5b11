import { beforeAll, describe, expect, it, vi } from "vitest";

import type { ProfileDto, ProfileStatus, WorkflowDefinition } from "../../bindings";
import { setLang } from "../../i18n";
import { batchesStore } from "../../shared/batches";
import { launchBatch, newBatchId, preflight, preflightSummary, stopBatch, type PreflightInput } from "./ProfilesBatchLaunch";

const profile = (id: string, status: ProfileStatus = "IDLE", assigned: string | null = null): ProfileDto =>
  ({ id, name: `P-${id}`, group_name: "", status, tags: [], assigned_workflow_id: assigned, updated_at: 0 }) as unknown as ProfileDto;
const workflow = (id: string, nodes = 1, parameters: WorkflowDefinition["parameters"] = []): WorkflowDefinition =>
  ({ id, name: `W-${id}`, nodes: Array.from({ length: nodes }, (_, i) => ({ id: `n${i}` })), parameters }) as unknown as WorkflowDefinition;

const none = { isRecording: () => false, isPlaying: () => false, syncActive: () => false, syncMember: () => false, workflowRunsOn: () => false };

beforeAll(() => setLang("en"));

describe("batch workflow preflight", () => {
  const profiles = [
    profile("idle"),
    profile("starting", "STARTING"),
    profile("run", "RUNNING_CHROMIUM"),
    profile("rec", "RUNNING_CHROMIUM"),
    profile("mac", "RUNNING_LIGHT"),
    profile("sync", "RUNNING_CHROMIUM"),
    profile("busy", "RUNNING_CHROMIUM"),
    profile("assigned", "RUNNING_CHROMIUM", "w"),
    profile("lost", "RUNNING_CHROMIUM", "gone"),
    profile("empty", "RUNNING_CHROMIUM", "hollow"),
  ];
  const input = (profileIds: string[], mode: PreflightInput["mode"]): PreflightInput => ({
    profileIds,
    mode,
    profiles,
    workflows: [workflow("w"), workflow("hollow", 0)],
    sources: {
      isRecording: (id) => id === "rec" || id === "starting",
      isPlaying: (id) => id === "mac",
      syncActive: () => true,
      syncMember: (id) => id === "sync",
      workflowRunsOn: (id) => id === "busy",
    },
  });

  it("gives each profile the first state that holds, in order", () => {
    const states = preflight(input([" ", "starting", "idle", "rec", "mac", "sync", "busy", "run", "nowhere"], { kind: "one", workflowId: "w" })).map((e) => [e.profileId, e.state, e.eligible]);
    expect(states).toEqual([
      [" ", "INVALID_REQUEST", false],
      ["starting", "PROFILE_STARTING", false],
      ["idle", "PROFILE_STOPPED", true],
      ["rec", "RECORDING_ACTIVE", false],
      ["mac", "MACRO_ACTIVE", false],
      ["sync", "SYNC_ACTIVE", false],
      ["busy", "PROFILE_BUSY", false],
      ["run", "READY", true],
      ["nowhere", "PROFILE_NOT_READY", false],
    ]);
  });

  it("checks each profile's own workflow in the second mode", () => {
    const states = preflight(input(["run", "assigned", "lost", "empty"], { kind: "assigned" })).map((e) => e.state);
    expect(states).toEqual(["NO_ASSIGNED_WORKFLOW", "READY", "WORKFLOW_NOT_FOUND", "WORKFLOW_NOT_FOUND"]);
    expect(preflight(input(["run"], { kind: "one", workflowId: "hollow" }))[0]?.state).toBe("WORKFLOW_NOT_FOUND");
  });

  it("treats a profile named twice once, and sums up the selection", () => {
    const entries = preflight(input(["run", "idle", "run", "busy"], { kind: "one", workflowId: "w" }));
    expect(entries.map((e) => e.profileId)).toEqual(["run", "idle", "busy"]);
    expect(preflightSummary(entries)).toBe("3 selected, 2 ready, 1 skipped");
  });
});

describe("batch workflow launch", () => {
  const secret = [{ name: "password", type: "string", label: "", required: true }];

  it("starts stopped profiles first, runs the eligible ones and says why the others did not run", async () => {
    const entries = preflight({
      profileIds: ["idle", "run", "broken", "busy"],
      mode: { kind: "one", workflowId: "w" },
      profiles: [profile("idle"), profile("run", "RUNNING_CHROMIUM"), profile("broken"), profile("busy", "RUNNING_CHROMIUM")],
      workflows: [workflow("w", 2, secret)],
      sources: { ...none, workflowRunsOn: (id) => id === "busy" },
    });
    const startProfile = vi.fn(async (id: string) => {
      if (id === "broken") throw new Error("Launch failed: no display");
    });
    const executeWorkflow = vi.fn(async (id: string) =>
      id === "run"
        ? ({ status: "ok", data: { run_id: `run-${id}` } } as never)
        : ({ status: "error", error: { code: "Internal", details: "login s3cret refused" } } as never),
    );
    const addRun = vi.fn();
    const outcome = await launchBatch(entries, { password: "s3cret" }, { startProfile, executeWorkflow, addRun }, "batch_1_abcde");

    expect(startProfile.mock.calls.map((c) => c[0])).toEqual(["idle", "broken"]);
    expect(outcome.outcomes).toEqual([
      { profileId: "idle", kind: "rejected", reason: "login •••• refused" },
      { profileId: "run", kind: "started", runId: "run-run" },
      { profileId: "broken", kind: "rejected", reason: "Launch failed: no display" },
      { profileId: "busy", kind: "skipped", reason: "A workflow already runs on it." },
    ]);
    expect([outcome.started, outcome.rejected, outcome.skipped]).toEqual([1, 2, 1]);
    expect(addRun).toHaveBeenCalledWith({ runId: "run-run", profileId: "run", workflowId: "w", batchId: "batch_1_abcde" });
    expect(executeWorkflow).toHaveBeenCalledWith("run", "w", expect.objectContaining({ id: "w" }), { password: "s3cret" });
  });

  it("stops a batch by cancelling its runs that still run, and reports failures by run", async () => {
    batchesStore.getState().add("b", ["r1", "r2", "r3"]);
    const status: Record<string, string> = { r1: "running", r2: "completed", r3: "starting" };
    const cancel = vi.fn(async (id: string) => (id === "r3" ? ({ status: "error", error: { code: "NotFound", details: "gone" } } as never) : ({ status: "ok", data: null } as never)));
    expect(await stopBatch("b", (id) => status[id], cancel)).toEqual({ cancelled: 1, errors: { r3: "gone" } });
    expect(cancel.mock.calls.map((c) => c[0])).toEqual(["r1", "r3"]);
  });

  it("names a batch by time and five base-36 characters", () => {
    expect(newBatchId(1700, () => 0.999)).toBe("batch_1700_zzzzz");
    expect(newBatchId()).toMatch(/^batch_\d+_[0-9a-z]{5}$/);
  });
});
