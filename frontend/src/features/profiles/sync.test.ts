import { describe, expect, it, vi } from "vitest";

import type { SynchronizerTelemetrySnapshot } from "../../bindings";
import { clearShown, pickerRows, selectShown } from "./SyncPanel";
import { createSyncStore, masterActive, syncFigures, syncRunning, type SyncApi } from "../../shared/sync";

const slave = (profile_id: string, p95: number, coalesced: number, gaps: number) => ({
  profile_id,
  state: "Active" as const,
  last_applied_sequence: "0",
  sequence_gap_count: gaps,
  queue_depth: 0,
  events_coalesced_count: coalesced,
  events_dropped_count: 0,
  events_replayed_count: 0,
  events_resynced_count: 0,
  cdp_latency_p50_ms: 0,
  cdp_latency_p95_ms: p95,
  cdp_latency_p99_ms: 0,
});
const snapshot = (slaves = [slave("s1", 12, 3, 0)]): SynchronizerTelemetrySnapshot => ({
  session_id: "sess",
  master_profile_id: "m",
  master_sequence: "41",
  events_captured_per_sec: 0,
  active_slaves_count: slaves.length,
  slaves,
});

function api(over: Partial<SyncApi> = {}): SyncApi {
  return {
    start: async () => ({ status: "ok", data: snapshot() }),
    stop: async () => ({ status: "ok", data: true }),
    telemetry: async () => ({ status: "ok", data: snapshot() }),
    add: async () => ({ status: "ok", data: snapshot() }),
    remove: async () => ({ status: "ok", data: snapshot([]) }),
    ...over,
  };
}

describe("synchronizer store", () => {
  it("refuses to start without a master, then starts with the selection and the mode", async () => {
    const start = vi.fn(api().start);
    const store = createSyncStore(api({ start }));
    await expect(store.getState().startSync()).rejects.toThrow("Master profile not selected");
    store.getState().setMasterProfileId("m");
    store.getState().toggleSlaveId("s1");
    store.getState().toggleSlaveId("s2");
    store.getState().toggleSlaveId("s2");
    store.getState().setInputMode("Physical");
    await store.getState().startSync();
    expect(start).toHaveBeenCalledWith("m", ["s1"], "Physical");
    expect(store.getState()).toMatchObject({ isActive: true, telemetry: snapshot() });
    expect(store.getState().isMember("m")).toBe(true);
    expect(store.getState().isMember("s1")).toBe(true);
    expect(store.getState().isMember("other")).toBe(false);
    await store.getState().stopSync();
    expect(store.getState()).toMatchObject({ isActive: false, telemetry: null });
    expect(store.getState().isMember("m")).toBe(false);
  });

  it("stays in standby when the back end refuses the start, with its text", async () => {
    const store = createSyncStore(api({ start: async () => ({ status: "error", error: { code: "Internal", details: "master is not running" } as never }) }));
    store.getState().setMasterProfileId("m");
    await expect(store.getState().startSync()).rejects.toThrow("master is not running");
    expect(store.getState().isActive).toBe(false);
  });

  it("polls only while active and keeps the last telemetry when a poll fails", async () => {
    let fail = false;
    const telemetry = vi.fn(async () => {
      if (fail) throw new Error("gone");
      return { status: "ok" as const, data: snapshot([slave("s1", 80, 1, 2)]) };
    });
    const store = createSyncStore(api({ telemetry }));
    await store.getState().fetchTelemetry();
    expect(telemetry).not.toHaveBeenCalled();
    store.getState().setMasterProfileId("m");
    await store.getState().startSync();
    await store.getState().fetchTelemetry();
    const last = store.getState().telemetry;
    expect(last?.slaves[0]?.cdp_latency_p95_ms).toBe(80);
    fail = true;
    await store.getState().fetchTelemetry();
    expect(store.getState().telemetry).toBe(last);
  });

  it("adds and removes slaves in the selection, the reply becoming the telemetry", async () => {
    const store = createSyncStore(api());
    store.getState().setSelectedSlaveIds(["a"]);
    await store.getState().addSlaves(["b", "a"]);
    expect(store.getState().selectedSlaveIds).toEqual(["a", "b"]);
    await store.getState().removeSlaves(["a"]);
    expect(store.getState().selectedSlaveIds).toEqual(["b"]);
    expect(store.getState().telemetry?.slaves).toEqual([]);
  });

  it("ends with the back end's session, by its end event or a poll that finds none, and not for another one", async () => {
    let answer: Awaited<ReturnType<SyncApi["telemetry"]>> = { status: "ok", data: snapshot() };
    const store = createSyncStore(api({ telemetry: async () => answer }));
    const start = async () => {
      store.getState().setMasterProfileId("m");
      store.getState().setSelectedSlaveIds(["s1"]);
      await store.getState().startSync();
    };
    await start();
    store.getState().sessionEnded("another");
    expect(store.getState().isMember("m")).toBe(true);
    store.getState().sessionEnded("sess");
    expect(store.getState()).toMatchObject({ isActive: false, telemetry: null });
    expect(store.getState().isMember("m")).toBe(false);

    // The end event was missed: the next poll hears that no session is left.
    await start();
    answer = { status: "error", error: { code: "Conflict", details: "Synchronizer session not active" } };
    await store.getState().fetchTelemetry();
    expect(store.getState().isActive).toBe(false);
    // Any other failure of a poll keeps the session.
    answer = { status: "ok", data: snapshot() };
    await start();
    answer = { status: "error", error: { code: "Internal", details: "lost the bridge" } };
    await store.getState().fetchTelemetry();
    expect(store.getState().isActive).toBe(true);
  });

  it("a slave that left with its browser, or never joined, is no longer a member", async () => {
    const store = createSyncStore(api({ start: async () => ({ status: "ok", data: snapshot([slave("s1", 0, 0, 0), slave("s2", 0, 0, 0)]) }) }));
    store.getState().setMasterProfileId("m");
    store.getState().setSelectedSlaveIds(["s1", "s2", "never"]);
    await store.getState().startSync();
    expect(["s1", "s2", "never"].map((id) => store.getState().isMember(id))).toEqual([true, true, false]);
    store.getState().slaveChanged({ session_id: "other", profile_id: "s2", state: "Terminated", reason: "" });
    expect(store.getState().isMember("s2")).toBe(true);
    store.getState().slaveChanged({ session_id: "sess", profile_id: "s2", state: "Terminated", reason: "the slave's browser closed" });
    expect(store.getState().isMember("s2")).toBe(false);
    expect(store.getState().isMember("s1")).toBe(true);
    expect(store.getState().telemetry?.slaves.map((s) => s.state)).toEqual(["Active", "Terminated"]);
  });

  it("takes over a session the back end already runs", async () => {
    const store = createSyncStore(api({ telemetry: async () => ({ status: "ok", data: snapshot([slave("s9", 1, 0, 0)]) }) }));
    await store.getState().adoptRunning();
    expect(store.getState()).toMatchObject({ isActive: true, masterProfileId: "m", selectedSlaveIds: ["s9"] });
    const none = createSyncStore(api({ telemetry: async () => ({ status: "error", error: "no session" as never }) }));
    await none.getState().adoptRunning();
    expect(none.getState().isActive).toBe(false);
  });
});

