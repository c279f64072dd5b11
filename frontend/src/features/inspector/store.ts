// The inspector drawer's state for one profile: inspected elements, the recording, the edited
// sequence with its run, and the saved sequences. Made per mounted drawer; the back end does the
// browser work and keeps the saved sequences.

import { createStore } from "zustand/vanilla";

import type {
  AppErrorDto,
  MacroAction,
  MacroExecutionPlan,
  MacroExecutionReport,
  MacroHealthReport,
  MacroSequence,
  MacroStepInput,
  MacroStepResult,
  RecorderStatus,
  Result,
  TriSelector,
  WorkflowDefinition,
} from "../../bindings";
import type { CheckResult } from "../../shared/actionChecks";
import type { RowStatus } from "../../shared/profiles";
import type { Values } from "../../i18n";
import { errorText } from "../../ipc/errors";
import type { ToastInput } from "../../shared/ui";
import { macroAuditNotice, macroNormalizedText, refusalNotice, sequenceNameFor } from "../../shared/messages";
import {
  actionFromElement,
  brokenStep,
  canRecord,
  failedReport,
  firstRunnable,
  freshSequence,
  importedSequence,
  insertAt,
  isAttached,
  moveAction,
  newStep,
  nextRunnable,
  normalizedSequence,
  pushInspected,
  renumber,
  runnableCount,
  scoreTone,
  selectorOf,
  shortChecksum,
  stoppedSequence,
  testerSelector,
  completeSaved,
  type Clock,
  type InspectedElement,
  type RunState,
} from "./model";

type R<T> = Promise<Result<T, AppErrorDto>>;

export interface InspectorCommands {
  getRecorderStatus: (profileId: string) => R<RecorderStatus>;
  listMacroSequences: (profileId: string | null) => R<MacroSequence[]>;
  startInspector: (profileId: string) => R<boolean>;
  stopInspector: (profileId: string) => R<boolean>;
  testHighlightSelector: (profileId: string, selector: TriSelector) => R<boolean>;
  startMacroRecording: (profileId: string) => R<boolean>;
  stopMacroRecording: (profileId: string) => R<MacroSequence>;
  cancelMacroRecording: (profileId: string) => R<null>;
  executeMacroStep: (profileId: string, action: MacroStepInput) => R<MacroStepResult>;
  executeMacroSequence: (profileId: string, sequence: MacroSequence) => R<MacroExecutionReport>;
  pauseMacroSequence: (sequenceId: string, profileId: string | null) => R<boolean>;
  resumeMacroSequence: (sequenceId: string, profileId: string | null) => R<boolean>;
  stopMacroSequence: (sequenceId: string, profileId: string | null) => R<boolean>;
  saveMacroSequence: (sequence: MacroSequence) => R<string>;
  deleteMacroSequence: (sequenceId: string) => R<boolean>;
  auditMacroSequence: (sequence: MacroSequence) => R<MacroHealthReport>;
  getMacroExecutionPlan: (sequence: MacroSequence) => R<MacroExecutionPlan>;
  normalizeMacroSequence: (sequence: MacroSequence) => R<MacroSequence>;
  convertMacroToWorkflow: (sequence: MacroSequence) => R<WorkflowDefinition>;
}

export interface InspectorDeps {
  commands: InspectorCommands;
  toast: (toast: ToastInput) => void;
  check: (action: string, target: { profile_id: string; sequence_id?: string | null }) => CheckResult;
  activity: { setRecording: (profileId: string, on: boolean) => void; setPlayback: (profileId: string, on: boolean, sequenceId?: string) => void };
  startProfile: (profileId: string) => Promise<void>;
  stopProfile: (profileId: string) => Promise<void>;
  // False when the user kept the studio's unsaved work instead.
  openWorkflow: (def: WorkflowDefinition) => Promise<boolean>;
  clipboard: { read: () => Promise<string>; write: (text: string) => Promise<void> };
  t: (key: string, values?: Values) => string;
  clock?: Clock;
  log?: (message: string, error?: unknown) => void;
}

export type Tab = "inspector" | "recorder" | "saved";
export type InsertAt = "bottom" | "top" | number;

