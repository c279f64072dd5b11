// The studio's own node and edge shapes, and their conversion to and from the workflow that the
// back end stores and runs. Pure functions: the canvas and the store call them, the tests too.

import type {
  ComparisonOperator,
  EdgeCondition,
  JsonValue,
  NodeKind,
  Operand,
  SelectorConfig,
  WorkflowDefinition,
  WorkflowEdge,
  WorkflowNode,
  WorkflowParameter,
} from "../../bindings";
import { isSecretParameter } from "../runParameters";
import { fill, type Values } from "../../i18n/i18n";
import { WORKFLOW_CHECK_TEXTS, type CheckKey } from "../../i18n/locales/workflowChecks.en";

// A text of the studio's checks: its catalogue key and values, and the English text.
export interface Text {
  key: CheckKey;
  values?: Values;
  message: string;
}

export function say(key: CheckKey, values?: Values): Text {
  return { key, values, message: fill(WORKFLOW_CHECK_TEXTS[key], values) };
}

export type NodeData = { [key: string]: unknown } & {
  label?: string;
  disabled?: boolean;
  // The label was made from the step's type and follows the language; it is never saved.
  labelGenerated?: boolean;
  executionStatus?: string;
  kind?: NodeKind;
};

export interface EditorNode {
  id: string;
  type: string;
  position: { x: number; y: number };
  data: NodeData;
  // The size the canvas measured; never saved.
  measured?: { width?: number; height?: number };
}

export interface EditorEdge {
  id: string;
  source: string;
  target: string;
  sourceHandle?: string | null;
  targetHandle?: string | null;
  condition?: EdgeCondition;
}

export type Category = "Navigation" | "Mouse" | "Keyboard" | "Timing" | "Logic" | "Data" | "Workflow";

export interface PaletteEntry {
  type: string;
  label: string;
  category: Category;
  data: () => Record<string, unknown>;
}

const emptySelector = () => ({ primary: "", fallback_xpath: "", semantic_anchor: "" });

export const PALETTE: readonly PaletteEntry[] = [
  { type: "gotoUrl", label: "Goto URL", category: "Navigation", data: () => ({ url: "https://", wait_until: "domcontentloaded", timeout_ms: 15000 }) },
  { type: "reload", label: "Reload Page", category: "Navigation", data: () => ({}) },
  {
    type: "clickAt",
    label: "Click Element",
    category: "Mouse",
    data: () => ({ selector: emptySelector(), click_type: "single", mouse_button: "left", wait_before_ms: 200, wait_after_ms: 500 }),
  },
  { type: "hover", label: "Hover Element", category: "Mouse", data: () => ({ selector: emptySelector() }) },
  { type: "scroll", label: "Scroll Page", category: "Mouse", data: () => ({ relative_x: 0, relative_y: 500 }) },
  { type: "typeText", label: "Type Text", category: "Keyboard", data: () => ({ text: "", delay_ms: 80, clear_before_typing: false }) },
  { type: "wait", label: "Wait Delay", category: "Timing", data: () => ({ duration_ms: 2000, mode: "fixed" }) },
  { type: "condition", label: "Condition", category: "Logic", data: () => ({ operator: "equals", left_operand: "", right_operand: "" }) },
  { type: "loop", label: "Loop", category: "Logic", data: () => ({ loop_type: "repeat", max_iterations: 10 }) },
  { type: "screenshot", label: "Capture Screenshot", category: "Data", data: () => ({ screenshot_mode: "FullPage", format: "Png" }) },
  { type: "evaluate", label: "Evaluate JS", category: "Data", data: () => ({ expression: "document.title" }) },
  { type: "start", label: "Start Workflow", category: "Workflow", data: () => ({}) },
  { type: "workflowCall", label: "Sub-Workflow Call", category: "Workflow", data: () => ({ workflow_id: "" }) },
];

export const START_ID = "node-start";

export function newWorkflowNodes(startLabel = "Start Workflow"): EditorNode[] {
  return [{ id: START_ID, type: "input", position: { x: 250, y: 150 }, data: { label: startLabel } }];
}

export function randomId(prefix: string, now = Date.now()): string {
  const tail = Array.from({ length: 4 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return `${prefix}${now.toString(36)}-${tail}`;
}

// ---------------------------------------------------------------------------------------------
// Kinds

export type Role = "start" | "navigate" | "click" | "type" | "wait" | "condition" | "loop" | "screenshot" | "evaluate" | "reload" | "hover" | "scroll" | "call" | "other";

const ROLES: Record<string, Role> = {
  start: "start",
  input: "start",
  gotourl: "navigate",
  goto_url: "navigate",
  navigate: "navigate",
  clickat: "click",
  click_at: "click",
  click: "click",
  typetext: "type",
  type_text: "type",
  type: "type",
  wait: "wait",
  condition: "condition",
  loop: "loop",
  screenshot: "screenshot",
  evaluate: "evaluate",
  reload: "reload",
  hover: "hover",
  scroll: "scroll",
  workflowcall: "call",
  workflow_call: "call",
};

export function roleOf(type: string): Role {
  return ROLES[type.toLowerCase()] ?? "other";
}

const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : v === undefined || v === null ? fallback : String(v));
const num = (v: unknown, fallback: number): number => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : fallback;
};
const finiteOrNull = (v: unknown): number | null => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
};

export function selectorOf(v: unknown): SelectorConfig {
  if (typeof v === "string") return { primary: v, fallback_xpath: null, semantic_anchor: null };
  const o = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const opt = (x: unknown) => (typeof x === "string" && x !== "" ? x : null);
  return { primary: str(o.primary), fallback_xpath: opt(o.fallback_xpath), semantic_anchor: opt(o.semantic_anchor) };
}

function selectorEmpty(v: unknown): boolean {
  const s = selectorOf(v);
  return !s.primary.trim() && !(s.fallback_xpath ?? "").trim() && !(s.semantic_anchor ?? "").trim();
}

const OPERATORS: Record<string, ComparisonOperator> = {
  equals: "Eq", eq: "Eq", "==": "Eq",
  not_equals: "NotEq", noteq: "NotEq", neq: "NotEq", "!=": "NotEq",
  greater_than: "Gt", gt: "Gt", ">": "Gt",
  greater_or_equal: "Gte", gte: "Gte", ">=": "Gte",
  less_than: "Lt", lt: "Lt", "<": "Lt",
  less_or_equal: "Lte", lte: "Lte", "<=": "Lte",
  contains: "Contains",
  exists: "Exists",
};
const OPERATOR_NAMES: Record<ComparisonOperator, string> = {
  Eq: "equals", NotEq: "not_equals", Gt: "greater_than", Gte: "greater_or_equal", Lt: "less_than", Lte: "less_or_equal", Contains: "contains", Exists: "exists",
};

