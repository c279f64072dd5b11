// The front end's copy of an agent session's event stream: events read from the back end's
// records, streamed pieces merged into one entry per model call, and the conversation's state
// derived from the whole list.

import type { AgentEventEnvelope, AgentSessionDto, AgentState, AppErrorDto, JsonValue, WorkflowDefinition } from "../../bindings";
import { charCount, layPiece, runText, streamStart, type StreamText } from "./streamText";

export const BUSY_STATES: readonly AgentState[] = ["thinking", "acting", "awaiting_approval", "awaiting_parameter"];
export const ENDED_STATES: readonly AgentState[] = ["cancelled", "closed"];
const AGENT_STATES: readonly AgentState[] = ["idle", ...BUSY_STATES, ...ENDED_STATES];

export const isBusy = (s: AgentState | null | undefined): boolean => !!s && BUSY_STATES.includes(s);
export const isEnded = (s: AgentState | null | undefined): boolean => !!s && ENDED_STATES.includes(s);

export interface TurnFailureRecord {
  kind: string;
  details: string;
  profile_name: string | null;
  usage_limit: { kind: string; limit: number } | null;
}

// An "AiFailure" error of a command as a failure record.
export function failureOfError(e: AppErrorDto | null): TurnFailureRecord | null {
  if (!e || e.code !== "AiFailure") return null;
  return { kind: e.details.kind, details: e.details.message, profile_name: null, usage_limit: e.details.usage_limit };
}

export type StreamKind = "reasoning_delta" | "answer_delta";

// One event as the screen uses it. Fields the back end did not send take empty values; an
// event of a type this page does not know keeps only its type.
export type AgentEventBody =
  | { type: "state"; state: AgentState }
  | { type: "user_message"; text: string }
  | { type: "assistant_message"; turn_id: string; text: string }
  | { type: "turn_started"; turn_id: string }
  | { type: "turn_ended"; turn_id: string; outcome: string; duration_ms: number }
  | { type: "turn_failed"; turn_id: string; failure: TurnFailureRecord }
  | { type: StreamKind; turn_id: string; model_call_id: string; start_offset: number; text: StreamText }
  | { type: "reasoning_ended"; turn_id: string; model_call_id: string; has_reasoning: boolean; duration_ms: number }
  | { type: "suggestions"; turn_id: string; items: string[] }
  | { type: "tool_pending" | "tool_started"; turn_id: string; call_id: string; tool: string; summary: string }
  | { type: "tool_finished"; turn_id: string; call_id: string; ok: boolean; detail: string }
  | { type: "approval_needed"; turn_id: string; call_id: string; request_id: string; summary: string; reason: string }
  | { type: "parameter_needed"; request_id: string; name: string; label: string; secret: boolean }
  | { type: "workflow_updated"; workflow: WorkflowDefinition }
  | { type: "injection_suspected"; url: string; signals: string[] }
  | { type: "usage"; steps_used: number; step_limit: number; tokens_used: number; token_limit: number }
  | { type: "error"; message: string }
  | { type: "unknown"; name: string };

export interface AgentEntry {
  session_id: string;
  seq: number;
  event: AgentEventBody;
}

type Obj = { [key: string]: JsonValue };
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (o: Obj, k: string): string => {
  const v = o[k];
  return typeof v === "string" ? v : typeof v === "number" ? String(v) : "";
};
const num = (o: Obj, k: string): number => {
  const v = o[k];
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
};
const strs = (o: Obj, k: string): string[] => {
  const v = o[k];
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
};

function failureOf(v: JsonValue | undefined): TurnFailureRecord {
  const o = isObj(v) ? v : {};
  const limit = isObj(o.usage_limit) ? { kind: str(o.usage_limit, "kind"), limit: num(o.usage_limit, "limit") } : null;
  return { kind: str(o, "kind") || "other", details: str(o, "details") || str(o, "message"), profile_name: str(o, "profile_name") || null, usage_limit: limit };
}

