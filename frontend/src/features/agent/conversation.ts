// The conversation as the screen lays it out: the events cut into turns, each turn into the
// user's text, reasoning, tool steps, answers, follow-ups and its end.

import type { AgentEntry, TurnFailureRecord } from "./events";
import type { StreamText } from "./streamText";

export interface TurnGroup {
  key: string;
  entries: AgentEntry[];
}

// A turn begins with the user's message (or a turn start without one); events naming a turn go
// to it, the others to the turn in progress. Session-wide events (state, usage, ...) are left out.
export function groupTurns(entries: readonly AgentEntry[]): TurnGroup[] {
  const turns: TurnGroup[] = [];
  const byId = new Map<string, TurnGroup>();
  let current: TurnGroup | null = null;
  let currentHasId = false;
  const open = (seq: number) => {
    current = { key: `t${seq}`, entries: [] };
    currentHasId = false;
    turns.push(current);
    return current;
  };
  for (const entry of entries) {
    const e = entry.event;
    if (e.type === "user_message") {
      open(entry.seq).entries.push(entry);
      continue;
    }
    if (e.type === "turn_started") {
      const turn: TurnGroup = current && !currentHasId ? current : open(entry.seq);
      currentHasId = true;
      byId.set(e.turn_id, turn);
      turn.entries.push(entry);
      continue;
    }
    const shown =
      e.type === "assistant_message" || e.type === "turn_ended" || e.type === "turn_failed" || e.type === "reasoning_delta" || e.type === "answer_delta" ||
      e.type === "reasoning_ended" || e.type === "suggestions" || e.type === "tool_pending" || e.type === "tool_started" || e.type === "tool_finished" ||
      e.type === "error";
    if (!shown) continue;
    const named = "turn_id" in e && e.turn_id ? byId.get(e.turn_id) : undefined;
    (named ?? current ?? open(entry.seq)).entries.push(entry);
  }
  return turns;
}

export interface ToolStep {
  callId: string;
  tool: string;
  summary: string;
  status: "working" | "done" | "failed";
  detail: string;
}

export type TurnItem =
  | { kind: "reasoning"; key: string; text: StreamText; ended: { duration_ms: number; has_reasoning: boolean } | null }
  | { kind: "answer"; key: string; text: StreamText | null; final: string | null }
  | { kind: "tool"; key: string; step: ToolStep }
  | { kind: "error"; key: string; message: string };

export interface TurnView {
  userText: string | null;
  items: TurnItem[];
  suggestions: string[];
  failure: TurnFailureRecord | null;
  ended: { outcome: string; duration_ms: number } | null;
}

export function turnView(entries: readonly AgentEntry[]): TurnView {
  const view: TurnView = { userText: null, items: [], suggestions: [], failure: null, ended: null };
  const tools = new Map<string, Extract<TurnItem, { kind: "tool" }>>();
  const reasoning = new Map<string, Extract<TurnItem, { kind: "reasoning" }>>();
  let openAnswer: Extract<TurnItem, { kind: "answer" }> | null = null;
  for (const { seq, event: e } of entries) {
    switch (e.type) {
      case "user_message":
        view.userText = e.text;
        break;
      case "reasoning_delta": {
        const item = { kind: "reasoning" as const, key: `r${seq}`, text: e.text, ended: null };
        reasoning.set(e.model_call_id, item);
        view.items.push(item);
        break;
      }
      case "reasoning_ended": {
        const item = reasoning.get(e.model_call_id);
        if (item) item.ended = { duration_ms: e.duration_ms, has_reasoning: e.has_reasoning };
        break;
      }
      case "answer_delta":
        openAnswer = { kind: "answer", key: `a${seq}`, text: e.text, final: null };
        view.items.push(openAnswer);
        break;
      case "assistant_message":
        // The answer as it stands in the history (follow-ups taken out) replaces what streamed.
        if (openAnswer) openAnswer.final = e.text;
        else view.items.push({ kind: "answer", key: `m${seq}`, text: null, final: e.text });
        openAnswer = null;
        break;
      case "tool_pending":
      case "tool_started": {
        const known = tools.get(e.call_id);
        if (known) known.step = { ...known.step, tool: e.tool || known.step.tool, summary: e.summary || known.step.summary };
        else {
          const item = { kind: "tool" as const, key: `c${seq}`, step: { callId: e.call_id, tool: e.tool, summary: e.summary, status: "working" as const, detail: "" } };
          tools.set(e.call_id, item);
          view.items.push(item);
        }
        openAnswer = null;
        break;
      }
      case "tool_finished": {
        const known = tools.get(e.call_id);
        if (known) known.step = { ...known.step, status: e.ok ? "done" : "failed", detail: e.detail };
        break;
      }
      case "suggestions":
        view.suggestions = e.items;
        break;
      case "turn_failed":
        view.failure = e.failure;
        break;
      case "turn_ended":
        view.ended = { outcome: e.outcome, duration_ms: e.duration_ms };
        break;
      case "error":
        view.items.push({ kind: "error", key: `e${seq}`, message: e.message });
        break;
    }
  }
  return view;
}
