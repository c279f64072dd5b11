import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

// The runs each batch launch started, for the hub's progress and the run center's groups.
export type BatchMode = "one" | "assigned";

interface BatchesState {
  batches: Record<string, string[]>;
  // How each batch chose its workflows: one for every profile, or each profile's assigned one.
  modes: Record<string, BatchMode>;
  add: (batchId: string, runIds: string[]) => void;
  setMode: (batchId: string, mode: BatchMode) => void;
}

export const batchesStore = createStore<BatchesState>((set) => ({
  batches: {},
  modes: {},
  add: (batchId, runIds) => set((s) => ({ batches: { ...s.batches, [batchId]: runIds } })),
  setMode: (batchId, mode) => set((s) => ({ modes: { ...s.modes, [batchId]: mode } })),
}));

export function useBatches<T>(select: (s: BatchesState) => T): T {
  return useStore(batchesStore, select);
}
