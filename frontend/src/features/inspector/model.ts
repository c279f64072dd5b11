// The inspector drawer's rules on plain data: the history of inspected elements, the quick
// tester, new and renumbered steps, insert positions, the run's counters and the texts derived
// from a sequence. No store, no command: the store calls these with its clock and randomness.

import type { RowStatus } from "../../shared/profiles";
import { elementStepText } from "../../shared/messages";
import type {
  BoundingBox,
  MacroAction,
  MacroActionType,
  MacroExecutionPlan,
  MacroExecutionReport,
  MacroSequence,
  MacroStepResult,
  TriSelector,
} from "../../bindings";

// The event's element; the tiers may be missing when the page could not be described.
export interface InspectedElement {
  tri_selector?: TriSelector | null;
  tag_name: string;
  bounding_box?: BoundingBox | null;
  is_interactive: boolean;
  inner_text: string;
}

export const ACTION_TYPES = [
  { n: 0, name: "NAVIGATE", key: "macro.type.navigate" },
  { n: 1, name: "CLICK", key: "macro.type.click" },
  { n: 2, name: "DOUBLE_CLICK", key: "macro.type.double_click" },
  { n: 3, name: "HOVER", key: "macro.type.hover" },
  { n: 4, name: "TYPE_TEXT", key: "macro.type.type_text" },
  { n: 5, name: "KEYPRESS", key: "macro.type.keypress" },
  { n: 6, name: "SCROLL", key: "macro.type.scroll" },
  { n: 7, name: "SLEEP", key: "macro.type.sleep" },
  { n: 8, name: "WAIT_ELEMENT", key: "macro.type.wait_element" },
  { n: 9, name: "EXTRACT_TEXT", key: "macro.type.extract_text" },
] as const;

export const T = { NAVIGATE: 0, CLICK: 1, DOUBLE_CLICK: 2, HOVER: 3, TYPE_TEXT: 4, KEYPRESS: 5, SCROLL: 6, SLEEP: 7, WAIT_ELEMENT: 8, EXTRACT_TEXT: 9 } as const;

// The types a person adds by hand; hovering and reading text come only from recording.
export const ADDABLE = [T.NAVIGATE, T.CLICK, T.DOUBLE_CLICK, T.TYPE_TEXT, T.KEYPRESS, T.SLEEP, T.SCROLL, T.WAIT_ELEMENT] as const;

// A type arrives as a number or as a numeric text.
export function typeNumber(v: unknown): number | null {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
}

// The label's catalogue key, or null for a number outside the table (shown as "Action (n)").
export function typeKey(v: unknown): string | null {
  const n = typeNumber(v);
  return ACTION_TYPES.find((a) => a.n === n)?.key ?? null;
}

export const DEFAULT_TIMEOUT_MS = 5000;
export const HISTORY_LIMIT = 10;

export interface Clock {
  now: () => number;
  random: () => number;
}

function base36(random: () => number, count: number): string {
  let out = "";
  for (let i = 0; i < count; i++) out += Math.floor(random() * 36).toString(36);
  return out;
}

export function newActionId(clock: Clock, index?: number): string {
  const mid = index === undefined ? "" : `${index}-`;
  return `action-${clock.now()}-${mid}${base36(clock.random, 5)}`;
}

// The newest element first; an older entry with the same primary selector is dropped, and at
// most nine older ones stay.
export function pushInspected(history: readonly InspectedElement[], element: InspectedElement): InspectedElement[] {
  const primary = element.tri_selector?.primary_selector ?? "";
  const older = history.filter((e) => (e.tri_selector?.primary_selector ?? "") !== primary);
  return [element, ...older.slice(0, HISTORY_LIMIT - 1)];
}

// Text that starts with "/" or "(" is an XPath; anything else a CSS selector.
export function testerSelector(text: string): TriSelector {
  const s = text.trim();
  const xpath = s.startsWith("/") || s.startsWith("(");
  return { primary_selector: xpath ? "" : s, fallback_xpath: xpath ? s : "", semantic_anchor: null };
}

// The element's three tiers as the highlight command takes them.
export function selectorOf(element: InspectedElement): TriSelector {
  const tri = element.tri_selector;
  return { primary_selector: tri?.primary_selector ?? "", fallback_xpath: tri?.fallback_xpath ?? "", semantic_anchor: tri?.semantic_anchor ?? null };
}

function blankAction(clock: Clock, action_type: number, description: string, target: TriSelector | null): MacroAction {
  return {
    id: newActionId(clock),
    action_type,
    description,
    target_element: target,
    navigate_url: "",
    text_value: "",
    is_masked: false,
    variable_name: "",
    typing_delay_ms: 0,
    key_name: "",
    scroll_delta_x: 0,
    scroll_delta_y: 0,
    sleep_min_ms: 0,
    sleep_max_ms: 0,
    timeout_ms: DEFAULT_TIMEOUT_MS,
    is_optional: false,
    order: 0,
    is_disabled: false,
  };
}

