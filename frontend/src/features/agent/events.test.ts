import { describe, expect, it } from "vitest";

import type { AgentEventEnvelope, JsonValue } from "../../bindings";
import { groupTurns, turnView } from "./conversation";
import { derive, EventLog } from "./events";
import { appendChunks, CHUNK_UNITS, layPiece, streamString, type StreamText } from "./streamText";

const env = (seq: number, event: JsonValue, session_id = "s1"): AgentEventEnvelope => ({ session_id, seq, event: event as AgentEventEnvelope["event"] });
const answer = (seq: number, start_offset: number, text: string, model_call_id = "m1", turn_id = "t1") =>
  env(seq, { type: "answer_delta", turn_id, model_call_id, start_offset, text });
const textOf = (log: EventLog, i = 0) => {
  const e = log.entries[i]!.event;
  return "text" in e && typeof e.text !== "string" ? streamString(e.text as StreamText) : null;
};

describe("streamed pieces", () => {
  it("merge by character offset, keep the first text where pieces overlap, and ignore a repeat", () => {
    const log = new EventLog();
    expect(log.apply([answer(5, 0, "Hel"), answer(6, 3, "lo")])).toBe(true);
    expect(log.entries).toHaveLength(1);
    expect(textOf(log)).toBe("Hello");
    const before = log.entries;
    expect(log.apply([answer(6, 3, "lo")])).toBe(false);
    expect(log.entries).toBe(before);
    // An overlapping piece adds only what is new; the characters already there win.
    log.apply([answer(7, 2, "XXo world")]);
    expect(textOf(log)).toBe("Hello world");
  });

  it("place a piece that arrives before the one it follows, with the smaller seq and offset", () => {
    const log = new EventLog();
    log.apply([env(1, { type: "user_message", text: "hi" }), answer(9, 4, "four"), env(3, { type: "turn_started", turn_id: "t1" })]);
    log.apply([answer(8, 0, "zero")]);
    expect(textOf(log, 2)).toBe("zerofour");
    expect(log.entries.map((e) => e.seq)).toEqual([1, 3, 8]);
    const e = log.entries[2]!.event;
    expect(e.type === "answer_delta" && e.start_offset).toBe(0);
  });

  it("count offsets in characters, not UTF-16 units", () => {
    const log = new EventLog();
    log.apply([answer(1, 0, "😀é"), answer(2, 2, "ok"), answer(3, 1, "Xok!")]);
    expect(textOf(log)).toBe("😀éok!");
  });

  it("keep reasoning and answers of each model call apart", () => {
    const log = new EventLog();
    log.apply([
      answer(1, 0, "a", "m1"),
      env(2, { type: "reasoning_delta", turn_id: "t1", model_call_id: "m1", start_offset: 0, text: "why" }),
      answer(3, 0, "b", "m2"),
      answer(4, 1, "c", "m1"),
    ]);
    expect(log.entries.map((e) => [e.event.type, textOf(log, log.entries.indexOf(e))])).toEqual([
      ["answer_delta", "ac"],
      ["reasoning_delta", "why"],
      ["answer_delta", "b"],
    ]);
  });

  it("leave other events once per seq and sort the list", () => {
    const log = new EventLog();
    log.apply([env(3, { type: "state", state: "thinking" }), env(1, { type: "user_message", text: "go" })]);
    expect(log.apply([env(3, { type: "state", state: "idle" })])).toBe(false);
    expect(log.entries.map((e) => e.seq)).toEqual([1, 3]);
    expect(log.entries[1]!.event).toEqual({ type: "state", state: "thinking" });
  });
});

describe("the chunked text of a long answer", () => {
  it("grows in chunks of at most the limit, ending at a line break when there is one late enough", () => {
    const line = "x".repeat(99) + "\n";
    let chunks: string[] = [];
    for (let i = 0; i < 400; i++) chunks = appendChunks(chunks, line);
    expect(chunks.join("")).toBe(line.repeat(400));
    expect(chunks.length).toBeGreaterThan(1);
    for (const c of chunks.slice(0, -1)) {
      expect(c.length).toBeLessThanOrEqual(CHUNK_UNITS);
      expect(c.endsWith("\n")).toBe(true);
    }
  });

  it("cuts a text without line breaks at the limit, never between the halves of a character", () => {
    const chunks = appendChunks([], "a" + "😀".repeat(CHUNK_UNITS));
    expect(chunks.join("")).toBe("a" + "😀".repeat(CHUNK_UNITS));
    for (const c of chunks) {
      expect(c.length).toBeLessThanOrEqual(CHUNK_UNITS);
      expect(/[\ud800-\udbff]$/.test(c)).toBe(false);
    }
  });

  it("keeps a gap open until a piece fills it", () => {
    let runs = layPiece([], 0, "ab");
    runs = layPiece(runs, 5, "fg");
    expect(runs.map((r) => r.start)).toEqual([0, 5]);
    runs = layPiece(runs, 2, "cde");
    expect(runs).toHaveLength(1);
    expect(streamString(runs)).toBe("abcdefg");
  });
});