export function operatorOf(text: unknown): ComparisonOperator {
  return OPERATORS[str(text).trim().toLowerCase()] ?? "Eq";
}

const VARIABLE = /^\{\{\s*([^{}]*?)\s*\}\}$/;

export function operandOf(text: unknown): Operand {
  if (typeof text === "string") {
    const m = VARIABLE.exec(text.trim());
    if (m) {
      const parts = m[1]!.split(".").map((p) => p.trim());
      if (parts.length > 0 && parts.every((p) => p !== "" && !/\s/.test(p))) return { Variable: parts };
    }
  }
  return { Literal: (text ?? "") as JsonValue };
}

export function operandText(op: Operand | undefined): string {
  if (!op) return "";
  if ("Variable" in op) return `{{${op.Variable.join(".")}}}`;
  const v = op.Literal;
  return typeof v === "string" ? v : v === null ? "" : typeof v === "object" ? JSON.stringify(v) : String(v);
}

const pathOf = (v: unknown): string[] | null => {
  const parts = (Array.isArray(v) ? v.map(String) : str(v).split(".")).map((p) => p.trim()).filter((p) => p !== "");
  return parts.length ? parts : null;
};

function waitMode(v: unknown): "network_idle" | "dom_stable" | "fixed" {
  const m = str(v).toLowerCase();
  if (m === "network_idle" || m === "networkidle") return "network_idle";
  if (m === "dom_stable" || m === "domstable") return "dom_stable";
  return "fixed";
}

function loopType(v: unknown): "foreach" | "while" | "repeat" {
  const m = str(v).toLowerCase();
  if (m === "foreach" || m === "for_each") return "foreach";
  if (m === "while") return "while";
  return "repeat";
}

const SCREENSHOT_MODES = { viewport: "Viewport", clip: "Clip", fullpage: "FullPage" } as const;
const FORMATS = { jpeg: "Jpeg", webp: "Webp", png: "Png" } as const;

export function kindOf(node: EditorNode): NodeKind {
  const d = node.data;
  switch (roleOf(node.type)) {
    case "start":
      return { type: "Start" };
    case "navigate":
      return { type: "Navigate", config: { url: str(d.url), wait_until: d.wait_until ? str(d.wait_until) : null } };
    case "click":
      return {
        type: "Click",
        config: {
          selector: selectorOf(d.selector),
          click_type: str(d.click_type).toLowerCase() === "double" ? "Double" : "Single",
          mouse_button: ({ right: "Right", middle: "Middle" } as const)[str(d.mouse_button).toLowerCase() as "right"] ?? "Left",
          wait_before_ms: finiteOrNull(d.wait_before_ms),
          wait_after_ms: finiteOrNull(d.wait_after_ms),
        },
      };
    case "type":
      return {
        type: "TypeText",
        config: {
          text: str(d.text),
          selector: d.selector === undefined || selectorEmpty(d.selector) ? null : selectorOf(d.selector),
          delay_ms: finiteOrNull(d.delay_ms),
          clear_before_typing: Boolean(d.clear_before_typing),
        },
      };
    case "wait": {
      const mode = waitMode(d.mode);
      if (mode === "network_idle") return { type: "Wait", config: { NetworkIdle: { timeout_ms: num(d.timeout_ms, 10000) } } };
      if (mode === "dom_stable") return { type: "Wait", config: { DomStable: { timeout_ms: num(d.timeout_ms, 10000) } } };
      return { type: "Wait", config: { Duration: { duration_ms: num(d.duration_ms ?? d.wait_ms, 1000) } } };
    }
    case "condition":
      return { type: "Condition", config: conditionOf(d) };
    case "loop": {
      const lt = loopType(d.loop_type);
      if (lt === "foreach") {
        const item = str(d.item_variable).replace(/[{}\s]/g, "");
        return { type: "Loop", config: { ForEach: { collection: pathOf(d.collection) ?? ["items"], item_variable: item || "item" } } };
      }
      if (lt === "while") return { type: "Loop", config: { WhileCondition: { condition: conditionOf(d), max_iterations: num(d.max_iterations, 10) } } };
      return { type: "Loop", config: { Count: { max_iterations: num(d.max_iterations, 10) } } };
    }
    case "screenshot": {
      const clip = d.clip && typeof d.clip === "object" ? (d.clip as { x: number; y: number; width: number; height: number }) : null;
      return {
        type: "Screenshot",
        config: {
          mode: SCREENSHOT_MODES[str(d.screenshot_mode).toLowerCase() as "clip"] ?? "FullPage",
          clip,
          format: FORMATS[str(d.format).toLowerCase() as "png"] ?? "Png",
        },
      };
    }
    case "evaluate":
      return { type: "Evaluate", config: { expression: str(d.expression), return_variable: pathOf(d.return_variable) } };
    case "reload":
      return { type: "Reload" };
    case "hover":
      return { type: "Hover", config: { selector: selectorOf(d.selector) } };
    case "scroll":
      return { type: "Scroll", config: { relative_x: finiteOrNull(d.relative_x), relative_y: finiteOrNull(d.relative_y) } };
    case "call": {
      const id = str(d.workflow_id);
      const stored = d.kind && d.kind.type === "WorkflowCall" ? d.kind.config.workflow_ref : null;
      const hash = stored && stored.workflow_id === id ? (stored.content_hash ?? null) : null;
      const inputs = d.input_parameters && typeof d.input_parameters === "object" ? (d.input_parameters as Record<string, JsonValue>) : {};
      return { type: "WorkflowCall", config: { workflow_ref: { workflow_id: id, content_hash: hash }, input_parameters: inputs } };
    }
    default:
      return d.kind ?? { type: "Start" };
  }
}

function conditionOf(d: NodeData) {
  return { left: operandOf(d.left_operand ?? ""), operator: operatorOf(d.operator), right: operandOf(d.right_operand ?? "") };
}

// The editor type and fields of a stored kind.
// The editor type of a node kind's name ("Navigate"), as the journal and a run's steps name it.
const EDITOR_TYPES: Record<string, string> = {
  Start: "input", Navigate: "gotoUrl", Click: "clickAt", TypeText: "typeText", Wait: "wait", Condition: "condition", Loop: "loop",
  Screenshot: "screenshot", Evaluate: "evaluate", Reload: "reload", Hover: "hover", Scroll: "scroll", WorkflowCall: "workflowCall",
};
export const editorTypeOf = (kindName: string): string | undefined => EDITOR_TYPES[kindName];

