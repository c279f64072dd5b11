import { afterAll, describe, expect, it } from "vitest";

import { setLang } from "../i18n";
import { checkAction, type CheckSources } from "./actionChecks";
import type { RowStatus } from "./profiles";

interface World {
  status?: Record<string, RowStatus>;
  recording?: string[];
  playing?: string[];
  sequences?: string[];
  workflowOn?: string[];
  workflows?: string[];
  sync?: string[]; // active session members
}

function sources(w: World): CheckSources {
  return {
    profileStatus: (id) => w.status?.[id] ?? "IDLE",
    isRecording: (id) => !!w.recording?.includes(id),
    isPlaying: (id) => !!w.playing?.includes(id),
    isSequencePlaying: (id) => !!w.sequences?.includes(id),
    workflowRunsOn: (id) => !!w.workflowOn?.includes(id),
    workflowRuns: (id) => !!w.workflows?.includes(id),
    syncActive: () => !!w.sync,
    syncMember: (id) => !!w.sync?.includes(id),
  };
}

type Case = [string, string, Record<string, unknown> | null, World, string | null, string | null, string | null];
// action, target, world, reason code, English message, Vietnamese message
const CASES: Case[] = [
  ["StartRecording", "blank profile", { profile_id: "  " }, {}, "MISSING_TARGET", "Profile ID required to start recording", "Cần ID hồ sơ để bắt đầu ghi"],
  ["StartRecording", "starting comes first", { profile_id: "a" }, { status: { a: "STARTING" }, recording: ["a"] }, "PROFILE_STARTING", "Unavailable while profile is starting.", "Không khả dụng khi hồ sơ đang khởi động."],
  ["StartRecording", "stopping", { profile_id: "a" }, { status: { a: "STOPPING" } }, "PROFILE_STOPPING", "Profile is busy with another operation.", "Hồ sơ đang bận với một thao tác khác."],
  ["ExecuteMacroStep", "recording", { profile_id: "a" }, { recording: ["a"] }, "RECORDING_ACTIVE", "Unavailable while recording.", "Không khả dụng khi đang ghi."],
  ["ExecuteMacroStep", "no profile", null, {}, "MISSING_TARGET", "Profile ID required for step execution", "Cần ID hồ sơ để chạy bước"],
  ["StartPlayback", "no profile", { profile_id: null }, {}, "MISSING_TARGET", "Profile ID required for macro playback", "Cần ID hồ sơ để phát macro"],
  ["StartPlayback", "same sequence plays on another profile", { profile_id: "b", sequence_id: "s" }, { sequences: ["s"], playing: ["a"] }, "MACRO_BUSY", "Macro sequence is currently running.", "Chuỗi macro đang chạy."],
  ["StartPlayback", "playing on this profile", { profile_id: "a", sequence_id: "t" }, { playing: ["a"] }, "PLAYBACK_ACTIVE", "Unavailable while macro is running.", "Không khả dụng khi macro đang chạy."],
  ["EditMacro", "sequence playing", { sequence_id: "s" }, { sequences: ["s"] }, "MACRO_BUSY", "Macro sequence is currently running.", "Chuỗi macro đang chạy."],
  ["DeleteMacro", "no profile named", { sequence_id: "t" }, { recording: ["a"] }, null, null, null],
  ["NormalizeMacro", "named profile syncing", { profile_id: "a" }, { sync: ["a"] }, "SYNC_ACTIVE", "Unavailable while synchronizer is active.", "Không khả dụng khi bộ đồng bộ đang bật."],
  ["StartWorkflow", "blank profile", { profile_id: "" }, {}, "MISSING_TARGET", "Profile ID required to start workflow", "Cần ID hồ sơ để bắt đầu quy trình"],
  ["StartWorkflow", "a workflow already runs", { profile_id: "a" }, { workflowOn: ["a"] }, "WORKFLOW_ACTIVE", "Workflow is currently running.", "Quy trình đang chạy."],
  ["StartWorkflow", "recording", { profile_id: "a" }, { recording: ["a"] }, "RECORDING_ACTIVE", "Unavailable while recording.", "Không khả dụng khi đang ghi."],
  ["EditWorkflow", "a run of it is active", { workflow_id: "w" }, { workflows: ["w"] }, "WORKFLOW_ACTIVE", "Workflow is currently running.", "Quy trình đang chạy."],
  ["DeleteWorkflow", "runs of other workflows only", { workflow_id: "w" }, { workflows: ["v"], workflowOn: ["a"] }, null, null, null],
  ["StartProfile", "no profile", {}, {}, "MISSING_TARGET", "Profile ID required to start profile", "Cần ID hồ sơ để khởi động hồ sơ"],
  ["StartProfile", "starting", { profile_id: "a" }, { status: { a: "STARTING" } }, "PROFILE_STARTING", "Unavailable while profile is starting.", "Không khả dụng khi hồ sơ đang khởi động."],
  ["StartProfile", "running light", { profile_id: "a" }, { status: { a: "RUNNING_LIGHT" } }, "PROFILE_RUNNING", "Profile is already running", "Hồ sơ đã đang chạy"],
  ["StartProfile", "stopping is allowed", { profile_id: "a" }, { status: { a: "STOPPING" }, recording: ["a"] }, null, null, null],
  ["DeleteProfile", "synchronizer master", { profile_id: "a" }, { sync: ["a"] }, "SYNC_ACTIVE", "Unavailable while synchronizer is active.", "Không khả dụng khi bộ đồng bộ đang bật."],
  ["DeleteProfile", "a listed profile is busy", { profile_ids: ["b", "c"] }, { status: { c: "STOPPING" } }, "PROFILE_STOPPING", "Profile is busy with another operation.", "Hồ sơ đang bận với một thao tác khác."],
  ["UpdateProfile", "workflow on it", { profile_id: "a" }, { workflowOn: ["a"] }, "WORKFLOW_ACTIVE", "Unavailable while workflow is running.", "Không khả dụng khi quy trình đang chạy."],
  ["UpdateProfile", "listed profiles are not checked", { profile_id: "a", profile_ids: ["b"] }, { recording: ["b"] }, null, null, null],
  ["StartSynchronizer", "a session is active", { profile_id: "x" }, { sync: ["a"] }, "SYNC_ACTIVE", "Unavailable while synchronizer is active.", "Không khả dụng khi bộ đồng bộ đang bật."],
  ["StartSynchronizer", "a slave is starting", { profile_id: "a", profile_ids: ["b"] }, { status: { b: "STARTING" } }, "PROFILE_STARTING", "Unavailable while profile is starting.", "Không khả dụng khi hồ sơ đang khởi động."],
  ["BatchNavigate", "a listed profile plays a macro", { profile_ids: ["a", "b"] }, { playing: ["b"] }, "PLAYBACK_ACTIVE", "Unavailable while macro is running.", "Không khả dụng khi macro đang chạy."],
  ["BatchExecuteMacro", "the sequence plays", { profile_ids: ["a"], sequence_id: "s" }, { sequences: ["s"] }, "MACRO_BUSY", "Macro sequence is currently running.", "Chuỗi macro đang chạy."],
  ["StopProfile", "always allowed", { profile_id: "a" }, { sync: ["a"], status: { a: "STOPPING" } }, null, null, null],
  ["CancelWorkflow", "always allowed", {}, { workflowOn: ["a"] }, null, null, null],
  ["SomethingElse", "unknown actions are allowed", { profile_id: "a" }, { status: { a: "STARTING" } }, null, null, null],
];

afterAll(() => setLang("en"));

describe("action checks", () => {
  for (const lang of ["en", "vi"] as const) {
    it.each(CASES)(`${lang}: %s, %s`, async (action, _why, target, world, code, en, vi) => {
      await setLang(lang);
      const r = checkAction(action, target, null, sources(world));
      expect(r).toEqual({ allowed: code === null, reason_code: code, message: lang === "en" ? en : vi });
    });
  }

  it("uses the given profile record in place of the loaded one", async () => {
    await setLang("en");
    const given = { id: "a", status: "STARTING" } as Parameters<typeof checkAction>[2];
    expect(checkAction("StartProfile", { profile_id: "a" }, given, sources({ status: { a: "IDLE" } })).reason_code).toBe("PROFILE_STARTING");
  });
});
