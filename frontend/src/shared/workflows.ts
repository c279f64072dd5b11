import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import { commands, type WorkflowDefinition } from "../bindings";
import { t } from "../i18n";
import { errorText } from "../ipc/errors";

// The saved workflows, as list_workflows gives them; loaded by the screens that name them.
interface WorkflowsState {
  workflows: WorkflowDefinition[];
  loaded: boolean;
  error: string | null;
  load: () => Promise<void>;
  byId: (id: string) => WorkflowDefinition | undefined;
}

let loadSeq = 0;

export const workflowsStore = createStore<WorkflowsState>((set, get) => ({
  workflows: [],
  loaded: false,
  error: null,
  load: async () => {
    const seq = ++loadSeq;
    try {
      const r = await commands.listWorkflows();
      if (seq !== loadSeq) return;
      if (r.status === "ok") set({ workflows: Array.isArray(r.data) ? r.data : [], loaded: true, error: null });
      else set({ error: errorText(r.error, "Failed to load workflows") });
    } catch (error) {
      if (seq === loadSeq) set({ error: errorText(error, "Failed to load workflows") });
    }
  },
  byId: (id) => get().workflows.find((w) => w.id === id),
}));

export function useWorkflows<T>(select: (s: WorkflowsState) => T): T {
  return useStore(workflowsStore, select);
}

// A save refused because the stored workflow was saved elsewhere after the one being saved was
// opened (the back end's own code).
export function isChangedElsewhere(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { code?: unknown }).code === "WorkflowChanged";
}

// A stored workflow asked for (read, or saved from its version) that was deleted since.
export function isWorkflowGone(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { code?: unknown }).code === "NotFound";
}

// Why a stored workflow could not be read, in words: one deleted since is said so plainly (by the
// back end's code), without the store's text and its id.
export function workflowReadText(error: unknown): string {
  return isWorkflowGone(error) ? t("workflows.gone") : errorText(error);
}

// The name a copy is saved under: "{name} (copy)", then "(copy 2)" and on while that is taken.
// `copy` gives the localized form for a number (1 for the first copy).
export function copyName(name: string, taken: Iterable<string>, copy: (name: string, n: number) => string): string {
  const names = new Set(taken);
  for (let n = 1; ; n++) {
    const candidate = copy(name, n);
    if (!names.has(candidate)) return candidate;
  }
}

// The copy's name in the user's language.
export const copyWords = (name: string, n: number): string => (n === 1 ? t("workflows.copy_name", { name }) : t("workflows.copy_name_n", { name, n }));

// The name a new workflow is saved under beside the stored ones: its own, or a copy's when a
// stored workflow other than itself already has it.
export function nameBeside(def: Pick<WorkflowDefinition, "id" | "name">, stored: readonly WorkflowDefinition[], copy: (name: string, n: number) => string): string {
  if (stored.some((w) => w.id === def.id)) return def.name;
  const names = stored.map((w) => w.name);
  return names.includes(def.name) ? copyName(def.name, names, copy) : def.name;
}

// Whether a stored workflow holds what a draft holds: the same steps with the same data, edges,
// parameters and variables (its name and times aside).
export function sameContent(a: WorkflowDefinition, b: WorkflowDefinition): boolean {
  const content = (w: WorkflowDefinition) => JSON.stringify([w.id, w.nodes, w.edges, w.parameters, w.variables]);
  return content(a) === content(b);
}
