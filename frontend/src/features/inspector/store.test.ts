import { describe, expect, it, vi } from "vitest";

import type { MacroAction, MacroExecutionPlan, MacroSequence } from "../../bindings";
import type { CheckResult } from "../../shared/actionChecks";
import type { ToastInput } from "../../shared/ui";
import { newStep, T } from "./model";
import { createInspectorStore, type InspectorCommands } from "./store";

const ok = <T,>(data: T) => Promise.resolve({ status: "ok" as const, data });
const err = (details: string) => Promise.resolve({ status: "error" as const, error: { code: "Internal" as const, details } });
// Identifiers differ as they do with real randomness.
let draws = 0;
const clock = { now: () => 1_700_000_000_000, random: () => ((draws++ * 0.6180339887) % 1) };
const action = (id: string, extra: Partial<MacroAction> = {}): MacroAction => ({ ...newStep(T.CLICK, 1, clock, "Step"), id, ...extra });
const allow: CheckResult = { allowed: true, reason_code: null, message: null };

// A drawer store on a fake back end; the test sees toasts, activity and log lines.
function setup(over: Partial<InspectorCommands> = {}, check = (_a: string): CheckResult => allow, clip = "", opens = true) {
  const toasts: ToastInput[] = [];
  const activity: string[] = [];
  const logged: string[] = [];
  const openWorkflow = vi.fn(() => Promise.resolve(opens));
  const commands = {
    getRecorderStatus: vi.fn(() => ok({ profile_id: "p1", is_recording: false, action_count: 0, started_at: null })),
    listMacroSequences: vi.fn(() => ok([] as MacroSequence[])),
    startMacroRecording: vi.fn(() => ok(true)),
    stopMacroRecording: vi.fn(() => ok({ id: "", name: "", profile_id: "", actions: [], created_at: 0, updated_at: 0 } as MacroSequence)),
    getMacroExecutionPlan: vi.fn(() => new Promise<never>(() => {})),
    executeMacroSequence: vi.fn(() => err("boom")),
    executeMacroStep: vi.fn(() => Promise.reject(new Error("socket closed"))),
    saveMacroSequence: vi.fn(() => ok("id")),
    auditMacroSequence: vi.fn(() => ok({ score: 72, total_actions: 0, fragile_selectors_count: 1, fixed_sleeps_count: 0, semantic_waits_count: 0, diagnostics: [] })),
    normalizeMacroSequence: vi.fn((s: MacroSequence) => ok({ ...s, actions: s.actions.slice(1) })),
    ...over,
  } as unknown as InspectorCommands;
  const store = createInspectorStore({
    commands,
    toast: (t) => void toasts.push(t),
    check: (a) => check(a),
    activity: {
      setRecording: (id, on) => void activity.push(`rec ${id} ${on}`),
      setPlayback: (id, on, seq) => void activity.push(`play ${id} ${on} ${seq ?? ""}`),
    },
    startProfile: vi.fn(() => Promise.resolve()),
    stopProfile: vi.fn(() => Promise.resolve()),
    openWorkflow,
    clipboard: { read: () => Promise.resolve(clip), write: () => Promise.resolve() },
    t: (key) => ({ "macro.sequence_prefix": "Sequence - ", "macro.profile_fallback": "Profile", "macro.step_word": "Step", "macro.new_sequence": "New Recorded Sequence" })[key] ?? key,
    clock,
    log: (m) => void logged.push(m),
  });
  return { store, commands, toasts, activity, logged, openWorkflow };
}

const keyOf = (text: unknown) => (typeof text === "object" && text !== null ? (text as { key: string }).key : text);

