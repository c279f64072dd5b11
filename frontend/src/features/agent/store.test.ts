import { describe, expect, it } from "vitest";

import type { AgentEventEnvelope, AgentSessionDto, JsonValue } from "../../bindings";
import { streamString } from "./streamText";
import { createAgentStore, isDraftUnsaved, type AgentCommands } from "./store";

const session = (id: string, state: AgentSessionDto["state"] = "idle"): AgentSessionDto => ({ session_id: id, profile_id: "p1", mode: "ask_each_step", state, show_thinking: true });
const ok = <T,>(data: T) => Promise.resolve({ status: "ok" as const, data });
const env = (seq: number, event: JsonValue, session_id = "s1"): AgentEventEnvelope => ({ session_id, seq, event: event as AgentEventEnvelope["event"] });

// A back end whose answers the test writes; every call is recorded.
function fakeBackend(events: AgentEventEnvelope[] = [], extra: Partial<AgentCommands> = {}) {
  const calls: string[] = [];
  let releaseSend: () => void = () => {};
  const cmds: AgentCommands = {
    startSession: (r) => (calls.push(`start ${r.profile_id} ${r.mode} ${r.language}`), ok(session("s1"))),
    sendMessage: (s, text) => {
      calls.push(`send ${s} ${text}`);
      return new Promise((done) => (releaseSend = () => done({ status: "ok", data: null })));
    },
    respond: (s, r, a, v) => (calls.push(`respond ${r} ${a} ${v}`), ok(null)),
    cancel: () => ok(null),
    stopTurn: () => ok(null),
    setMode: (s, m) => ok({ ...session(s), mode: m }),
    setShowThinking: () => ok(null),
    close: (s) => (calls.push(`close ${s}`), ok(null)),
    get: (s) => (calls.push(`get ${s}`), ok({ session: session(s), events: events.filter((e) => e.session_id === s) })),
    list: () => ok([session("old", "closed"), session("s0"), session("s1", "thinking")]),
    ...extra,
  };
  const frames: (() => void)[] = [];
  const store = createAgentStore({ commands: cmds, frame: (fn) => frames.push(fn), language: () => "en", profileName: (id) => id ?? "none" });
  return { store, calls, frames, release: () => releaseSend() };
}

describe("the agent store", () => {
  it("starts a session for the first message, ignores a send while one is in flight, and re-reads the session", async () => {
    const { store, calls, release } = fakeBackend([env(1, { type: "user_message", text: "hi" })]);
    const first = store.getState().sendMessage("  hi  ");
    await new Promise((r) => setTimeout(r, 0));
    await store.getState().sendMessage("again");
    await store.getState().sendMessage("   ");
    release();
    await first;
    expect(calls).toEqual(["start null ask_each_step en", "send s1 hi", "get s1"]);
    expect(store.getState().events.map((e) => e.event.type)).toEqual(["user_message"]);
    expect(store.getState().isSending).toBe(false);
  });

  it("applies streamed pieces once per frame, at once before any other event, and ignores other sessions", async () => {
    const { store, frames } = fakeBackend();
    await store.getState().startSession();
    const s = store.getState();
    s.receive(env(1, { type: "answer_delta", turn_id: "t", model_call_id: "m", start_offset: 0, text: "Hel" }));
    s.receive(env(2, { type: "answer_delta", turn_id: "t", model_call_id: "m", start_offset: 3, text: "lo" }));
    s.receive(env(3, { type: "state", state: "thinking" }, "elsewhere"));
    expect(store.getState().events).toHaveLength(0);
    expect(frames).toHaveLength(1);
    frames[0]!();
    const e = store.getState().events[0]!.event;
    expect(e.type === "answer_delta" && streamString(e.text)).toBe("Hello");
    s.receive(env(4, { type: "answer_delta", turn_id: "t", model_call_id: "m", start_offset: 5, text: "!" }));
    s.receive(env(5, { type: "state", state: "thinking" }));
    expect(store.getState().agentState).toBe("thinking");
    const e2 = store.getState().events[0]!.event;
    expect(e2.type === "answer_delta" && streamString(e2.text)).toBe("Hello!");
  });

  it("answers only the pending request, once, and never brings an answered one back", async () => {
    const { store, calls } = fakeBackend();
    await store.getState().startSession();
    const s = store.getState();
    s.receive(env(1, { type: "state", state: "awaiting_approval" }));
    s.receive(env(2, { type: "approval_needed", turn_id: "t", call_id: "c", request_id: 4, summary: "Buy", reason: "money" }));
    expect(store.getState().pendingRequest?.requestId).toBe("4");
    await s.respond("9", true);
    const done = s.respond("4", true);
    expect(store.getState().pendingRequest).toBeNull();
    await done;
    await s.respond("4", false);
    // The back end repeats the request (a re-read): it stays answered.
    s.receive(env(3, { type: "approval_needed", turn_id: "t", call_id: "c", request_id: 4, summary: "Buy", reason: "money" }));
    expect(store.getState().pendingRequest).toBeNull();
    expect(calls.filter((c) => c.startsWith("respond"))).toEqual(["respond 4 true null"]);
  });

  it("resumes the last open session at start and closes the other open ones", async () => {
    const { store, calls } = fakeBackend([env(1, { type: "state", state: "thinking" }, "s1")]);
    await store.getState().resume();
    expect(store.getState().session?.session_id).toBe("s1");
    expect(store.getState().agentState).toBe("thinking");
    expect(calls).toEqual(["get s1", "close s0"]);
  });

  it("keeps the name the user gave the draft and tells an unsaved draft", async () => {
    const { store } = fakeBackend();
    await store.getState().startSession();
    const flow = (name: string, nodes: JsonValue[] = []) => ({ type: "workflow_updated", workflow: { id: "w1", name, nodes, edges: [] } });
    store.getState().receive(env(1, flow("Agent name")));
    expect(store.getState().workflowName).toBe("Agent name");
    expect(isDraftUnsaved(store.getState())).toBe(true);
    store.getState().setWorkflowName("Mine");
    store.getState().markWorkflowSaved("w1", " Mine ");
    expect(isDraftUnsaved(store.getState())).toBe(false);
    store.getState().receive(env(2, flow("Agent again", [{ id: "n" }])));
    expect(store.getState().workflowName).toBe("Mine");
    expect(isDraftUnsaved(store.getState())).toBe(true);
  });
});

