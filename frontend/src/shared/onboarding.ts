// The getting-started checklist as the page keeps it in local storage.

export const ONBOARDING_KEY = "brindlecrest.onboarding.v1";
export const CHECKLIST_STEPS = ["proxy", "profile", "launch", "workflow"] as const;
export type ChecklistStep = (typeof CHECKLIST_STEPS)[number];
export interface Onboarding {
  dismissed: boolean;
  completed: Partial<Record<ChecklistStep, true>>;
}

// Only the four step names are read back, and only with the value true.
export function readOnboarding(text: string | null): Onboarding {
  const empty: Onboarding = { dismissed: false, completed: {} };
  if (!text) return empty;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return empty;
  }
  if (typeof raw !== "object" || raw === null) return empty;
  const r = raw as { dismissed?: unknown; completed?: unknown };
  const completed: Onboarding["completed"] = {};
  if (typeof r.completed === "object" && r.completed !== null) {
    const c = r.completed as Record<string, unknown>;
    for (const step of CHECKLIST_STEPS) if (c[step] === true) completed[step] = true;
  }
  return { dismissed: r.dismissed === true, completed };
}