describe("opening for a profile", () => {
  it("names the empty sequence after the profile, takes the recording flag and loads the saved list", async () => {
    const { store, activity } = setup({
      getRecorderStatus: vi.fn(() => ok({ profile_id: "p1", is_recording: true, action_count: 2, started_at: 1 })),
      listMacroSequences: vi.fn(() => ok([{ id: "s1", name: "Old" }] as unknown as MacroSequence[])),
    });
    await store.getState().open({ id: "p1", name: "" });
    const s = store.getState();
    expect(s.sequence.name).toBe("Sequence - Profile");
    expect(s.recording).toBe(true);
    expect(activity).toEqual(["rec p1 true"]);
    // Missing fields are completed: no actions, the time now.
    expect(s.saved).toEqual([{ id: "s1", name: "Old", profile_id: "", actions: [], created_at: clock.now(), updated_at: clock.now() }]);
  });

  it("leaves the list empty when listing fails and forgets the flags when the profile goes idle", async () => {
    const { store, logged, activity } = setup({ listMacroSequences: vi.fn(() => err("db locked")) });
    await store.getState().open({ id: "p1", name: "A" });
    expect(store.getState().saved).toEqual([]);
    expect(logged).toContain("Failed to list the saved sequences:");
    store.setState({ inspecting: true, recording: true });
    activity.length = 0;
    store.getState().statusChanged("STOPPING");
    expect([store.getState().inspecting, store.getState().recording]).toEqual([false, false]);
    // Else the checks would refuse this profile's next recording as one still going on.
    expect(activity).toEqual(["rec p1 false"]);
  });
  it("keeps the list of the last reload when an earlier one answers after it", async () => {
    const answers: Array<(list: MacroSequence[]) => void> = [];
    const answer = (call: number, list: MacroSequence[]) => {
      const reply = answers[call];
      if (!reply) throw new Error(`no list call ${call}`);
      reply(list);
    };
    const { store } = setup({
      listMacroSequences: vi.fn(
        () => new Promise<{ status: "ok"; data: MacroSequence[] }>((resolve) => answers.push((data) => resolve({ status: "ok", data }))),
      ),
    });
    const opened = store.getState().open({ id: "p1", name: "A" });
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    const later = store.getState().reloadSaved();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answer(1, []);
    await later;
    answer(0, [{ id: "deleted", name: "Gone" } as unknown as MacroSequence]);
    await opened;
    expect(store.getState().saved).toEqual([]);
    expect(store.getState().loading).toBe(false);
  });
});

describe("recording", () => {
  it("refuses a light session, and a profile the check refuses, without calling the back end", async () => {
    const { store, commands, toasts } = setup({}, () => ({ allowed: false, reason_code: "PLAYBACK_ACTIVE", message: "Unavailable while macro is running." }));
    await store.getState().open({ id: "p1", name: "A" });
    await store.getState().toggleRecording("RUNNING_LIGHT");
    await store.getState().toggleRecording("RUNNING_CHROMIUM");
    expect(commands.startMacroRecording).not.toHaveBeenCalled();
    expect(toasts.map((t) => [t.type, keyOf(t.message)])).toEqual([
      ["warning", "macro.not_chrome"],
      ["warning", "Unavailable while macro is running."],
    ]);
  });

  it("appends recorded actions in order and takes the stopped recording with its count", async () => {
    const recorded = [action("r1"), action("r2"), action("r3")];
    const { store, toasts, activity, commands } = setup({
      stopMacroRecording: vi.fn(() => ok({ id: "seq-back", name: "Recorded", profile_id: "p1", actions: recorded, created_at: 10, updated_at: 11 })),
    });
    await store.getState().open({ id: "p1", name: "A" });
    await store.getState().toggleRecording("RUNNING_CHROMIUM");
    expect(store.getState()).toMatchObject({ recording: true, tab: "recorder" });
    expect(store.getState().sequence.name).toBe("Sequence - A");
    store.getState().actionRecorded(action("e1", { order: 0 }));
    store.getState().actionRecorded(action("e2", { order: 0 }));
    store.getState().actionRecorded("not an action");
    expect(store.getState().sequence.actions.map((a) => [a.id, a.order])).toEqual([
      ["e1", 1],
      ["e2", 2],
    ]);
    await store.getState().toggleRecording("RUNNING_CHROMIUM");
    expect(store.getState().recording).toBe(false);
    expect(store.getState().sequence.id).toBe("seq-back");
    expect(store.getState().sequence.actions.map((a) => a.order)).toEqual([1, 2, 3]);
    expect(activity).toEqual(["rec p1 false", "rec p1 true", "rec p1 false"]);
    expect(commands.listMacroSequences).toHaveBeenCalledTimes(2);
    expect(toasts.at(-1)).toMatchObject({ type: "success", message: { key: "macro.recorded_count", values: { count: 3 } } });
  });

  it("keeps the edited sequence when the stop reply has no actions, and still reloads and says 0", async () => {
    const { store, toasts, commands } = setup();
    await store.getState().open({ id: "p1", name: "A" });
    await store.getState().toggleRecording("RUNNING_CHROMIUM");
    store.getState().actionRecorded(action("e1"));
    const before = store.getState().sequence;
    await store.getState().toggleRecording("RUNNING_CHROMIUM");
    expect(store.getState().sequence).toBe(before);
    expect(commands.listMacroSequences).toHaveBeenCalledTimes(2);
    expect(toasts.at(-1)?.message).toEqual({ key: "macro.recorded_count", values: { count: 0 } });
  });

  it("a stop whose save failed is only logged, and the flag follows the back end's recorder", async () => {
    let recording = false;
    const { store, toasts, logged } = setup({
      getRecorderStatus: vi.fn(() => ok({ profile_id: "p1", is_recording: recording, action_count: 0, started_at: null })),
      stopMacroRecording: vi.fn(() => {
        recording = false;
        return err("Recorded macro sequence could not be saved: disk full");
      }),
    });
    await store.getState().open({ id: "p1", name: "A" });
    await store.getState().toggleRecording("RUNNING_CHROMIUM");
    recording = true;
    await store.getState().toggleRecording("RUNNING_CHROMIUM");
    expect(store.getState().recording).toBe(false);
    expect(logged).toContain("Failed to stop the recording:");
    expect(toasts).toEqual([]);
  });
});

