import { beforeEach, describe, expect, it, vi } from "vitest";

import type { UpdateRestartProfile, UpdateRestartReport, UpdateRestorePayload } from "../../bindings";
import { t } from "../../i18n";
import { acceptedRecord, confirmRestart, readLayout, restoreAfterUpdate, startRestart, type RestartDeps, type RestoreDeps, type WorkSources } from "./restart";
import { restartStore } from "../../shared/restartStore";

function sources(running: UpdateRestartProfile[][]): WorkSources {
  let call = 0;
  return {
    restartProfiles: async () => running[Math.min(call++, running.length - 1)] ?? [],
    activeRuns: () => [],
    agent: () => ({ running: false, composerText: " ", workflow: null, workflowName: "" }),
    studio: () => null,
    recorderNames: () => [],
    macroNames: () => [],
    synchronizerActive: () => false,
    activeNav: () => "proxies",
    layout: () => ({ sidebarCollapsed: true }),
    now: () => 1000,
  };
}

const shop: UpdateRestartProfile = { profile_id: "p1", profile_name: "Shop", mode: "light" };
const mail: UpdateRestartProfile = { profile_id: "p2", profile_name: "", mode: "chrome" };

function deps(src: WorkSources, over: Partial<RestartDeps> = {}, stopped: UpdateRestartReport["stopped_profiles"] = []) {
  const calls: string[] = [];
  const written: UpdateRestorePayload[] = [];
  const d: RestartDeps = {
    sources: src,
    write: async (p) => {
      calls.push("write");
      written.push(p);
    },
    prepare: async () => {
      calls.push("prepare");
      return { stopped_profiles: stopped, cancelled_agent_sessions: 0 };
    },
    remove: async () => void calls.push("remove"),
    startProfile: async (id, mode) => {
      calls.push(`start ${id} ${mode}`);
      return true;
    },
    refreshProfiles: () => calls.push("refresh"),
    install: async () => void calls.push("install"),
    setInstallError: (text) => calls.push(`install error: ${text}`),
    toastError: (title, message) => calls.push(`toast ${title}: ${message}`),
    t,
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    ...over,
  };
  return { d, calls, written };
}

const ready = { status: "ready", version: "0.6.0" };

describe("restart", () => {
  beforeEach(() =>
    restartStore.setState({ isOpen: false, isBusy: false, error: null, notice: null, snapshot: null, reopenProfiles: true, profileDrawerDirty: false, aiProviderDirty: false }),
  );

  it("installs at once when nothing would be lost", async () => {
    const { d, calls, written } = deps(sources([[]]));
    await startRestart(d, ready);
    expect(calls).toEqual(["write", "prepare", "install"]);
    expect(restartStore.getState().isOpen).toBe(false);
    expect(written[0]).toMatchObject({ schema_version: 1, created_at_ms: 1000, target_version: "0.6.0", active_nav: "proxies", sub_view_json: '{"sidebarCollapsed":true}', agent_workflow_json: null });
  });

  it("does nothing unless an update is ready", async () => {
    const { d, calls } = deps(sources([[]]));
    await startRestart(d, { status: "downloading", version: "0.6.0" });
    expect(calls).toEqual([]);
  });

  it("asks first when profiles run, and notices a profile started meanwhile", async () => {
    const { d, calls } = deps(sources([[shop], [shop, mail]]));
    await startRestart(d, ready);
    expect(restartStore.getState().isOpen).toBe(true);
    await confirmRestart(d, "0.6.0");
    expect(calls).toEqual([]);
    expect(restartStore.getState().notice).toBe("Work changed while you were reviewing. Review the updated list, then confirm again.");
    expect(restartStore.getState().snapshot?.profiles.map((p) => p.name)).toEqual(["Shop", "p2"]);
  });

  it("keeps the reopen lists empty when reopening is not chosen", async () => {
    const { d, written } = deps(sources([[shop]]));
    await startRestart(d, ready);
    restartStore.setState({ reopenProfiles: false });
    await confirmRestart(d, "0.6.0");
    expect(written[0]).toMatchObject({ reopen_profile_ids: [], reopen_profile_modes: {} });
  });

  it("an unsaved profile drawer blocks the restart", async () => {
    restartStore.setState({ profileDrawerDirty: true });
    const { d, calls } = deps(sources([[]]));
    await startRestart(d, ready);
    expect(restartStore.getState().isOpen).toBe(true);
    await confirmRestart(d, "0.6.0");
    expect(calls).toEqual([]);
    expect(restartStore.getState().snapshot?.blockingEditors).toEqual(["profile"]);
  });

  it("a failed preparation removes the record", async () => {
    const { d, calls } = deps(sources([[]]), { prepare: () => Promise.reject(new Error("busy")) });
    await startRestart(d, ready);
    expect(calls).toEqual(["write", "remove", "toast Could not prepare the update: busy"]);
    expect(restartStore.getState().isBusy).toBe(false);
  });

  it("profiles that did not stop keep the application running; the stopped ones come back", async () => {
    const { d, calls } = deps(sources([[shop, mail]]), {}, [
      { profile_id: "p1", error: null },
      { profile_id: "p2", error: "locked" },
    ]);
    await startRestart(d, ready);
    await confirmRestart(d, "0.6.0");
    expect(calls).toEqual([
      "write",
      "prepare",
      "start p1 light",
      "refresh",
      "toast Could not prepare the update: Could not close or save these profiles: p2. Brindlecrest is still running. Resolve the issue and try again. Reopened 1 profiles.",
    ]);
    expect(calls).not.toContain("remove");
  });

  it("a failed installation removes the record, reopens and says why", async () => {
    const { d, calls } = deps(
      sources([[shop]]),
      { install: () => Promise.reject(new Error("bad signature")), remove: () => Promise.reject(new Error("read-only")) },
      [{ profile_id: "p1", error: null }],
    );
    await startRestart(d, ready);
    await confirmRestart(d, "0.6.0");
    const text = "Could not install the update: bad signature. The restore file could not be removed: read-only.";
    expect(calls).toEqual(["write", "prepare", "install error: " + text, "start p1 light", "refresh", `toast Could not install the update: ${text} Reopened 1 profiles.`]);
    expect(restartStore.getState()).toMatchObject({ isOpen: false, isBusy: false });
  });
});