// Reads the `event` of an envelope; a streamed piece's text becomes a one-run stream text.
export function readEvent(raw: JsonValue): AgentEventBody {
  if (!isObj(raw)) return { type: "unknown", name: "" };
  const type = str(raw, "type");
  switch (type) {
    case "state": {
      const s = str(raw, "state") as AgentState;
      return AGENT_STATES.includes(s) ? { type, state: s } : { type: "unknown", name: type };
    }
    case "user_message":
      return { type, text: str(raw, "text") };
    case "assistant_message":
      return { type, turn_id: str(raw, "turn_id"), text: str(raw, "text") };
    case "turn_started":
      return { type, turn_id: str(raw, "turn_id") };
    case "turn_ended":
      return { type, turn_id: str(raw, "turn_id"), outcome: str(raw, "outcome"), duration_ms: num(raw, "duration_ms") };
    case "turn_failed":
      return { type, turn_id: str(raw, "turn_id"), failure: failureOf(raw.failure) };
    case "reasoning_delta":
    case "answer_delta": {
      const start = Math.max(0, Math.floor(num(raw, "start_offset")));
      return { type, turn_id: str(raw, "turn_id"), model_call_id: str(raw, "model_call_id"), start_offset: start, text: layPiece([], start, str(raw, "text")) };
    }
    case "reasoning_ended":
      return { type, turn_id: str(raw, "turn_id"), model_call_id: str(raw, "model_call_id"), has_reasoning: raw.has_reasoning === true, duration_ms: num(raw, "duration_ms") };
    case "suggestions":
      return { type, turn_id: str(raw, "turn_id"), items: strs(raw, "items") };
    case "tool_pending":
    case "tool_started":
      return { type, turn_id: str(raw, "turn_id"), call_id: str(raw, "call_id"), tool: str(raw, "tool"), summary: str(raw, "summary") };
    case "tool_finished":
      return { type, turn_id: str(raw, "turn_id"), call_id: str(raw, "call_id"), ok: raw.ok === true, detail: str(raw, "detail") };
    case "approval_needed":
      return { type, turn_id: str(raw, "turn_id"), call_id: str(raw, "call_id"), request_id: str(raw, "request_id"), summary: str(raw, "summary"), reason: str(raw, "reason") };
    case "parameter_needed":
      return { type, request_id: str(raw, "request_id"), name: str(raw, "name"), label: str(raw, "label"), secret: raw.secret === true };
    case "workflow_updated":
      return isObj(raw.workflow) ? { type, workflow: raw.workflow as unknown as WorkflowDefinition } : { type: "unknown", name: type };
    case "injection_suspected":
      return { type, url: str(raw, "url"), signals: strs(raw, "signals") };
    case "usage":
      return { type, steps_used: num(raw, "steps_used"), step_limit: num(raw, "step_limit"), tokens_used: num(raw, "tokens_used"), token_limit: num(raw, "token_limit") };
    case "error":
      return { type, message: str(raw, "message") };
    default:
      return { type: "unknown", name: type };
  }
}

const isStream = (e: AgentEventBody): e is Extract<AgentEventBody, { type: StreamKind }> => e.type === "reasoning_delta" || e.type === "answer_delta";

const streamKey = (sessionId: string, e: Extract<AgentEventBody, { type: StreamKind }>) => `${sessionId}\u0000${e.type}\u0000${e.turn_id}\u0000${e.model_call_id}`;

// The session's events in order of `seq`. `apply` merges envelopes in and tells whether the list
// changed; the list is then a new array (entries that changed are new objects), else the same.
export class EventLog {
  entries: readonly AgentEntry[] = [];
  private readonly seqs = new Set<number>();
  private readonly streams = new Map<string, AgentEntry>();

  apply(envelopes: readonly AgentEventEnvelope[]): boolean {
    let list: AgentEntry[] | null = null;
    let unsorted = false;
    const mutable = () => (list ??= this.entries.slice());
    for (const env of coalesce(envelopes)) {
      if (typeof env?.seq !== "number" || !Number.isFinite(env.seq)) continue;
      const event = readEvent(env.event);
      if (isStream(event)) {
        const key = streamKey(env.session_id, event);
        const known = this.streams.get(key);
        if (!known) {
          const entry = { session_id: env.session_id, seq: env.seq, event };
          const l = mutable();
          if (l.length > 0 && l[l.length - 1]!.seq > env.seq) unsorted = true;
          l.push(entry);
          this.streams.set(key, entry);
          continue;
        }
        const was = known.event as Extract<AgentEventBody, { type: StreamKind }>;
        let text = was.text;
        for (const run of event.text) text = layPiece(text, run.start, runText(run));
        const seq = Math.min(known.seq, env.seq);
        if (text === was.text && seq === known.seq) continue;
        const next: AgentEntry = { ...known, seq, event: { ...was, text, start_offset: Math.min(was.start_offset, streamStart(text)) } };
        const l = mutable();
        const at = l.lastIndexOf(known);
        if (at >= 0) l[at] = next;
        if (seq !== known.seq) unsorted = true;
        this.streams.set(key, next);
        continue;
      }
      if (this.seqs.has(env.seq)) continue;
      this.seqs.add(env.seq);
      const l = mutable();
      if (l.length > 0 && l[l.length - 1]!.seq > env.seq) unsorted = true;
      l.push({ session_id: env.session_id, seq: env.seq, event });
    }
    if (!list) return false;
    if (unsorted) (list as AgentEntry[]).sort((a, b) => a.seq - b.seq);
    this.entries = list;
    return true;
  }
}