describe("the agent store after a reload", () => {
  const draft = { id: "w1", name: "Agent name", nodes: [{ id: "n", data: { label: "Open" } }], edges: [], parameters: [], variables: {} };
  const other = { ...draft, nodes: [{ id: "n", data: { label: "Other" } }], updated_at: "v2" };
  // The workflow stored under the draft's id, the stored ones, and the copy the draft reads as saved to.
  it.each([
    ["stored as drafted, under the name the user gave it", { ...draft, name: "Mine", updated_at: "v2" }, [], { id: "w1", name: "Mine", version: "v2" }],
    ["stored with another label", other, [other], null],
    ["not stored", null, [], null],
    [
      "saved as a copy of its own id, its workflow changed elsewhere",
      { ...other, name: "Mine" },
      [{ ...other, name: "Mine" }, { ...draft, id: "c1", name: "Mine (copy)", updated_at: "v3" }, { ...draft, id: "c0", name: "Older", updated_at: "v1" }],
      { id: "c1", name: "Mine (copy)", version: "v3" },
    ],
  ])("tells a draft %s as saved or not", async (_, stored, listed, saved) => {
    const getWorkflow = ((id: string) =>
      stored ? ok({ ...stored, id }) : Promise.resolve({ status: "error" as const, error: { code: "NotFound" as const, details: id } })) as unknown as AgentCommands["getWorkflow"];
    const listWorkflows = (() => ok(listed)) as unknown as AgentCommands["listWorkflows"];
    const { store } = fakeBackend([env(1, { type: "workflow_updated", workflow: draft }, "s1")], { getWorkflow, listWorkflows });
    await store.getState().resume();
    expect(store.getState().workflow?.id).toBe("w1");
    expect(isDraftUnsaved(store.getState())).toBe(!saved);
    if (saved) {
      expect(store.getState().saved).toMatchObject({ ...saved, draftId: "w1" });
      expect(store.getState().workflowName).toBe(saved.name);
    }
  });
});

describe("the agent store's errors", () => {
  it("explain a refused send by the agent's own code with the profile's name, and a failed AI call by its kind", async () => {
    const cmds = { sendMessage: async () => ({ status: "error" as const, error: { code: "Conflict" as const, details: "agent_turn_active" } }) };
    const make = createAgentStore;
    const st = make({
      commands: { ...({} as AgentCommands), startSession: async () => ({ status: "ok", data: session("s1") }), ...cmds, get: async (id: string) => ({ status: "ok", data: { session: session(id), events: [] } }) } as AgentCommands,
      frame: () => {},
      language: () => "en",
      profileName: (id) => (id === "p1" ? "Shop 1" : "?"),
    });
    await st.getState().sendMessage("go");
    expect(st.getState().lastError).toContain("The agent is working on Shop 1.");
    const ai = make({
      commands: {
        ...({} as AgentCommands),
        startSession: async () => ({ status: "error", error: { code: "AiFailure", details: { kind: "rate_limited", message: "429", usage_limit: null } } }),
      } as AgentCommands,
      frame: () => {},
      language: () => "en",
      profileName: () => "",
    });
    await ai.getState().sendMessage("go");
    expect(ai.getState().lastError).toBe("The AI provider is limiting requests. Wait a moment, then retry.");
  });
});