const record = (over: Partial<UpdateRestorePayload> = {}): UpdateRestorePayload => ({
  schema_version: 1,
  created_at_ms: 1,
  target_version: "0.6.0",
  active_nav: "proxies",
  sub_view_json: JSON.stringify({ profileDrawerOpen: true, profileDrawerMode: "edit", profileDrawerProfileId: "gone", sidebarCollapsed: "yes", studioCanvasViewMode: "grid" }),
  studio_workflow_id: null,
  studio_draft_json: null,
  agent_composer_text: "",
  agent_workflow_json: null,
  agent_workflow_name: "",
  reopen_profile_ids: ["p1", "p2"],
  reopen_profile_modes: { p1: "light" },
  ...over,
});

describe("restore at start", () => {
  it.each([
    [{ active_nav: "dashboard" }],
    [{ schema_version: 2 }],
    [{ reopen_profile_modes: { p1: "headless" } }],
    [{ studio_draft_json: 5 }],
    [{ reopen_profile_ids: [1] }],
  ])("ignores the record %j", (over) => {
    expect(acceptedRecord(record(over as never))).toBeNull();
  });

  it("keeps only the layout fields of the right type", () => {
    expect(readLayout(record().sub_view_json)).toEqual({ profileDrawerOpen: true, profileDrawerMode: "edit", profileDrawerProfileId: "gone" });
    expect(readLayout("{not json")).toEqual({});
  });

  function restoreDeps(running: string | null, over: Partial<RestoreDeps> = {}) {
    const calls: string[] = [];
    const d: RestoreDeps = {
      take: async () => record(),
      runningVersion: async () => running,
      setNav: (nav) => calls.push(`nav ${nav}`),
      applyLayout: () => calls.push("layout"),
      startProfile: async (id, mode) => {
        calls.push(`start ${id} ${mode}`);
        return id === "p1";
      },
      profileExists: async (id) => id !== "gone",
      openInspector: (id) => calls.push(`inspector ${id}`),
      openDrawer: (mode, id) => calls.push(`drawer ${mode} ${id}`),
      toast: (title, message) => calls.push(`${title} | ${message}`),
      t,
      ...over,
    };
    return { d, calls };
  }

  it("puts the screen back, reopens the profiles and says what came back", async () => {
    const { d, calls } = restoreDeps("0.6.0");
    await restoreAfterUpdate(d);
    expect(calls).toEqual(["nav proxies", "layout", "start p1 light", "start p2 chrome", "drawer create null", "Updated to 0.6.0 | Restored: 1 browser profile(s)."]);
  });

  it("after a failed installation says the update was not installed", async () => {
    const { d, calls } = restoreDeps("0.5.0", { take: async () => record({ reopen_profile_ids: [] }) });
    await restoreAfterUpdate(d);
    expect(calls.at(-1)).toBe("The update was not installed. Your work has been restored. | Restored: your previous screen.");
  });

  it("does nothing for a record it cannot read", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { d, calls } = restoreDeps("0.6.0", { take: async () => record({ active_nav: "dashboard" }) });
    await restoreAfterUpdate(d);
    expect(calls).toEqual([]);
    expect(warn).toHaveBeenCalledWith("Ignoring update restore state with an unsupported frontend shape");
    warn.mockRestore();
  });
});