export interface InspectorState {
  profileId: string | null;
  profileName: string;
  tab: Tab;
  inspecting: boolean;
  recording: boolean;
  current: InspectedElement | null;
  history: InspectedElement[];
  testerText: string;
  testerResult: boolean | null;
  sequence: MacroSequence;
  results: Record<string, MacroStepResult>;
  report: MacroExecutionReport | null;
  saved: MacroSequence[];
  loading: boolean;
  // The plan of the sequence as it is now; null until it is known.
  plan: MacroExecutionPlan | null;
  score: number | null;
  run: RunState;
  stopped: boolean;
  currentStep: number | null;
  currentActionId: string | null;
  testing: Record<string, true>;

  open: (profile: { id: string; name?: string | null }) => Promise<void>;
  statusChanged: (status: RowStatus) => void;
  setTab: (tab: Tab) => void;
  toggleInspector: (status: RowStatus) => Promise<void>;
  elementInspected: (payload: unknown) => void;
  setTesterText: (text: string) => void;
  testQuick: () => Promise<boolean | null>;
  testElement: (element: InspectedElement) => Promise<boolean | null>;
  addElementAsAction: (element: InspectedElement) => void;
  launch: () => Promise<void>;
  stopSession: () => Promise<void>;
  toggleRecording: (status: RowStatus) => Promise<void>;
  discardRecording: () => Promise<void>;
  actionRecorded: (payload: unknown) => void;
  addStep: (type: number, where: InsertAt) => void;
  updateAction: (id: string, patch: Partial<MacroAction>) => void;
  deleteAction: (id: string) => void;
  toggleDisabled: (id: string) => void;
  move: (from: number, to: number) => Promise<void>;
  clear: () => void;
  setName: (name: string) => void;
  testStep: (action: MacroAction) => Promise<void>;
  audit: () => Promise<void>;
  normalize: () => Promise<void>;
  importJson: () => Promise<void>;
  exportJson: () => Promise<boolean>;
  save: () => Promise<boolean>;
  convert: () => Promise<void>;
  runAll: () => Promise<void>;
  pause: () => Promise<void>;
  resume: () => Promise<void>;
  stop: () => Promise<void>;
  stepProgress: (payload: unknown) => void;
  reloadSaved: () => Promise<void>;
  loadSaved: (sequence: MacroSequence) => void;
  deleteSaved: (sequence: MacroSequence) => Promise<void>;
  refreshPlan: () => void;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function createInspectorStore(deps: InspectorDeps) {
  const clock: Clock = deps.clock ?? { now: Date.now, random: Math.random };
  const log = deps.log ?? ((message: string, error?: unknown) => console.error(message, error));
  const { commands: cmd, t } = deps;
  let planSeq = 0;
  // Lists asked for one after another (a tab opened, a delete) can answer out of order.
  let savedSeq = 0;

  // A refused check warns and stops the operation.
  const allowed = (action: string, target: { profile_id: string; sequence_id?: string | null }, macro = false): boolean => {
    const r = deps.check(action, target);
    if (r.allowed) return true;
    deps.toast({ type: "warning", title: { key: "macro.warning" }, message: refusalNotice(r, macro) });
    return false;
  };
  const fail = (title: string, error: unknown) => deps.toast({ type: "error", title: { key: title }, message: errorText(error) });
  const defaultName = sequenceNameFor;

  return createStore<InspectorState>((set, get) => {
    // The edited sequence changed: renumbered, its update time now, its plan asked again.
    const setActions = (actions: readonly MacroAction[]) => {
      set((s) => ({ sequence: { ...s.sequence, actions: renumber(actions, clock), updated_at: clock.now() } }));
      get().refreshPlan();
    };
    const replaceSequence = (sequence: MacroSequence, extra: Partial<InspectorState> = {}) => {
      set({ sequence, ...extra });
      get().refreshPlan();
    };
    const pid = () => get().profileId;
    const syncRecording = async (id: string) => {
      try {
        const r = await cmd.getRecorderStatus(id);
        if (r.status === "error") return log("Failed to read the recorder status:", errorText(r.error));
        if (pid() !== id) return;
        set({ recording: r.data.is_recording });
        deps.activity.setRecording(id, r.data.is_recording);
      } catch (e) {
        log("Failed to read the recorder status:", e);
      }
    };

    return {
      profileId: null,
      profileName: "",
      tab: "inspector",
      inspecting: false,
      recording: false,
      current: null,
      history: [],
      testerText: "",
      testerResult: null,
      sequence: freshSequence("", clock.now(), t("macro.new_sequence")),
      results: {},
      report: null,
      saved: [],
      loading: false,
      plan: null,
      score: null,
      run: "idle",
      stopped: false,
      currentStep: null,
      currentActionId: null,
      testing: {},

      open: async (profile) => {
        const name = profile.name ?? "";
        set((s) => ({
          profileId: profile.id,
          profileName: name,
          sequence:
            s.sequence.actions.length === 0
              ? { ...s.sequence, name: defaultName(name), profile_id: profile.id }
              : { ...s.sequence, profile_id: s.sequence.profile_id || profile.id },
        }));
        get().refreshPlan();
        await syncRecording(profile.id);
        await get().reloadSaved();
      },

      // A stopped browser ends its recording in the back end; the checks must not go on seeing one.
      statusChanged: (status) => {
        if (status !== "IDLE" && status !== "STOPPING") return;
        const id = pid();
        if (id && get().recording) deps.activity.setRecording(id, false);
        set({ inspecting: false, recording: false });
      },

      setTab: (tab) => set({ tab }),

      toggleInspector: async (status) => {
        const id = pid();
        if (!id) return;
        const on = get().inspecting;
        if (!on && !isAttached(status)) {
          deps.toast({ type: "warning", title: { key: "macro.warning" }, message: { key: "inspector.not_running" } });
          return;
        }
        try {
          const r = on ? await cmd.stopInspector(id) : await cmd.startInspector(id);
          if (r.status === "ok") set({ inspecting: !on });
          else fail("inspector.toggle_failed", r.error);
        } catch (e) {
          fail("inspector.toggle_failed", e);
        }
      },

      elementInspected: (payload) => {
        if (!isRecord(payload)) return;
        const element: InspectedElement = {
          tri_selector: isRecord(payload.tri_selector) ? (payload.tri_selector as unknown as TriSelector) : null,
          tag_name: typeof payload.tag_name === "string" ? payload.tag_name : "",
          bounding_box: isRecord(payload.bounding_box) ? (payload.bounding_box as unknown as InspectedElement["bounding_box"]) : null,
          is_interactive: payload.is_interactive === true,
          inner_text: typeof payload.inner_text === "string" ? payload.inner_text : "",
        };
        set((s) => ({ current: element, history: pushInspected(s.history, element) }));
      },

      setTesterText: (testerText) => set({ testerText }),

      testQuick: async () => {
        const id = pid();
        const text = get().testerText.trim();
        if (!id || !text) return null;
        try {
          const r = await cmd.testHighlightSelector(id, testerSelector(text));
          const found = r.status === "ok" && r.data === true;
          set({ testerResult: found });
          return found;
        } catch (e) {
          log("Selector test failed:", e);
          set({ testerResult: false });
          return false;
        }
      },

      testElement: async (element) => {
        const id = pid();
        if (!id) return null;
        try {
          const r = await cmd.testHighlightSelector(id, selectorOf(element));
          return r.status === "ok" && r.data === true;
        } catch (e) {
          log("Highlight test failed:", e);
          return false;
        }
      },

      addElementAsAction: (element) => {
        if (!pid()) return;
        setActions([...get().sequence.actions, actionFromElement(element, clock, t)]);
        set({ tab: "recorder" });
      },

      launch: async () => {
        const id = pid();
        if (!id) return;
        const name = get().profileName || id;
        try {
          await deps.startProfile(id);
          deps.toast({ type: "success", title: { key: "inspector.launch_done" }, message: { key: "inspector.launch_done_body", values: { name } } });
        } catch (e) {
          fail("inspector.launch_failed", e);
        }
      },

      stopSession: async () => {
        const id = pid();
        if (!id) return;
        const name = get().profileName || id;
        try {
          await deps.stopProfile(id);
          deps.toast({ type: "success", title: { key: "inspector.stop_done" }, message: { key: "inspector.stop_done_body", values: { name } } });
        } catch (e) {
          fail("inspector.stop_failed", e);
        }
      },

      toggleRecording: async (status) => {
        const id = pid();
        if (!id) return;
        if (!get().recording) {
          if (!canRecord(status)) {
            deps.toast({ type: "warning", title: { key: "macro.warning" }, message: { key: "macro.not_chrome" } });
            return;
          }
          if (!allowed("StartRecording", { profile_id: id })) return;
          try {
            const r = await cmd.startMacroRecording(id);
            if (r.status !== "ok") return fail("macro.record_failed", r.error);
            deps.activity.setRecording(id, true);
            replaceSequence(freshSequence(id, clock.now(), defaultName(get().profileName)), {
              recording: true,
              results: {},
              report: null,
              stopped: false,
              score: null,
              tab: "recorder",
            });
          } catch (e) {
            fail("macro.record_failed", e);
          }
          return;
        }
        try {
          const r = await cmd.stopMacroRecording(id);
          if (r.status !== "ok") {
            log("Failed to stop the recording:", errorText(r.error));
            // A stop that failed to save still ended the recording: the flag follows the back end.
            return await syncRecording(id);
          }
          set({ recording: false });
          deps.activity.setRecording(id, false);
          const recorded = stoppedSequence(r.data, id, defaultName(get().profileName), clock);
          if (recorded) replaceSequence(recorded);
          await get().reloadSaved();
          deps.toast({ type: "success", title: { key: "macro.recording_saved" }, message: { key: "macro.recorded_count", values: { count: recorded?.actions.length ?? 0 } } });
        } catch (e) {
          log("Failed to stop the recording:", e);
          await syncRecording(id);
        }
      },

      discardRecording: async () => {
        const id = pid();
        if (!id) return;
        try {
          const r = await cmd.cancelMacroRecording(id);
          if (r.status !== "ok") return log("Failed to discard the recording:", errorText(r.error));
          replaceSequence(freshSequence(id, clock.now(), defaultName(get().profileName)), { results: {}, report: null, recording: false, stopped: false });
        } catch (e) {
          log("Failed to discard the recording:", e);
          set({ recording: false });
        }
        deps.activity.setRecording(id, false);
      },

      actionRecorded: (payload) => {
        if (!isRecord(payload)) return;
        setActions([...get().sequence.actions, payload as unknown as MacroAction]);
      },

      addStep: (type, where) => {
        const actions = get().sequence.actions;
        const position = where === "bottom" ? actions.length + 1 : where === "top" ? 1 : where;
        setActions(insertAt(actions, newStep(type, position, clock, t("macro.step_word")), position));
      },

      updateAction: (id, patch) => setActions(get().sequence.actions.map((a) => (a.id === id ? { ...a, ...patch } : a))),
      deleteAction: (id) => setActions(get().sequence.actions.filter((a) => a.id !== id)),
      toggleDisabled: (id) => setActions(get().sequence.actions.map((a) => (a.id === id ? { ...a, is_disabled: !a.is_disabled } : a))),
      clear: () => setActions([]),
      setName: (name) => set((s) => ({ sequence: { ...s.sequence, name, updated_at: clock.now() } })),

      // A move is kept at once: saved and audited, failures only logged.
      move: async (from, to) => {
        const next = moveAction(get().sequence.actions, from, to);
        if (!next) return;
        setActions(next);
        const sequence = get().sequence;
        try {
          const saved = await cmd.saveMacroSequence(sequence);
          if (saved.status === "error") log("Failed to save the moved step:", errorText(saved.error));
          const audited = await cmd.auditMacroSequence(sequence);
          if (audited.status === "ok") set({ score: audited.data.score });
          else log("Failed to audit the sequence:", errorText(audited.error));
        } catch (e) {
          log("Failed to keep the moved step:", e);
        }
      },

      testStep: async (action) => {
        const id = pid();
        if (!id) return;
        if (!allowed("ExecuteMacroStep", { profile_id: id })) return;
        set((s) => ({ testing: { ...s.testing, [action.id]: true } }));
        let result: MacroStepResult;
        try {
          const r = await cmd.executeMacroStep(id, action);
          result = r.status === "ok" ? r.data : brokenStep(action, errorText(r.error));
        } catch (e) {
          result = brokenStep(action, errorText(e));
        }
        set((s) => {
          const testing = { ...s.testing };
          delete testing[action.id];
          return { testing, results: { ...s.results, [action.id]: result } };
        });
      },

      audit: async () => {
        const sequence = get().sequence;
        if (sequence.actions.length === 0 || get().run !== "idle") return;
        try {
          const r = await cmd.auditMacroSequence(sequence);
          if (r.status !== "ok") return fail("macro.audit_failed", r.error);
          set({ score: r.data.score });
          const tone = scoreTone(r.data.score);
          deps.toast({ type: tone === "danger" ? "error" : tone, ...macroAuditNotice(r.data) });
        } catch (e) {
          fail("macro.audit_failed", e);
        }
      },

      normalize: async () => {
        const id = pid();
        const old = get().sequence;
        if (!id || !allowed("NormalizeMacro", { profile_id: id, sequence_id: old.id }, true)) return;
        try {
          const r = await cmd.normalizeMacroSequence(old);
          if (r.status !== "ok") return fail("macro.normalize_failed", r.error);
          const next = normalizedSequence(r.data, old, clock);
          replaceSequence(next);
          const fewer = old.actions.length - next.actions.length;
          deps.toast({
            type: "success",
            title: { key: "macro.normalized" },
            message: macroNormalizedText(fewer),
          });
        } catch (e) {
          fail("macro.normalize_failed", e);
        }
      },

      importJson: async () => {
        try {
          const next = importedSequence(await deps.clipboard.read(), get().sequence, clock);
          if (next) replaceSequence(next);
          else log("The clipboard holds no macro sequence");
        } catch (e) {
          log("Failed to import from the clipboard:", e);
        }
      },

      exportJson: async () => {
        try {
          await deps.clipboard.write(JSON.stringify(get().sequence, null, 2));
          return true;
        } catch (e) {
          log("Failed to copy the sequence:", e);
          return false;
        }
      },

      save: async () => {
        const id = pid();
        const sequence = get().sequence;
        if (!id || !allowed("EditMacro", { profile_id: id, sequence_id: sequence.id }, true)) return false;
        try {
          const r = await cmd.saveMacroSequence(sequence);
          if (r.status !== "ok") {
            fail("macro.save_failed", r.error);
            return false;
          }
        } catch (e) {
          fail("macro.save_failed", e);
          return false;
        }
        await get().reloadSaved();
        return true;
      },

      convert: async () => {
        const sequence = get().sequence;
        if (sequence.actions.length === 0) return;
        try {
          const r = await cmd.convertMacroToWorkflow(sequence);
          if (r.status !== "ok") return fail("macro.convert_failed", r.error);
          if (!(await deps.openWorkflow(r.data))) return;
          deps.toast({
            type: "success",
            title: { key: "macro.converted" },
            message: { key: "macro.converted_body", values: { count: sequence.actions.length, checksum: r.data.checksum ? shortChecksum(r.data.checksum) : t("macro.checksum_valid") } },
          });
        } catch (e) {
          fail("macro.convert_failed", e);
        }
      },

      runAll: async () => {
        const id = pid();
        const { sequence, plan, run } = get();
        const runnable = runnableCount(plan, sequence.actions);
        if (!id || run !== "idle" || runnable === 0) return;
        if (!allowed("StartPlayback", { profile_id: id, sequence_id: sequence.id }, true)) return;
        set({ run: "running", stopped: false, report: null, results: {}, currentStep: 1, currentActionId: firstRunnable(plan, sequence.actions) });
        deps.activity.setPlayback(id, true, sequence.id);
        try {
          const r = await cmd.executeMacroSequence(id, sequence);
          if (r.status === "ok") set({ report: r.data });
          else {
            fail("macro.run_failed", r.error);
            set({ report: failedReport(sequence.id, runnable) });
          }
        } catch (e) {
          fail("macro.run_failed", e);
          set({ report: failedReport(sequence.id, runnable) });
        } finally {
          set({ run: "idle" });
          deps.activity.setPlayback(id, false, sequence.id);
        }
      },

      pause: async () => {
        const { sequence, run } = get();
        if (run !== "running") return;
        try {
          const r = await cmd.pauseMacroSequence(sequence.id, pid());
          if (r.status !== "ok") return fail("macro.pause_failed", r.error);
          set({ run: "paused" });
          deps.toast({ type: "info", title: { key: "macro.paused" }, message: { key: "macro.paused_body" } });
        } catch (e) {
          fail("macro.pause_failed", e);
        }
      },

      resume: async () => {
        const { sequence, run } = get();
        if (run !== "paused") return;
        try {
          const r = await cmd.resumeMacroSequence(sequence.id, pid());
          if (r.status !== "ok") return fail("macro.resume_failed", r.error);
          set({ run: "running" });
          deps.toast({ type: "info", title: { key: "macro.resumed" }, message: { key: "macro.resumed_body" } });
        } catch (e) {
          fail("macro.resume_failed", e);
        }
      },

      stop: async () => {
        const { sequence, run } = get();
        if (run === "idle") return;
        try {
          const r = await cmd.stopMacroSequence(sequence.id, pid());
          if (r.status !== "ok") throw r.error;
          set({ stopped: true });
          deps.toast({ type: "warning", title: { key: "macro.stopped" }, message: { key: "macro.stopped_body" } });
        } catch (e) {
          log("Failed to stop the sequence:", errorText(e));
          set({ run: "idle" });
        }
      },

      stepProgress: (payload) => {
        if (!isRecord(payload) || typeof payload.action_id !== "string") return;
        const result = payload as unknown as MacroStepResult;
        // The event tells of a finished step: the line moves on to the one that runs now.
        set((s) => {
          const index = typeof result.step_index === "number" ? result.step_index : 0;
          const next = nextRunnable(s.plan, s.sequence.actions, result.action_id);
          return {
            results: { ...s.results, [result.action_id]: result },
            ...(s.run !== "idle" ? { currentStep: next ? index + 2 : index + 1, currentActionId: next ?? result.action_id } : {}),
          };
        });
      },

      reloadSaved: async () => {
        const id = pid();
        if (!id) return;
        const seq = ++savedSeq;
        set({ loading: true });
        try {
          const r = await cmd.listMacroSequences(id);
          // An older list would bring back a sequence deleted since it was asked for.
          if (seq !== savedSeq) return;
          const now = clock.now();
          set({ saved: r.status === "ok" && Array.isArray(r.data) ? r.data.map((e) => completeSaved(e, now)) : [] });
          if (r.status === "error") log("Failed to list the saved sequences:", errorText(r.error));
        } catch (e) {
          if (seq !== savedSeq) return;
          log("Failed to list the saved sequences:", e);
          set({ saved: [] });
        } finally {
          if (seq === savedSeq) set({ loading: false });
        }
      },

      loadSaved: (sequence) => {
        replaceSequence({ ...sequence, actions: renumber(sequence.actions, clock) }, { tab: "recorder", results: {}, report: null, stopped: false, score: null });
      },

      deleteSaved: async (sequence) => {
        const id = pid();
        if (!id || !allowed("DeleteMacro", { profile_id: id, sequence_id: sequence.id }, true)) return;
        try {
          const r = await cmd.deleteMacroSequence(sequence.id);
          if (r.status !== "ok") return fail("macro.delete_failed", r.error);
          deps.toast({ type: "info", title: { key: "macro.deleted" }, message: { key: "macro.deleted_body" } });
        } catch (e) {
          return fail("macro.delete_failed", e);
        }
        await get().reloadSaved();
      },

      // A late plan for an older version of the sequence is dropped.
      refreshPlan: () => {
        const seq = ++planSeq;
        const sequence = get().sequence;
        set({ plan: null });
        if (sequence.actions.length === 0) return;
        void cmd.getMacroExecutionPlan(sequence).then(
          (r) => {
            if (seq !== planSeq) return;
            if (r.status === "ok") set({ plan: r.data });
            else log("Failed to plan the sequence:", errorText(r.error));
          },
          (e: unknown) => seq === planSeq && log("Failed to plan the sequence:", e),
        );
      },
    };
  });
}

export type InspectorStore = ReturnType<typeof createInspectorStore>;
