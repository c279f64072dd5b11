// The step fields that take one of a few values: the values as the workflow stores them, each
// shown under its own label in the interface's language.

export const CHOICES: Readonly<Record<string, readonly string[]>> = {
  click_type: ["single", "double"],
  mouse_button: ["left", "right", "middle"],
  wait_until: ["domcontentloaded", "load"],
  mode: ["fixed", "network_idle", "dom_stable"],
  loop_type: ["repeat", "foreach", "while"],
  operator: ["equals", "not_equals", "greater_than", "greater_or_equal", "less_than", "less_or_equal", "contains", "exists"],
  screenshot_mode: ["FullPage", "Viewport", "Clip"],
  format: ["Png", "Jpeg", "Webp"],
};

export const choiceKey = (field: string, value: string) => `workflows.choice.${field}.${value}`;

// The choices of a field for a stored value. A value written in another case ("double",
// "DOUBLE") is the choice it reads as; one the list lacks stays offered as it is, so that
// opening a step never changes it.
export function choicesFor(field: string, value: unknown): { options: readonly string[]; selected: string } | null {
  const options = CHOICES[field];
  if (!options) return null;
  const text = value === null || value === undefined ? "" : String(value);
  const match = options.find((o) => o.toLowerCase() === text.toLowerCase());
  if (match) return { options, selected: match };
  return { options: [text, ...options], selected: text };
}

// The fields of each kind of step, in the order the properties show them. A field a step lacks
// (a Type Text made before it had a selector, a workflow from elsewhere) is shown empty all the
// same: every field the kind has can be set. `when`: shown only in some modes of the step.
export type FieldKind = "text" | "number" | "bool" | "selector" | "choice" | "clip" | "json";
export interface FieldSpec {
  key: string;
  kind: FieldKind;
  optional?: boolean;
  when?: (data: Readonly<Record<string, unknown>>) => boolean;
}

const lower = (v: unknown) => (typeof v === "string" ? v.toLowerCase() : "");
const waitMode = (d: Readonly<Record<string, unknown>>) => {
  const m = lower(d.mode);
  return m === "network_idle" || m === "networkidle" || m === "dom_stable" || m === "domstable" ? "timeout" : "fixed";
};
const loopType = (d: Readonly<Record<string, unknown>>) => {
  const m = lower(d.loop_type);
  return m === "foreach" || m === "for_each" ? "foreach" : m === "while" ? "while" : "repeat";
};

const FIELDS: Readonly<Record<string, readonly FieldSpec[]>> = {
  navigate: [
    { key: "url", kind: "text" },
    { key: "wait_until", kind: "choice" },
  ],
  click: [
    { key: "selector", kind: "selector" },
    { key: "click_type", kind: "choice" },
    { key: "mouse_button", kind: "choice" },
    { key: "wait_before_ms", kind: "number" },
    { key: "wait_after_ms", kind: "number" },
  ],
  type: [
    { key: "text", kind: "text" },
    { key: "selector", kind: "selector", optional: true },
    { key: "delay_ms", kind: "number" },
    { key: "clear_before_typing", kind: "bool" },
  ],
  wait: [
    { key: "mode", kind: "choice" },
    { key: "duration_ms", kind: "number", when: (d) => waitMode(d) === "fixed" },
    { key: "timeout_ms", kind: "number", when: (d) => waitMode(d) === "timeout" },
  ],
  condition: [
    { key: "left_operand", kind: "text" },
    { key: "operator", kind: "choice" },
    { key: "right_operand", kind: "text" },
  ],
  loop: [
    { key: "loop_type", kind: "choice" },
    { key: "max_iterations", kind: "number", when: (d) => loopType(d) !== "foreach" },
    { key: "collection", kind: "text", when: (d) => loopType(d) === "foreach" },
    { key: "item_variable", kind: "text", when: (d) => loopType(d) === "foreach" },
    { key: "left_operand", kind: "text", when: (d) => loopType(d) === "while" },
    { key: "operator", kind: "choice", when: (d) => loopType(d) === "while" },
    { key: "right_operand", kind: "text", when: (d) => loopType(d) === "while" },
  ],
  screenshot: [
    { key: "screenshot_mode", kind: "choice" },
    { key: "clip", kind: "clip", when: (d) => lower(d.screenshot_mode) === "clip" },
    { key: "format", kind: "choice" },
  ],
  evaluate: [
    { key: "expression", kind: "text" },
    { key: "return_variable", kind: "text" },
  ],
  hover: [{ key: "selector", kind: "selector" }],
  scroll: [
    { key: "relative_x", kind: "number" },
    { key: "relative_y", kind: "number" },
  ],
  call: [
    { key: "workflow_id", kind: "text" },
    { key: "input_parameters", kind: "json" },
  ],
};

// All the fields of a kind (the ones of other modes included), and the ones shown now.
export function fieldsOf(role: string, data: Readonly<Record<string, unknown>>): { all: ReadonlySet<string>; shown: readonly FieldSpec[] } {
  const specs = FIELDS[role] ?? [];
  return { all: new Set(specs.map((f) => f.key)), shown: specs.filter((f) => !f.when || f.when(data)) };
}