// What an element is called in a step's description: its ARIA label, text, CSS or tag.
export function targetName(element: InspectedElement): string {
  const tri = element.tri_selector;
  const a = tri?.semantic_anchor;
  return a?.aria_label || a?.text_content || tri?.primary_selector || element.tag_name;
}

// "Add as action": typing into fields, clicking anything else.
export function actionFromElement(element: InspectedElement, clock: Clock, t: (key: string, v?: Record<string, string>) => string): MacroAction {
  const tag = element.tag_name.toLowerCase();
  const typing = tag === "input" || tag === "textarea";
  const target = targetName(element);
  return blankAction(clock, typing ? T.TYPE_TEXT : T.CLICK, elementStepText(typing, target, t), selectorOf(element));
}

// A step added by hand at a position (1-based), with the values its type needs to run.
export const NAVIGATE_PLACEHOLDER = "https://example.com";
export function newStep(type: number, position: number, clock: Clock, stepWord: string): MacroAction {
  const a = blankAction(clock, type, `${stepWord} ${position}`, null);
  if (type === T.NAVIGATE) a.navigate_url = NAVIGATE_PLACEHOLDER;
  if (type === T.SLEEP) Object.assign(a, { sleep_min_ms: 1000, sleep_max_ms: 2000 });
  if (type === T.SCROLL) Object.assign(a, { scroll_delta_x: 0, scroll_delta_y: 300 });
  if (type === T.TYPE_TEXT) Object.assign(a, { text_value: "", typing_delay_ms: 50 });
  if (type === T.KEYPRESS) a.key_name = "Enter";
  return a;
}

// After any change: positions from 1, and an identifier for every step that has none.
export function renumber(actions: readonly MacroAction[], clock: Clock): MacroAction[] {
  return actions.map((a, i) => ({ ...a, id: a.id ? a.id : newActionId(clock, i), order: i + 1 }));
}

export const validPosition = (position: number, count: number): boolean => Number.isInteger(position) && position >= 1 && position <= count + 1;

// The action placed so that it becomes the step at `position` (1..n+1).
export function insertAt(actions: readonly MacroAction[], action: MacroAction, position: number): MacroAction[] {
  const i = Math.min(Math.max(position - 1, 0), actions.length);
  return [...actions.slice(0, i), action, ...actions.slice(i)];
}

// The step at `from` moved to index `to`; the same list when nothing moves.
export function moveAction(actions: readonly MacroAction[], from: number, to: number): MacroAction[] | null {
  if (from === to || from < 0 || to < 0 || from >= actions.length || to >= actions.length) return null;
  const next = [...actions];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved as MacroAction);
  return next;
}

// Number fields of a step: a timeout that does not read is the default, anything else 0.
export function numberField(field: keyof MacroAction, text: string): number {
  const n = Number(text);
  const ok = text.trim() !== "" && Number.isFinite(n);
  if (field === "timeout_ms") return ok && n > 0 ? Math.round(n) : DEFAULT_TIMEOUT_MS;
  return ok ? Math.round(n) : 0;
}

export function freshSequence(profileId: string, now: number, name: string): MacroSequence {
  return { id: `seq-${now}`, name, profile_id: profileId, actions: [], created_at: now, updated_at: now };
}

// A saved entry as the list shows it: missing texts empty, no actions, times now.
export function completeSaved(entry: unknown, now: number): MacroSequence {
  const e = (typeof entry === "object" && entry !== null ? entry : {}) as Partial<Record<keyof MacroSequence, unknown>>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const time = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : now);
  return {
    id: text(e.id),
    name: text(e.name),
    profile_id: text(e.profile_id),
    actions: Array.isArray(e.actions) ? (e.actions as MacroAction[]) : [],
    created_at: time(e.created_at),
    updated_at: time(e.updated_at),
  };
}

// A stored time in milliseconds or in seconds (values up to 10^11 are seconds).
export const timeMs = (value: number): number => (value > 1e11 ? value : value * 1000);

// The recording a stop handed back, with what it lacks filled in; null when it holds no action
// (the edited sequence then stays).
export function stoppedSequence(reply: Partial<MacroSequence> | null | undefined, profileId: string, fallbackName: string, clock: Clock): MacroSequence | null {
  if (!reply || !Array.isArray(reply.actions) || reply.actions.length === 0) return null;
  const now = clock.now();
  return {
    id: reply.id || `seq-${now}`,
    name: reply.name || fallbackName,
    profile_id: reply.profile_id || profileId,
    actions: renumber(reply.actions, clock),
    created_at: typeof reply.created_at === "number" ? reply.created_at : now,
    updated_at: typeof reply.updated_at === "number" ? reply.updated_at : now,
  };
}

