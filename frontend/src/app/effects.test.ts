import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { ProfileQuery, SystemMetricsPayload } from "../bindings";
import { setLang, t } from "../i18n";
import { macroActivityStore } from "../shared/macroActivity";
import { metricsStore } from "../shared/metrics";
import { profilesStore } from "../shared/profiles";
import { runsStore } from "../shared/runs";
import { runningStore } from "../shared/running";
import { installTransport } from "../ipc/bridge";
import { sessionStore } from "../shared/session";
import { toastText, uiStore } from "../shared/ui";
import { profileFixture } from "../testing/profile";
import { applyEvent, startGlobalListening, type ListeningDeps } from "./effects";

const metrics: SystemMetricsPayload = {
  ram_used_bytes: 1,
  ram_total_bytes: 2,
  ram_p95_bytes: 1,
  cpu_usage_pct: 5,
  active_browsers_count: 0,
  active_light_workers_count: 0,
  is_admission_throttling: false,
  guarded_browsers_count: 0,
  guarded_profile_ids: [],
  unguarded_profile_ids: [],
};

const profile = (id: string) => profileFixture({ id, name: id });

// Toasts as drawn in the language of the moment.
const toasts = () =>
  uiStore.getState().toasts.map((x) => ({
    ...x,
    title: toastText(x.title, t),
    ...(x.message !== undefined ? { message: toastText(x.message, t) } : {}),
  }));

beforeAll(() => setLang("en"));
beforeEach(() => {
  for (const t of toasts()) uiStore.getState().dismissToast(t.id);
  runsStore.setState({ runs: {}, nodes: {}, diagnoses: {} });
  metricsStore.setState({ current: null, history: [], unavailable: null });
  sessionStore.setState({ signingIn: true, signInError: null });
  profilesStore.setState({ profiles: [profile("a"), profile("b")], total: 2 });
});

