import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

import { commands, type WorkflowDefinition } from "../bindings";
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
