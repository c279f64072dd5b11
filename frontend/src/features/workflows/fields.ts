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