describe("event effects", () => {
  it("adds a run it did not know, counting an unknown status as running", () => {
    applyEvent("workflow:status-changed", { run_id: "r1", workflow_id: "w", profile_id: "a", status: "Succeeded" });
    expect(runsStore.getState().runs.r1).toMatchObject({ status: "running", profileId: "a", workflowId: "w", error: null });
    expect(toasts()).toHaveLength(0);
  });

  it("shows a failed run's error, or names the run by its first 8 characters", () => {
    applyEvent("workflow:status-changed", { run_id: "r1", workflow_id: "w", profile_id: "a", status: "Failed", error: "Element not found" });
    applyEvent("workflow:status-changed", { run_id: "0123456789abcdef", workflow_id: "w", profile_id: "a", status: "FAILED" });
    expect(toasts().map((t) => [t.type, t.title, t.message])).toEqual([
      ["error", "Workflow Execution Failed", "Element not found"],
      ["error", "Workflow Execution Failed", "Run 01234567 encountered an error."],
    ]);
  });

  it("records the node states the back end sends, any other text as idle, and how a step found its element", () => {
    const send = (node_id: string, status: string, message?: string, target_fallback?: string) =>
      applyEvent("workflow:node-status", {
        run_id: "r", profile_id: "a", flow_id: "f", node_id, status, ...(message ? { message } : {}), ...(target_fallback ? { target_fallback } : {}),
      });
    send("n1", "success");
    send("n2", "skipped", "m");
    send("n3", "SUCCESS");
    send("n4", "Pending");
    send("n5", "success", undefined, "anchor");
    expect(runsStore.getState().nodes.r).toEqual({
      n1: { status: "success", message: null, fallback: null },
      n2: { status: "skipped", message: "m", fallback: null },
      n3: { status: "idle", message: null, fallback: null },
      n4: { status: "idle", message: null, fallback: null },
      n5: { status: "success", message: null, fallback: "anchor" },
    });
  });

  it("sets a profile's status and network wait, and lifts the wait", () => {
    applyEvent("profile:status-changed", { profile_id: "b", status: "RUNNING_LIGHT" });
    applyEvent("profile:network-wait-changed", { profile_id: "b", network_wait: "ProxyUnreachable" });
    expect(profilesStore.getState().profiles[1]).toMatchObject({ status: "RUNNING_LIGHT", network_wait: "ProxyUnreachable" });
    applyEvent("profile:network-wait-changed", { profile_id: "b", network_wait: null });
    expect(profilesStore.getState().profiles[1]).not.toHaveProperty("network_wait");
    expect(profilesStore.getState().profiles[0]?.status).toBe("IDLE");
  });

  it("forgets a profile's recording and playback once its browser is idle", () => {
    macroActivityStore.getState().setRecording("b", true);
    macroActivityStore.getState().setPlayback("b", true);
    applyEvent("profile:status-changed", { profile_id: "b", status: "STOPPING" });
    expect(macroActivityStore.getState().isProfileRecording("b")).toBe(true);
    applyEvent("profile:status-changed", { profile_id: "b", status: "IDLE" });
    expect([macroActivityStore.getState().isProfileRecording("b"), macroActivityStore.getState().isProfilePlaying("b")]).toEqual([false, false]);
  });

  it.each(["User cancelled the sign-in", "ACCESS_DENIED by user"])("ends signing in quietly on %s", (error) => {
    applyEvent("auth:error", { error });
    expect(sessionStore.getState()).toMatchObject({ signingIn: false, signInError: null });
    expect(toasts()).toHaveLength(0);
  });

  it("shows any other sign-in failure, with a default text", () => {
    applyEvent("auth:error", { error: "" });
    expect(sessionStore.getState().signInError).toBe("Authentication failed");
    expect(toasts()[0]).toMatchObject({ type: "error", title: "Could not complete sign-in.", message: "Authentication failed" });
  });

  it("welcomes the signed-in user", () => {
    applyEvent("auth:session-updated", { is_authenticated: true, user: { id: "u", email: "a@b.c", name: null }, expires_at: 5 });
    expect(sessionStore.getState()).toMatchObject({ isAuthenticated: true, signingIn: false, expiresAt: 5 });
    expect(toasts()[0]).toMatchObject({ type: "success", title: "Welcome to Brindlecrest", message: "a@b.c" });
  });

  it("warns of issues seen in the background for 8 seconds", () => {
    applyEvent("tray:issues-seen", { count: 2, latest_kind: "profile_start_failed", latest_detail: "Shop", target: "profiles" });
    expect(toasts()[0]).toMatchObject({ type: "warning", duration: 8000, title: "Issues while Brindlecrest was in the background: 2", message: "Profile failed to start: Shop" });
  });

  it("draws a toast in the language chosen after it was raised", async () => {
    applyEvent("tray:issues-seen", { count: 1, latest_kind: "workflow_run_failed", latest_detail: "W", target: "runs" });
    const english = toasts()[0]?.title;
    await setLang("vi");
    try {
      expect(toasts()[0]?.title).not.toBe(english);
    } finally {
      await setLang("en");
    }
    expect(toasts()[0]?.title).toBe(english);
  });

  it("opens the screen the tray asks for, ignoring unknown ones", () => {
    uiStore.getState().setActiveNav("profiles");
    applyEvent("tray:navigate", { target: "runs" });
    applyEvent("tray:navigate", { target: "nowhere" });
    expect(uiStore.getState().activeNav).toBe("runs");
  });

  it("keeps the last 30 metrics with their arrival time", () => {
    for (let i = 0; i < 35; i++) applyEvent("system-metrics-tick", { ...metrics, cpu_usage_pct: i });
    const { history, current } = metricsStore.getState();
    expect(history).toHaveLength(30);
    expect(history[0]?.cpu_usage_pct).toBe(5);
    expect(current?.cpu_usage_pct).toBe(34);
  });

  it("ignores an event without payload", () => {
    applyEvent("tray:navigate", null);
    applyEvent("workflow:status-changed", undefined);
    expect(runsStore.getState().runs).toEqual({});
  });
});