describe("running all steps", () => {
  it("cannot start while every step is disabled", async () => {
    const { store, commands } = setup();
    await store.getState().open({ id: "p1", name: "A" });
    store.getState().addStep(T.CLICK, "bottom");
    store.getState().toggleDisabled(store.getState().sequence.actions[0]!.id);
    await store.getState().runAll();
    expect(commands.executeMacroSequence).not.toHaveBeenCalled();
  });

  it("follows the progress events and shows a failed report when the run is refused", async () => {
    let finish: (v: unknown) => void = () => {};
    const { store, toasts, activity } = setup({ executeMacroSequence: vi.fn(() => new Promise((r) => (finish = r))) as never });
    await store.getState().open({ id: "p1", name: "A" });
    store.getState().addStep(T.CLICK, "bottom");
    store.getState().addStep(T.SLEEP, "bottom");
    const [a, b] = store.getState().sequence.actions;
    activity.length = 0;
    const running = store.getState().runAll();
    expect(store.getState()).toMatchObject({ run: "running", currentStep: 1, currentActionId: a!.id });
    // A step is reported once finished: the next one is the one running.
    store.getState().stepProgress({ step_index: 0, action_id: a!.id, success: true, duration_ms: 3 });
    expect(store.getState()).toMatchObject({ currentStep: 2, currentActionId: b!.id });
    store.getState().stepProgress({ step_index: 1, action_id: b!.id, success: true, duration_ms: 3 });
    expect(store.getState()).toMatchObject({ currentStep: 2, currentActionId: b!.id });
    expect(store.getState().results[b!.id]?.success).toBe(true);
    finish({ status: "error", error: { code: "Conflict", details: "Unavailable while recording." } });
    await running;
    expect(store.getState().run).toBe("idle");
    expect(store.getState().report).toMatchObject({ total_steps: 2, failed_steps: 2, executed_steps: 0, duration_ms: 0 });
    expect(toasts.at(-1)).toMatchObject({ type: "error", title: { key: "macro.run_failed" }, message: "Unavailable while recording." });
    const seq = store.getState().sequence.id;
    expect(activity).toEqual([`play p1 true ${seq}`, `play p1 false ${seq}`]);
  });

  it("pauses and resumes on an ok reply only; a failed stop ends the running state without a toast", async () => {
    let finish: (v: unknown) => void = () => {};
    const { store, toasts } = setup({
      executeMacroSequence: vi.fn(() => new Promise((r) => (finish = r))) as never,
      pauseMacroSequence: vi.fn(() => ok(true)),
      resumeMacroSequence: vi.fn(() => err("No active execution found for sequence 'x'")),
      stopMacroSequence: vi.fn(() => err("No active execution found for sequence 'x'")),
    });
    await store.getState().open({ id: "p1", name: "A" });
    store.getState().addStep(T.CLICK, "bottom");
    const running = store.getState().runAll();
    await store.getState().pause();
    expect(store.getState().run).toBe("paused");
    await store.getState().resume();
    expect(store.getState().run).toBe("paused");
    expect(toasts.map((t) => keyOf(t.title))).toEqual(["macro.paused", "macro.resume_failed"]);
    await store.getState().stop();
    expect([store.getState().run, store.getState().stopped, toasts.length]).toEqual(["idle", false, 2]);
    finish({ status: "ok", data: { sequence_id: "s", total_steps: 1, executed_steps: 0, successful_steps: 0, failed_steps: 0, duration_ms: 1, step_results: [] } });
    await running;
  });

  it("drops a plan that answers for an older version of the sequence", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const plan = (n: number) => ({ status: "ok", data: { runnable_steps: Array.from({ length: n }, (_, i) => ({ step_id: `s${i}` })) } as unknown as MacroExecutionPlan });
    const { store } = setup({ getMacroExecutionPlan: vi.fn(() => new Promise((r) => answers.push(r))) as never });
    await store.getState().open({ id: "p1", name: "A" });
    store.getState().addStep(T.CLICK, "bottom");
    store.getState().addStep(T.CLICK, "bottom");
    answers[1]!(plan(2));
    await Promise.resolve();
    answers[0]!(plan(1));
    await Promise.resolve();
    expect(store.getState().plan?.runnable_steps).toHaveLength(2);
  });
});

