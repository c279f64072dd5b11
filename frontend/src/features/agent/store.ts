// The agent store: the current session, its events as the back end sent them (streamed pieces
// merged), and what the conversation's state is from them. Part of the entry script: the side
// bar's badge and the update restart read it while the workspace is not shown.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import {
  commands,
  type AgentEventEnvelope,
  type AgentSessionDto,
  type AgentSessionSnapshotDto,
  type AgentState,
  type AppErrorDto,
  type AutonomyMode,
  type Result,
  type WorkflowDefinition,
} from "../../bindings";
import { aiLanguageOf, currentLang, t } from "../../i18n";
import { errorText } from "../../ipc/errors";
import { runFailureText } from "../../shared/messages";
import { sameContent } from "../../shared/workflows";
import { failureWords } from "../../shared/messages";
import { derive, EventLog, failureOfError, isBusy, isEnded, type AgentEntry, type AgentUsage, type PendingRequest } from "./events";

// The commands the store uses, so tests can answer them.
export interface AgentCommands {
  startSession: typeof commands.agentStartSession;
  sendMessage: typeof commands.agentSendMessage;
  respond: typeof commands.agentRespond;
  cancel: typeof commands.agentCancelSession;
  stopTurn: typeof commands.agentStopTurn;
  setMode: typeof commands.agentSetMode;
  setShowThinking: typeof commands.agentSetShowThinking;
  close: typeof commands.agentCloseSession;
  get: typeof commands.agentGetSession;
  list: typeof commands.agentListSessions;
  // The stored workflow of a draft, to tell after a reload whether the draft was saved.
  getWorkflow?: typeof commands.getWorkflow;
  // The stored workflows, among which a copy saved under an id of its own is found.
  listWorkflows?: typeof commands.listWorkflows;
}

export const bridgeAgentCommands: AgentCommands = {
  startSession: (r) => commands.agentStartSession(r),
  sendMessage: (s, text) => commands.agentSendMessage(s, text),
  respond: (s, r, a, v) => commands.agentRespond(s, r, a, v),
  cancel: (s) => commands.agentCancelSession(s),
  stopTurn: (s) => commands.agentStopTurn(s),
  setMode: (s, m) => commands.agentSetMode(s, m),
  setShowThinking: (s, e) => commands.agentSetShowThinking(s, e),
  close: (s) => commands.agentCloseSession(s),
  get: (s) => commands.agentGetSession(s),
  list: () => commands.agentListSessions(),
  getWorkflow: (id) => commands.getWorkflow(id),
  listWorkflows: () => commands.listWorkflows(),
};

export interface AgentDeps {
  commands: AgentCommands;
  // Runs a function at the next display frame.
  frame: (fn: () => void) => void;
  language: () => string;
  // The name shown for the session's profile in the agent's refusals.
  profileName: (profileId: string | null) => string;
}

export interface SavedCopy {
  id: string;
  name: string;
  json: string;
  // The stored version it was saved as (its updated_at): the next save is made from it.
  version: string | null;
  // The id of the draft it was saved from: a later draft of another workflow is not this copy.
  draftId: string;
}

export interface AgentStoreState {
  session: AgentSessionDto | null;
  events: readonly AgentEntry[];
  agentState: AgentState | null;
  workflow: WorkflowDefinition | null;
  workflowName: string;
  // The workflow whose name the user edited, by id.
  nameEditedFor: string | null;
  usage: AgentUsage | null;
  pendingRequest: PendingRequest | null;
  answeredRequestIds: ReadonlySet<string>;
  injection: { url: string; signals: string[] } | null;
  saved: SavedCopy | null;
  studioWorkflowId: string | null;
  composerText: string;
  isStarting: boolean;
  isSending: boolean;
  lastError: string | null;
  // The error as the back end gave it, for the sign-in and settings actions.
  lastErrorValue: AppErrorDto | null;

  startSession: (opts?: { profileId?: string | null; mode?: AutonomyMode; language?: string; showThinking?: boolean }) => Promise<boolean>;
  sendMessage: (text: string) => Promise<void>;
  respond: (requestId: string, approve: boolean, value?: string | null) => Promise<void>;
  cancel: () => Promise<void>;
  stopTurn: () => Promise<void>;
  setMode: (mode: AutonomyMode) => Promise<void>;
  setShowThinking: (enabled: boolean) => Promise<void>;
  closeSession: () => Promise<void>;
  reset: () => Promise<void>;
  refresh: () => Promise<void>;
  receive: (envelope: AgentEventEnvelope) => void;
  resume: () => Promise<void>;
  markWorkflowSaved: (id: string, name: string, version?: string | null) => void;
  markWorkflowOpenedInStudio: (id: string | null) => void;
  setWorkflowName: (name: string) => void;
  setComposerText: (text: string) => void;
  restoreUpdateDraft: (workflowJson: string | null, name: string, composer: string) => boolean;
  clearError: () => void;
}