describe("derived state", () => {
  const session = { session_id: "s1", profile_id: null, mode: "ask_each_step" as const, state: "idle" as const, show_thinking: true };
  const approval = (seq: number, request_id: number) => env(seq, { type: "approval_needed", turn_id: "t1", call_id: "c1", request_id, summary: "Click Buy", reason: "It spends money" });

  it("holds the approval while the agent waits, drops it when the state moves on or it was answered", () => {
    const log = new EventLog();
    log.apply([env(1, { type: "state", state: "awaiting_approval" }), approval(2, 7)]);
    expect(derive(log.entries, session, new Set()).pendingRequest).toMatchObject({ kind: "approval", requestId: "7", summary: "Click Buy" });
    expect(derive(log.entries, session, new Set(["7"])).pendingRequest).toBeNull();
    // A stale approval: the turn ended after it.
    log.apply([env(3, { type: "state", state: "idle" })]);
    const d = derive(log.entries, session, new Set());
    expect(d.pendingRequest).toBeNull();
    expect(d.agentState).toBe("idle");
  });

  it("asks for a value, keeps the first injection, the last usage and the latest draft", () => {
    const log = new EventLog();
    const flow = (name: string) => ({ id: "w1", name, nodes: [], edges: [] });
    log.apply([
      env(1, { type: "injection_suspected", url: "https://a.test/", signals: ["ignore previous"] }),
      env(2, { type: "injection_suspected", url: "https://b.test/", signals: [] }),
      env(3, { type: "usage", steps_used: 1, step_limit: 30, tokens_used: 10, token_limit: 1000 }),
      env(4, { type: "usage", steps_used: 2, step_limit: 30, tokens_used: 20, token_limit: 1000 }),
      env(5, { type: "workflow_updated", workflow: flow("First") }),
      env(6, { type: "workflow_updated", workflow: flow("Second") }),
      env(7, { type: "state", state: "awaiting_parameter" }),
      env(8, { type: "parameter_needed", request_id: 3, name: "pw", label: "Password", secret: true }),
    ]);
    const d = derive(log.entries, session, new Set());
    expect(d.injection).toEqual({ url: "https://a.test/", signals: ["ignore previous"] });
    expect(d.usage).toEqual({ steps_used: 2, step_limit: 30, tokens_used: 20, token_limit: 1000 });
    expect(d.workflow?.name).toBe("Second");
    expect(d.pendingRequest).toMatchObject({ kind: "parameter", requestId: "3", label: "Password", secret: true });
    expect(d.agentState).toBe("awaiting_parameter");
  });
});

describe("turns", () => {
  it("cut the events into turns with their tool steps, the final answer and follow-ups", () => {
    const log = new EventLog();
    log.apply([
      env(1, { type: "user_message", text: "Open the shop" }),
      env(2, { type: "turn_started", turn_id: "t1" }),
      env(3, { type: "state", state: "thinking" }),
      env(4, { type: "tool_pending", turn_id: "t1", call_id: "c1", tool: "navigate", summary: "Open shop.test" }),
      env(5, { type: "tool_started", turn_id: "t1", call_id: "c1", tool: "navigate", summary: "Open shop.test" }),
      env(6, { type: "tool_finished", turn_id: "t1", call_id: "c1", ok: false, detail: "timed out" }),
      answer(7, 0, "Done.\n[[follow]]"),
      env(8, { type: "assistant_message", turn_id: "t1", text: "Done." }),
      env(9, { type: "suggestions", turn_id: "t1", items: ["Try again"] }),
      env(10, { type: "turn_ended", turn_id: "t1", outcome: "completed", duration_ms: 1200 }),
      env(11, { type: "user_message", text: "Thanks" }),
    ]);
    const turns = groupTurns(log.entries);
    expect(turns).toHaveLength(2);
    const v = turnView(turns[0]!.entries);
    expect(v.userText).toBe("Open the shop");
    expect(v.items.map((i) => i.kind)).toEqual(["tool", "answer"]);
    expect(v.items[0]).toMatchObject({ step: { status: "failed", detail: "timed out" } });
    expect(v.items[1]).toMatchObject({ final: "Done." });
    expect(v.suggestions).toEqual(["Try again"]);
    expect(v.ended).toEqual({ outcome: "completed", duration_ms: 1200 });
    expect(turnView(turns[1]!.entries).userText).toBe("Thanks");
  });
});