describe("editing", () => {
  it("a move is saved and audited at once; the audit's score is shown", async () => {
    const { store, commands } = setup();
    await store.getState().open({ id: "p1", name: "A" });
    store.getState().addStep(T.NAVIGATE, "bottom");
    store.getState().addStep(T.CLICK, "bottom");
    await store.getState().move(1, 0);
    expect(store.getState().sequence.actions.map((a) => a.action_type)).toEqual([T.CLICK, T.NAVIGATE]);
    const saved = (commands.saveMacroSequence as ReturnType<typeof vi.fn>).mock.calls[0]![0] as MacroSequence;
    expect(saved.actions.map((a) => a.order)).toEqual([1, 2]);
    expect(store.getState().score).toBe(72);
  });

  it("inserts at the top, at a position, and at the bottom", async () => {
    const { store } = setup();
    await store.getState().open({ id: "p1", name: "A" });
    store.getState().addStep(T.CLICK, "bottom");
    store.getState().addStep(T.NAVIGATE, "top");
    store.getState().addStep(T.SLEEP, 2);
    expect(store.getState().sequence.actions.map((a) => [a.action_type, a.order])).toEqual([
      [T.NAVIGATE, 1],
      [T.SLEEP, 2],
      [T.CLICK, 3],
    ]);
  });

  it("a step test that breaks shows a failed result of 0 ms with the error", async () => {
    const { store } = setup();
    await store.getState().open({ id: "p1", name: "A" });
    store.getState().addStep(T.CLICK, "bottom");
    const a = store.getState().sequence.actions[0]!;
    await store.getState().testStep(a);
    expect(store.getState().results[a.id]).toMatchObject({ success: false, duration_ms: 0, error_message: "socket closed", action_type: "Click" });
    expect(store.getState().testing).toEqual({});
  });

  it("normalizing says how many steps were consolidated", async () => {
    const { store, toasts } = setup();
    await store.getState().open({ id: "p1", name: "A" });
    for (let i = 0; i < 3; i++) store.getState().addStep(T.CLICK, "bottom");
    await store.getState().normalize();
    expect(store.getState().sequence.actions.map((a) => a.order)).toEqual([1, 2]);
    expect(toasts.at(-1)?.message).toEqual({ key: "macro.normalized_fewer", values: { count: 1 } });
  });

  it("a converted sequence opens in the studio, the toast naming its step count and checksum", async () => {
    const def = { id: "wf", name: "W", checksum: "sha256:0123456789abcdef", nodes: [], edges: [] };
    const { store, toasts, openWorkflow } = setup({ convertMacroToWorkflow: vi.fn(() => ok(def)) as never });
    await store.getState().open({ id: "p1", name: "A" });
    store.getState().addStep(T.CLICK, "bottom");
    store.getState().addStep(T.SLEEP, "bottom");
    await store.getState().convert();
    expect(openWorkflow).toHaveBeenCalledWith(def);
    expect(toasts.at(-1)).toMatchObject({ type: "success", message: { key: "macro.converted_body", values: { count: 2, checksum: "01234567" } } });
  });

  it("a conversion the user declines over unsaved studio work says nothing", async () => {
    const def = { id: "wf", name: "W", checksum: "", nodes: [], edges: [] };
    const { store, toasts } = setup({ convertMacroToWorkflow: vi.fn(() => ok(def)) as never }, () => allow, "", false);
    await store.getState().open({ id: "p1", name: "A" });
    store.getState().addStep(T.CLICK, "bottom");
    await store.getState().convert();
    expect(toasts).toEqual([]);
  });

  it("importing clipboard JSON without an actions list changes nothing", async () => {
    const { store } = setup({}, () => allow, '{"name": "no steps here"}');
    await store.getState().open({ id: "p1", name: "A" });
    store.getState().addStep(T.CLICK, "bottom");
    const before = store.getState().sequence;
    await store.getState().importJson();
    expect(store.getState().sequence).toBe(before);
  });
});