export const COMPOSER_LIMIT = 4000;
// Characters of the message box's text (a character outside the basic plane counts once).
export const composerCount = (text: string): number => [...text].length;
export const composerOver = (text: string): boolean => composerCount(text) > COMPOSER_LIMIT;
export const WORKFLOW_NAME_LIMIT = 120;
export const MOCK_POLL_MS = 200;

// A draft is unsaved when it differs from the saved copy, or its trimmed name from the saved name.
export function isDraftUnsaved(s: Pick<AgentStoreState, "workflow" | "workflowName" | "saved">): boolean {
  if (!s.workflow) return false;
  if (!s.saved) return true;
  return JSON.stringify(s.workflow) !== s.saved.json || s.workflowName.trim() !== s.saved.name;
}

type Failure = { status: "error"; error: unknown };
async function call<T>(p: Promise<Result<T, AppErrorDto>>): Promise<{ status: "ok"; data: T } | Failure> {
  try {
    return await p;
  } catch (error) {
    return { status: "error", error };
  }
}

export function createAgentStore(deps: AgentDeps) {
  const c = deps.commands;
  let log = new EventLog();
  let queued: AgentEventEnvelope[] = [];
  let frameAsked = false;
  // Each start-up resume and each session change moves this on; late answers see it moved.
  let epoch = 0;

  const store = createStore<AgentStoreState>((set, get) => {
    const convert = (error: unknown): string => {
      // A failed AI call is explained by its kind, as a failed turn is.
      const ai = typeof error === "object" && error !== null && "code" in error ? failureOfError(error as AppErrorDto) : null;
      if (ai) return failureWords(ai, t, Date.now(), currentLang()).text;
      const text = errorText(error);
      const name = deps.profileName(get().session?.profile_id ?? null);
      return runFailureText(text, null, null, name);
    };
    const fail = (error: unknown) => {
      const value = typeof error === "object" && error !== null && "code" in error ? (error as AppErrorDto) : null;
      set({ lastError: convert(error), lastErrorValue: value });
    };

    // Derived state after the list changed.
    const recompute = () => {
      const s = get();
      const d = derive(log.entries, s.session, s.answeredRequestIds);
      const draftChanged = d.workflow !== s.workflow;
      const keepName = d.workflow && s.nameEditedFor !== null && s.nameEditedFor === d.workflow.id;
      set({
        events: log.entries,
        agentState: d.agentState,
        usage: d.usage,
        pendingRequest: d.pendingRequest,
        injection: d.injection,
        ...(draftChanged ? { workflow: d.workflow, ...(d.workflow && !keepName ? { workflowName: d.workflow.name } : {}) } : {}),
      });
    };

    const applyNow = (envelopes: AgentEventEnvelope[]) => {
      if (log.apply(envelopes)) recompute();
    };
    const flushQueued = () => {
      frameAsked = false;
      if (queued.length === 0) return;
      const pieces = queued;
      queued = [];
      applyNow(pieces);
    };

    const fresh = (session: AgentSessionDto | null) => {
      log = new EventLog();
      queued = [];
      epoch++;
      set({
        session,
        events: log.entries,
        agentState: session?.state ?? null,
        workflow: null,
        workflowName: "",
        nameEditedFor: null,
        usage: null,
        pendingRequest: null,
        answeredRequestIds: new Set(),
        injection: null,
        saved: null,
        studioWorkflowId: null,
        isStarting: false,
      });
    };

    const merge = (snap: AgentSessionSnapshotDto) => {
      if (!snap?.session || get().session?.session_id !== snap.session.session_id) return;
      set({ session: snap.session });
      flushQueued();
      const events = (Array.isArray(snap.events) ? snap.events : []).filter((e) => e?.session_id === snap.session.session_id);
      log.apply(events);
      recompute();
    };

    const reread = async (sessionId: string) => {
      const r = await call(c.get(sessionId));
      if (r.status === "ok") merge(r.data);
      else if (get().session?.session_id === sessionId) fail(r.error);
    };

    let polling = false;
    const pollWhileBusy = () => {
      if (polling || !mockMode()) return;
      polling = true;
      const tick = () => {
        const s = get();
        if (!s.session || !isBusy(s.agentState)) {
          polling = false;
          return;
        }
        void reread(s.session.session_id).finally(() => setTimeout(tick, MOCK_POLL_MS));
      };
      setTimeout(tick, MOCK_POLL_MS);
    };

    // A session picked up again (after a reload) does not know what was saved of its draft: the
    // store does. The draft is saved when its workflow is stored with the same content: under the
    // draft's id, else (a copy saved when its workflow had changed elsewhere has an id of its own)
    // the latest stored workflow of that content.
    const learnSaved = async () => {
      const w = get().workflow;
      if (!w || get().saved || !c.getWorkflow) return;
      const mine = epoch;
      const own = await call(c.getWorkflow(w.id));
      let found = own.status === "ok" && sameContent(own.data, w) ? own.data : null;
      if (!found && c.listWorkflows && mine === epoch && get().workflow === w) {
        const all = await call(c.listWorkflows());
        const alike = all.status === "ok" && Array.isArray(all.data) ? all.data.filter((x) => sameContent({ ...x, id: w.id }, w)) : [];
        found = alike.reduce<WorkflowDefinition | null>((a, b) => (!a || b.updated_at > a.updated_at ? b : a), null);
      }
      if (mine !== epoch || get().workflow !== w || get().saved || !found) return;
      set({ saved: { id: found.id, name: found.name.trim(), json: JSON.stringify(w), version: found.updated_at, draftId: w.id }, workflowName: found.name, nameEditedFor: w.id });
    };

    const start: AgentStoreState["startSession"] = async (opts = {}) => {
      set({ isStarting: true, lastError: null, lastErrorValue: null });
      const r = await call(
        c.startSession({
          profile_id: opts.profileId ?? null,
          mode: opts.mode ?? "ask_each_step",
          language: opts.language ?? deps.language(),
          provider_id: null,
          show_thinking: opts.showThinking ?? true,
        }),
      );
      if (r.status === "error" || !r.data?.session_id) {
        set({ isStarting: false });
        fail(r.status === "error" ? r.error : t("agent.fail_other"));
        return false;
      }
      const composerText = get().composerText;
      fresh(r.data);
      set({ composerText });
      return true;
    };

    return {
      session: null,
      events: [],
      agentState: null,
      workflow: null,
      workflowName: "",
      nameEditedFor: null,
      usage: null,
      pendingRequest: null,
      answeredRequestIds: new Set(),
      injection: null,
      saved: null,
      studioWorkflowId: null,
      composerText: "",
      isStarting: false,
      isSending: false,
      lastError: null,
      lastErrorValue: null,

      startSession: start,
      sendMessage: async (text) => {
        const trimmed = text.trim();
        if (!trimmed || get().isSending) return;
        set({ isSending: true, lastError: null, lastErrorValue: null });
        try {
          if (!get().session && !(await start())) return;
          const id = get().session!.session_id;
          const r = await call(c.sendMessage(id, trimmed));
          if (r.status === "error") {
            fail(r.error);
            return;
          }
          await reread(id);
          pollWhileBusy();
        } finally {
          set({ isSending: false });
        }
      },
      respond: async (requestId, approve, value = null) => {
        const s = get();
        if (!s.session || s.pendingRequest?.requestId !== requestId) return;
        const answered = new Set(s.answeredRequestIds);
        answered.add(requestId);
        set({ answeredRequestIds: answered });
        recompute();
        const r = await call(c.respond(s.session.session_id, Number(requestId), approve, value ?? null));
        if (r.status === "error") fail(r.error);
        await reread(s.session.session_id);
        pollWhileBusy();
      },
      cancel: async () => {
        const s = get().session;
        if (!s) return;
        const r = await call(c.cancel(s.session_id));
        if (r.status === "error") fail(r.error);
        await reread(s.session_id);
      },
      stopTurn: async () => {
        const s = get().session;
        if (!s) return;
        const r = await call(c.stopTurn(s.session_id));
        if (r.status === "error") fail(r.error);
        await reread(s.session_id);
      },
      setMode: async (mode) => {
        const s = get().session;
        if (!s || s.mode === mode) return;
        const r = await call(c.setMode(s.session_id, mode));
        if (r.status === "error") fail(r.error);
        else if (r.data && get().session?.session_id === r.data.session_id) set({ session: r.data });
      },
      setShowThinking: async (enabled) => {
        const s = get().session;
        if (!s) return;
        const r = await call(c.setShowThinking(s.session_id, enabled));
        if (r.status === "error") fail(r.error);
        else if (get().session?.session_id === s.session_id) set({ session: { ...get().session!, show_thinking: enabled } });
      },
      closeSession: async () => {
        const s = get().session;
        if (!s) return;
        const r = await call(c.close(s.session_id));
        if (get().session?.session_id === s.session_id) fresh(null);
        if (r.status === "error") fail(r.error);
      },
      reset: async () => {
        const composerText = get().composerText;
        const s = get().session;
        let error: unknown = null;
        if (s) {
          const r = await call(c.close(s.session_id));
          if (r.status === "error") error = r.error;
        }
        fresh(null);
        set({ composerText, lastError: null, lastErrorValue: null });
        if (error !== null) fail(error);
      },
      refresh: async () => {
        const s = get().session;
        if (s) await reread(s.session_id);
      },
      receive: (env) => {
        const s = get().session;
        if (!s || env?.session_id !== s.session_id) return;
        const type = typeof env.event === "object" && env.event !== null && !Array.isArray(env.event) ? env.event.type : null;
        if (type === "reasoning_delta" || type === "answer_delta") {
          queued.push(env);
          if (!frameAsked) {
            frameAsked = true;
            deps.frame(flushQueued);
          }
          return;
        }
        const pieces = queued;
        queued = [];
        applyNow([...pieces, env]);
      },
      resume: async () => {
        const mine = ++epoch;
        const listed = await call(c.list());
        if (mine !== epoch) return;
        if (listed.status === "error") {
          fail(listed.error);
          return;
        }
        const open = (Array.isArray(listed.data) ? listed.data : []).filter((s) => !isEnded(s.state));
        const chosen = open[open.length - 1];
        if (!chosen) return;
        if (get().session?.session_id === chosen.session_id) {
          await reread(chosen.session_id);
          return;
        }
        const composerText = get().composerText;
        fresh(chosen);
        set({ composerText });
        const mineNow = epoch;
        const r = await call(c.get(chosen.session_id));
        if (mineNow !== epoch) return;
        const others = r.status === "ok" ? open.filter((s) => s.session_id !== chosen.session_id) : open;
        if (r.status === "ok") {
          merge(r.data);
          await learnSaved();
        } else {
          fresh(null);
          set({ composerText });
          fail(r.error);
        }
        for (const other of others) {
          const closed = await call(c.close(other.session_id));
          if (closed.status === "error") console.warn("Could not close an orphaned agent session:", errorText(closed.error));
        }
        pollWhileBusy();
      },
      markWorkflowSaved: (id, name, version = null) => {
        const w = get().workflow;
        if (!w) return;
        set({ saved: { id, name: name.trim(), json: JSON.stringify(w), version, draftId: w.id } });
      },
      markWorkflowOpenedInStudio: (id) => set({ studioWorkflowId: id }),
      setWorkflowName: (name) => set({ workflowName: name.slice(0, WORKFLOW_NAME_LIMIT), nameEditedFor: get().workflow?.id ?? null }),
      setComposerText: (text) => set({ composerText: text }),
      restoreUpdateDraft: (workflowJson, name, composer) => {
        let workflow: WorkflowDefinition | null = null;
        if (workflowJson !== null) {
          try {
            const parsed = JSON.parse(workflowJson) as unknown;
            if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) workflow = parsed as WorkflowDefinition;
          } catch {
            return false;
          }
        }
        set({ composerText: composer, ...(workflow ? { workflow, workflowName: name, nameEditedFor: workflow.id } : {}) });
        return true;
      },
      clearError: () => set({ lastError: null, lastErrorValue: null }),
    };
  });
  return store;
}

// Without the window shell's events the page runs on the mock, which polls.
let mockMode = () => false;
export function setAgentMockMode(fn: () => boolean): void {
  mockMode = fn;
}

export const agentStore = createAgentStore({
  commands: bridgeAgentCommands,
  frame: (fn) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => fn()) : setTimeout(fn, 16)),
  language: () => aiLanguageOf(currentLang()),
  profileName: (id) => (id ? (profileNames.get(id) ?? id) : t("agent.no_profile")),
});

// Names of the profiles the screens have loaded, for the refusal texts; filled by the workspace.
export const profileNames = new Map<string, string>();

export function useAgent<T>(select: (s: AgentStoreState) => T): T {
  return useStore(agentStore, select);
}