function editorOf(kind: NodeKind): { type: string; data: Record<string, unknown> } {
  const sel = (s: SelectorConfig) => ({ primary: s.primary, fallback_xpath: s.fallback_xpath ?? "", semantic_anchor: s.semantic_anchor ?? "" });
  switch (kind.type) {
    case "Start":
      return { type: "input", data: {} };
    case "Navigate":
      return { type: "gotoUrl", data: { url: kind.config.url, wait_until: kind.config.wait_until ?? "" } };
    case "Click": {
      const c = kind.config;
      return {
        type: "clickAt",
        data: { selector: sel(c.selector), click_type: c.click_type.toLowerCase(), mouse_button: c.mouse_button.toLowerCase(), wait_before_ms: c.wait_before_ms ?? null, wait_after_ms: c.wait_after_ms ?? null },
      };
    }
    case "TypeText": {
      const c = kind.config;
      return { type: "typeText", data: { text: c.text, ...(c.selector ? { selector: sel(c.selector) } : {}), delay_ms: c.delay_ms ?? null, clear_before_typing: Boolean(c.clear_before_typing) } };
    }
    case "Wait": {
      const w = kind.config;
      if ("NetworkIdle" in w) return { type: "wait", data: { mode: "network_idle", timeout_ms: w.NetworkIdle.timeout_ms } };
      if ("DomStable" in w) return { type: "wait", data: { mode: "dom_stable", timeout_ms: w.DomStable.timeout_ms } };
      return { type: "wait", data: { mode: "fixed", duration_ms: w.Duration.duration_ms } };
    }
    case "Condition":
      return { type: "condition", data: conditionData(kind.config) };
    case "Loop": {
      const l = kind.config;
      if ("ForEach" in l) return { type: "loop", data: { loop_type: "foreach", collection: l.ForEach.collection.join("."), item_variable: l.ForEach.item_variable } };
      if ("WhileCondition" in l) return { type: "loop", data: { loop_type: "while", max_iterations: l.WhileCondition.max_iterations, ...conditionData(l.WhileCondition.condition) } };
      return { type: "loop", data: { loop_type: "repeat", max_iterations: l.Count.max_iterations } };
    }
    case "Screenshot":
      return { type: "screenshot", data: { screenshot_mode: kind.config.mode, format: kind.config.format, ...(kind.config.clip ? { clip: kind.config.clip } : {}) } };
    case "Evaluate":
      return { type: "evaluate", data: { expression: kind.config.expression, return_variable: (kind.config.return_variable ?? []).join(".") } };
    case "Reload":
      return { type: "reload", data: {} };
    case "Hover":
      return { type: "hover", data: { selector: sel(kind.config.selector) } };
    case "Scroll":
      return { type: "scroll", data: { relative_x: kind.config.relative_x ?? 0, relative_y: kind.config.relative_y ?? 0 } };
    case "WorkflowCall":
      return { type: "workflowCall", data: { workflow_id: kind.config.workflow_ref.workflow_id, input_parameters: kind.config.input_parameters } };
  }
}

function conditionData(c: { left: Operand; operator: ComparisonOperator; right: Operand }) {
  return { left_operand: operandText(c.left), operator: OPERATOR_NAMES[c.operator] ?? "equals", right_operand: operandText(c.right) };
}

// ---------------------------------------------------------------------------------------------
// Labels

const shorten = (text: string, max: number, keep: number) => (text.length > max ? `${text.slice(0, keep)}...` : text);

// The labels a generated step title may have been saved as; such labels follow the language.
export function isGenericLabel(node: EditorNode, label: string | undefined): boolean {
  if (!label) return true;
  const d = node.data;
  const role = roleOf(node.type);
  const generic = new Set<string>();
  const entry = PALETTE.find((p) => roleOf(p.type) === role);
  if (entry) generic.add(entry.label);
  if (role === "start") generic.add("Start Workflow");
  if (role === "navigate") generic.add(`Goto ${str(d.url)}`);
  if (role === "wait") {
    const mode = waitMode(d.mode);
    if (mode === "fixed") generic.add(`Wait ${num(d.duration_ms ?? d.wait_ms, 1000)}ms`);
    else generic.add(`${mode === "dom_stable" ? "Wait for DOM stable" : "Wait for network idle"} (max ${num(d.timeout_ms, 10000)}ms)`);
  }
  if (role === "click") {
    const s = selectorOf(d.selector).primary;
    generic.add(s ? `Click ${shorten(s, 25, 22)}` : "Click Target");
  }
  if (role === "type") {
    const t = str(d.text);
    generic.add(t ? `Type "${shorten(t, 20, 18)}"` : "Type Text");
  }
  return generic.has(label);
}

export type StepTitle = (type: string) => string;

// ---------------------------------------------------------------------------------------------
// Definition <-> canvas

export const OUTPUTS = { condition: ["true", "false"], loop: ["loop_body", "complete"] } as const;

export function edgeConditionOf(edge: EditorEdge): EdgeCondition {
  switch (edge.sourceHandle) {
    case "true":
    case "loop_body":
      return "OnTrue";
    case "false":
    case "complete":
      return "OnFalse";
    case "success":
      return "OnSuccess";
    case "failure":
      return "OnFailure";
    default:
      return edge.condition ?? "Always";
  }
}

const CONDITIONS: Record<string, EdgeCondition> = { always: "Always", onsuccess: "OnSuccess", onfailure: "OnFailure", ontrue: "OnTrue", onfalse: "OnFalse" };

export function readCondition(text: unknown): EdgeCondition {
  return CONDITIONS[str(text).replace(/_/g, "").toLowerCase()] ?? "Always";
}

export interface FlowMeta {
  id: string | null;
  name: string;
  description: string;
  author: string;
  parameters: WorkflowParameter[];
  variables: Record<string, JsonValue>;
}

function policyOf(node: EditorNode) {
  const d = node.data;
  return {
    timeout_ms: finiteOrNull(roleOf(node.type) === "wait" ? d.policy_timeout_ms : d.timeout_ms),
    max_retries: finiteOrNull(d.max_retries),
    continue_on_error: Boolean(d.continue_on_error),
  };
}

// The node as saved: its fields and kind inside `data`, without what the editor keeps for itself.
export function savedNode(node: EditorNode): WorkflowNode & { data: { [key: string]: JsonValue } } {
  const kind = kindOf(node);
  const { labelGenerated, executionStatus: _status, ...rest } = node.data;
  const data: Record<string, unknown> = { ...rest, kind };
  if (labelGenerated) delete data.label;
  // The editor's fields are JSON values: they come from inputs and stored workflows.
  return { id: node.id, position: { x: node.position.x, y: node.position.y }, policy: policyOf(node), kind, data: data as { [key: string]: JsonValue } };
}