describe("global listening", () => {
  function harness(overrides: Partial<ListeningDeps> = {}) {
    const ticks: (() => void)[] = [];
    const listeners = new Map<string, (e: { payload: unknown }) => void>();
    const unlistened: string[] = [];
    const reconnected = new Set<() => void>();
    const deps: ListeningDeps = {
      getSystemMetrics: vi.fn(async () => ({ status: "ok" as const, data: metrics })),
      listActiveRuns: async () => ({ status: "ok" as const, data: [{ run_id: "r9", workflow_id: "w", profile_id: "a", status: "Running" }] }),
      getRunSummary: async () => ({ status: "error" as const, error: { code: "NotFound", details: "run" } }),
      listen: async (event, handler) => {
        listeners.set(event, handler);
        return () => unlistened.push(event);
      },
      onReconnected: (fn) => {
        reconnected.add(fn);
        return () => reconnected.delete(fn);
      },
      hasBridge: true,
      setInterval: (fn) => ticks.push(fn),
      clearInterval: () => ticks.splice(0),
      ...overrides,
    };
    return { deps, ticks, listeners, unlistened, reconnect: () => reconnected.forEach((fn) => fn()), reconnected };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("stops polling once the metrics tick is attached, and loads the active runs", async () => {
    const h = harness();
    const stop = startGlobalListening(h.deps);
    await settle();
    expect(h.deps.getSystemMetrics).toHaveBeenCalledTimes(1);
    expect(h.ticks).toHaveLength(0);
    expect([...h.listeners.keys()]).toEqual(expect.arrayContaining(["system-metrics-tick", "workflow:status-changed", "tray:navigate", "agent:run-diagnosis"]));
    expect(runsStore.getState().runs.r9?.status).toBe("running");
    stop();
    expect(h.unlistened).toContain("system-metrics-tick");
  });

  it("reads the runs again after a lost connection, ending the ones that ended meanwhile", async () => {
    // r1 is still listed; r2 completed and r3 failed while the events could not arrive; r4's
    // summary cannot be read, so it is left as it was.
    let active = [{ run_id: "r1", workflow_id: "w", profile_id: "a", status: "Running" }];
    const summaries: Record<string, string> = { r2: "Completed", r3: "Failed" };
    const asked: string[] = [];
    const h = harness({
      listActiveRuns: async () => ({ status: "ok" as const, data: active }),
      getRunSummary: async (id) => {
        asked.push(id);
        const status = summaries[id];
        return status ? { status: "ok" as const, data: { status } } : { status: "error" as const, error: { code: "NotFound", details: id } };
      },
    });
    const stop = startGlobalListening(h.deps);
    await settle();
    for (const id of ["r2", "r3", "r4"]) applyEvent("workflow:status-changed", { run_id: id, workflow_id: "w", profile_id: "b", status: "Running", error: null });
    expect(asked).toEqual([]);
    active = [{ run_id: "r1", workflow_id: "w", profile_id: "a", status: "Running" }];
    h.reconnect();
    await settle();
    await settle();
    const runs = runsStore.getState().runs;
    expect([runs.r1?.status, runs.r2?.status, runs.r3?.status, runs.r4?.status]).toEqual(["running", "completed", "failed", "running"]);
    expect(runs.r2?.profileId).toBe("b");
    expect(asked.sort()).toEqual(["r2", "r3", "r4"]);
    stop();
    expect(h.reconnected.size).toBe(0);
  });

  it("keeps polling on the mock and attaches nothing", async () => {
    const h = harness({ hasBridge: false });
    startGlobalListening(h.deps);
    await settle();
    h.ticks[0]?.();
    h.ticks[0]?.();
    expect(h.deps.getSystemMetrics).toHaveBeenCalledTimes(3);
    expect(h.listeners.size).toBe(0);
  });

  it("shows the metrics as unavailable, never sample values, when the call fails", async () => {
    const h = harness({ hasBridge: false, getSystemMetrics: () => Promise.reject(new Error("bridge down")) });
    startGlobalListening(h.deps);
    await settle();
    expect(metricsStore.getState()).toMatchObject({ current: null, unavailable: "bridge down" });
  });

  it("detaches a listener that attaches after the tear-down", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const unlistened: string[] = [];
    const h = harness({
      listen: async (event) => {
        await gate;
        return () => unlistened.push(event);
      },
    });
    const stop = startGlobalListening(h.deps);
    stop();
    release();
    await settle();
    await settle();
    expect(unlistened).toContain("agent:run-diagnosis");
  });
});

describe("running counts", () => {
  it("does not take a stale metrics tick's count after a profile started", async () => {
    // The back end runs one profile; its status event came, then a tick sampled before the start.
    let running = 0;
    installTransport({
      kind: "mock",
      listen: async () => () => {},
      emit: async () => {},
      invoke: async (command, args) => {
        if (command !== "list_profiles") throw { code: "Internal", details: command };
        const q = (args as { query: ProfileQuery }).query;
        return { items: [], total: q.status_filter === "RUNNING_CHROMIUM" ? running : 0, page: 1, limit: 1, fleet: { total: running, with_proxy: 0, groups: [] } };
      },
    });
    running = 1;
    applyEvent("profile:status-changed", { profile_id: "a", status: "RUNNING_CHROMIUM" });
    applyEvent("system-metrics-tick", metrics);
    await new Promise((r) => setTimeout(r, 10));
    expect(runningStore.getState().counts).toEqual({ chrome: 1, light: 0 });
  });
});