type RawPiece = { type: StreamKind; turn_id: string; model_call_id: string; start_offset: number; text: string };
function rawPiece(env: AgentEventEnvelope): RawPiece | null {
  const e = env?.event;
  if (!isObj(e) || (e.type !== "reasoning_delta" && e.type !== "answer_delta")) return null;
  const start = e.start_offset;
  if (typeof start !== "number" || typeof e.text !== "string" || typeof e.turn_id !== "string" || typeof e.model_call_id !== "string") return null;
  return e as unknown as RawPiece;
}

// Pieces of one stream that follow each other in a batch become one piece (with the smallest
// seq), so a long answer is extended once per batch rather than once per piece.
function coalesce(envelopes: readonly AgentEventEnvelope[]): readonly AgentEventEnvelope[] {
  if (envelopes.length < 2) return envelopes;
  const out: AgentEventEnvelope[] = [];
  let run: { env: AgentEventEnvelope; piece: RawPiece; parts: string[]; end: number } | null = null;
  const close = () => {
    if (!run) return;
    out.push(run.parts.length === 1 ? run.env : { ...run.env, event: { ...run.piece, text: run.parts.join("") } });
    run = null;
  };
  for (const env of envelopes) {
    const piece = rawPiece(env);
    if (
      piece && run && env.session_id === run.env.session_id && piece.type === run.piece.type && piece.turn_id === run.piece.turn_id &&
      piece.model_call_id === run.piece.model_call_id && piece.start_offset === run.end
    ) {
      run.parts.push(piece.text);
      run.end += charCount(piece.text);
      if (env.seq < run.env.seq) run.env = { ...run.env, seq: env.seq };
      continue;
    }
    close();
    if (piece) run = { env, piece, parts: [piece.text], end: piece.start_offset + charCount(piece.text) };
    else out.push(env);
  }
  close();
  return out;
}

export interface PendingRequest {
  kind: "approval" | "parameter";
  requestId: string;
  summary: string;
  reason: string;
  name: string;
  label: string;
  secret: boolean;
}

export interface AgentUsage {
  steps_used: number;
  step_limit: number;
  tokens_used: number;
  token_limit: number;
}

export interface Derived {
  agentState: AgentState | null;
  workflow: WorkflowDefinition | null;
  usage: AgentUsage | null;
  pendingRequest: PendingRequest | null;
  injection: { url: string; signals: string[] } | null;
}

// The conversation's state from the whole list, starting from the session's own state.
export function derive(entries: readonly AgentEntry[], session: AgentSessionDto | null, answered: ReadonlySet<string>): Derived {
  const out: Derived = { agentState: session?.state ?? null, workflow: null, usage: null, pendingRequest: null, injection: null };
  for (const { event: e } of entries) {
    switch (e.type) {
      case "state":
        out.agentState = e.state;
        if (e.state !== "awaiting_approval" && e.state !== "awaiting_parameter") out.pendingRequest = null;
        break;
      case "workflow_updated":
        out.workflow = e.workflow;
        break;
      case "usage":
        out.usage = { steps_used: e.steps_used, step_limit: e.step_limit, tokens_used: e.tokens_used, token_limit: e.token_limit };
        break;
      case "injection_suspected":
        out.injection ??= { url: e.url, signals: e.signals };
        break;
      case "approval_needed":
        if (!answered.has(e.request_id))
          out.pendingRequest = { kind: "approval", requestId: e.request_id, summary: e.summary, reason: e.reason, name: "", label: "", secret: false };
        break;
      case "parameter_needed":
        if (!answered.has(e.request_id))
          out.pendingRequest = { kind: "parameter", requestId: e.request_id, summary: "", reason: "", name: e.name, label: e.label, secret: e.secret };
        break;
    }
  }
  if (out.pendingRequest && answered.has(out.pendingRequest.requestId)) out.pendingRequest = null;
  return out;
}