describe("synchronizer views", () => {
  it.each([
    ["RUNNING_CHROMIUM", true, true],
    ["RUNNING_LIGHT", true, false],
    ["STARTING", false, false],
    ["STOPPING", false, false],
    ["IDLE", false, false],
  ] as const)("%s: running for the synchronizer %s, active master %s", (status, running, active) => {
    expect(syncRunning(status)).toBe(running);
    expect(masterActive(status)).toBe(active);
  });

  it("shows the largest P95, the sums, and no gaps without slaves", () => {
    expect(syncFigures(snapshot([slave("a", 20, 2, 0), slave("b", 61, 3, 4)]))).toEqual({ sequence: "41", p95: 61, coalesced: 5, gaps: 4 });
    expect(syncFigures(snapshot([]))).toEqual({ sequence: "41", p95: 0, coalesced: 0, gaps: 0 });
    expect(syncFigures(null)).toBeNull();
  });

  it("the picker hides the master; Clear with a search takes out only the matching profiles", () => {
    const p = (id: string, name: string, group: string, status = "IDLE") => ({ id, name, group_name: group, status }) as never;
    const rows = [p("m", "Master", "G"), p("1", "Shop A", "Retail", "RUNNING_CHROMIUM"), p("2", "Shop B", "Retail"), p("3", "Blog", "Media")];
    expect(pickerRows(rows, "m", false, "").map((r) => r.id)).toEqual(["1", "2", "3"]);
    expect(pickerRows(rows, "m", true, "").map((r) => r.id)).toEqual(["1"]);
    const shown = pickerRows(rows, "m", false, "retail");
    expect(shown.map((r) => r.id)).toEqual(["1", "2"]);
    expect(clearShown(["1", "2", "3"], shown)).toEqual(["3"]);
    expect(selectShown(["3"], shown)).toEqual(["3", "1", "2"]);
  });
});