export function savedEdge(edge: EditorEdge): WorkflowEdge & { sourceHandle?: string | null } {
  const out: WorkflowEdge & { sourceHandle?: string | null } = { id: edge.id, source: edge.source, target: edge.target, condition: edgeConditionOf(edge) };
  if (edge.sourceHandle) out.sourceHandle = edge.sourceHandle;
  return out;
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

export async function checksumOf(nodes: unknown[], edges: unknown[]): Promise<string> {
  return `sha256:${await sha256Hex(JSON.stringify([nodes, edges]))}`;
}

export const flowId = (now = Date.now()) => `flow-${now.toString(36)}`;

export async function toDefinition(nodes: readonly EditorNode[], edges: readonly EditorEdge[], meta: FlowMeta, now = new Date()): Promise<WorkflowDefinition> {
  const savedNodes = nodes.map(savedNode);
  const savedEdges = edges.map(savedEdge);
  const iso = now.toISOString();
  return {
    schema_version: 1,
    id: meta.id ?? flowId(now.getTime()),
    name: meta.name,
    description: meta.description,
    author: meta.author || "Brindlecrest User",
    created_at: iso,
    updated_at: iso,
    checksum: await checksumOf(savedNodes, savedEdges),
    parameters: meta.parameters,
    variables: meta.variables,
    nodes: savedNodes,
    edges: savedEdges,
  };
}

// JSON text with sorted keys and without null members, so that equal settings compare equal.
export function canonical(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(canonical).join(",")}]`;
  if (v && typeof v === "object") {
    const o = v as Record<string, unknown>;
    const keys = Object.keys(o).filter((k) => o[k] !== null && o[k] !== undefined).sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonical(o[k])}`).join(",")}}`;
  }
  return JSON.stringify(v);
}

// Whether a node's stored editor fields still describe the node: the kind the studio saved with
// them (else the kind they make) and their policy are the node's. Fields may say more than the
// kind holds (a template's "{{...}}" in a number field), so they are not compared one by one.
function runsAsStored(node: EditorNode, stored: WorkflowNode): boolean {
  const savedKind = node.data.kind;
  return (
    canonical(savedKind ?? kindOf(node)) === canonical(stored.kind) &&
    canonical(policyOf(node)) === canonical(stored.policy ?? { continue_on_error: false })
  );
}

// A stored or imported workflow on the canvas. Generic labels become the language's step title.
export function fromDefinition(def: WorkflowDefinition, title: StepTitle): { nodes: EditorNode[]; edges: EditorEdge[] } {
  const nodes: EditorNode[] = def.nodes.map((raw) => {
    const n = raw as WorkflowNode & { data?: Record<string, unknown>; type?: string };
    const stored = n.data && typeof n.data === "object" ? n.data : null;
    const fromKind = n.kind ? editorOf(n.kind) : { type: n.type ?? "input", data: {} };
    let type = stored && typeof stored.type === "string" ? stored.type : (n.type ?? fromKind.type);
    // Saved editor fields are shown while they say what the node runs. A workflow written
    // elsewhere has only its kinds; one whose kind or policy changed after the fields were
    // written (or whose fields were edited in a file) shows its kind, keeping the user's label.
    let data: NodeData;
    if (stored && (!n.kind || runsAsStored({ id: n.id, type, position: { x: 0, y: 0 }, data: stored as NodeData }, n))) {
      data = { ...stored, kind: n.kind };
    } else {
      if (n.kind && roleOf(type) !== roleOf(fromKind.type)) type = fromKind.type;
      data = { ...fromKind.data, kind: n.kind };
      if (stored && typeof stored.label === "string") data.label = stored.label;
      if (stored && typeof stored.disabled === "boolean") data.disabled = stored.disabled;
    }
    // The older form names a screenshot's mode "mode", as the back end reads it there.
    if (!n.kind && roleOf(type) === "screenshot" && data.screenshot_mode === undefined && typeof data.mode === "string")
      data.screenshot_mode = data.mode === "Viewport" || data.mode === "Clip" ? data.mode : "FullPage";
    delete data.type;
    const policy = n.policy;
    if (policy) {
      if (policy.timeout_ms !== undefined && policy.timeout_ms !== null) data[roleOf(type) === "wait" ? "policy_timeout_ms" : "timeout_ms"] ??= policy.timeout_ms;
      if (policy.max_retries !== undefined && policy.max_retries !== null) data.max_retries ??= policy.max_retries;
      if (policy.continue_on_error) data.continue_on_error = true;
    }
    const node: EditorNode = { id: n.id, type, position: { x: n.position?.x ?? 0, y: n.position?.y ?? 0 }, data };
    if (isGenericLabel(node, typeof data.label === "string" ? data.label : undefined)) {
      data.label = title(type);
      data.labelGenerated = true;
    }
    return node;
  });
  const typeOf = new Map(nodes.map((n) => [n.id, roleOf(n.type)]));
  const edges: EditorEdge[] = def.edges.map((raw) => {
    const e = raw as WorkflowEdge & { sourceHandle?: string | null };
    const condition = readCondition(e.condition);
    let handle = e.sourceHandle ?? null;
    const role = typeOf.get(e.source);
    if (!handle && condition === "OnTrue") handle = role === "loop" ? "loop_body" : role === "condition" ? "true" : null;
    if (!handle && condition === "OnFalse") handle = role === "loop" ? "complete" : role === "condition" ? "false" : null;
    return { id: e.id, source: e.source, target: e.target, sourceHandle: handle, targetHandle: null, condition };
  });
  return { nodes, edges };
}

// ---------------------------------------------------------------------------------------------
// Connection rules

export interface Connection {
  source: string | null;
  target: string | null;
  sourceHandle?: string | null;
  targetHandle?: string | null;
}

function reaches(from: string, to: string, edges: readonly EditorEdge[], ignore?: string): boolean {
  const out = new Map<string, string[]>();
  for (const e of edges) if (e.id !== ignore) out.set(e.source, [...(out.get(e.source) ?? []), e.target]);
  const seen = new Set<string>();
  const stack = [from];
  while (stack.length) {
    const id = stack.pop()!;
    if (id === to) return true;
    if (seen.has(id)) continue;
    seen.add(id);
    stack.push(...(out.get(id) ?? []));
  }
  return false;
}

// Null when the connection may be made, else why not. `replacing`: the edge being moved.
export function checkConnection(c: Connection, nodes: readonly EditorNode[], edges: readonly EditorEdge[], replacing?: string): Text | null {
  if (!c.source || !c.target) return say("workflows.conn.undefined");
  if (c.source === c.target) return say("workflows.conn.self");
  const source = nodes.find((n) => n.id === c.source);
  const target = nodes.find((n) => n.id === c.target);
  if (!source || !target) return say("workflows.conn.not_found");
  if (roleOf(target.type) === "start") return say("workflows.conn.start_incoming");
  const others = edges.filter((e) => e.id !== replacing);
  const handle = c.sourceHandle ?? null;
  if (others.some((e) => e.source === c.source && (e.sourceHandle ?? null) === handle && e.target === c.target)) return say("workflows.conn.duplicate");
  const outgoing = others.filter((e) => e.source === c.source);
  const role = roleOf(source.type);
  if (role === "start") {
    if (outgoing.length >= 1) return say("workflows.conn.start_one");
  } else if (role === "condition") {
    if (outgoing.some((e) => (e.sourceHandle ?? null) === handle)) return say("workflows.conn.condition_branch", { branch: (handle ?? "").toUpperCase() });
  } else if (role === "loop") {
    if (outgoing.some((e) => (e.sourceHandle ?? null) === handle)) return say("workflows.conn.loop_output", { output: handle ?? "" });
  } else if (outgoing.length >= 1) {
    return say("workflows.conn.linear");
  }
  if (roleOf(target.type) !== "loop" && reaches(c.target, c.source, others)) return say("workflows.conn.cycle");
  return null;
}

// ---------------------------------------------------------------------------------------------
// Validation

export type Severity = "error" | "warning" | "info";
export interface Issue extends Text {
  severity: Severity;
  nodeId?: string;
  edgeId?: string;
}

export const labelOf = (n: EditorNode): string => (typeof n.data.label === "string" && n.data.label ? n.data.label : n.id);

// The most a step's label and fields take as compact JSON: past it the back end keeps nothing of
// the workflow, so the studio says which text is too long before it is sent.
export const STEP_DATA_LIMIT = 256 * 1024;
const utf8 = new TextEncoder();

// The longest text of a step whose label and fields are over the limit; none when they fit.
export function oversizedText(n: EditorNode): { field: string; length: number } | null {
  if (utf8.encode(JSON.stringify(n.data)).length <= STEP_DATA_LIMIT) return null;
  let longest = { field: "label", length: 0 };
  for (const [field, v] of Object.entries(n.data)) if (typeof v === "string" && v.length > longest.length) longest = { field, length: v.length };
  return longest;
}

// The issue of a step over the limit, naming it by its place and the start of its label.
function tooLong(n: EditorNode, index: number): Issue | null {
  const over = oversizedText(n);
  if (!over) return null;
  const label = labelOf(n);
  const nodeLabel = label.length > 40 ? `${label.slice(0, 40)}…` : label;
  return { severity: "error", nodeId: n.id, ...say("workflows.issue.too_long", { field: over.field, step: index + 1, nodeLabel, length: over.length, limit: STEP_DATA_LIMIT }) };
}

// The first step too large to be kept, if any: what a save says instead of sending it.
export function firstTooLong(nodes: readonly EditorNode[]): Issue | null {
  for (const [i, n] of nodes.entries()) {
    const issue = tooLong(n, i);
    if (issue) return issue;
  }
  return null;
}

export function validate(nodes: readonly EditorNode[], edges: readonly EditorEdge[]): Issue[] {
  const issues: Issue[] = [];
  if (nodes.length === 0) return [{ severity: "error", ...say("workflows.issue.no_nodes") }];
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const starts = nodes.filter((n) => roleOf(n.type) === "start");
  if (starts.length === 0) issues.push({ severity: "error", ...say("workflows.issue.no_start") });
  if (starts.length > 1)
    for (const s of starts) issues.push({ severity: "error", nodeId: s.id, ...say("workflows.issue.many_starts", { count: starts.length }) });
  const seen = new Set<string>();
  for (const e of edges) {
    if (!byId.has(e.source)) issues.push({ severity: "error", edgeId: e.id, ...say("workflows.issue.missing_endpoint", { edgeId: e.id, endpoint: "source", nodeId: e.source }) });
    if (!byId.has(e.target)) issues.push({ severity: "error", edgeId: e.id, ...say("workflows.issue.missing_endpoint", { edgeId: e.id, endpoint: "target", nodeId: e.target }) });
    if (e.source === e.target) issues.push({ severity: "error", edgeId: e.id, nodeId: e.source, ...say("workflows.issue.self", { nodeId: e.source }) });
    const key = `${e.source}\u0000${e.sourceHandle ?? ""}\u0000${e.target}`;
    if (seen.has(key)) issues.push({ severity: "error", edgeId: e.id, ...say("workflows.issue.duplicate", { source: e.source, target: e.target }) });
    seen.add(key);
  }
  for (const s of starts)
    if (edges.some((e) => e.target === s.id)) issues.push({ severity: "error", nodeId: s.id, ...say("workflows.issue.start_incoming") });

  const live = edges.filter((e) => byId.has(e.source) && byId.has(e.target));
  if (starts.length === 1) {
    const reached = reachable(starts[0]!.id, live);
    const touched = new Set(live.flatMap((e) => [e.source, e.target]));
    for (const n of nodes) {
      if (reached.has(n.id)) continue;
      const connected = touched.has(n.id);
      issues.push({ severity: "error", nodeId: n.id, ...say(connected ? "workflows.issue.unreachable" : "workflows.issue.disconnected", { nodeLabel: labelOf(n) }) });
    }
  }
  for (const id of uncontrolledCycle(nodes, live)) issues.push({ severity: "error", nodeId: id, ...say("workflows.issue.cycle", { nodeLabel: labelOf(byId.get(id)!) }) });

  for (const [index, n] of nodes.entries()) {
    const over = tooLong(n, index);
    if (over) issues.push(over);
  }

  const outgoing = new Map<string, EditorEdge[]>();
  for (const e of live) outgoing.set(e.source, [...(outgoing.get(e.source) ?? []), e]);
  for (const n of nodes) {
    const d = n.data;
    const label = labelOf(n);
    const add = (severity: Severity, key: CheckKey, values: Values = { nodeLabel: label }) => issues.push({ severity, nodeId: n.id, ...say(key, values) });
    const role = roleOf(n.type);
    // A skipped step goes on along its one output; a branching one has none to go on along.
    if (d.disabled) {
      if (role === "condition" || role === "loop") add("error", "workflows.issue.disabled_branch");
      else add("info", "workflows.issue.disabled");
    }
    const out = outgoing.get(n.id) ?? [];
    switch (role) {
      case "navigate": {
        const url = str(d.url).trim();
        if (!url) add("error", "workflows.issue.nav_url");
        else if (!/^(https?:\/\/|file:\/\/|about:|\{\{)/i.test(url)) add("warning", "workflows.issue.nav_scheme", { url });
        break;
      }
      case "click":
        if (selectorEmpty(d.selector)) add("error", "workflows.issue.click_selector");
        break;
      case "type":
        if (!str(d.text)) add("error", "workflows.issue.type_text");
        break;
      case "wait": {
        const mode = waitMode(d.mode);
        if (mode === "fixed" && num(d.duration_ms ?? d.wait_ms, 1000) <= 0) add("error", "workflows.issue.wait_duration");
        if (mode !== "fixed" && num(d.timeout_ms, 10000) < 100) add("error", "workflows.issue.wait_timeout");
        break;
      }
      case "condition":
        if (!str(d.left_operand).trim()) add("error", "workflows.issue.condition_left");
        if (!out.some((e) => e.sourceHandle === "true")) add("warning", "workflows.issue.condition_true");
        if (!out.some((e) => e.sourceHandle === "false")) add("warning", "workflows.issue.condition_false");
        break;
      case "loop":
        if (loopType(d.loop_type) !== "foreach" && num(d.max_iterations, 10) < 1) add("error", "workflows.issue.loop_iterations");
        if (!out.some((e) => e.sourceHandle === "loop_body")) add("warning", "workflows.issue.loop_body");
        if (!out.some((e) => e.sourceHandle === "complete")) add("warning", "workflows.issue.loop_exit");
        break;
      case "evaluate":
        if (!str(d.expression).trim()) add("error", "workflows.issue.evaluate_expression");
        break;
      case "hover":
        if (selectorEmpty(d.selector)) add("error", "workflows.issue.hover_selector");
        break;
      case "call":
        if (!str(d.workflow_id).trim()) add("error", "workflows.issue.call_target");
        break;
    }
    if (role === "start" && out.length === 0) {
      if (nodes.length > 1) add("error", "workflows.issue.start_unconnected");
      else add("info", "workflows.issue.start_alone");
    } else if (role !== "start" && role !== "condition" && role !== "loop" && out.length === 0) {
      add("info", "workflows.issue.ends_after");
    }
  }
  return issues;
}

function reachable(from: string, edges: readonly EditorEdge[]): Set<string> {
  const out = new Map<string, string[]>();
  for (const e of edges) out.set(e.source, [...(out.get(e.source) ?? []), e.target]);
  const seen = new Set<string>([from]);
  const stack = [from];
  while (stack.length) for (const next of out.get(stack.pop()!) ?? []) if (!seen.has(next)) (seen.add(next), stack.push(next));
  return seen;
}

// What is left when edges into loop nodes are ignored and nodes without incoming edges are
// removed again and again: the nodes on a cycle that no loop controls (and what they lead to).
function uncontrolledCycle(nodes: readonly EditorNode[], edges: readonly EditorEdge[]): string[] {
  const loops = new Set(nodes.filter((n) => roleOf(n.type) === "loop").map((n) => n.id));
  const kept = edges.filter((e) => !loops.has(e.target));
  const incoming = new Map<string, number>(nodes.map((n) => [n.id, 0]));
  for (const e of kept) incoming.set(e.target, (incoming.get(e.target) ?? 0) + 1);
  const queue = nodes.filter((n) => incoming.get(n.id) === 0).map((n) => n.id);
  const removed = new Set<string>();
  const out = new Map<string, EditorEdge[]>();
  for (const e of kept) out.set(e.source, [...(out.get(e.source) ?? []), e]);
  while (queue.length) {
    const id = queue.pop()!;
    removed.add(id);
    for (const e of out.get(id) ?? []) {
      const left = (incoming.get(e.target) ?? 0) - 1;
      incoming.set(e.target, left);
      if (left === 0) queue.push(e.target);
    }
  }
  return nodes.filter((n) => !removed.has(n.id)).map((n) => n.id);
}

// ---------------------------------------------------------------------------------------------
// Auto-arrange

export type ArrangeMode = "vertical" | "horizontal" | "compact" | "reset";

const HANDLE_ORDER: Record<string, number> = { true: 0, loop_body: 0, false: 1, complete: 1 };

export function autoArrange(nodes: readonly EditorNode[], edges: readonly EditorEdge[], mode: ArrangeMode = "vertical"): EditorNode[] {
  if (mode === "reset") return nodes.map((n, i) => ({ ...n, position: { x: 250, y: 150 + i * 140 } }));
  if (nodes.length === 0) return [];
  const compact = mode === "compact";
  const width = compact ? 260 : 300;
  const height = compact ? 90 : 120;
  const colGap = compact ? 40 : 80;
  const rowGap = compact ? 50 : 90;
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const loops = new Set(nodes.filter((n) => roleOf(n.type) === "loop").map((n) => n.id));
  // The edges that bring a loop's body back to it; an edge that enters a loop from before it
  // still places the loop below its predecessor.
  const live = edges.filter((e) => byId.has(e.source) && byId.has(e.target));
  const kept = live.filter((e) => !(loops.has(e.target) && reaches(e.target, e.source, live)));
  const root = (nodes.find((n) => roleOf(n.type) === "start") ?? nodes[0]!).id;
  // Longest path from the root over the graph without the edges into loops (a DAG once those go,
  // unless the graph has an uncontrolled cycle: those nodes keep the first layer found).
  const order = topological(root, kept);
  const layer = new Map<string, number>([[root, 0]]);
  for (const id of order)
    for (const e of kept) if (e.source === id && layer.has(id) && (layer.get(e.target) ?? -1) < layer.get(id)! + 1) layer.set(e.target, layer.get(id)! + 1);
  const layers: string[][] = [];
  for (const n of nodes) {
    const k = layer.get(n.id);
    if (k !== undefined) (layers[k] ??= []).push(n.id);
  }
  const index = new Map<string, number>();
  for (let k = 0; k < layers.length; k++) {
    const row = layers[k] ?? [];
    const key = (id: string) => {
      const preds = kept.filter((e) => e.target === id && layer.get(e.source) === k - 1);
      if (!preds.length) return [Number.MAX_SAFE_INTEGER, 0] as const;
      const avg = preds.reduce((s, e) => s + (index.get(e.source) ?? 0), 0) / preds.length;
      return [avg, HANDLE_ORDER[preds[0]!.sourceHandle ?? ""] ?? 0] as const;
    };
    const keys = new Map(row.map((id) => [id, key(id)]));
    row.sort((a, b) => keys.get(a)![0] - keys.get(b)![0] || keys.get(a)![1] - keys.get(b)![1]);
    layers[k] = row;
    row.forEach((id, i) => index.set(id, i));
  }
  const pos = new Map<string, { x: number; y: number }>();
  layers.forEach((row, k) =>
    row.forEach((id, i) => {
      const off = i - (row.length - 1) / 2;
      pos.set(
        id,
        mode === "horizontal"
          ? { x: Math.round(250 + k * (width + colGap)), y: Math.round(100 + off * (height + rowGap)) }
          : { x: Math.round(250 + off * (width + colGap)), y: Math.round(100 + k * (height + rowGap)) },
      );
    }),
  );
  const right = Math.max(...[...pos.values()].map((p) => p.x));
  let stacked = 0;
  return nodes.map((n) => {
    const p = pos.get(n.id) ?? { x: Math.round(right + 120), y: Math.round(100 + stacked++ * (height + 30)) };
    return { ...n, position: p };
  });
}

function topological(root: string, edges: readonly EditorEdge[]): string[] {
  const reach = reachable(root, edges);
  const incoming = new Map<string, number>([...reach].map((id) => [id, 0]));
  for (const e of edges) if (reach.has(e.source) && reach.has(e.target)) incoming.set(e.target, (incoming.get(e.target) ?? 0) + 1);
  const queue = [...reach].filter((id) => incoming.get(id) === 0);
  const out: string[] = [];
  while (queue.length) {
    const id = queue.shift()!;
    out.push(id);
    for (const e of edges) {
      if (e.source !== id || !reach.has(e.target)) continue;
      const left = incoming.get(e.target)! - 1;
      incoming.set(e.target, left);
      if (left === 0) queue.push(e.target);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Import and sharing

export class ImportError extends Error {
  constructor(readonly text: Text) {
    super(text.message);
  }
}

function base64Utf8(text: string): string {
  const bin = atob(text.replace(/\s+/g, ""));
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

export function toBase64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

// A pasted or uploaded workflow, with its missing fields filled; throws ImportError with the text
// to show.
export async function parseImport(input: string, now = Date.now()): Promise<WorkflowDefinition> {
  let text = input.trim();
  if (!text) throw new ImportError(say("workflows.import.empty"));
  if (!text.startsWith("{") && !text.startsWith("[")) {
    try {
      text = base64Utf8(text).trim();
    } catch {
      throw new ImportError(say("workflows.import.not_base64"));
    }
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new ImportError(say("workflows.import.bad_json"));
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) {
    if (Array.isArray(value)) throw new ImportError(say("workflows.import.no_nodes"));
    throw new ImportError(say("workflows.import.not_object"));
  }
  const o = value as Record<string, unknown>;
  if (!Array.isArray(o.nodes)) throw new ImportError(say("workflows.import.no_nodes"));
  const version = typeof o.schema_version === "number" ? o.schema_version : Number.isFinite(Number(o.schema_version)) && o.schema_version !== "" && o.schema_version !== null ? Number(o.schema_version) : 1;
  const edges = Array.isArray(o.edges) ? o.edges : [];
  const iso = new Date(now).toISOString();
  return {
    schema_version: version,
    id: typeof o.id === "string" && o.id ? o.id : flowId(now),
    name: typeof o.name === "string" ? o.name : "",
    description: typeof o.description === "string" ? o.description : "",
    author: typeof o.author === "string" ? o.author : "",
    created_at: typeof o.created_at === "string" ? o.created_at : iso,
    updated_at: typeof o.updated_at === "string" ? o.updated_at : iso,
    checksum: typeof o.checksum === "string" && o.checksum ? o.checksum : await checksumOf(o.nodes, edges),
    parameters: Array.isArray(o.parameters) ? (o.parameters as WorkflowParameter[]) : [],
    variables: o.variables && typeof o.variables === "object" && !Array.isArray(o.variables) ? (o.variables as Record<string, JsonValue>) : {},
    nodes: o.nodes as WorkflowNode[],
    edges: edges as WorkflowEdge[],
  };
}

// A parameter's text in every text field of every node, under both of its written forms.
// Secret parameters are left out: their placeholders stay, so that the value is asked for each run
// and never stored with the steps.
export function bindParameters(def: WorkflowDefinition, values: Record<string, string>): WorkflowDefinition {
  const secret = new Set(def.parameters.filter(isSecretParameter).map((p) => p.name));
  values = Object.fromEntries(Object.entries(values).filter(([name]) => !secret.has(name)));
  for (const p of def.parameters)
    if (!secret.has(p.name) && p.required && !(values[p.name] ?? "").trim()) throw new ImportError(say("workflows.import.required", { name: p.name }));
  const replace = (s: string) => {
    let out = s;
    for (const p of def.parameters) {
      const v = values[p.name];
      if (v === undefined) continue;
      out = out.split(`{{parameters.${p.name}}}`).join(v).split(`{{${p.name}}}`).join(v);
    }
    return out;
  };
  const walk = (v: unknown): unknown => {
    if (typeof v === "string") return replace(v);
    if (Array.isArray(v)) return v.map(walk);
    if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x)]));
    return v;
  };
  const given = Object.fromEntries(def.parameters.filter((p) => values[p.name] !== undefined).map((p) => [p.name, values[p.name]!]));
  return {
    ...def,
    variables: { ...def.variables, ...given },
    parameters: def.parameters.map((p) => (values[p.name] !== undefined ? { ...p, default_value: values[p.name]! } : p)),
    nodes: def.nodes.map((n) => walk(n) as WorkflowNode),
  };
}

export function downloadName(name: string): string {
  const base = name.toLowerCase().replace(/[^a-z0-9_-]+/g, "-").replace(/^-+|-+$/g, "");
  return `${base || "workflow"}.brindlecrest-flow`;
}

// ---------------------------------------------------------------------------------------------
// Outline

export interface OutlineRow {
  nodeId: string;
  number: string;
  depth: number;
  branch: "True" | "False" | "Loop Body" | "Exit" | "Disconnected" | null;
}

export function outline(nodes: readonly EditorNode[], edges: readonly EditorEdge[]): OutlineRow[] {
  const rows: OutlineRow[] = [];
  const seen = new Set<string>();
  const start = nodes.find((n) => roleOf(n.type) === "start");
  const byId = new Map(nodes.map((n) => [n.id, n]));
  let count = 0;
  const visit = (id: string, depth: number, branch: OutlineRow["branch"]) => {
    let cur: string | undefined = id;
    let b = branch;
    while (cur && !seen.has(cur) && byId.has(cur)) {
      seen.add(cur);
      rows.push({ nodeId: cur, number: String(++count).padStart(2, "0"), depth, branch: b });
      b = null;
      const node = byId.get(cur)!;
      const out = edges.filter((e) => e.source === cur);
      const role = roleOf(node.type);
      if (role === "condition" || role === "loop") {
        const [first, second] = role === "condition" ? (["true", "false"] as const) : (["loop_body", "complete"] as const);
        const names = role === "condition" ? (["True", "False"] as const) : (["Loop Body", "Exit"] as const);
        const a = out.find((e) => e.sourceHandle === first);
        const z = out.find((e) => e.sourceHandle === second);
        if (a) visit(a.target, depth + 1, names[0]);
        if (z) visit(z.target, depth + 1, names[1]);
        return;
      }
      cur = out[0]?.target;
    }
  };
  if (start) visit(start.id, 0, null);
  for (const n of nodes) if (!seen.has(n.id)) rows.push({ nodeId: n.id, number: "--", depth: 0, branch: "Disconnected" });
  return rows;
}

// ---------------------------------------------------------------------------------------------
// Swapping two steps

const LINEAR_FIXED: ReadonlySet<Role> = new Set(["start", "condition", "loop"]);

// Whether `a` and `b` can change places: two plain steps joined by a default-output edge a → b.
export function canSwap(nodes: readonly EditorNode[], edges: readonly EditorEdge[], a: string, b: string): boolean {
  const na = nodes.find((n) => n.id === a);
  const nb = nodes.find((n) => n.id === b);
  if (!na || !nb || a === b || LINEAR_FIXED.has(roleOf(na.type)) || LINEAR_FIXED.has(roleOf(nb.type))) return false;
  return edges.some((e) => e.source === a && e.target === b && !e.sourceHandle);
}

// The steps `a` → `b` exchange places along their edge: what led into `a` leads into `b`, `b`
// leads to `a`, and what followed `b` follows `a`; the two swap positions. An edge that the
// connection rules would refuse in its new place is dropped. Null when the two cannot swap.
export function swapNodes(nodes: readonly EditorNode[], edges: readonly EditorEdge[], a: string, b: string): { nodes: EditorNode[]; edges: EditorEdge[] } | null {
  if (!canSwap(nodes, edges, a, b)) return null;
  const other = (id: string) => (id === a ? b : id === b ? a : id);
  const pa = nodes.find((n) => n.id === a)!.position;
  const pb = nodes.find((n) => n.id === b)!.position;
  const moved = nodes.map((n) => (n.id === a ? { ...n, position: pb } : n.id === b ? { ...n, position: pa } : n));
  const touches = (e: EditorEdge) => e.source === a || e.source === b || e.target === a || e.target === b;
  const kept = edges.filter((e) => !touches(e));
  for (const e of edges.filter(touches)) {
    const next = { ...e, source: other(e.source), target: other(e.target) };
    next.id = `edge-${next.source}-${next.sourceHandle ?? "out"}-${next.target}`;
    // Checked against the edges already placed: of two that clash, the first is kept.
    if (!checkConnection(next, moved, kept)) kept.push(next);
  }
  return { nodes: moved, edges: kept };
}

// ---------------------------------------------------------------------------------------------
// A step added after another

export type Placement = "between" | "after" | "beside";

const STEP_GAP = 140;

// Where `node` goes when it is added while `from` is selected. A plain step (or the start) that
// leads on: the new one goes between the two, in the place of the one that followed, and the steps
// further along move on by the same distance to make room. A plain step that ends the workflow:
// it is followed by the new one. A condition or a loop: the new one is placed beside it,
// unconnected, for the person to choose the branch.
export function placeAfter(
  nodes: readonly EditorNode[],
  edges: readonly EditorEdge[],
  fromId: string,
  node: EditorNode,
): { nodes: EditorNode[]; edges: EditorEdge[]; placement: Placement } | null {
  const from = nodes.find((n) => n.id === fromId);
  if (!from) return null;
  const role = roleOf(from.type);
  const below = { x: from.position.x, y: from.position.y + STEP_GAP };
  if (role === "condition" || role === "loop") {
    return { nodes: [...nodes, { ...node, position: { x: from.position.x + 260, y: from.position.y + STEP_GAP } }], edges: [...edges], placement: "beside" };
  }
  const out = edges.find((e) => e.source === fromId);
  const next = out ? nodes.find((n) => n.id === out.target) : undefined;
  if (!out || !next) {
    const added = { ...node, position: below };
    const edge: EditorEdge = { id: `edge-${fromId}-out-${node.id}`, source: fromId, target: node.id, sourceHandle: null, targetHandle: null };
    const all = [...nodes, added];
    if (checkConnection(edge, all, edges)) return { nodes: all, edges: [...edges], placement: "beside" };
    return { nodes: all, edges: [...edges, edge], placement: "after" };
  }
  // The distance from one step to the next, as the person laid them out; the usual one when the two
  // lie on top of each other.
  let dx = next.position.x - from.position.x;
  let dy = next.position.y - from.position.y;
  if (Math.hypot(dx, dy) < 60) [dx, dy] = [0, STEP_GAP];
  // What lies further along, without what leads to `from` (a loop's way back).
  const before = new Set<string>();
  const back = [fromId];
  while (back.length) {
    const id = back.pop()!;
    if (before.has(id)) continue;
    before.add(id);
    for (const e of edges) if (e.target === id) back.push(e.source);
  }
  const further = new Set<string>();
  const ahead = [next.id];
  while (ahead.length) {
    const id = ahead.pop()!;
    if (further.has(id) || before.has(id)) continue;
    further.add(id);
    for (const e of edges) if (e.source === id) ahead.push(e.target);
  }
  const moved = nodes.map((n) => (further.has(n.id) ? { ...n, position: { x: n.position.x + dx, y: n.position.y + dy } } : n));
  const into: EditorEdge = { ...out, id: `edge-${fromId}-${out.sourceHandle ?? "out"}-${node.id}`, target: node.id, targetHandle: null };
  const onward: EditorEdge = { id: `edge-${node.id}-out-${next.id}`, source: node.id, target: next.id, sourceHandle: null, targetHandle: out.targetHandle ?? null };
  return {
    nodes: [...moved, { ...node, position: further.size ? { ...next.position } : below }],
    edges: [...edges.filter((e) => e.id !== out.id), into, onward],
    placement: "between",
  };
}