// Clipboard text that is an object with an `actions` list; null for anything else.
export function importedSequence(text: string, current: MacroSequence, clock: Clock): MacroSequence | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== "object" || v === null || Array.isArray(v) || !Array.isArray((v as { actions?: unknown }).actions)) return null;
  const s = v as Partial<MacroSequence> & { actions: MacroAction[] };
  return {
    id: typeof s.id === "string" && s.id ? s.id : current.id,
    name: typeof s.name === "string" ? s.name : current.name,
    profile_id: typeof s.profile_id === "string" && s.profile_id ? s.profile_id : current.profile_id,
    actions: renumber(s.actions, clock),
    created_at: typeof s.created_at === "number" ? s.created_at : current.created_at,
    updated_at: clock.now(),
  };
}

// The normalizer's reply in place of the sequence; what it lacks comes from the old one.
export function normalizedSequence(reply: Partial<MacroSequence>, old: MacroSequence, clock: Clock): MacroSequence {
  return {
    id: reply.id || old.id,
    name: reply.name || old.name,
    profile_id: reply.profile_id || old.profile_id,
    actions: renumber(Array.isArray(reply.actions) ? reply.actions : [], clock),
    created_at: typeof reply.created_at === "number" ? reply.created_at : old.created_at,
    updated_at: typeof reply.updated_at === "number" ? reply.updated_at : clock.now(),
  };
}

// The runnable steps: the plan's when it is known for this sequence, else the enabled ones.
export function runnableCount(plan: MacroExecutionPlan | null, actions: readonly MacroAction[]): number {
  if (plan) return plan.runnable_steps.length;
  return actions.filter((a) => !a.is_disabled).length;
}

export function firstRunnable(plan: MacroExecutionPlan | null, actions: readonly MacroAction[]): string | null {
  return plan?.runnable_steps[0]?.step_id ?? actions.find((a) => !a.is_disabled)?.id ?? null;
}

// The step that runs after the one a progress event reports: the back end reports a step once it
// has finished. Null after the last one.
export function nextRunnable(plan: MacroExecutionPlan | null, actions: readonly MacroAction[], finishedId: string): string | null {
  const ids = plan ? plan.runnable_steps.map((s) => s.step_id) : actions.filter((a) => !a.is_disabled).map((a) => a.id);
  const i = ids.indexOf(finishedId);
  return i >= 0 ? (ids[i + 1] ?? null) : null;
}

// The step the line names: never past the runnable count, at least 1.
export function shownStep(current: number | null, runnable: number): number {
  return Math.min(current ?? 1, runnable || 1);
}

// A run that could not start: every runnable step failed, none ran.
export function failedReport(sequenceId: string, runnable: number): MacroExecutionReport {
  return { sequence_id: sequenceId, total_steps: runnable, executed_steps: 0, successful_steps: 0, failed_steps: runnable, duration_ms: 0, step_results: [] };
}

const WIRE_TYPES: readonly MacroActionType[] = ["Navigate", "Click", "DoubleClick", "Hover", "TypeText", "Keypress", "Scroll", "Sleep", "WaitElement", "ExtractText"];

export type RunState = "idle" | "running" | "paused";
export type Badge = "running" | "paused" | "stopped" | "failed" | "completed" | "ready" | "editing";

export function statusBadge(run: RunState, stopped: boolean, report: MacroExecutionReport | null, steps: number, runnable: number): Badge {
  if (run !== "idle") return run === "paused" ? "paused" : "running";
  if (stopped) return "stopped";
  if (report && report.failed_steps > 0) return "failed";
  if (report) return "completed";
  if (steps > 0 && runnable > 0) return "ready";
  return "editing";
}

export type Tone = "success" | "warning" | "danger";
export const scoreTone = (score: number): Tone => (score >= 80 ? "success" : score >= 50 ? "warning" : "danger");

// A step's test result as one failed entry, when the call itself broke.
export function brokenStep(action: MacroAction, message: string): MacroStepResult {
  const wire = WIRE_TYPES[typeNumber(action.action_type) ?? -1] ?? "Click";
  return { step_index: Math.max(action.order - 1, 0), action_id: action.id, action_type: wire, success: false, error_message: message, duration_ms: 0, error_category: "RUNTIME_ERROR" };
}

// The checksum's first eight digits; the "sha256:" that names its kind is not one of them.
export const shortChecksum = (checksum: string): string => checksum.replace(/^[a-z0-9]+:/i, "").slice(0, 8);

// Whether a profile status means a browser the drawer can work with.
export const isAttached = (status: RowStatus): boolean => status === "RUNNING_CHROMIUM" || status === "RUNNING_LIGHT";
export const canRecord = (status: RowStatus): boolean => status === "RUNNING_CHROMIUM";
